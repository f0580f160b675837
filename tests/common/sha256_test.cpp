/*
 * Checks the SHA-256 code against known digests in three ways: in one call, in two pieces through
 * update(), and from a file. The vectors table is shared by both tests, which pick entries by
 * index, so its order matters: entry 1 is "abc" and entry 4 the million-byte message.
 */
#include "common/sha256.h"

#include "common/diagnostic.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Vector {
    std::string message;
    const char* digest;
};

// FIPS 180-2, appendix B, and the empty message; the two-block ones cross the padding's edge.
const Vector vectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
     "opqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, FipsTestVectorsWholeAndInPiecesOfEverySize) {
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.message.substr(0, 20) + " (" + std::to_string(v.message.size()) + ")");
        EXPECT_EQ(common::sha256_hex(v.message), v.digest);
        // The split loop hashes the message once for each cut, which for the million-byte entry
        // would mean over a million passes through a megabyte.
        if (v.message.size() > 200)
            continue;
        // Every split point: the block buffer must carry bytes across update() calls.
        for (std::size_t cut = 0; cut <= v.message.size(); ++cut) {
            common::Sha256 sha;
            sha.update(std::string_view(v.message).substr(0, cut));
            sha.update(std::string_view(v.message).substr(cut));
            EXPECT_EQ(sha.finish_hex(), v.digest) << "cut at " << cut;
        }
    }
    // After finish() the object starts afresh.
    common::Sha256 sha;
    sha.update("junk");
    // The digest of "junk" is dropped on purpose: the call is needed for its reset. If any state
    // survived it, the next digest would not be that of "abc".
    sha.finish();
    sha.update("abc");
    EXPECT_EQ(sha.finish_hex(), vectors[1].digest);
}

TEST(Sha256, OfAFileReadInPieces) {
    testsupport::TempDir dir;
    dir.write("big", vectors[4].message);
    const common::FileChecksum sum = common::sha256_of_file((dir / "big").string());
    EXPECT_EQ(sum.size, 1000000u);
    EXPECT_EQ(sum.sha256, vectors[4].digest);
    try {
        common::sha256_of_file((dir / "missing").string());
        FAIL() << "a missing file has no checksum";
    } catch (const common::Error& e) {
        EXPECT_EQ(e.diagnostic().file, (dir / "missing").string());
    }
}

} // namespace
