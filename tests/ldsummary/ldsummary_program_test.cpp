// ldsummary as a user runs it: inputs, outputs, messages and exit statuses.
#include "common/formats.h"
#include "tests/ldsummary/summary_line.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

using testsupport::RunResult;
using testsupport::TempDir;

namespace {

// A two-marker run of population LABEL, or a three-marker one whose pair (1,3) failed.
std::string two_markers(const std::string& label, const char* p) {
    // Five lines, with the summary on the last. The bare "report" line takes the place of the
    // report text, which must be passed over.
    return "=== Population " + label + " ===\n*** marker 1\n*** marker 2\nreport\n" + summary(p);
}
std::string three_markers_one_failed(const std::string& label) {
    return "=== Population " + label + " ===\n*** marker 1\n*** marker 2\n" + summary("0.2") +
           "*** marker 1\n*** marker 3\n*** marker 2\n*** marker 3\n" + summary("0.3");
}

// Relative paths in the arguments and in the messages are relative to the temporary directory,
// which is also where results go when no output directory is given.
RunResult ldsummary(const TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), LDSUMMARY_EXE);
    testsupport::RunOptions options;
    options.cwd = dir.path();
    return testsupport::run_program(args, options);
}

// Returns one column of a tab-separated table, counted from 0, with the header's cell first. For
// index 1 of "a, b, c" parted by tabs, start moves to 2, the next tab is at 3, and the cell is
// "b". In the last column no tab follows, so substr takes the rest of the line. A line must have
// the column asked for.
std::vector<std::string> column(const std::string& table, std::size_t index) {
    std::vector<std::string> out;
    for (const std::string& line : testsupport::lines_of(table)) {
        std::size_t start = 0;
        for (std::size_t k = 0; k < index; ++k)
            start = line.find('\t', start) + 1;
        out.push_back(line.substr(start, line.find('\t', start) - start));
    }
    return out;
}

} // namespace

