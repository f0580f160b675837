// A whole run in-process on the fixture of two populations at four named markers: every table,
// ld_summary.txt and the standard output against values worked out here by hand.
#include "ldsummary/cli.h"

#include "common/diagnostic.h"
#include "tests/ldsummary/fixture.h"
#include "tests/support/process.h"
#include "tests/support/reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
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

// Table 1: each population's markers as tandex gave them, the population over its markers, and
// each marker over the populations, every aggregate worked out here from the fixture's values.
TEST_F(FourNamedMarkers, MarkersTableAndTheRowsOverPopulationsAndMarkers) {
    Outcome r = summarize();
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Row> rows = tsv_rows(dir.read("out/ld_markers.tsv"));
    ASSERT_EQ(rows.size(), 14u);
    // HW P, North: 0.001, 0.2, 0.0002, NA; South: 0.5, 0.04, 0.01, 0.9.
    struct Case {
        const char *population, *marker;
        std::optional<double> n, alleles, ho, he, hs, f_is, hw_p, hw_q;
    } cases[] = {
        {"North", "1", 40, 4, 0.5, 0.7, 0.69, 0.1, 0.001, 0.001 * 3 / 2},
        {"North", "2", 38, 5, 0.6, 0.8, 0.79, -0.05, 0.2, 0.2},
        {"North", "3", 40, 3, 0.4, 0.5, 0.49, 0.3, 0.0002, 0.0002 * 3},
        {"North", "4", 36, 1, 0, 0, 0, std::nullopt, std::nullopt, std::nullopt},
        // Means over the four typed markers; F_IS = 1 - mean Ho / mean Hs; Fisher over the
        // three HW P (marker 4 has none); no q.
        {"North", "all markers", 38.5, 3.25, 0.375, 0.5, 0.4925, 1 - 0.375 / 0.4925,
         testsupport::fisher_combined_p({0.001, 0.2, 0.0002}), std::nullopt},
        {"South", "1", 60, 4, 0.7, 0.75, 0.74, 0.05, 0.5, 0.5 * 4 / 3},
        {"South", "2", 58, 5, 0.5, 0.6, 0.59, 0.02, 0.04, 0.04 * 4 / 2},
        {"South", "3", 50, 3, 0.45, 0.55, 0.54, 0.2, 0.01, 0.01 * 4},
        {"South", "4", 55, 2, 0.3, 0.4, 0.39, 0, 0.9, 0.9},
        {"South", "all markers", 55.75, 3.5, 0.4875, 0.575, 0.565, 1 - 0.4875 / 0.565,
         testsupport::fisher_combined_p({0.5, 0.04, 0.01, 0.9}), std::nullopt},
        // N summed; the distinct alleles of both lists; means over the two populations, North's
        // one-allele marker 4 among them; Fisher over the HW P, q over the markers.
        {"all populations", "1", 100, 5, 0.6, 0.725, 0.715, 1 - 0.6 / 0.715, fisher2(0.001, 0.5),
         fisher2(0.001, 0.5) * 4 / 2},
        {"all populations", "2", 96, 5, 0.55, 0.7, 0.69, 1 - 0.55 / 0.69, fisher2(0.2, 0.04),
         fisher2(0.2, 0.04) * 4 / 3},
        {"all populations", "3", 90, 4, 0.425, 0.525, 0.515, 1 - 0.425 / 0.515,
         fisher2(0.0002, 0.01), fisher2(0.0002, 0.01) * 4},
        {"all populations", "4", 91, 2, 0.15, 0.2, 0.195, 1 - 0.15 / 0.195, 0.9, 0.9},
    };
    for (std::size_t k = 0; k < 14; ++k) {
        SCOPED_TRACE(k);
        const Case& c = cases[k];
        EXPECT_EQ(rows[k].at("population"), c.population);
        EXPECT_EQ(rows[k].at("marker"), c.marker);
        const bool over_markers = std::string(c.marker) == "all markers";
        EXPECT_EQ(rows[k].at("locus"), over_markers ? "NA" : names[std::atoi(c.marker) - 1]);
        expect_value(rows[k], "N", c.n);
        expect_value(rows[k], "alleles", c.alleles);
        expect_value(rows[k], "Ho", c.ho);
        expect_value(rows[k], "He", c.he);
        expect_value(rows[k], "Hs", c.hs);
        expect_value(rows[k], "F_IS", c.f_is);
        expect_value(rows[k], "HW_P", c.hw_p);
        expect_value(rows[k], "HW_q", c.hw_q);
    }
    EXPECT_EQ(rows[0].at("HW_permutations"), "4000");
    EXPECT_EQ(rows[4].at("HW_permutations"), "NA");
}

