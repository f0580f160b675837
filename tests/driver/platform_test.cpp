/*
 * Exercises the helpers that deal with the operating system: quoting text for the shell, finding a
 * signal in a shell's exit status, opening output files, recognising a held file, finding two
 * names of one file and asking whether a process exists. The file tests work on real files, links
 * and FIFOs, in a temporary directory made afresh for each case, so no case sees what another
 * left. One table of planted things goes through both ways of opening, for writing and for
 * holding, and both must give the same verdict. A held file is released only after the last check
 * that uses it.
 */
#include "src/platform.h"
#include "tests/support/process.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// One expected text serves both Quoting modes, so a label that the two should quote differently
// has no place in this table.
struct QuotingCase {
    const char* text;
    const char* quoted;
};

TEST(Platform, QuotingKeepsOrdinaryLabelsAndQuotesTheRest) {
    // A single quote cannot be escaped inside single quotes, so it's becomes three parts: 'it'
    // closed, \' on its own, then 's' opened again. Empty text stays empty and does not become ''.
    const QuotingCase cases[] = {
        {"North", "North"}, {"a;b", "'a;b'"}, {"it's", "'it'\\''s'"}, {"$(x)", "'$(x)'"}, {"", ""},
    };
    for (const QuotingCase& c : cases)
        for (Quoting how : {Quoting::echo_text, Quoting::file_name_part}) {
            char out[64];
            // ASSERT, not EXPECT: out is not initialised, so the comparison below needs a call
            // that succeeded.
            ASSERT_TRUE(quote_for_interpreter(c.text, how, out, sizeof out)) << c.text;
            EXPECT_STREQ(out, c.quoted);
        }
}

TEST(Platform, EveryCharacterTheShellReadsIsQuoted) {
    // Each alone, between plain letters: a label that holds one and no other must not run.
    for (char special : std::string(";|&$'\"<>()*?[]#~!{}`\\^")) {
        // The std::string comes first so that + appends; a bare "a" + special would be pointer
        // arithmetic.
        const std::string text = std::string("a") + special + "b";
        for (Quoting how : {Quoting::echo_text, Quoting::file_name_part}) {
            char out[64];
            ASSERT_TRUE(quote_for_interpreter(text.c_str(), how, out, sizeof out));
            // The first character is enough to tell quoted from plain, and it holds for the single
            // quote as well: a'b becomes 'a'\''b', which also starts with a quote.
            EXPECT_EQ(out[0], '\'') << "'" << text << "' is not quoted";
        }
    }
    char out[64];
    ASSERT_TRUE(quote_for_interpreter("`id`", Quoting::echo_text, out, sizeof out));
    EXPECT_STREQ(out, "'`id`'");
}

TEST(Platform, QuotingRefusesABufferTooSmallInsteadOfCuttingIt) {
    // "'it'\''s'" needs 10 bytes with its NUL.
    char out[16];
    EXPECT_TRUE(quote_for_interpreter("it's", Quoting::echo_text, out, 10));
    // 9 is the edge: the nine characters of the quoted text would fit but their NUL would not.
    // With 0 not even the first byte may be touched.
    for (std::size_t size : {0, 1, 5, 9}) {
        // Refilled on each pass, so that the check of out[size] cannot be upset by what an earlier
        // call wrote.
        std::memset(out, 'x', sizeof out);
        EXPECT_FALSE(quote_for_interpreter("it's", Quoting::echo_text, out, size)) << size;
        EXPECT_EQ(out[size], 'x') << "nothing is written past the buffer";
    }
    // Text that needs no quotes still needs its NUL: five letters take 6 bytes.
    EXPECT_FALSE(quote_for_interpreter("North", Quoting::echo_text, out, 5));
}

TEST(Platform, SignalsAreReadFromTheInterpretersExitStatus) {
    // A shell reports a command ended by signal n as 128 + n, so SIGKILL, which is 9, arrives as
    // 137.
    EXPECT_EQ(signal_in_exit_status(128 + SIGKILL), SIGKILL);
    EXPECT_EQ(signal_in_exit_status(128 + SIGSEGV), SIGSEGV);
    // 0 means that no signal was found. 126 and 127 are the shell's own codes for a command it
    // cannot run or find, 128 would be signal 0, and 255 would be 127, which is no signal's
    // number.
    for (int status : {0, 1, 2, 126, 127, 128, 255})
        EXPECT_EQ(signal_in_exit_status(status), 0) << status;
}

// What stands at a name before the run writes it, made in dir.
struct Planted {
    // Shown in the trace and also compared with "nothing" in the test below, so renaming that row
    // means changing the comparison too.
    const char* name;
    std::function<void(const TempDir&, const fs::path&)> plant;
    // Holds for opening to write and for holding alike; a thing that only one of them accepts
    // would need a second field.
    WriteOpen expected;
    const char* what; // what_stands_at afterwards
};

