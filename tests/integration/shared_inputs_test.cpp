// What the programs read alike: the example data under numbered and under named populations
// through ldconvert, ldcombine, ldpairs and ldsummary, and the cases of a .loci file through
// ldsummary and ldcombine.
#include "tests/support/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using testing::HasSubstr;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

// Every program in these tests starts with the options built here, so they all share one PATH and
// one pair of permutation settings, and only the working folder differs between calls.
RunOptions in(const std::filesystem::path& folder) {
    RunOptions options;
    options.cwd = folder;
    // The tables of separate runs are compared byte for byte below, so the settings must not vary
    // from one run to the next.
    options.env = {
        {"PATH", "/usr/bin:/bin"}, {"TANDEX_PERMUTATIONS", "500"}, {"TANDEX_STOP_AFTER", "20"}};
    return options;
}

// The populations in the order a table's population column first shows them.
std::vector<std::string> order_of(const std::string& table, const char* column) {
    std::vector<std::string> order;
    for (auto& row : testsupport::tsv_rows(table)) {
        const std::string& population = row[column];
        // The pooled rows labelled "all populations" belong to no single population and are
        // skipped. The search through the labels kept so far drops repeats without sorting: rows
        // B, A, B give B, A.
        if (population != "all populations" &&
            (order.empty() || std::find(order.begin(), order.end(), population) == order.end()))
            order.push_back(population);
    }
    return order;
}

// The labels of the lines "%5d of population LABEL", in order.
std::vector<std::string> listing(const std::string& text) {
    std::vector<std::string> order;
    const std::string mark = " of population ";
    // The label is all that follows the mark, so "   12 of population Coast" gives "Coast", and
    // lines without the mark are passed over. Repeats are kept, so a program that listed a
    // population twice would fail the comparison.
    for (const std::string& line : testsupport::lines_of(text))
        if (auto at = line.find(mark); at != std::string::npos)
            order.push_back(line.substr(at + mark.size()));
    return order;
}

} // namespace

// Numbers or names for the same four populations change neither the stratified test nor the
// order that each run's tables agree on.
TEST(SharedInputs, TheExampleUnderNumberedAndNamedPopulationsGivesOneStratifiedTable) {
    // Each order is the one expected from every table and listing of its run; only the stratified
    // table is compared across the two runs.
    const struct {
        const char* what;
        std::vector<std::string> naming;
        std::vector<std::string> order;
    } runs[] = {
        {"numbered", {"--populations", "number"}, {"1", "2", "3", "4"}},
        {"named",
         {"--population-names", EXAMPLE_POPULATIONS},
         {"Coast", "Island", "North", "Valley"}},
    };
    std::string stratified;
    for (const auto& run : runs) {
        SCOPED_TRACE(run.what);
        // A new folder for each run: ldsummary is given "." and must find the reports of this run
        // alone.
        TempDir dir;
        std::vector<std::string> convert = {LDCONVERT_EXE};
        // The naming options go before the two file names, the GENEPOP input and the genotype file
        // to write.
        convert.insert(convert.end(), run.naming.begin(), run.naming.end());
        convert.insert(convert.end(), {EXAMPLE_GENEPOP, "example.txt"});
        RunResult converted = testsupport::run_program(convert, in(dir.path()));
        ASSERT_EQ(converted.status, 0) << converted.err;

        RunResult combined = testsupport::run_program(
            {LDCOMBINE_EXE, "example.txt", "10", "--threads", "4"}, in(dir.path()));
        ASSERT_EQ(combined.status, 0) << combined.err;
        // The first run sets the table to match, so its own comparison holds trivially; the check
        // that counts is the second run's.
        if (stratified.empty())
            stratified = dir.read("ld_stratified.tsv");
        EXPECT_EQ(dir.read("ld_stratified.tsv"), stratified);

        RunResult job =
            testsupport::run_program({LDPAIRS_EXE, "example.txt", "10"}, in(dir.path()));
        ASSERT_EQ(job.status, 0) << job.err;
        // The outputs go to a folder of their own, apart from the reports that ldsummary reads
        // from ".".
        RunResult summary = testsupport::run_program(
            {LDSUMMARY_EXE, "--no-png", "-o", "summary", "."}, in(dir.path()));
        ASSERT_EQ(summary.status, 0) << summary.err;

        EXPECT_EQ(listing(combined.out), run.order) << "ldcombine";
        EXPECT_EQ(listing(job.out), run.order) << "ldpairs";
        EXPECT_EQ(order_of(dir.read("summary/ld_pairs.tsv"), "population"), run.order);
        EXPECT_EQ(order_of(dir.read("summary/ld_markers.tsv"), "population"), run.order);
        // The line feed before the label ties the match to the start of a line, and the blank
        // after it keeps "1" from matching a longer label such as "10".
        std::vector<std::size_t> at;
        const std::string text = dir.read("summary/ld_summary.txt");
        for (const std::string& population : run.order)
            at.push_back(text.find("\n" + population + " "));
        // A label that is not found gives npos, the largest value. Before a label that is found it
        // breaks the sorted order; at the end it would pass as sorted, so the last position is
        // checked as well.
        EXPECT_TRUE(std::is_sorted(at.begin(), at.end()) && at.back() != std::string::npos) << text;
    }
}

