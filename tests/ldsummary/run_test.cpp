// A whole run in-process on the fixture of two populations at four named markers: every table,
// ld_summary.txt and the standard output against values worked out here by hand.
#include "ldsummary/cli.h"

#include "common/diagnostic.h"
#include "tests/ldsummary/fixture.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

using testsupport::TempDir;

namespace {

using Row = testsupport::TsvRow;
using testsupport::tsv_rows;

// A cell against the value worked out (NA as nullopt), to the 6 digits that the tables print.
void expect_value(const Row& row, const std::string& column, std::optional<double> want) {
    SCOPED_TRACE(column);
    ASSERT_TRUE(row.count(column)) << "no column " << column;
    const std::string& got = row.at(column);
    if (!want) {
        EXPECT_EQ(got, "NA");
        return;
    }
    ASSERT_NE(got, "NA");
    EXPECT_NEAR(std::stod(got), *want, 1e-5 * std::max(1e-300, std::abs(*want)) + 1e-300) << got;
}

// Fisher's method on 4 df: chi2 = -2 ln(p1 p2), and its tail is x (1 - ln x) for x = p1 p2.
double fisher2(double p1, double p2) {
    const double x = p1 * p2;
    return x * (1 - std::log(x));
}

using Outcome = testsupport::Captured;

Outcome run(const std::vector<std::string>& args) {
    return testsupport::capture(
        [&](std::FILE* out, std::FILE* err) { return ldsummary::run_program(args, out, err); });
}

class FourNamedMarkers : public testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directory(dir / "run");
        dir.write("run/popNorth.out", fixture::north());
        dir.write("run/popSouth.out", fixture::south());
        dir.write("cats.loci", fixture::loci);
    }
    Outcome summarize(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--no-png", "-o", (dir / "out").string(), "--loci",
                                         (dir / "cats.loci").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back((dir / "run").string());
        return run(args);
    }
    TempDir dir;
};

// Worked out by hand. North's P: 1e-4, 0.02, 0.5, 0.04, NA, 1; South's: 0.001, 0.3, 0.01, 1,
// 0.6 and a failed (3,4). Benjamini-Hochberg q = min over the larger ranks of P m / rank.
struct PairCase {
    const char* population;
    int i, j;
    std::optional<double> p, q_population, q_run;
};
const PairCase pair_cases[] = {
    {"North", 1, 2, 1e-4, 1e-4 * 5, 1e-4 * 10},
    {"North", 1, 3, 0.02, 0.02 * 5 / 2, 0.02 * 10 / 4},
    {"North", 1, 4, 0.5, 0.5 * 5 / 4, 0.5 * 10 / 7},
    {"North", 2, 3, 0.04, 0.04 * 5 / 3, 0.04 * 10 / 5},
    {"North", 2, 4, std::nullopt, std::nullopt, std::nullopt},
    {"North", 3, 4, 1, 1, 1},
    {"South", 1, 2, 0.001, 0.001 * 5, 0.001 * 10 / 2},
    {"South", 1, 3, 0.3, 0.3 * 5 / 3, 0.3 * 10 / 6},
    {"South", 1, 4, 0.01, 0.01 * 5 / 2, 0.01 * 10 / 3},
    {"South", 2, 3, 1, 1, 1},
    {"South", 2, 4, 0.6, 0.6 * 5 / 4, 0.6 * 10 / 8},
    {"South", 3, 4, std::nullopt, std::nullopt, std::nullopt},
};
const char* const names[] = {"Fca8", "Fca23", "Fca43", "Fca45"};

} // namespace

TEST_F(FourNamedMarkers, PairsTableHoldsNamesEverySummaryKeyAndBothQ) {
    Outcome r = summarize();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("popSouth.out:"), std::string::npos) << "the failed pair is warned about";
    std::vector<Row> rows = tsv_rows(dir.read("out/ld_pairs.tsv"));
    ASSERT_EQ(rows.size(), 12u);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const PairCase& c = pair_cases[k];
        const Row& row = rows[k];
        SCOPED_TRACE(std::string(c.population) + " " + std::to_string(c.i) + "-" +
                     std::to_string(c.j));
        EXPECT_EQ(row.at("population"), c.population);
        EXPECT_EQ(row.at("marker_1"), std::to_string(c.i));
        EXPECT_EQ(row.at("locus_1"), names[c.i - 1]);
        EXPECT_EQ(row.at("locus_2"), names[c.j - 1]);
        for (const char* key : common::summary_keys)
            EXPECT_TRUE(row.count(key)) << key;
        expect_value(row, "P", c.p);
        expect_value(row, "q_population", c.q_population);
        expect_value(row, "q", c.q_population); // the name's meaning of before
        expect_value(row, "q_run", c.q_run);
    }
    EXPECT_EQ(rows[11].at("n"), "NA"); // failed: NA throughout
    EXPECT_EQ(rows[4].at("n"), "40");  // not testable: what tandex gave
}