// A population whose report lists no alleles for a marker leaves that marker's total unknown.
TEST_F(FourNamedMarkers, TheTotalOfAllelesNeedsEveryPopulationsList) {
    std::string south = fixture::south();
    // South's lists of marker 3 become one name short of its count of alleles.
    for (std::size_t at = 0; (at = south.find("  112: 7 (0.1)", at)) != std::string::npos;)
        south.erase(at, 14);
    dir.write("run/popSouth.out", south);
    Outcome r = summarize();
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Row> rows = tsv_rows(dir.read("out/ld_markers.tsv"));
    ASSERT_EQ(rows.size(), 14u);
    EXPECT_EQ(rows[12].at("alleles"), "NA");
    EXPECT_EQ(rows[10].at("alleles"), "5");
}

// North's marker lines with the score tests' keys, South's as an older tandex writes them: the
// score tests' P and their q within North at the end of its rows, NA elsewhere.
TEST_F(FourNamedMarkers, MarkersTableEndsWithTheScoreTests) {
    const char* keys[] = {
        " HW_deficit_P=0.004 HW_deficit_SE=0.0004 HW_deficit_permutations=50000 HW_excess_P=0.02 "
        "HW_excess_SE=0.003 HW_excess_permutations=10000",
        " HW_deficit_P=0.3 HW_deficit_SE=0.02 HW_deficit_permutations=700 HW_excess_P=0.5 "
        "HW_excess_SE=0.03 HW_excess_permutations=400",
        " HW_deficit_P=0.01 HW_deficit_SE=0.0007 HW_deficit_permutations=20000 HW_excess_P=0.9 "
        "HW_excess_SE=0.02 HW_excess_permutations=222",
        " HW_deficit_P=NA HW_deficit_SE=NA HW_deficit_permutations=NA HW_excess_P=NA "
        "HW_excess_SE=NA HW_excess_permutations=NA"};
    std::string text = dir.read("run/popNorth.out"), with;
    for (std::size_t at = 0, next; at < text.size(); at = next) {
        next = text.find('\n', at) + 1;
        std::string line = text.substr(at, next - at);
        if (line.rfind("marker: marker=", 0) == 0)
            line.insert(line.size() - 1, keys[line[15] - '1']);
        with += line;
    }
    dir.write("run/popNorth.out", with);
    Outcome r = summarize();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string table = dir.read("out/ld_markers.tsv");
    EXPECT_EQ(table.substr(0, table.find('\n')),
              "population\tmarker\tlocus\tN\talleles\tHo\tHe\tHs\tF_IS\tHW_P\tHW_SE\t"
              "HW_permutations\tHW_q\tHW_P_at_floor\tHW_deficit_P\tHW_excess_P\tHW_deficit_q\t"
              "HW_excess_q");
    std::vector<Row> rows = tsv_rows(table);
    ASSERT_EQ(rows.size(), 14u); // each population's markers and its row over them, then 4
    // Benjamini-Hochberg over North's three P: deficit 0.004, 0.3, 0.01; excess 0.02, 0.5, 0.9.
    struct Case {
        std::optional<double> deficit_p, excess_p, deficit_q, excess_q;
    } north[] = {{0.004, 0.02, 0.004 * 3, 0.02 * 3},
                 {0.3, 0.5, 0.3, 0.5 * 3 / 2},
                 {0.01, 0.9, 0.01 * 3 / 2, 0.9},
                 {std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    for (std::size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE(k);
        const Case c = k < 4 ? north[k] : Case{};
        expect_value(rows[k], "HW_deficit_P", c.deficit_p);
        expect_value(rows[k], "HW_excess_P", c.excess_p);
        expect_value(rows[k], "HW_deficit_q", c.deficit_q);
        expect_value(rows[k], "HW_excess_q", c.excess_q);
    }
    // The exact test's columns as without the score tests.
    EXPECT_EQ(rows[0].at("HW_permutations"), "4000");
    EXPECT_EQ(rows[2].at("HW_P"), "0.0002");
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
        "Pairs significant after correction (q_population <= 0.05) in at least one population: "
        "3 of 6\n"
        "  in 2 populations:\n"
        "    1 x 2 (Fca8 x Fca23): North, South\n"
        "  in 1 population:\n"
        "    1 x 3 (Fca8 x Fca43): North\n"
        "    1 x 4 (Fca8 x Fca45): South\n"
        "\n"
        "Combined over the populations by Fisher's method: 1 of 6 pairs with q <= 0.05 "
        "(Benjamini-Hochberg over the pairs)\n"
        "  1 x 2 (Fca8 x Fca23): P = 1.71e-06, q = 1.03e-05 (2 populations)\n"
        "Combined by the stratified permutation test (" +
        strat +
        "): 2 of 6 pairs with q <= 0.05\n"
        // 0.0001 of 9999 permutations: none as extreme, a bound.
        "  1 x 2 (Fca8 x Fca23): P < 0.0001, q = 0.0006\n"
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
    // The methods paragraph first (its own test below), then the results.
    ASSERT_NE(summary.find("Linkage disequilibrium in"), std::string::npos);
    EXPECT_EQ(summary.substr(summary.find("Linkage disequilibrium in")), expected);
    std::string unwrapped = summary; // the paragraph breaks its lines anywhere
    std::replace(unwrapped.begin(), unwrapped.end(), '\n', ' ');
    EXPECT_NE(unwrapped.find("ldcombine's table " + strat), std::string::npos) << summary;
    // The rounded figures above, from the formulas.
    EXPECT_NEAR(fisher2(1e-4, 0.001), 1.71e-06, 0.005e-06);
    EXPECT_NEAR(fisher2(0.001, 0.5), 0.0043, 0.00005);
    EXPECT_NEAR(fisher2(0.0002, 0.01) * 4, 0.000113, 0.0000005);
}

// The TSVs keep the number of a P at its floor and mark it: North's (1,2), 0.0001 of 9999
// permutations, and the stratified test's (1,2); HW_P 0.0002 of 4000 is no floor.
TEST_F(FourNamedMarkers, TheTablesMarkAPAtItsFloor) {
    dir.write("strat.tsv", fixture::stratified);
    Outcome r = summarize({"--stratified", (dir / "strat.tsv").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Row> pairs = tsv_rows(dir.read("out/ld_pairs.tsv"));
    ASSERT_EQ(pairs.size(), 12u);
    const char* floor[] = {"1", "0", "0", "0", "NA", "0", "0", "0", "0", "0", "0", "NA"};
    for (std::size_t k = 0; k < pairs.size(); ++k)
        EXPECT_EQ(pairs[k].at("P_at_floor"), floor[k]) << k;
    EXPECT_EQ(pairs[0].at("P"), "0.0001");
    const std::vector<Row> combined = tsv_rows(dir.read("out/ld_combined.tsv"));
    const char* strat_floor[] = {"1", "0", "0", "0", "0", "NA"};
    const char* significant[] = {"2", "1", "1", "0", "0", "0"};
    for (std::size_t k = 0; k < combined.size(); ++k) {
        EXPECT_EQ(combined[k].at("stratified_P_at_floor"), strat_floor[k]) << k;
        EXPECT_EQ(combined[k].at("significant_populations"), significant[k]) << k;
    }
    for (const Row& row : tsv_rows(dir.read("out/ld_markers.tsv")))
        EXPECT_EQ(row.at("HW_P_at_floor"), row.at("HW_P") == "NA" ||
                                                   row.at("population") == "all populations" ||
                                                   row.at("marker") == "all markers"
                                               ? "NA"
                                               : "0");
}

// The settings of the reports' settings lines, not tandex's defaults, reach the methods
// paragraph; with B so small that a lone P at its floor cannot pass the correction over the 10
// tests (10 / 101 > 0.05), the summary says so and names the B needed (10 / 0.05 - 1).
TEST_F(FourNamedMarkers, MethodsHoldTheSettingsUsed) {
    const std::string settings = "settings: version=9.8.7 permutations=100 stop_after=7 "
                                 "seed=424242 min_count=3 LRT_permutations=50 LRT_stop_after=4 "
                                 "HW_permutations=80 HW_stop_after=6\n";
    for (const char* name : {"run/popNorth.out", "run/popSouth.out"}) {
        std::string text = dir.read(name), with;
        bool after_marker_line = false;
        for (std::size_t at = 0, next; at < text.size(); at = next) {
            next = text.find('\n', at) + 1;
            const std::string line = text.substr(at, next - at);
            const bool marker_line = line.rfind("marker: ", 0) == 0;
            if (marker_line && !after_marker_line)
                with += settings; // before each report's first marker line
            after_marker_line = marker_line;
            with += line;
        }
        dir.write(name, with);
    }
    Outcome r = summarize();
    ASSERT_EQ(r.status, 0) << r.err;
    std::string summary = dir.read("out/ld_summary.txt");
    for (std::size_t at; (at = summary.find('\n')) != std::string::npos;)
        summary[at] = ' '; // the paragraph is wrapped
    for (const char* part :
         {"ldpairs and tandex 9.8.7", "at most B = 100 permutations, stopping once H = 7 were",
          "seed 424242", "at least C = 3 copies",
          "at most B_LRT = 50 permutations, stopping once "
          "H_LRT = 4",
          "at most B_HW = 80 permutations, stopping once H_HW = 6", "over all 10 tests of the run",
          "(P < 0.00991)", "settings from tandex's settings lines",
          "no stratified exact test: no run record", "Raymond M, Rousset F (1995)",
          "Zaykin DV, Pudovkin A, Weir BS (2008)", "Besag J, Clifford P (1991)",
          "B = 100, a P at its floor (P < 0.00991) alone has q_run = 0.099 > 0.05",
          "B of at least 199 would be needed"})
        EXPECT_NE(summary.find(part), std::string::npos) << part << "\n" << summary;
    EXPECT_EQ(summary.find("19950501"), std::string::npos); // not the default seed

    // The LRT's floor is that of its own budget, B_LRT = 50: 10 / 51 > 0.05.
    r = summarize({"--test", "LRT"});
    ASSERT_EQ(r.status, 0) << r.err;
    summary = dir.read("out/ld_summary.txt");
    std::replace(summary.begin(), summary.end(), '\n', ' ');
    EXPECT_NE(summary.find("B = 50, a P at its floor (P < 0.0197) alone has q_run = 0.196"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("0 of the run's LRT P are at the floor"), std::string::npos);
}

// Reports two settings lines apart cannot be one run's.
TEST(SettingsLine, AFileWithTwoSettingsIsRefused) {
    TempDir dir;
    const std::string text = fixture::north();
    std::string with = text;
    std::size_t first = with.find("marker: ");
    with.insert(first, "settings: version=1 permutations=100\n");
    std::size_t second = with.find("*** marker 1\n*** marker 3");
    second = with.find("marker: ", second);
    with.insert(second, "settings: version=1 permutations=200\n");
    dir.write("popNorth.out", with);
    Outcome r = run({"--no-png", "-o", (dir / "out").string(), (dir / "popNorth.out").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the settings line differs from the one at line"), std::string::npos)
        << r.err;
}

// The files of a folder, by name.
std::map<std::string, std::string> files_of(const TempDir& dir, const std::string& folder) {
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir / folder))
        found[entry.path().filename().string()] = testsupport::read_file(entry.path());
    return found;
}

TEST_F(FourNamedMarkers, EachMarkersTestInOnePairGivesTheTablesAndPicturesOfEveryPair) {
    dir.write("strat.tsv", fixture::stratified);
    const std::vector<std::string> strat = {"--stratified", (dir / "strat.tsv").string()};
    Outcome every_pair = summarize(strat);
    ASSERT_EQ(every_pair.status, 0) << every_pair.err;
    const std::map<std::string, std::string> want = files_of(dir, "out");
    std::map<std::string, std::string> want_results = want;
    ASSERT_EQ(want.count("ld_markers.tsv"), 1u);
    ASSERT_EQ(want.count("combined_ld.svg"), 1u);
    const std::string every_north = dir.read("run/popNorth.out");
    const std::string every_south = dir.read("run/popSouth.out");
    // A settings line before the marker lines moves the lines of the warnings down.
    for (bool settings : {false, true}) {
        SCOPED_TRACE(settings ? "with settings lines" : "without");
        for (const auto& [name, text] : {std::pair{"run/popNorth.out", every_north},
                                         std::pair{"run/popSouth.out", every_south}}) {
            const std::string once = fixture::carried_once(text);
            dir.write(name, settings ? fixture::with_settings(once) : once);
        }
        std::filesystem::remove_all(dir / "out");
        Outcome once = summarize(strat);
        ASSERT_EQ(once.status, 0) << once.err;
        // Settings lines only add what the methods paragraph says of the settings.
        const auto results = [](const std::string& out) {
            return out.substr(out.find("Linkage disequilibrium in "));
        };
        if (!settings) {
            EXPECT_EQ(once.err, every_pair.err);
            EXPECT_EQ(once.out, every_pair.out);
        }
        EXPECT_EQ(results(once.out), results(every_pair.out));
        std::map<std::string, std::string> got = files_of(dir, "out");
        if (settings)
            for (std::map<std::string, std::string>* files : {&got, &want_results}) {
                (*files)["ld_summary.txt"] = results((*files)["ld_summary.txt"]);
                files->erase("ld_report.html"); // its methods and settings tables
            }
        EXPECT_EQ(got, settings ? want_results : want);
    }
}

// --test chooses whose P the counts, the combined test and the listings use, and nothing else:
// ld_pairs.tsv keeps every test's P and q, the stratified test stays the exact test's. In the
// fixture every tested pair has T2_perm_P 0.002 and LRT_P 0.2, far from the exact test's P.
TEST_F(FourNamedMarkers, TheTestChosenChangesWhatTheTablesUseAndNothingElse) {
    dir.write("strat.tsv", fixture::stratified);
    struct Case {
        const char* test;
        double p; // every tested pair's P of that test
        std::vector<std::string> significant_populations;
        const char* named; // in the summary
    } cases[] = {
        {"exact", 0, {"2", "1", "1", "0", "0", "0"}, "use the exact test's P"},
        {"T2", 0.002, {"2", "2", "2", "2", "1", "1"}, "(--test T2)"},
        {"LRT", 0.2, {"0", "0", "0", "0", "0", "0"}, "(--test LRT)"},
    };
    std::string pairs_of_exact, stratified_of_exact;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.test);
        const std::string out = "out-" + std::string(c.test);
        std::vector<std::string> args = {"--no-png",
                                         "-o",
                                         (dir / out).string(),
                                         "--loci",
                                         (dir / "cats.loci").string(),
                                         "--stratified",
                                         (dir / "strat.tsv").string()};
        if (std::string(c.test) != "exact")
            args.insert(args.end(), {"--test", c.test});
        args.push_back((dir / "run").string());
        Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string said = r.out;
        std::replace(said.begin(), said.end(), '\n', ' '); // the paragraph is wrapped
        EXPECT_NE(said.find(c.named), std::string::npos) << r.out;
        const std::string pairs = dir.read(out + "/ld_pairs.tsv");
        const std::vector<Row> combined = tsv_rows(dir.read(out + "/ld_combined.tsv"));
        ASSERT_EQ(combined.size(), 6u);
        std::string stratified;
        for (std::size_t k = 0; k < 6; ++k) {
            EXPECT_EQ(combined[k].at("significant_populations"), c.significant_populations[k]) << k;
            stratified += combined[k].at("stratified_P") + " " + combined[k].at("stratified_q");
        }
        if (c.p == 0) {
            pairs_of_exact = pairs;
            stratified_of_exact = stratified;
            continue;
        }
        EXPECT_EQ(pairs, pairs_of_exact);
        EXPECT_EQ(stratified, stratified_of_exact);
        // Fisher's method over the chosen P: two populations, or one where the other has none.
        expect_value(combined[0], "P", fisher2(c.p, c.p));
        expect_value(combined[4], "P", c.p);
        // The counts per population: North's five tests all at P = c.p.
        const std::string summary = dir.read(out + "/ld_summary.txt");
        const std::string north_row = c.p < 0.05 ? "North            5          5" : "North";
        EXPECT_NE(summary.find(north_row), std::string::npos) << summary;
    }
}

// ld_pairs.tsv's T2 and LRT q are those tests' own Benjamini-Hochberg q.
TEST_F(FourNamedMarkers, EveryTestsQIsInThePairsTable) {
    Outcome r = summarize();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Row> rows = tsv_rows(dir.read("out/ld_pairs.tsv"));
    ASSERT_EQ(rows.size(), 12u);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE(k);
        const bool tested = rows[k].at("T2_perm_P") != "NA";
        // Five tests a population, ten in the run, all with the same P: q = P.
        expect_value(rows[k], "T2_q_population", tested ? std::optional(0.002) : std::nullopt);
        expect_value(rows[k], "T2_q_run", tested ? std::optional(0.002) : std::nullopt);
        expect_value(rows[k], "LRT_q_population", tested ? std::optional(0.2) : std::nullopt);
        expect_value(rows[k], "LRT_q_run", tested ? std::optional(0.2) : std::nullopt);
    }
}

// The report's Table 1 and combined table hold every row of ld_markers.tsv and ld_combined.tsv,
// value for value as the TSVs print them.
TEST_F(FourNamedMarkers, TheReportsTablesAreTheTsvsRows) {
    dir.write("strat.tsv", fixture::stratified);
    Outcome r = summarize({"--stratified", (dir / "strat.tsv").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string html = dir.read("out/ld_report.html");
    // Each table row of the page, its cells joined by tabs (no std::regex: GCC 12 warns inside
    // it under the sanitizers).
    std::set<std::string> shown;
    for (std::size_t row = html.find("<tr"); row != std::string::npos;
         row = html.find("<tr", row + 1)) {
        const std::size_t end = html.find("</tr>", row);
        ASSERT_NE(end, std::string::npos);
        std::string joined;
        bool first = true;
        for (std::size_t at = html.find("<t", row + 3); at < end; at = html.find("<t", at + 1)) {
            if (html[at + 2] != 'd' && html[at + 2] != 'h')
                continue;
            const std::size_t from = html.find('>', at) + 1, to = html.find("</t", from);
            joined += (first ? "" : "\t") + html.substr(from, to - from);
            first = false;
            at = to;
        }
        shown.insert(joined);
    }
    for (const char* table : {"out/ld_markers.tsv", "out/ld_combined.tsv"})
        for (const std::string& line : testsupport::lines_of(dir.read(table)))
            EXPECT_TRUE(shown.count(line)) << table << ": " << line;
}