// The links point into the same directory: "victim" is written by the test beforehand, "none" is
// not, so following the second link could create a file. An ASSERT inside a row leaves only that
// lambda, not the test that called it.
std::vector<Planted> planted_things() {
    return {
        {"nothing", [](const TempDir&, const fs::path&) {}, WriteOpen::opened, "a file"},
        {"a regular file",
         [](const TempDir& dir, const fs::path& at) { dir.write(at.filename(), "old\n"); },
         WriteOpen::opened, "a file"},
        {"a link to a file",
         [](const TempDir& dir, const fs::path& at) { fs::create_symlink(dir / "victim", at); },
         WriteOpen::symbolic_link, "a symbolic link"},
        {"a link to nothing",
         [](const TempDir& dir, const fs::path& at) { fs::create_symlink(dir / "none", at); },
         WriteOpen::symbolic_link, "a symbolic link"},
        {"a directory", [](const TempDir&, const fs::path& at) { fs::create_directory(at); },
         WriteOpen::directory, "a directory"},
        {"a FIFO",
         [](const TempDir&, const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
         WriteOpen::not_regular, "a FIFO"},
    };
}

// Opening must never wait on a FIFO: a test that blocks ends by SIGALRM.
class NoBlocking : public testing::Test {
  protected:
    // The ten seconds cover a whole test with all its rows, not a single open. SIGALRM is not
    // caught here, so it ends the entire test program.
    void SetUp() override { alarm(10); }
    // Cancels the pending alarm, which would otherwise strike a later test.
    void TearDown() override { alarm(0); }
};

TEST_F(NoBlocking, AFileOfTheRunIsOpenedOnlyAsARegularFileOfItsOwn) {
    for (bool held : {false, true}) {
        for (const Planted& p : planted_things()) {
            SCOPED_TRACE(std::string(p.name) + (held ? ", held" : ", for writing"));
            TempDir dir;
            dir.write("victim", "keep me\n");
            const fs::path at = dir / "popA.out";
            p.plant(dir, at);
            // No row expects failed, so a call that never sets the result cannot pass by chance.
            WriteOpen result = WriteOpen::failed;
            HeldFile file;
            if (held) {
                // The release follows whatever the result was, so release_held_file has to accept
                // a HeldFile whose holding was refused.
                result = hold_file_here(at.c_str(), &file);
                release_held_file(&file);
            } else if (std::FILE* f = open_for_writing_here(at.c_str(), &result)) {
                std::fputs("new\n", f);
                std::fclose(f);
            }
            EXPECT_EQ(result, p.expected);
            // Refused things must still stand there unchanged in kind; where nothing stood, either
            // way of opening must have made a file.
            EXPECT_STREQ(what_stands_at(at.c_str()), p.what);
            // Shows that the link was not followed: truncating or writing through it would have
            // changed the victim.
            EXPECT_EQ(dir.read("victim"), "keep me\n");
            if (p.expected != WriteOpen::opened)
                continue;
            // Holding a name where nothing stood creates an empty file, so the content expected
            // there is "", while an old file keeps its "old\n".
            const std::string before = std::strcmp(p.name, "nothing") == 0 ? "" : "old\n";
            EXPECT_EQ(dir.read("popA.out"), held ? before : "new\n")
                << "written for writing, left alone when held";
        }
    }
}

// Without a reader, a non-blocking open of a FIFO for writing fails by itself. With one it
// succeeds, so the refusal has to come from looking at what kind of file was opened.
TEST_F(NoBlocking, AFIFOWithAReaderIsRefusedToo) {
    TempDir dir;
    const fs::path at = dir / "popA.out";
    ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
    // O_NONBLOCK lets the reading end open at once; a plain open would wait for a writer.
    int reader = open(at.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    WriteOpen result;
    EXPECT_EQ(open_for_writing_here(at.c_str(), &result), nullptr);
    EXPECT_EQ(result, WriteOpen::not_regular);
    HeldFile file;
    EXPECT_EQ(hold_file_here(at.c_str(), &file), WriteOpen::not_regular);
    // The reader stays open until both calls are done, since closing it earlier would bring back
    // the easier case.
    close(reader);
}

// Each row holds popA.out, changes the directory behind the holder's back and then asks what the
// name means now. Rewriting the content in place keeps the file the same; only another file or
// link at the name, or none, counts as a change.
TEST(Platform, AHeldFileIsKnownAgainOnlyUnderItsOwnName) {
    struct Change {
        const char* name;
        std::function<void(const TempDir&)> change;
        HeldName expected;
    };
    const Change changes[] = {
        {"none", [](const TempDir&) {}, HeldName::same},
        {"emptied and written by name, as '>' does",
         [](const TempDir& dir) { dir.write("popA.out", "=== Population A ===\n"); },
         HeldName::same},
        {"removed", [](const TempDir& dir) { fs::remove(dir / "popA.out"); }, HeldName::removed},
        {"a link put in its place",
         [](const TempDir& dir) {
             // The name must be free first, as create_symlink fails on one that exists.
             fs::remove(dir / "popA.out");
             fs::create_symlink(dir / "victim", dir / "popA.out");
         },
         HeldName::replaced},
        {"another file renamed over it",
         [](const TempDir& dir) {
             // The new file is empty, as is the held one, so the content cannot tell them apart;
             // only the identity of the file can.
             dir.write("other", "");
             fs::rename(dir / "other", dir / "popA.out");
         },
         HeldName::replaced},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("victim", "");
        const fs::path at = dir / "popA.out";
        HeldFile file;
        ASSERT_EQ(hold_file_here(at.c_str(), &file), WriteOpen::opened);
        c.change(dir);
        EXPECT_EQ(check_held_name(at.c_str(), file), c.expected);
        release_held_file(&file);
    }
}

TEST(Platform, TwoNamesOfOneFileAreFoundAndTheLookUpLeavesNothingBehind) {
    // A hard link stands in for a folder that ignores case: there popNorth.out and popnorth.out
    // are one file.
    struct Case {
        const char* name;
        std::vector<std::string> existing;                      // made before the look-up
        std::vector<std::pair<std::string, std::string>> links; // hard links: new, existing
        SameFile expected;
        // Positions in names below, compared only when one_file is expected; the zeros in the
        // other rows mean nothing.
        int first, second;
    };
    // The order fixes the expected positions: each population gives its output and then its data
    // file, so 0 and 2 are the two outputs and 1 and 3 the two data files.
    const std::vector<std::string> names = {"popNorth.out", "popNorthtmp.dat", "popnorth.out",
                                            "popnorthtmp.dat"};
    const Case cases[] = {
        {"none exists", {}, {}, SameFile::none, 0, 0},
        {"all exist on their own", names, {}, SameFile::none, 0, 0},
        {"popnorth.out is popNorth.out",
         {"popNorth.out"},
         {{"popnorth.out", "popNorth.out"}},
         SameFile::one_file,
         0,
         2},
        {"the data files are one",
         {"popnorthtmp.dat"},
         {{"popNorthtmp.dat", "popnorthtmp.dat"}},
         SameFile::one_file,
         1,
         3},
        {"a population's own two files are one",
         {"popNorth.out"},
         {{"popNorthtmp.dat", "popNorth.out"}},
         SameFile::one_file,
         0,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> before;
        for (const std::string& name : c.existing)
            dir.write(name, "keep\n");
        // The pair is new name, then existing one, while create_hard_link takes the existing one
        // first.
        for (const auto& [name, to] : c.links)
            fs::create_hard_link(dir / to, dir / name);
        std::vector<std::string> paths;
        for (const std::string& name : names)
            paths.push_back((dir / name).string());
        // The pointers lead into the strings of paths, so that vector must be complete before they
        // are taken and must not change until the look-up is over.
        std::vector<const char*> listed;
        for (const std::string& path : paths)
            listed.push_back(path.c_str());
        int first = -1, second = -1;
        EXPECT_EQ(find_one_file_under_two_names(listed.data(), static_cast<int>(listed.size()),
                                                &first, &second),
                  c.expected);
        if (c.expected == SameFile::one_file) {
            EXPECT_EQ(first, c.first);
            EXPECT_EQ(second, c.second);
        }
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            left.push_back(entry.path().filename().string());
        // What may remain is what the case itself made: its files and its links. Both lists are
        // sorted because a directory is read in no particular order.
        std::vector<std::string> kept = c.existing;
        for (const auto& link : c.links)
            kept.push_back(link.first);
        std::sort(left.begin(), left.end());
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(left, kept) << "the names made for the look-up are gone, the others kept";
        for (const std::string& name : c.existing)
            EXPECT_EQ(dir.read(name), "keep\n");
    }
}

TEST(Platform, AProcessExistsUntilItIsGone) {
    EXPECT_TRUE(process_exists(getpid()));
    pid_t child = fork();
    // _exit ends the child without running the exit handlers or flushing the buffers it copied
    // from the test program.
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    // Until it is waited for, an ended child stays in the process table as a zombie and its number
    // still counts as existing.
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(process_exists(child));
}

} // namespace
