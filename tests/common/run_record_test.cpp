/*
 * Checks the text form of a run record, its parser and its replacement on disk. example() and
 * example_text are two views of the same record, and the tests compare one with the other in both
 * directions. The malformed cases are built by editing example_text, so their expected line
 * numbers follow from its layout. A change to the format therefore has to be made in example(), in
 * example_text and in those line numbers together.
 */
#include "common/run_record.h"

#include "common/diagnostic.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

common::RunRecord example() {
    common::RunRecord r;
    r.version = "1.0.0";
    r.status = common::RunStatus::completed;
    r.started = "2026-12-24T18:40:00Z";
    r.ended = "2026-12-24T18:41:03Z";
    r.genotype_file = "my cats.txt";
    r.genotype_path = "/data/my cats.txt";
    r.genotype_size = 12345;
    // The parser takes a checksum of 64 hexadecimal digits or NA, so the filler has to be exactly
    // this long to be read back.
    r.genotype_sha256 = std::string(64, 'a');
    r.markers = 30;
    // Labels and values that need every escape: a tab, a line end, a backslash, ESC.
    r.populations = {{"North", "popNorth.out"}, {"a\tb\\c\x1b", "popa\tb\\c\x1b.out"}};
    // The seed's value holds a line end and an equals sign. The line end must be escaped to keep
    // the record one line per entry, while the later '=' stays as it is because the name ends at
    // the first one.
    r.settings = {{"TANDEX_PERMUTATIONS", "100000"}, {"TANDEX_SEED", "line\nend=x"}};
    return r;
}

// Line numbers that the malformed cases count on: status is 3, mode 4, started 5, genotype_size 9,
// the checksum 10, populations 12, the first population 13 and the last setting 16. example() sets
// no mode, so mode=command is the default of RunRecord.
const std::string example_text = "ldpairs_run=1\n"
                                 "version=1.0.0\n"
                                 "status=completed\n"
                                 "mode=command\n"
                                 "started=2026-12-24T18:40:00Z\n"
                                 "ended=2026-12-24T18:41:03Z\n"
                                 "genotype_file=my cats.txt\n"
                                 "genotype_path=/data/my cats.txt\n"
                                 "genotype_size=12345\n"
                                 "genotype_sha256=" +
                                 std::string(64, 'a') +
                                 "\n"
                                 "markers=30\n"
                                 "populations=2\n"
                                 "population=North\tpopNorth.out\n"
                                 "population=a\\tb\\\\c\\x1b\tpopa\\tb\\\\c\\x1b.out\n"
                                 "setting=TANDEX_PERMUTATIONS=100000\n"
                                 "setting=TANDEX_SEED=line\\nend=x\n";

// Compares the records through their text, so a field that the text does not show would not be
// noticed here.
void expect_same(const common::RunRecord& a, const common::RunRecord& b) {
    EXPECT_EQ(common::run_record_text(a), common::run_record_text(b));
    EXPECT_EQ(a.populations.size(), b.populations.size());
}

TEST(RunRecord, WrittenInItsFormatAndReadBack) {
    EXPECT_EQ(common::run_record_text(example()), example_text);
    const common::RunRecord back = common::parse_run_record(example_text, "ldpairs_run.txt");
    expect_same(back, example());
    EXPECT_EQ(back.populations[1].label, "a\tb\\c\x1b");
    ASSERT_NE(back.setting("TANDEX_SEED"), nullptr);
    EXPECT_EQ(*back.setting("TANDEX_SEED"), "line\nend=x");
    EXPECT_EQ(back.setting("TANDEX_STOP_AFTER"), nullptr);

    // While running: no end; a pipe: no size or checksum.
    common::RunRecord running = example();
    running.status = common::RunStatus::running;
    // An empty end time drops the whole ended= line, whereas a missing size or checksum keeps its
    // line and reads NA. The parser must accept both forms when the status is running; a completed
    // record without ended= is refused.
    running.ended.clear();
    running.genotype_size.reset();
    running.genotype_sha256.clear();
    const std::string text = common::run_record_text(running);
    EXPECT_EQ(text.find("ended="), std::string::npos);
    EXPECT_NE(text.find("genotype_size=NA\ngenotype_sha256=NA\n"), std::string::npos);
    expect_same(common::parse_run_record(text, "r"), running);
}

