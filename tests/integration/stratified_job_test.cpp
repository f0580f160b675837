// `ldpairs FILE N && ldsummary .` as the whole job: the stratified test run by ldsummary from the
// genotype file that the run record names, or left out with a note saying why.
#include "common/sha256.h"
#include "tests/integration/tight_free.h"
#include "tests/support/process.h"

#include <algorithm>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

// 1 and 2 go together in Tight, not at all in Free; marker 3 typed in every individual.
std::string genotypes() {
    return tight_free_genotypes("31 31");
}

// A column of a TSV by its name, one value per row.
std::vector<std::string> column(const std::string& table, const std::string& name) {
    std::vector<std::string> rows = testsupport::lines_of(table), values;
    std::vector<std::string> header;
    std::istringstream first(rows.at(0));
    for (std::string cell; std::getline(first, cell, '\t');)
        header.push_back(cell);
    const auto at = std::find(header.begin(), header.end(), name);
    if (at == header.end())
        return {};
    for (std::size_t r = 1; r < rows.size(); ++r) {
        std::istringstream line(rows[r]);
        std::string cell;
        for (long k = 0; k <= at - header.begin(); ++k)
            std::getline(line, cell, '\t');
        values.push_back(cell);
    }
    return values;
}

class StratifiedJob : public testing::Test {
  protected:
    void SetUp() override {
        dir.write("genotypes.txt", genotypes());
        options.cwd = dir.path();
        options.env = {{"TANDEX_PERMUTATIONS", "2000"}, {"TANDEX_SEED", "99"}};
        RunResult r = testsupport::run_program({LDPAIRS_EXE, "genotypes.txt", "3"}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        // Where ldpairs writes no record of its own, one as it would write it.
        if (!dir.exists("ldpairs_run.txt")) {
            const std::filesystem::path file = dir / "genotypes.txt";
            dir.write("ldpairs_run.txt",
                      "ldpairs_run=1\nversion=1.0.0\nstatus=completed\nmode=command\n"
                      "genotype_file=genotypes.txt\ngenotype_path=" +
                          file.string() +
                          "\ngenotype_size=" + std::to_string(std::filesystem::file_size(file)) +
                          "\ngenotype_sha256=" + common::sha256_of_file(file.string()).sha256 +
                          "\nmarkers=3\npopulations=2\npopulation=Free\tpopFree.out\n"
                          "population=Tight\tpopTight.out\nsetting=TANDEX_PERMUTATIONS=2000\n"
                          "setting=TANDEX_SEED=99\n");
        }
    }
    RunResult summarize(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {LDSUMMARY_EXE, "--no-png"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(".");
        return testsupport::run_program(args, options);
    }
    TempDir dir;
    RunOptions options;
};

TEST_F(StratifiedJob, LdsummaryRunsTheStratifiedTestAsLdcombineDoes) {
    RunResult r = summarize();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string combined = dir.read("ld_combined.tsv");
    const std::vector<std::string> p = column(combined, "stratified_P");
    ASSERT_EQ(p.size(), 3u) << combined;
    // The same test, settings and seed alone give the same P and q.
    TempDir alone;
    RunOptions in = options;
    in.cwd = alone.path();
    RunResult c = testsupport::run_program(
        {LDCOMBINE_EXE, (dir / "genotypes.txt").string(), "3", "--threads", "1"}, in);
    ASSERT_EQ(c.status, 0) << c.err;
    const std::string table = alone.read("ld_stratified.tsv");
    EXPECT_EQ(p, column(table, "P"));
    EXPECT_EQ(column(combined, "stratified_q"), column(table, "q"));
    // Pair 1 x 2: no permutation of 2000 as extreme in Tight, whose report and the summary
    // show the bound.
    EXPECT_EQ(column(combined, "stratified_P_at_floor")[0], "1");
    EXPECT_THAT(dir.read("popTight.out"), HasSubstr("exact test: 4 x 4 genotypes, P < 0.0005 (SE"));
    const std::string summary = dir.read("ld_summary.txt");
    EXPECT_THAT(summary, HasSubstr("(run here on the genotype file): 3 of 3 pairs with q <= "
                                   "0.05\n  1 x 2: P < 0.0005, q = "));
    std::string methods = summary.substr(0, summary.find("\n\nReferences"));
    std::replace(methods.begin(), methods.end(), '\n', ' ');
    EXPECT_THAT(methods, HasSubstr("at most 2000 permutations, stopping once 200 were at least as "
                                   "extreme, seed 99; run by ldsummary"));
    // The run's own settings, from tandex's settings lines or the run record.
    EXPECT_THAT(methods, HasSubstr("at most B = 2000 permutations"));
    EXPECT_THAT(methods, HasSubstr(", seed 99. "));
    EXPECT_EQ(column(combined, "significant_populations")[0], "1"); // Tight alone
    EXPECT_THAT(summary, HasSubstr("  in 1 population:\n    1 x 2: Tight\n"));
}

TEST_F(StratifiedJob, WithoutTheTestTheColumnsAreLeftOutWithTheReason) {
    struct Case {
        const char* name;
        std::string change; // of the genotype file; empty: none
        std::vector<std::string> options;
        const char* note;
    } cases[] = {
        {"--no-stratified",
         "",
         {"--no-stratified"},
         "No stratified permutation test: "
         "--no-stratified."},
        {"a line more", "x1 Free 11 11 21 21 31 31\n", {}, "has changed since the run: "},
        // The same size, one genotype other: only the checksum tells.
        {"a byte other",
         "=",
         {},
         "has changed since the run: its SHA-256 is not the run "
         "record's"},
        {"gone", "-", {}, "that the run read is no longer there"},
    };
    const std::string original = dir.read("genotypes.txt");
    // ldcombine's table of the data as they were: once they have changed, nothing ties it to the
    // reports, so it is not read either.
    RunResult table =
        testsupport::run_program({LDCOMBINE_EXE, "genotypes.txt", "3", "--threads", "1"}, options);
    ASSERT_EQ(table.status, 0) << table.err;
    ASSERT_TRUE(dir.exists("ld_stratified.tsv"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = original;
        if (c.change == "=")
            text[text.find("13 13")] = '3'; // "33 13"
        else if (c.change != "-")
            text += c.change;
        if (c.change == "-")
            std::filesystem::remove(dir / "genotypes.txt");
        else
            dir.write("genotypes.txt", text);
        RunResult r = summarize(c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(column(dir.read("ld_combined.tsv"), "stratified_P").empty());
        EXPECT_THAT(dir.read("ld_summary.txt"), HasSubstr(c.note));
        EXPECT_THAT(dir.read("ld_summary.txt"), Not(HasSubstr("run here on the genotype file")));
        if (c.change != "") {
            EXPECT_THAT(dir.read("ld_summary.txt"),
                        HasSubstr("ld_stratified.tsv beside the reports was not read"));
        }
        dir.write("genotypes.txt", original);
    }
}

} // namespace
