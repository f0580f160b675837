#include "engine/hardy_weinberg.h"

#include "tests/tandex/allocation_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

using namespace tandex;

namespace {

Genotype g(int a, int b) {
    return make_genotype(a, b);
}

// 2^H / prod n_ij!, the part of a table's probability that differs between tables
// with the same allele counts, as a fraction of integers.
struct Weight {
    long long twos = 1, factorials = 1;
};

Weight weight_of(const std::vector<Genotype>& genotypes) {
    std::map<std::int32_t, int> cells;
    Weight w;
    for (const Genotype& x : genotypes) {
        ++cells[x.key()];
        if (x.heterozygous())
            w.twos *= 2;
    }
    for (auto& [cell, count] : cells)
        for (int k = 2; k <= count; ++k)
            w.factorials *= k;
    return w;
}

// The exact P by walking every distinct arrangement of the 2N alleles (each as
// likely as any other under a uniform shuffle), paired off into genotypes: the
// share whose table is at most as probable as the observed one.
double enumerated_p(const std::vector<Genotype>& observed) {
    std::vector<int> alleles;
    for (const Genotype& x : observed) {
        alleles.push_back(x.lo);
        alleles.push_back(x.hi);
    }
    std::sort(alleles.begin(), alleles.end());
    const Weight o = weight_of(observed);
    long long all = 0, extreme = 0;
    std::vector<Genotype> table(observed.size());
    do {
        for (std::size_t i = 0; i < table.size(); ++i)
            table[i] = g(alleles[2 * i], alleles[2 * i + 1]);
        const Weight w = weight_of(table);
        ++all;
        extreme += w.twos * o.factorials <= o.twos * w.factorials;
    } while (std::next_permutation(alleles.begin(), alleles.end()));
    return double(extreme) / double(all);
}

double log_factorial(long long k) {
    return std::lgamma(double(k) + 1.0);
}

} // namespace

TEST(HardyWeinberg, ObservedProbabilityIsLevenes) {
    // 1/1, 1/1, 1/2, 2/3: N = 4, allele counts 5, 2, 1, H = 2:
    // N! 2^H prod n_a! / ((2N)! prod n_ij!) = 4! 4 5! 2! 1! / (8! 2!).
    const std::vector<Genotype> gs = {g(1, 1), g(1, 1), g(1, 2), g(2, 3)};
    HardyWeinbergTest test(gs);
    const double want = log_factorial(4) + 2 * std::log(2.0) + log_factorial(5) + log_factorial(2) -
                        log_factorial(8) - log_factorial(2);
    EXPECT_NEAR(test.observed_log_probability(), want, 1e-12);
}

TEST(HardyWeinberg, MonteCarloPAgreesWithFullEnumeration) {
    const std::vector<std::vector<Genotype>> cases = {
        {g(1, 1), g(1, 1), g(2, 2), g(1, 2), g(2, 2)},                   // too few heterozygotes
        {g(1, 2), g(1, 2), g(1, 2), g(1, 2), g(3, 3)},                   // too many, a third allele
        {g(1, 1), g(1, 2), g(2, 3), g(3, 4), g(1, 4), g(2, 2)},          // four alleles
        {g(7, 7), g(7, 9), g(9, 9), g(7, 9), g(7, 12), g(12, 12)},       // codes apart
        {g(1, 1), g(1, 1), g(1, 1), g(2, 2), g(1, 2), g(1, 2), g(3, 3)}, // a homozygous singleton
    };
    const std::uint64_t permutations = 200000;
    for (const auto& gs : cases) {
        const double exact = enumerated_p(gs);
        ASSERT_GT(exact, 0.01) << "the case should not be trivial";
        ASSERT_LT(exact, 0.99);
        HardyWeinbergTest test(gs);
        Xoshiro256 rng(77);
        ExactResult r = test.run(permutations, 0, rng);
        const double se = std::sqrt(exact * (1 - exact) / permutations);
        EXPECT_NEAR(r.p, exact, 4 * se) << gs.size() << " individuals";
        EXPECT_NEAR(r.se, se, 0.05 * se);
    }
}

TEST(HardyWeinberg, TwoAllelesGetTheExactPWithoutPermutations) {
    // Against the walk over every arrangement of the alleles, with ties (the
    // all-heterozygous case at N = 2 is as probable as the homozygous ones).
    const std::vector<std::vector<Genotype>> cases = {
        {g(1, 1), g(1, 1), g(2, 2), g(1, 2), g(2, 2)},          // too few heterozygotes
        {g(1, 2), g(1, 2), g(1, 2), g(1, 2), g(2, 2)},          // too many
        {g(5, 5), g(5, 5), g(5, 5), g(5, 5), g(5, 5), g(5, 9)}, // a singleton
        {g(3, 3), g(3, 8), g(8, 8), g(3, 8), g(3, 3), g(8, 3), g(8, 8)},
        {g(1, 2), g(1, 2)},
        {g(1, 1), g(2, 2)},
    };
    for (const auto& gs : cases) {
        HardyWeinberg hw = hardy_weinberg(gs, 100000, 200, 1);
        ASSERT_TRUE(hw.testable);
        EXPECT_TRUE(hw.enumerated);
        EXPECT_NEAR(hw.test.p, enumerated_p(gs), 1e-12) << gs.size() << " individuals";
        EXPECT_EQ(hw.test.permutations, 0u);
        EXPECT_EQ(hw.test.se, 0.0);
    }
    // Either allele may be the one counted; past the enumeration's reach, a
    // large sample in proportions has a P near 1, one with no heterozygote a
    // tiny one.
    EXPECT_DOUBLE_EQ(two_allele_p(5, 1, 4), two_allele_p(5, 1, 6));
    EXPECT_GT(two_allele_p(1000, 420, 600), 0.5); // p = 0.3: 2pq N = 420
    EXPECT_LT(two_allele_p(1000, 0, 600), 1e-100);
    // Three alleles: permutations.
    EXPECT_FALSE(
        hardy_weinberg(std::vector<Genotype>{g(1, 2), g(2, 3), g(1, 3)}, 100, 20, 1).enumerated);
}