TEST_F(FourNamedMarkers, CombinedTableWithTheStratifiedTest) {
    dir.write("run/ld_stratified.tsv", fixture::stratified); // found beside the inputs
    Outcome r = summarize();
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Row> rows = tsv_rows(dir.read("out/ld_combined.tsv"));
    ASSERT_EQ(rows.size(), 6u);
    // Fisher's P; k = 1 keeps the one P. q: BH over the six combined P.
    const double p12 = fisher2(1e-4, 0.001), p13 = fisher2(0.02, 0.3), p14 = fisher2(0.5, 0.01),
                 p23 = fisher2(0.04, 1);
    struct Case {
        int populations;
        double p, q, r2_excess; // R2_excess: weighted by n (North 40, South 60)
        std::optional<double> stratified_p, stratified_q;
    } cases[] = {
        {2, p12, p12 * 6, (40 * 0.25 + 60 * 0.2) / 100, 0.0001, 0.0006},
        {2, p13, p13 * 6 / 3, (40 * 0.01 + 60 * 0.005) / 100, 0.004, 0.012},
        {2, p14, p13 * 6 / 3, (40 * -0.01 + 60 * 0.03) / 100, 0.2, 0.3},
        {2, p23, p23 * 6 / 4, (40 * 0.02 + 60 * -0.002) / 100, 0.5, 0.6},
        {1, 0.6, 0.6 * 6 / 5, 0.001, 0.6, 0.6},
        {1, 1, 1, 0, std::nullopt, std::nullopt},
    };
    ASSERT_LT(p14, p13); // so (1,4)'s q is the step-up minimum, (1,3)'s
    for (std::size_t k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        const Case& c = cases[k];
        EXPECT_EQ(rows[k].at("populations"), std::to_string(c.populations));
        expect_value(rows[k], "df", 2.0 * c.populations);
        expect_value(rows[k], "P", c.p);
        expect_value(rows[k], "q", c.q);
        expect_value(rows[k], "R2_excess", c.r2_excess);
        expect_value(rows[k], "stratified_P", c.stratified_p);
        expect_value(rows[k], "stratified_q", c.stratified_q);
    }
    EXPECT_EQ(rows[2].at("locus_2"), "Fca45");
}

TEST_F(FourNamedMarkers, MarkersTableAndTheRowsOverAllPopulations) {
    Outcome r = summarize();
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Row> rows = tsv_rows(dir.read("out/ld_markers.tsv"));
    ASSERT_EQ(rows.size(), 12u);
    // HW P, North: 0.001, 0.2, 0.0002, NA; South: 0.5, 0.04, 0.01, 0.9.
    struct Case {
        const char* population;
        std::optional<double> n, f_is, hw_p, hw_q;
    } cases[] = {
        {"North", 40, 0.1, 0.001, 0.001 * 3 / 2},
        {"North", 38, -0.05, 0.2, 0.2},
        {"North", 40, 0.3, 0.0002, 0.0002 * 3},
        {"North", 36, std::nullopt, std::nullopt, std::nullopt},
        {"South", 60, 0.05, 0.5, 0.5 * 4 / 3},
        {"South", 58, 0.02, 0.04, 0.04 * 4 / 2},
        {"South", 50, 0.2, 0.01, 0.01 * 4},
        {"South", 55, 0, 0.9, 0.9},
        // N summed, F_IS weighted by N where it exists, Fisher over the HW P, q over markers.
        {"all populations", 100, (40 * 0.1 + 60 * 0.05) / 100, fisher2(0.001, 0.5),
         fisher2(0.001, 0.5) * 4 / 2},
        {"all populations", 96, (38 * -0.05 + 58 * 0.02) / 96, fisher2(0.2, 0.04),
         fisher2(0.2, 0.04) * 4 / 3},
        {"all populations", 90, (40 * 0.3 + 50 * 0.2) / 90, fisher2(0.0002, 0.01),
         fisher2(0.0002, 0.01) * 4},
        {"all populations", 91, 0, 0.9, 0.9},
    };
    for (std::size_t k = 0; k < 12; ++k) {
        SCOPED_TRACE(k);
        const Case& c = cases[k];
        EXPECT_EQ(rows[k].at("population"), c.population);
        EXPECT_EQ(rows[k].at("marker"), std::to_string(k % 4 + 1));
        EXPECT_EQ(rows[k].at("locus"), names[k % 4]);
        expect_value(rows[k], "N", c.n);
        expect_value(rows[k], "F_IS", c.f_is);
        expect_value(rows[k], "HW_P", c.hw_p);
        expect_value(rows[k], "HW_q", c.hw_q);
    }
    EXPECT_EQ(rows[0].at("alleles"), "4");
    EXPECT_EQ(rows[0].at("HW_permutations"), "4000");
    EXPECT_EQ(rows[8].at("alleles"), "NA");
}