TEST(LdsummaryCli, DirectoryInputReadsItsOutputFilesInNameOrder) {
    TempDir dir;
    std::filesystem::create_directory(dir / "run");
    // South is written before North, so the expected order cannot come from the order of creation.
    dir.write("run/popSouth.out", two_markers("South", "0.5"));
    dir.write("run/popNorth.out", two_markers("North", "0.001"));
    dir.write("run/notes.txt", "not an output\n");
    dir.write("run/popNorth.txt", "not an output either\n");
    RunResult r = ldsummary(dir, {"run"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(column(dir.read("ld_pairs.tsv"), 0),
              (std::vector<std::string>{"population", "North", "South"}));
    // Two markers make one pair, so the combined table is its header and one row, however many
    // populations there are.
    EXPECT_EQ(testsupport::lines_of(dir.read("ld_combined.tsv")).size(), 2u);
    for (const char* picture : {"popNorth_ld.svg", "popSouth_ld.svg", "combined_ld.svg"})
        EXPECT_TRUE(dir.exists(picture)) << picture;
}

// Numbered populations (STRUCTURE's, GENEPOP's numbered ones) come in the order of their numbers
// in every table and in the summary, not as their file names sort (pop10 before pop2); a label
// that is no number keeps the file order.
TEST(LdsummaryCli, NumberedPopulationsAreListedByNumberEverywhere) {
    // In the second case one label is no number, and that alone keeps the file order for all
    // three, 10 before 2 included.
    const struct {
        std::vector<std::string> labels; // as the files' names sort
        std::vector<std::string> order;
    } cases[] = {
        {{"10", "2", "9"}, {"2", "9", "10"}},
        {{"10", "2", "North"}, {"10", "2", "North"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order.back());
        TempDir dir;
        std::filesystem::create_directory(dir / "run");
        for (const std::string& label : c.labels)
            dir.write("run/pop" + label + ".out", two_markers(label, "0.01"));
        RunResult r = ldsummary(dir, {"--no-png", "run"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> pairs = {"population"}, markers = {"population"};
        for (const std::string& label : c.order) {
            pairs.push_back(label);
            // Each population takes three rows in the marker table, so with three populations the
            // expected column is 1 + 3 * 3 + 2 = 12 cells, the header and the two closing rows
            // included.
            markers.insert(markers.end(), {label, label, label}); // 2 markers, over them
        }
        markers.insert(markers.end(), {"all populations", "all populations"});
        EXPECT_EQ(column(dir.read("ld_pairs.tsv"), 0), pairs);
        EXPECT_EQ(column(dir.read("ld_markers.tsv"), 0), markers);
        // The summary's table of tests per population.
        const std::string summary = dir.read("ld_summary.txt");
        // Each label is sought at the start of a line and with a blank after it, so that 2 is not
        // found inside another number or in running text.
        std::vector<std::size_t> at;
        for (const std::string& label : c.order)
            at.push_back(summary.find("\n" + label + " "));
        // This check must come before the order: npos is the largest value, so a missing last
        // label would still count as sorted.
        EXPECT_TRUE(std::find(at.begin(), at.end(), std::string::npos) == at.end()) << summary;
        EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << summary;
    }
}

TEST(LdsummaryCli, NamedFilesKeepCommandLineOrderAndOutputDirectoryIsCreated) {
    TempDir dir;
    dir.write("popB.out", two_markers("B", "0.5"));
    dir.write("popA.out", two_markers("A", "0.001"));
    // B is given before A, against the order of the names, and neither level of out/deep exists
    // yet.
    RunResult r = ldsummary(dir, {"-o", "out/deep", "popB.out", "popA.out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(column(dir.read("out/deep/ld_pairs.tsv"), 0),
              (std::vector<std::string>{"population", "B", "A"}));
    EXPECT_TRUE(dir.exists("out/deep/popA_ld.svg"));
    EXPECT_FALSE(dir.exists("ld_pairs.tsv"));

    // The long option is also taken with its value joined by an equals sign.
    RunResult joined = ldsummary(dir, {"--output=o2", "popA.out"});
    EXPECT_EQ(joined.status, 0) << joined.err;
    EXPECT_TRUE(dir.exists("o2/ld_combined.tsv"));
}

TEST(LdsummaryCli, FailedPairIsNAWithAWarningAndTheRunSucceeds) {
    TempDir dir;
    dir.write("popX.out", three_markers_one_failed("X"));
    // Population Y has a header and no pair at all. That the run has three markers is known from
    // X, so Y's missing pairs can be named as (1,2) to (2,3).
    dir.write("popY.out", "=== Population Y ===\r\n");
    RunResult r = ldsummary(dir, {"popX.out", "popY.out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("ldsummary: popX.out:5: warning: pair (1,3)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ldsummary: popY.out: warning: no output for pairs (1,2) to (2,3)"),
              std::string::npos)
        << r.err;
    std::vector<std::string> rows = testsupport::lines_of(dir.read("ld_pairs.tsv"));
    // The header and three pairs for each of the two populations, 1 + 2 * 3 = 7 lines: a pair
    // without a result keeps its row.
    ASSERT_EQ(rows.size(), 7u);
    std::string all_na = "X\t1\t3";
    // The number of NA cells follows common::summary_keys, so a key added there widens the
    // expected row as well. The 8 further cells are columns that do not come from the summary
    // line.
    for (std::size_t k = 0; k < std::size(common::summary_keys) + 8; ++k) // each test's q, floor
        all_na += "\tNA";
    EXPECT_EQ(rows[2], all_na);
    // Row 3 is pair (2,3), after the failed one: its value must not have slipped into the row of
    // pair (1,3).
    EXPECT_EQ(column(dir.read("ld_pairs.tsv"), 5)[3], "0.3");
}

// Each of these ends with status 1, unlike the usage errors below. Several cases pair a good file
// with the bad one, to show that the good one alone brings no table.
TEST(LdsummaryCli, DataErrorsNameTheFileAndWriteNothing) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"not an output",
         {{"popA.out", two_markers("A", "0.1")}, {"genotypes.txt", "ind pop 1 2 3 4\n"}},
         {"popA.out", "genotypes.txt"},
         "ldsummary: genotypes.txt:1: not an output of ldpairs"},
        {"missing file", {}, {"popNothere.out"}, "ldsummary: popNothere.out: cannot open"},
        {"bad summary line",
         {{"popA.out", "=== Population A ===\n*** marker 1\n*** marker 2\nsummary: n=3\n"}},
         {"popA.out"},
         "ldsummary: popA.out:4: summary line: has 1 fields"},
        {"same population twice",
         {{"popA.out", two_markers("A", "0.1")}, {"copy.out", two_markers("A", "0.1")}},
         {"popA.out", "copy.out"},
         "ldsummary: copy.out:1: population A is also in popA.out"},
        {"directory without outputs",
         {{"empty/readme.txt", "hello\n"}},
         {"empty"},
         "ldsummary: empty: no pop*.out file"},
        {"output directory is a file",
         {{"popA.out", two_markers("A", "0.1")}, {"taken", ""}},
         {"-o", "taken", "popA.out"},
         "ldsummary: taken: cannot create the output directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // One case writes a file into this directory, and it must exist before that; the other
        // cases do not use it.
        std::filesystem::create_directory(dir / "empty");
        for (const auto& [name, text] : c.files)
            dir.write(name, text);
        RunResult r = ldsummary(dir, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(dir.exists("ld_pairs.tsv"));
    }
}

TEST(LdsummaryCli, EveryBadFileIsNamed) {
    TempDir dir;
    dir.write("popA.out", "junk\n");
    dir.write("popB.out", two_markers("B", "0.1"));
    dir.write("popC.out", "");
    // Reading goes on after the first bad file, so one run reports them all: popA.out with the
    // line at fault, and popC.out without a line, as it has none. The good popB.out does not
    // rescue the run.
    RunResult r = ldsummary(dir, {"."});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("popA.out:1:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("popC.out: not an output of ldpairs: the file is empty"),
              std::string::npos)
        << r.err;
}

// What the file system or the memory throws ends the run with a message and status 1, not an
// abort (status 134).
TEST(LdsummaryCli, AFileThatCannotBeExaminedIsNamed) {
    TempDir dir;
    std::filesystem::create_directory(dir / "d");
    dir.write("d/popA.out", two_markers("A", "0.5"));
    // The link's target is relative to its own directory, so it points to itself and following it
    // fails with ELOOP. The end of the expected message is the system's text for that error.
    std::filesystem::create_symlink("popLoop.out", dir / "d" / "popLoop.out");
    RunResult r = ldsummary(dir, {"d"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "ldsummary: d/popLoop.out: cannot examine: Too many levels of symbolic links\n");
    EXPECT_FALSE(dir.exists("ld_pairs.tsv"));
}

#if !defined(__SANITIZE_ADDRESS__) // AddressSanitizer needs more address space than the limit
// A label holds bytes that a terminal may take for commands (0x9B is C1's CSI where it is no part
// of a UTF-8 character); the summary on the terminal shows them, and the file keeps them.
TEST(LdsummaryCli, LabelsAndNamesReachTheTerminalEscaped) {
    TempDir dir;
    dir.write("popN\x9b.out", two_markers("N\x9b", "0.5"));
    dir.write("popÖ.out", two_markers("Ö", "0.5"));
    // The literals are split because a hex escape takes in every hex digit that follows: the 8 or
    // the 23 would otherwise become part of it. The first name holds U+009B as proper UTF-8, the
    // second the bare byte 0x9B.
    dir.write("x.loci", "Fca\xc2\x9b"
                        "8\nFca\x9b"
                        "23\n");
    RunResult r = ldsummary(dir, {"--no-png", "--loci", "x.loci", "popN\x9b.out", "popÖ.out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("N\\x9b"), std::string::npos) << r.out;
    // Escaping must spare printable characters beyond ASCII. This letter is the bytes C3 96 in
    // UTF-8, so it does not trip the loop below either.
    EXPECT_NE(r.out.find("Ö"), std::string::npos) << r.out;
    // The unsigned cast is needed where char is signed: 0x9B would be a negative number there and
    // never equal the constant.
    for (char c : r.out)
        EXPECT_FALSE(static_cast<unsigned char>(c) == 0x9B || c == '\x1b') << r.out;
    // The tables and the summary file are data, so they keep the bytes as they were read.
    EXPECT_NE(dir.read("ld_summary.txt").find("N\x9b"), std::string::npos);
    EXPECT_NE(dir.read("ld_pairs.tsv")
                  .find("Fca\xc2\x9b"
                        "8\tFca\x9b"
                        "23"),
              std::string::npos);

    // Control bytes below 0x20 stand in no label that ldpairs writes.
    dir.write("popE.out", two_markers("E\x1b]0;title\x07", "0.5"));
    // The escape and bell characters make this label an error, not merely something to escape, and
    // the message itself shows them escaped.
    r = ldsummary(dir, {"--no-png", "popE.out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ldsummary: popE.out:1: not an output of ldpairs: the population label "
                     "'E\\x1b]0;title\\x07' holds a character that ldpairs never writes in a "
                     "label\n");
}

// Only regular files are outputs of ldpairs: anything else by such a name is named and left out,
// and a FIFO named on the command line is read as the stream it is, never waited for.
TEST(LdsummaryCli, WhatIsNoRegularFileIsNamedNotWaitedFor) {
    TempDir dir;
    // This makes run/ as well, and a directory whose name matches that of an output file.
    std::filesystem::create_directories(dir / "run/popDir.out");
    dir.write("run/popA.out", two_markers("A", "0.5"));
    // Opening a FIFO for reading normally blocks until a writer comes, so a wrong treatment here
    // would show as a hang and not as a failed check.
    ASSERT_EQ(mkfifo((dir / "run/popFifo.out").c_str(), 0600), 0);
    RunResult r = ldsummary(dir, {"--no-png", "run"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "ldsummary: run/popDir.out: warning: not a regular file (a directory), so no "
                     "output of ldpairs; left out\n"
                     "ldsummary: run/popFifo.out: warning: not a regular file (a FIFO), so no "
                     "output of ldpairs; left out\n");
    EXPECT_EQ(column(dir.read("ld_pairs.tsv"), 0), (std::vector<std::string>{"population", "A"}));

    // Named outright, the FIFO is an input that was asked for, so it cannot be left out with a
    // warning as in the directory: with no writer, the run fails.
    r = ldsummary(dir, {"--no-png", "run/popFifo.out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ldsummary: run/popFifo.out: nothing to read: a FIFO that no program wrote "
                     "to\n");
    // The locus file is read under the same rule, and the good popA.out beside it does not help.
    r = ldsummary(dir, {"--no-png", "--loci", "run/popFifo.out", "run/popA.out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ldsummary: run/popFifo.out: nothing to read: a FIFO that no program wrote "
                     "to\n");
}

// A pop*.out larger than any run writes is refused by its size, before a byte of it is read.
TEST(LdsummaryCli, AnOutputLargerThanAnyRunWritesIsRefusedAtOnce) {
    TempDir dir;
    dir.write("popA.out", two_markers("A", "0.5"));
    // 3 << 30 is 3 GiB, beyond the 1 GiB limit. It is computed as uintmax_t because the value does
    // not fit a 32-bit int. The file keeps its valid beginning, so only its size can be the reason
    // for the refusal.
    std::filesystem::resize_file(dir / "popA.out", std::uintmax_t{3} << 30); // sparse
    RunResult r = ldsummary(dir, {"--no-png", "popA.out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ldsummary: popA.out: the file is larger than 1 GiB, the most that is read "
                     "of such a file (README.md, Limits)\n");
}

// Read a line at a time, an endless input ends at the line limit, well within the memory given.
TEST(LdsummaryCli, AnEndlessInputEndsAtTheLineLimit) {
    TempDir dir;
    testsupport::RunOptions options;
    options.cwd = dir.path();
    // The limit of 400000 KiB, about 390 MiB, holds for ldsummary because exec puts it in the
    // shell's place, which also makes the status its own. /dev/zero never gives a newline, so the
    // first line would grow without end; it must be refused at 1 MiB.
    RunResult r = testsupport::run_program(
        {"/bin/sh", "-c", std::string("ulimit -v 400000; exec ") + LDSUMMARY_EXE + " /dev/zero"},
        options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ldsummary: /dev/zero:1: the line is longer than 1 MiB, the most that is "
                     "read of a line of such a file (README.md, Limits)\n");
}
#endif

TEST(LdsummaryCli, UsageErrorsExitWithStatus2) {
    TempDir dir;
    dir.write("popA.out", two_markers("A", "0.1"));
    std::filesystem::create_directory(dir / "sub");
    // Status 2 is for a command line that cannot be carried out as given, found before any result
    // is written. That is why one directory can serve all the cases.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "no input"},
        {{"-x", "popA.out"}, "unknown option '-x'"},
        {{"popA.out", "-o"}, "option -o needs a directory"},
        {{"-o", "a", "-o", "b", "popA.out"}, "given twice"},
        {{"sub", "popA.out"}, "sub: a directory must be the only input"},
        {{"--no-stratified", "--stratified", "t.tsv", "popA.out"},
         "--no-stratified and --stratified FILE: choose one"},
        {{"--no-stratified", "--combined", "stratified", "popA.out"},
         "--no-stratified and --combined stratified: choose one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        RunResult r = ldsummary(dir, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("ldsummary: ", 0), 0u) << r.err;
        // The newline in front of the hint makes sure that it stands on a line of its own after
        // the message.
        EXPECT_NE(r.err.find("\nTry 'ldsummary --help' for more information.\n"), std::string::npos)
            << r.err;
        EXPECT_FALSE(dir.exists("ld_pairs.tsv"));
    }
}

// PNG files need rsvg-convert; without it the run says so and succeeds.
TEST(LdsummaryCli, WithoutTheRendererThePicturesAreSvgOnly) {
    TempDir dir;
    dir.write("popA.out", two_markers("A", "0.1"));
    testsupport::RunOptions options;
    options.cwd = dir.path();
    // PATH names a directory that does not exist, so no installed renderer can be found, whatever
    // the machine has.
    options.env = {{"PATH", (dir / "nothing-here").string()}};
    RunResult r = testsupport::run_program({LDSUMMARY_EXE, "popA.out"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // One population and the combined picture make 2. The lack of a renderer is told in the normal
    // output, and the error output stays empty.
    EXPECT_NE(r.out.find("2 pictures (SVG only: rsvg-convert is not on PATH, so no PNG) to ."),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(dir.exists("popA_ld.svg"));
    EXPECT_FALSE(dir.exists("popA_ld.png"));
}

// Every result goes in under a temporary name and is renamed once whole: a name that a directory
// holds is an error naming it (for a PNG, a warning), and no temporary is left beside the results.
TEST(LdsummaryCli, OutputsTakeTheirNamesWholeOrNotAtAll) {
    TempDir dir;
    dir.write("popA.out", two_markers("A", "0.1"));
    // These two directories occupy the name of a picture in one output directory and of a table in
    // the other, so that a rename onto them cannot succeed.
    std::filesystem::create_directories(dir / "out/combined_ld.png");
    std::filesystem::create_directories(dir / "bad/ld_markers.tsv");
    testsupport::RunOptions options;
    options.cwd = dir.path();
    // A stand-in renderer, called as rsvg-convert -o PNG SVG.
    options.env = {dir.stand_in("rsvg-convert", "printf 'png' > \"$2\"\n", "/usr/bin:/bin")};
    RunResult r = testsupport::run_program({LDSUMMARY_EXE, "-o", "out", "popA.out"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "ldsummary: out/combined_ld.png: warning: cannot write: a directory is in its "
                     "place\n");
    // Both SVG files are counted, but only one PNG, since the combined one found its name taken.
    EXPECT_NE(r.out.find("2 pictures (SVG; PNG for 1) to out"), std::string::npos) << r.out;
    EXPECT_EQ(dir.read("out/popA_ld.png"), "png");
    // Directory entries come in no set order, so they are sorted before the comparison.
    auto names = [&](const char* folder) {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(dir / folder))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    // The list is complete, so a temporary file left behind would show as an extra name.
    // combined_ld.png is here the directory made above.
    EXPECT_EQ(names("out"),
              (std::vector<std::string>{"combined_ld.png", "combined_ld.svg", "ld_combined.tsv",
                                        "ld_markers.tsv", "ld_pairs.tsv", "ld_report.html",
                                        "ld_summary.txt", "popA_ld.png", "popA_ld.svg"}));

    r = testsupport::run_program({LDSUMMARY_EXE, "--no-png", "-o", "bad", "popA.out"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ldsummary: bad/ld_markers.tsv: cannot write: a directory is in its place\n");
    // The run stops at the table it cannot write. The two tables already renamed stay, whole, and
    // no summary, report or picture follows: each file is all or nothing, but the set is not.
    EXPECT_EQ(names("bad"),
              (std::vector<std::string>{"ld_combined.tsv", "ld_markers.tsv", "ld_pairs.tsv"}));
}

TEST(LdsummaryCli, HelpAndVersion) {
    TempDir dir;
    RunResult help = ldsummary(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: ldsummary [options] (FILE... | DIR)"), std::string::npos);
    EXPECT_NE(help.out.find("chi2 df P q R2_excess significant_populations [stratified_P"),
              std::string::npos);
    // Both spellings must give the same text, on the normal output and not on the error output.
    EXPECT_EQ(ldsummary(dir, {"-h"}).out, help.out);
    RunResult version = ldsummary(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    // Only the beginning is checked, so the test holds for whatever version number follows.
    EXPECT_EQ(version.out.rfind("ldsummary ", 0), 0u) << version.out;
}
