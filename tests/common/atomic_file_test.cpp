/*
 * Checks that a file written through write_file_atomically or AtomicFile takes its target's place
 * as a whole, and that a failed or dropped write leaves the target as it was. The tests that touch
 * the disk work in a fresh folder, plant obstacles there and compare what the folder holds before
 * and after. That comparison shows a temporary left behind as well as an obstacle wrongly removed.
 */
#include "common/atomic_file.h"

#include "common/diagnostic.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// What the folder holds, by name, so that a temporary left behind shows.
std::set<std::string> entries(const fs::path& folder) {
    // A set, because the order in which a directory is read is not fixed. Names with a leading dot
    // are included, as the temporaries have one; what lies in subfolders is not.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

void write_at(const std::string& path, const std::string& text) {
    // The stream is a temporary object, so the file is flushed and closed when this statement
    // ends.
    std::ofstream(path, std::ios::binary) << text;
}

common::Diagnostic error_writing(const std::string& target, const std::string& text) {
    try {
        common::write_file_atomically(target, text);
    } catch (const common::Error& e) {
        return e.diagnostic();
    }
    // Reached only when the write succeeded. The text matches none of the expected messages, so
    // the caller's check fails and shows it.
    return {"", 0, "(no error)"};
}

} // namespace

TEST(AtomicFile, ResultsReplaceWhatWasThereAndLeaveNothingElse) {
    // Directories are planted, never permissions taken away: the tests run as root, which
    // permissions do not stop.
    struct Case {
        const char* what;
        // A plain function pointer is enough, since the lambdas capture nothing and get what they
        // need as parameters.
        void (*plant)(const testsupport::TempDir& dir, const std::string& target);
    } cases[] = {
        {"a new file", [](const testsupport::TempDir&, const std::string&) {}},
        {"an earlier file",
         [](const testsupport::TempDir& dir, const std::string&) {
             dir.write("t.tsv", "an earlier, longer table\n");
         }},
        {"a directory where the first temporary goes",
         [](const testsupport::TempDir&, const std::string& target) {
             // The writer cannot open this name and has to go on to the next attempt. It works
             // only because temporary_path gives the test the same name that the writer will use
             // in this process.
             fs::create_directory(common::temporary_path(target, 0));
         }},
        {"a file where the first two temporaries go",
         [](const testsupport::TempDir&, const std::string& target) {
             for (int attempt : {0, 1})
                 write_at(common::temporary_path(target, attempt), "x");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const std::string target = (dir / "t.tsv").string();
        c.plant(dir, target);
        // Taken after planting, so the obstacles themselves must still be there at the end.
        // Inserting the target changes nothing where an earlier file already has that name.
        std::set<std::string> before = entries(dir.path());
        before.insert("t.tsv");
        // The length is given because the text holds a zero byte, at which a plain C string would
        // end.
        const std::string bytes("a\tb\r\n\0z", 7); // as they are, no text mode
        common::write_file_atomically(target, bytes);
        EXPECT_EQ(dir.read("t.tsv"), bytes);
        EXPECT_EQ(entries(dir.path()), before) << "a temporary was left";
    }
}

TEST(AtomicFile, LinksArePassedByNotFollowed) {
    testsupport::TempDir dir;
    dir.write("other.txt", "keep\n");
    const std::string target = (dir / "t.tsv").string();
    // A link at the target is replaced, not written through; one at the temporary's name is
    // not opened.
    fs::create_symlink(dir / "other.txt", target);
    // If the writer opened this name and followed the link, its text would end up in other.txt.
    fs::create_symlink(dir / "other.txt", common::temporary_path(target, 0));
    common::write_file_atomically(target, "new\n");
    // is_symlink looks at the name itself, not at what a link leads to.
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(dir.read("t.tsv"), "new\n");
    EXPECT_EQ(dir.read("other.txt"), "keep\n");
}

TEST(AtomicFile, AFailureNamesTheTargetAndLeavesNoTemporary) {
    struct Case {
        const char* what;
        const char* target; // in the test's folder
        const char* message;
    } cases[] = {
        {"a directory at the target", "dir", "cannot write: a directory is in its place"},
        // Replaced, it would vanish under the program that reads it; opened, it would block.
        {"a FIFO at the target", "fifo", "cannot write: a FIFO is in its place"},
        {"no such folder", "missing/t.tsv", "cannot write: No such file or directory"},
        {"a file where the folder should be", "file/t.tsv", "cannot write: Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        // Every obstacle is made for every case, so the cases differ only in the target they name.
        fs::create_directory(dir / "dir");
        dir.write("dir/inside", "x");
        dir.write("file", "x");
        // ASSERT, because without the FIFO that case would simply write a new file.
        ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
        const std::set<std::string> before = entries(dir.path());
        const std::string target = (dir / c.target).string();
        const common::Diagnostic d = error_writing(target, "text\n");
        // The error must name the file the caller asked for, not the temporary it never heard of.
        EXPECT_EQ(d.file, target);
        EXPECT_EQ(d.line, 0);
        // rfind from position 0 can match only at the start, so this compares a prefix and lets
        // the message go on after it.
        EXPECT_EQ(d.message.rfind(c.message, 0), 0u) << d.message;
        EXPECT_EQ(entries(dir.path()), before);
        // Looked at separately, since the listing above does not go into subfolders.
        EXPECT_EQ(entries(dir / "dir"), std::set<std::string>{"inside"});
    }
}

TEST(AtomicFile, TemporaryNamesCannotBeToldBeforehand) {
    // The process number, a token of 8 hex digits drawn at random, and the attempt.
    const std::string first = common::temporary_path("d/t.tsv", 0);
    EXPECT_NE(first, common::temporary_path("d/t.tsv", 1));
    // For process 4242 a whole name would look like "d/.t.tsv.4242-1a2b3c4d-0.tmp".
    const std::string prefix = "d/.t.tsv." + std::to_string(getpid()) + "-";
    ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
    const std::string token = first.substr(prefix.size(), 8);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
    // Comparing all that is left also fixes the token's length: a ninth digit would show up here.
    EXPECT_EQ(first.substr(prefix.size() + 8), "-0.tmp");
}

TEST(AtomicFile, UntilCommittedTheTargetStaysAsItWas) {
    testsupport::TempDir dir;
    dir.write("t.tsv", "earlier\n");
    const std::string target = (dir / "t.tsv").string();
    std::string temporary;
    {
        common::AtomicFile file(target);
        temporary = file.temporary();
        // The temporary has to be in the target's folder, since a rename is atomic only within one
        // file system.
        EXPECT_EQ(fs::path(temporary).parent_path(), dir.path());
        file.write("half");
        // Closing is not committing: the temporary now holds the text while the target keeps the
        // earlier one.
        file.close();
        EXPECT_EQ(testsupport::read_file(temporary), "half");
        EXPECT_EQ(dir.read("t.tsv"), "earlier\n");
    }
    EXPECT_FALSE(fs::exists(temporary)) << "dropped without a commit";
    EXPECT_EQ(dir.read("t.tsv"), "earlier\n");

    // A file that another program fills: closed, filled, then committed.
    common::AtomicFile filled(target);
    // Closed before the other writer opens the file by name; commit then puts in place whatever
    // the temporary holds by that time.
    filled.close();
    write_at(filled.temporary(), "from a renderer");
    filled.commit();
    EXPECT_EQ(dir.read("t.tsv"), "from a renderer");
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"t.tsv"});
}