// One .loci reader for both programs that take --loci: each case reads alike in both, or is
// refused by both with the same line and words.
TEST(SharedInputs, ALociFileReadsAlikeInLdsummaryAndLdcombine) {
    TempDir run;
    run.write("g.txt", "a1 A 1 1 5 5 7 8\na2 A 2 2 6 6 7 7\na3 A 1 2 5 6 8 8\na4 A 2 2 5 6 7 8\n"
                       "b1 B 3 3 5 5 7 7\nb2 B 4 4 6 6 8 8\nb3 B 3 4 5 6 7 8\nb4 B 4 4 5 5 7 7\n");
    // The pairs are analysed once and the reports serve every case, since only the locus names
    // differ; each case writes its results elsewhere.
    ASSERT_EQ(testsupport::run_program({LDPAIRS_EXE, "g.txt", "3"}, in(run.path())).status, 0);
    const struct {
        const char* what;
        std::string text;
        long line;           // of the error; 0 when the names read
        const char* message; // the error's
    } cases[] = {
        {"as ldconvert writes it", "Fca8\nFca23\nFca43\n", 0, nullptr},
        {"a byte order mark, as Notepad writes",
         "\xEF\xBB\xBF"
         "Fca8\nFca23\nFca43\n",
         0, nullptr},
        {"CR LF", "Fca8\r\nFca23\r\nFca43\r\n", 0, nullptr},
        {"a trailing empty line", "Fca8\nFca23\nFca43\n\n", 0, nullptr},
        {"a trailing tab and blank", "Fca8\t\nFca23 \nFca43\n", 0, nullptr},
        {"no last line end", "Fca8\nFca23\nFca43", 0, nullptr},
        {"an empty line inside", "Fca8\n\nFca23\nFca43\n", 2,
         "the line is blank; each line names one locus, in marker order"},
        {"a blank name inside", "Fca8\n  \nFca43\n", 2,
         "the line is blank; each line names one locus, in marker order"},
        {"a tab inside a name", "Fca8\nFca\t23\nFca43\n", 2,
         "the locus name holds a tab, which would split its column of the table"},
        {"a control byte", "Fca8\nFca23\x1b[0m\nFca43\n", 2,
         "the locus name holds a control character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("case.loci", c.text);
        // The programs run in the data's folder, not the case's, so the names file is passed with
        // its folder. The same text opens the expected error message.
        const std::string loci = (dir / "case.loci").string();
        RunResult summary = testsupport::run_program(
            {LDSUMMARY_EXE, "--no-png", "--loci", loci, "-o", (dir / "s").string(), "."},
            in(run.path()));
        RunResult combined = testsupport::run_program(
            {LDCOMBINE_EXE, "g.txt", "3", "-n", "200", "--loci", loci, "-o", (dir / "c").string()},
            in(run.path()));
        if (c.line > 0) {
            // For the empty line inside, this gives the path, then ":2: the line is blank; ..."
            // and a line end. The two programs may differ only in the name put before it.
            const std::string error = loci + ":" + std::to_string(c.line) + ": " + c.message + "\n";
            EXPECT_EQ(summary.status, 1);
            EXPECT_EQ(combined.status, 1);
            EXPECT_THAT(summary.err, HasSubstr("ldsummary: " + error));
            EXPECT_THAT(combined.err, HasSubstr("ldcombine: " + error));
            continue;
        }
        ASSERT_EQ(summary.status, 0) << summary.err;
        ASSERT_EQ(combined.status, 0) << combined.err;
        std::vector<std::string> markers, pairs;
        // The population's closing "all markers" row has no locus of its own and is left out, as
        // are the rows of B and of the pooled populations; three rows remain, one per marker.
        for (auto& row : testsupport::tsv_rows(dir.read("s/ld_markers.tsv")))
            if (row["population"] == "A" && row["marker"] != "all markers")
                markers.push_back(row["locus"]);
        for (auto& row : testsupport::tsv_rows(dir.read("c/ld_stratified.tsv")))
            pairs.push_back(row["locus_1"] + " x " + row["locus_2"]);
        // Exact names, so a byte order mark, carriage return, tab or blank left on a name would
        // fail here. Three loci make three pairs, in the order 1 x 2, 1 x 3, 2 x 3.
        EXPECT_EQ(markers, (std::vector<std::string>{"Fca8", "Fca23", "Fca43"}));
        EXPECT_EQ(pairs,
                  (std::vector<std::string>{"Fca8 x Fca23", "Fca8 x Fca43", "Fca23 x Fca43"}));
    }
}