TEST(RunRecord, CommentsCrLfAndKeysOfALaterVersionAreTaken) {
    std::string text = "# a comment\r\n" + example_text;
    // The unknown key goes in the middle of the record, just before markers=, to show that it
    // disturbs neither the order check nor the keys around it.
    text.insert(text.find("markers="), "checksum_of_loci=abc\n");
    text += "# the end\nfuture_key=1\n";
    expect_same(common::parse_run_record(text, "r"), example());
}

struct Malformed {
    const char* name;
    std::string text;
    // Counted from 1; an empty record has no line to blame and expects 0.
    long line;
    const char* message;
};

// Changes the first occurrence in a copy of example_text. The searched text must occur there:
// otherwise find() gives npos and replace() throws std::out_of_range.
std::string replaced(const std::string& what, const std::string& with) {
    std::string text = example_text;
    text.replace(text.find(what), what.size(), with);
    return text;
}

TEST(RunRecord, MalformedRecordsAreRefusedWithTheLineAndWhatIsWrong) {
    const Malformed cases[] = {
        {"not a record", "hello\n", 1, "'hello' is not a KEY=VALUE line"},
        {"first line", "version=1\n", 1, "the first line is not ldpairs_run=N"},
        {"format", replaced("ldpairs_run=1", "ldpairs_run=0"), 1, "is not a format number"},
        {"status", replaced("status=completed", "status=done"), 3,
         "status=done is none of running, completed, failed and interrupted"},
        {"time", replaced("started=2026-12-24T18:40:00Z", "started=yesterday"), 5,
         "started=yesterday is not a time"},
        {"size", replaced("genotype_size=12345", "genotype_size=-1"), 9,
         "genotype_size=-1 is not a whole number"},
        {"checksum", replaced(std::string(64, 'a'), "abc"), 10,
         "genotype_sha256 is neither 64 hexadecimal digits nor NA"},
        {"escape", replaced("population=North", "population=No\\qrth"), 13,
         "a backslash that starts no"},
        {"no output", replaced("\tpopNorth.out", ""), 13, "parted by one tab"},
        {"twice", replaced("mode=command\n", "mode=command\nmode=command\n"), 5,
         "a second mode= line (the first is line 4)"},
        {"order", replaced("mode=command\n", "") + "mode=command\n", 16,
         "mode= stands after setting=, out of the record's order"},
        {"count", replaced("populations=2", "populations=3"), 12,
         "populations=3, but the record has 2 population= lines"},
        {"missing key", replaced("markers=30\n", ""), 15, "ends without its markers= line"},
        {"missing end", replaced("ended=2026-12-24T18:41:03Z\n", ""), 15,
         "ends without its ended= line"},
        {"empty", "", 0, "no ldpairs_run= line"},
    };
    for (const Malformed& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            common::parse_run_record(c.text, "dir/ldpairs_run.txt");
            // ADD_FAILURE records the failure without leaving the test, so the remaining cases
            // still run.
            ADD_FAILURE() << "taken";
        } catch (const common::Error& e) {
            EXPECT_EQ(e.diagnostic().file, "dir/ldpairs_run.txt");
            EXPECT_EQ(e.diagnostic().line, c.line);
            // Looks for a part of the message, which leaves the wording around it free to change.
            EXPECT_NE(e.diagnostic().message.find(c.message), std::string::npos)
                << e.diagnostic().message;
        }
    }
}

TEST(RunRecord, WrittenWholeOverTheOldOneAndRefusedWhereADirectoryStands) {
    testsupport::TempDir dir;
    const std::string path = (dir / "ldpairs_run.txt").string();
    dir.write("ldpairs_run.txt", "old\n");
    common::write_run_record(path, example());
    // The exact comparison shows that nothing of the old contents is left, before or after the
    // record.
    EXPECT_EQ(dir.read("ldpairs_run.txt"), example_text);
    expect_same(common::read_run_record(path), example());

    std::filesystem::create_directory(dir / "sub");
    const std::string in_the_way = (dir / "sub").string();
    try {
        common::write_run_record(in_the_way, example());
        FAIL() << "written over a directory";
    } catch (const common::Error& e) {
        // The error has to name the path the caller asked for, not some other file used on the
        // way.
        EXPECT_EQ(e.diagnostic().file, in_the_way);
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / "sub"));
}

} // namespace