TEST_F(FourNamedMarkers, SummaryCountsAndListsTheResults) {
    dir.write("strat.tsv", fixture::stratified);
    Outcome r = summarize({"--stratified", (dir / "strat.tsv").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string summary = dir.read("out/ld_summary.txt");
    EXPECT_EQ(r.out.substr(0, summary.size()), summary); // printed too
    const std::string strat = (dir / "strat.tsv").string();
    // P <= 0.05: North 1e-4, 0.02, 0.04; South 0.001, 0.01. q_population <= 0.05: North's (1,2)
    // and (1,3) (0.05), South's (1,2) and (1,4); q_run the same four.
    const std::string expected =
        "Linkage disequilibrium in 2 populations at 4 markers (6 marker pairs): 10 tests with a "
        "P, 2 population x pair tests without one (not testable, failed or missing).\n"
        "\n"
        "Tests per population (the exact test of genotypic association; q_population:\n"
        "Benjamini-Hochberg over the population's tests; q_run: over all 10 tests of the run):\n"
        "\n"
        "population   tests  P <= 0.05  q_population <= 0.05  q_run <= 0.05\n"
        "North            5          3                     2              2\n"
        "South            5          2                     2              2\n"
        "all             10          5                     4              4\n"
        "\n"
        "Pairs significant after correction (q_population <= 0.05) in two or more populations: "
        "1 of 6\n"
        "  1 x 2 (Fca8 x Fca23): North, South\n"
        "\n"
        "Combined over the populations by Fisher's method: 1 of 6 pairs with q <= 0.05 "
        "(Benjamini-Hochberg over the pairs)\n"
        "  1 x 2 (Fca8 x Fca23): P = 1.71e-06, q = 1.03e-05 (2 populations)\n"
        "Combined by the stratified permutation test (" +
        strat +
        "): 2 of 6 pairs with q <= 0.05\n"
        "  1 x 2 (Fca8 x Fca23): P = 0.0001, q = 0.0006\n"
        "  1 x 3 (Fca8 x Fca43): P = 0.004, q = 0.012\n"
        "\n"
        "Markers out of Hardy-Weinberg proportions after correction (q <= 0.05, "
        "Benjamini-Hochberg over the population's markers): 3 of 7 tests\n"
        "  North: marker 1 (Fca8): P = 0.001, q = 0.0015\n"
        "  North: marker 3 (Fca43): P = 0.0002, q = 0.0006\n"
        "  South: marker 3 (Fca43): P = 0.01, q = 0.04\n"
        "Over all populations by Fisher's method: 2 of 4 markers with q <= 0.05\n"
        "  marker 1 (Fca8): P = 0.0043, q = 0.0086 (2 populations)\n"
        "  marker 3 (Fca43): P = 2.82e-05, q = 0.000113 (2 populations)\n"
        "\n"
        "Fisher's method over discrete exact tests is conservative when tables are sparse: a\n"
        "sparse table allows few distinct P values and gives many P of exactly 1 (here 2 of 10),\n"
        "which add nothing to the combined chi-square, so the combined P is too large rather "
        "than\ntoo small.\n";
    EXPECT_EQ(summary, expected);
    // The rounded figures above, from the formulas.
    EXPECT_NEAR(fisher2(1e-4, 0.001), 1.71e-06, 0.005e-06);
    EXPECT_NEAR(fisher2(0.001, 0.5), 0.0043, 0.00005);
    EXPECT_NEAR(fisher2(0.0002, 0.01) * 4, 0.000113, 0.0000005);
}
