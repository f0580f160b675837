#include "tandex/exact_test.h"

#include "tests/tandex/allocation_counter.h"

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
    std::vector<Genotype> g;
    for (char c : letters)
        g.push_back(make_genotype(c - 'A' + 1, c - 'A' + 1));
    return g;
}

GenotypeTable table_of(const std::string& m1, const std::string& m2) {
    auto g1 = genotypes_of(m1), g2 = genotypes_of(m2);
    return tabulate(g1, g2);
}

// prod O! of the table that pairs m1[i] with m2[order[i]].
long long product_of_cell_factorials(const std::string& m1, const std::string& m2,
                                     const std::vector<int>& order) {
    std::map<std::pair<char, char>, int> cells;
    for (std::size_t i = 0; i < m1.size(); ++i)
        ++cells[{m1[i], m2[order[i]]}];
    long long product = 1;
    for (auto& [cell, count] : cells)
        for (int k = 2; k <= count; ++k)
            product *= k;
    return product;
}

// The exact conditional P: the share of all n! pairings whose table is at most as
// probable as the observed one. With both margins fixed, that is a table whose
// prod O! is at least the observed one, compared exactly in integers.
double enumerated_p(const std::string& m1, const std::string& m2) {
    std::vector<int> order(m1.size());
    std::iota(order.begin(), order.end(), 0);
    const long long observed = product_of_cell_factorials(m1, m2, order);
    long long extreme = 0, all = 0;
    do {
        ++all;
        extreme += product_of_cell_factorials(m1, m2, order) >= observed;
    } while (std::next_permutation(order.begin(), order.end()));
    return double(extreme) / double(all);
}

double log_factorial(long long k) {
    return std::lgamma(double(k) + 1.0);
}

} // namespace

