/*
 * Checks the genotype table, the test for whether a table can be tested at all, the G statistic
 * and the P formulas against small cases worked by hand. Most tables come from two strings of
 * letters through table_of, where position i in both strings is the same individual.
 */
#include "engine/exact_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <string>
#include <vector>

using namespace tandex;

namespace {

// One letter per genotype, e.g. "AAB" and "XYY": individual i has genotype
// m1[i] at marker 1 and m2[i] at marker 2.
std::vector<Genotype> genotypes_of(const std::string& letters) {
    // Each letter becomes a homozygous genotype, A as 1/1 and X as 24/24, so different letters are
    // different genotypes.
    std::vector<Genotype> g;
    for (char c : letters)
        g.push_back(make_genotype(c - 'A' + 1, c - 'A' + 1));
    return g;
}

// For example, AAB with XYY gives the table [[1, 1], [0, 1]].
GenotypeTable table_of(const std::string& m1, const std::string& m2) {
    auto g1 = genotypes_of(m1), g2 = genotypes_of(m2);
    return tabulate(g1, g2);
}

} // namespace

TEST(ExactTest, TabulatesGenotypesInTheOrderOfTheirAllelesRanksNotCodes) {
    // Marker 1: allele 3 has four copies, 5 two; marker 2: 9 has five, 8 one. The
    // rows go by rank, so renumbered alleles give the same table.
    struct Case {
        // The fields are named after the codes of the first case; the other cases put new codes in
        // the same roles.
        int a3, a5, a9, a8;
    } cases[] = {{3, 5, 9, 8}, {7, 2, 1, 4}, {30000, 1, 2, 3}};
    // In the second case the commoner marker-1 allele is 7 and the other 2. Ordering by code would
    // put 2/7 before 7/7 and swap the rows, while ordering by rank keeps 7/7 first.
    for (const Case& c : cases) {
        const Genotype m1[] = {make_genotype(c.a5, c.a3), make_genotype(c.a3, c.a3),
                               make_genotype(c.a3, c.a5)};
        const Genotype m2[] = {make_genotype(c.a9, c.a9), make_genotype(c.a8, c.a9),
                               make_genotype(c.a9, c.a9)};
        GenotypeTable t = tabulate(m1, m2);
        ASSERT_EQ(t.rows(), 2u);
        ASSERT_EQ(t.cols(), 2u);
        EXPECT_EQ(t.row_genotypes[0], make_genotype(c.a3, c.a3));
        EXPECT_EQ(t.row_genotypes[1], make_genotype(c.a3, c.a5));
        EXPECT_EQ(t.col_genotypes[0], make_genotype(c.a9, c.a9));
        EXPECT_EQ(t.col_genotypes[1], make_genotype(c.a8, c.a9));
        // The individuals are 5/3, 3/3 and 3/5 in the first case. Allele order within a genotype
        // does not matter, so the first and third share row 1, and the row totals are 1 and 2.
        EXPECT_EQ(t.row_of, (std::vector<std::uint32_t>{1, 0, 1}));
        EXPECT_EQ(t.col_of, (std::vector<std::uint32_t>{0, 1, 0}));
        EXPECT_EQ(t.row_totals, (std::vector<std::uint32_t>{1, 2}));
        EXPECT_EQ(t.col_totals, (std::vector<std::uint32_t>{2, 1}));
    }
}

TEST(ExactTest, CasesThatCannotBeTested) {
    // The single-genotype status takes precedence: one individual also has margins of one, yet A
    // with X is reported as single_genotype. When all genotypes of a marker occur once, as in ABC,
    // shuffling only reorders the rows of the table.
    struct Case {
        std::string m1, m2;
        Testability status;
        bool marker1, marker2;
    } cases[] = {
        {"", "", Testability::no_individuals, false, false},
        {"A", "X", Testability::single_genotype, true, true},
        {"AAA", "XYZ", Testability::single_genotype, true, false},
        {"ABA", "XXX", Testability::single_genotype, false, true},
        {"ABC", "XXY", Testability::all_margins_single, true, false},
        {"AAB", "XYZ", Testability::all_margins_single, false, true},
        {"AB", "XY", Testability::all_margins_single, true, true},
        {"AAB", "XYY", Testability::testable, false, false},
    };
    for (const Case& c : cases) {
        TestabilityCheck check = check_testability(table_of(c.m1, c.m2));
        EXPECT_EQ(check.status, c.status) << c.m1 << " / " << c.m2;
        // The marker flags are compared only for the two statuses where they say which marker is
        // the cause.
        if (c.status != Testability::no_individuals && c.status != Testability::testable) {
            EXPECT_EQ(check.marker1, c.marker1) << c.m1 << " / " << c.m2;
            EXPECT_EQ(check.marker2, c.marker2) << c.m1 << " / " << c.m2;
        }
    }
}

TEST(ExactTest, GStatistic) {
    // [[2, 0], [0, 2]]: G = 2 * 4 * 2 ln 2 / 2 = 8 ln 2.
    EXPECT_NEAR(g_statistic(table_of("AABB", "XXYY")), 8 * std::log(2.0), 1e-12);
    // Independently: G = 2 (sum O ln O - sum R ln R - sum C ln C + n ln n). Table
    // [[2, 1, 0], [0, 2, 1]], rows 3 3, columns 2 3 1.
    auto xlx = [](double v) { return v * std::log(v); };
    // Cells and margins of 1 drop out because 1 ln 1 = 0. Empty cells are left out by hand, since
    // xlx(0) would be NaN. What remains is two cells of 2, two rows of 3, columns of 2 and 3, and
    // n = 6, or about 4.50.
    double want = 2 * (2 * xlx(2) - 2 * xlx(3) - xlx(2) - xlx(3) + xlx(6));
    EXPECT_NEAR(g_statistic(table_of("AAABBB", "XXYYYZ")), want, 1e-12);
    EXPECT_NEAR(g_statistic(table_of("AABB", "XYXY")), 0.0, 1e-12);
}

TEST(ExactTest, PFormulasAtBothEnds) {
    struct Case {
        std::uint64_t drawn, extreme;
        bool stopped;
        std::uint64_t max;
        double p;
    } cases[] = {
        {20, 20, true, 100000, 1.0},        // every table as extreme: P = H/L = 1
        {40, 20, true, 100000, 0.5},        // H / L
        {1000, 0, false, 1000, 1.0 / 1001}, // none: (0 + 1)/(B + 1), never 0
        {1000, 1000, false, 1000, 1.0},     // all, without stopping
        {1000, 37, false, 1000, 38.0 / 1001},
    };
    // Stopping early selects the formula: 20 of 40 gives 20/40 when stopped, while 37 of 1000 run
    // to the end gives 38/1001. The standard error divides by the permutations drawn, not by the
    // maximum, and is 0 when P = 1.
    for (const Case& c : cases) {
        ExactResult r = exact_result(c.drawn, c.extreme, c.stopped, c.max);
        EXPECT_DOUBLE_EQ(r.p, c.p);
        EXPECT_DOUBLE_EQ(r.se, std::sqrt(c.p * (1 - c.p) / double(c.drawn)));
        EXPECT_EQ(r.permutations, c.drawn);
    }
}