TEST(HardyWeinberg, FisOnAHandWorkedExample) {
    // 1/1, 1/1, 1/2, 2/2, 2/3 and one untyped: N = 5, Ho = 2/5, p = 0.5, 0.4, 0.1,
    // sum p^2 = 0.42; Hs = 5/4 (1 - 0.42 - 0.4/10) = 0.675; F_IS = 1 - 0.4/0.675 = 11/27.
    const std::vector<Genotype> gs = {g(1, 1), g(1, 1), g(1, 2), g(2, 2), g(2, 3), g(0, 0)};
    HardyWeinberg hw = hardy_weinberg(gs, 1000, 200, 1);
    EXPECT_EQ(hw.typed, 5);
    EXPECT_EQ(hw.alleles, 3u);
    EXPECT_DOUBLE_EQ(hw.ho, 0.4);
    EXPECT_DOUBLE_EQ(hw.hs, 0.675);
    EXPECT_NEAR(hw.f_is, 11.0 / 27, 1e-12);
    EXPECT_TRUE(hw.testable);

    // All heterozygous at two alleles: Hs = 2 (1 - 0.5 - 0.25) = 0.5, F_IS = -1.
    HardyWeinberg het = hardy_weinberg(std::vector<Genotype>{g(1, 2), g(1, 2)}, 1000, 200, 1);
    EXPECT_DOUBLE_EQ(het.hs, 0.5);
    EXPECT_DOUBLE_EQ(het.f_is, -1.0);
}

TEST(HardyWeinberg, WhereThereIsNoTest) {
    struct Case {
        std::vector<Genotype> genotypes;
        bool hs_defined;
    } cases[] = {
        {{}, false},
        {{g(0, 0), g(0, 5)}, false},
        {{g(1, 2)}, false},         // one individual
        {{g(4, 4), g(4, 4)}, true}, // one allele: Hs = 0, no F_IS
    };
    for (const Case& c : cases) {
        HardyWeinberg hw = hardy_weinberg(c.genotypes, 1000, 200, 1);
        EXPECT_FALSE(hw.testable) << c.genotypes.size();
        EXPECT_EQ(hw.test.permutations, 0u);
        EXPECT_EQ(!std::isnan(hw.hs), c.hs_defined) << c.genotypes.size();
        EXPECT_TRUE(std::isnan(hw.f_is));
    }
}

TEST(HardyWeinberg, ResultDependsOnTheGenotypesNotTheirOrder) {
    std::vector<Genotype> gs = {g(1, 1), g(1, 2), g(2, 3), g(3, 3), g(1, 3), g(0, 0),
                                g(2, 2), g(1, 2), g(1, 1), g(3, 3), g(2, 3), g(1, 1)};
    HardyWeinberg a = hardy_weinberg(gs, 100000, 50, 9);
    std::reverse(gs.begin(), gs.end());
    std::swap(gs[0], gs[4]);
    HardyWeinberg b = hardy_weinberg(gs, 100000, 50, 9);
    EXPECT_EQ(a.test.permutations, b.test.permutations);
    EXPECT_EQ(a.test.p, b.test.p);
    EXPECT_EQ(hash_marker(gs), hash_marker(std::vector<Genotype>(gs.rbegin(), gs.rend())));

    gs.push_back(g(1, 3)); // other genotypes, another stream
    EXPECT_NE(hash_marker(gs), hash_marker(std::vector<Genotype>(gs.begin(), gs.end() - 1)));
}

TEST(HardyWeinberg, RenumberedAllelesGiveTheSameResult) {
    // Four alleles, two of them with as many copies, under three bijections of the codes.
    const int genotypes[][2] = {{1, 2}, {2, 2}, {3, 4}, {1, 1}, {1, 3}, {4, 4}, {2, 3}, {1, 2},
                                {3, 3}, {1, 4}, {2, 4}, {1, 1}, {0, 0}, {3, 4}, {1, 2}};
    const int codes[][5] = {{0, 1, 2, 3, 4}, {0, 4, 3, 2, 1}, {0, 120, 7, 9000, 32767}};
    std::vector<HardyWeinberg> results;
    for (const auto& code : codes) {
        std::vector<Genotype> gs;
        for (const auto& x : genotypes)
            gs.push_back(g(code[x[0]], code[x[1]]));
        results.push_back(hardy_weinberg(gs, 100000, 100, 5));
    }
    ASSERT_TRUE(results[0].testable);
    ASSERT_FALSE(results[0].enumerated);
    for (const HardyWeinberg& r : results) {
        EXPECT_EQ(r.test.permutations, results[0].test.permutations);
        EXPECT_EQ(r.test.extreme, results[0].test.extreme);
        EXPECT_EQ(r.test.p, results[0].test.p);
        EXPECT_EQ(r.f_is, results[0].f_is);
    }
}

TEST(HardyWeinberg, PermutingAllocatesNothing) {
    std::vector<Genotype> gs;
    for (int i = 0; i < 400; ++i)
        gs.push_back(g(1 + i % 7, 1 + (i * 5 + i / 9) % 6));
    HardyWeinbergTest test(gs);
    Xoshiro256 rng(3);
    const long before = allocation_count();
    ExactResult r = test.run(5000, 0, rng);
    EXPECT_EQ(allocation_count(), before);
    EXPECT_EQ(r.permutations, 5000u);
}