TEST(ExactTest, TabulatesGenotypesAsSortedRowsAndColumns) {
    const Genotype m1[] = {make_genotype(5, 3), make_genotype(3, 3), make_genotype(3, 5)};
    const Genotype m2[] = {make_genotype(9, 9), make_genotype(8, 9), make_genotype(9, 9)};
    GenotypeTable t = tabulate(m1, m2);
    ASSERT_EQ(t.rows(), 2u);
    ASSERT_EQ(t.cols(), 2u);
    EXPECT_EQ(t.row_genotypes[0], make_genotype(3, 3));
    EXPECT_EQ(t.row_genotypes[1], make_genotype(3, 5));
    EXPECT_EQ(t.row_of, (std::vector<std::uint32_t>{1, 0, 1}));
    EXPECT_EQ(t.col_of, (std::vector<std::uint32_t>{1, 0, 1}));
    EXPECT_EQ(t.row_totals, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(t.col_totals, (std::vector<std::uint32_t>{1, 2}));
}

TEST(ExactTest, CasesThatCannotBeTested) {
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
    double want = 2 * (2 * xlx(2) - 2 * xlx(3) - xlx(2) - xlx(3) + xlx(6));
    EXPECT_NEAR(g_statistic(table_of("AAABBB", "XXYYYZ")), want, 1e-12);
    EXPECT_NEAR(g_statistic(table_of("AABB", "XYXY")), 0.0, 1e-12);
}

TEST(ExactTest, ObservedLogProbability) {
    // [[2, 1, 0], [0, 2, 1]]: prod R! prod C! / (n! prod O!) = 3!3! 2!3!1! / (6! 2!2!)
    GenotypeTable t = table_of("AAABBB", "XXYYYZ");
    PermutationTest test(t);
    double want = 2 * log_factorial(3) + log_factorial(2) + log_factorial(3) - log_factorial(6) -
                  2 * log_factorial(2);
    EXPECT_NEAR(test.observed_log_probability(), want, 1e-12);
}

TEST(ExactTest, MonteCarloPAgreesWithFullEnumeration) {
    // The pair "AABB"/"XXYY" has ties: its mirror table is exactly as probable.
    const std::pair<std::string, std::string> cases[] = {
        {"AAABBBCC", "XXYYYZZZ"}, {"AAAABBBB", "XXXYYYYX"}, {"AABBCCDD", "XYXYZZWW"},
        {"AAABBCDD", "XXYXZZYY"}, {"AABB", "XXYY"},
    };
    const std::uint64_t permutations = 200000;
    for (const auto& [m1, m2] : cases) {
        const double exact = enumerated_p(m1, m2);
        ASSERT_GT(exact, 0.05) << m1 << " / " << m2 << ": the case should not be trivial";
        ASSERT_LT(exact, 0.95) << m1 << " / " << m2;
        PermutationTest test(table_of(m1, m2));
        Xoshiro256 rng(2024);
        ExactResult r = test.run(permutations, 0, rng);
        EXPECT_EQ(r.permutations, permutations);
        EXPECT_FALSE(r.stopped_early);
        const double se = std::sqrt(exact * (1 - exact) / permutations);
        EXPECT_NEAR(r.p, exact, 4 * se) << m1 << " / " << m2;
        EXPECT_NEAR(r.se, se, 0.05 * se);
    }
}

TEST(ExactTest, EachPermutationIsUniformWhateverThePreviousOne) {
    // Four distinct columns, so a pairing is a permutation. The step from one
    // pairing to the next must be any of the 24 permutations alike: a shuffle that
    // only draws cycles (Sattolo's) or has modulo bias shows up here, even where
    // the pairings themselves look uniform over a long run.
    PermutationTest test(table_of("ABCD", "WXYZ"));
    Xoshiro256 rng(17);
    std::map<std::vector<int>, int> steps;
    const int draws = 24000;
    for (int d = 0; d < draws; ++d) {
        const std::vector<std::uint32_t> before = test.columns();
        test.permute(rng);
        const std::vector<std::uint32_t>& after = test.columns();
        std::vector<int> moved_to(4);
        for (int i = 0; i < 4; ++i)
            moved_to[i] = int(std::find(after.begin(), after.end(), before[i]) - after.begin());
        ++steps[moved_to];
    }
    ASSERT_EQ(steps.size(), 24u);
    double chi2 = 0;
    for (auto& [step, count] : steps)
        chi2 += (count - draws / 24.0) * (count - draws / 24.0) / (draws / 24.0);
    EXPECT_LT(chi2, 60.0) << "23 df";
}

TEST(ExactTest, EqualTablesCountAsExtremeDespiteRounding) {
    // n = 1000 in a balanced 2 x 2 table at its most probable point: every table is at
    // most as probable, so every permutation must count. The permuted tables equal to
    // the observed one sum their log-factorials in another order; without the
    // tolerance a share of them would be lost to rounding.
    // Interleaved, the observed order sums high: most equal tables sum lower.
    std::string m1, m2;
    for (int i = 0; i < 1000; ++i) {
        m1 += i % 4 < 2 ? 'A' : 'B';
        m2 += i % 2 == 0 ? 'X' : 'Y';
    }
    PermutationTest test(table_of(m1, m2));
    Xoshiro256 rng(5);
    ExactResult r = test.run(3000, 0, rng);
    EXPECT_EQ(r.extreme, 3000u);
    EXPECT_DOUBLE_EQ(r.p, 1.0);
}

TEST(ExactTest, StopsAtTheHthExtremeTable) {
    GenotypeTable t = table_of("AAABBBCC", "XXYYYZZZ"); // P near 0.16
    const std::uint64_t stop_after = 7;
    PermutationTest test(t);
    Xoshiro256 rng(99);
    ExactResult r = test.run(100000, stop_after, rng);
    ASSERT_TRUE(r.stopped_early);
    EXPECT_EQ(r.extreme, stop_after);
    EXPECT_LT(r.permutations, 100000u);
    EXPECT_DOUBLE_EQ(r.p, double(stop_after) / double(r.permutations));
    EXPECT_DOUBLE_EQ(r.se, std::sqrt(r.p * (1 - r.p) / double(r.permutations)));

    // The same stream, one permutation at a time: the H-th extreme is the L-th draw.
    PermutationTest again(t);
    Xoshiro256 same(99);
    std::uint64_t drawn = 0, extreme = 0;
    while (extreme < stop_after) {
        extreme += again.permute(same);
        ++drawn;
    }
    EXPECT_EQ(drawn, r.permutations);
}

TEST(ExactTest, WithoutStoppingRunsAllPermutations) {
    GenotypeTable t = table_of("AAABBBCC", "XXYYYZZZ");
    for (std::uint64_t stop_after : {std::uint64_t{0}, std::uint64_t{5000}}) {
        PermutationTest test(t);
        Xoshiro256 rng(3);
        ExactResult r = test.run(2000, stop_after, rng);
        EXPECT_FALSE(r.stopped_early);
        EXPECT_EQ(r.permutations, 2000u);
        EXPECT_DOUBLE_EQ(r.p, (double(r.extreme) + 1) / 2001);
    }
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
    for (const Case& c : cases) {
        ExactResult r = exact_result(c.drawn, c.extreme, c.stopped, c.max);
        EXPECT_DOUBLE_EQ(r.p, c.p);
        EXPECT_DOUBLE_EQ(r.se, std::sqrt(c.p * (1 - c.p) / double(c.drawn)));
        EXPECT_EQ(r.permutations, c.drawn);
    }
}

TEST(ExactTest, PerfectAssociationGivesTheSmallestP) {
    // Four genotypes, six individuals each, fully paired: a permuted table as extreme
    // has a chance of about 1e-11.
    std::string m1, m2;
    for (char g = 0; g < 4; ++g) {
        m1 += std::string(6, char('A' + g));
        m2 += std::string(6, char('W' + g));
    }
    PermutationTest test(table_of(m1, m2));
    Xoshiro256 rng(1);
    ExactResult r = test.run(5000, 20, rng);
    EXPECT_EQ(r.extreme, 0u);
    EXPECT_EQ(r.permutations, 5000u);
    EXPECT_DOUBLE_EQ(r.p, 1.0 / 5001);
}

TEST(ExactTest, MostProbableTableGivesPOne) {
    PermutationTest test(table_of("AABB", "XYXY")); // [[1, 1], [1, 1]]
    Xoshiro256 rng(1);
    ExactResult r = test.run(100000, 20, rng);
    EXPECT_TRUE(r.stopped_early);
    EXPECT_EQ(r.permutations, 20u);
    EXPECT_EQ(r.p, 1.0);
    EXPECT_EQ(r.se, 0.0);
}

TEST(ExactTest, PermutingAllocatesNothing) {
    std::string m1, m2;
    for (int i = 0; i < 300; ++i) {
        m1 += char('A' + i % 7);
        m2 += char('A' + (i * 13 + i / 50) % 5);
    }
    PermutationTest test(table_of(m1, m2));
    Xoshiro256 rng(8);
    const long before = allocation_count();
    ExactResult r = test.run(20000, 0, rng);
    EXPECT_EQ(allocation_count(), before);
    EXPECT_EQ(r.permutations, 20000u);
}
