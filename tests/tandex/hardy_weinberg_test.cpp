#include "engine/hardy_weinberg.h"

#include "tests/tandex/allocation_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <random>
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

// U = sum_i n_ii / n_i times prod n_i, an integer, so that ties are exact.
long long scaled_score(const std::vector<Genotype>& genotypes) {
    std::map<int, long long> copies, homozygotes;
    for (const Genotype& x : genotypes) {
        ++copies[x.lo];
        ++copies[x.hi];
        if (!x.heterozygous())
            ++homozygotes[x.lo];
    }
    long long all = 1;
    for (auto [allele, n] : copies)
        all *= n;
    long long u = 0;
    for (auto [allele, n] : homozygotes)
        u += n * (all / copies[allele]);
    return u;
}

// The score tests' P by the same walk: the share of arrangements whose U is at least
// (deficit) or at most (excess) the observed one.
struct ScoreP {
    double deficit, excess;
};
ScoreP enumerated_score_p(const std::vector<Genotype>& observed) {
    std::vector<int> alleles;
    for (const Genotype& x : observed) {
        alleles.push_back(x.lo);
        alleles.push_back(x.hi);
    }
    std::sort(alleles.begin(), alleles.end());
    const long long u = scaled_score(observed);
    long long all = 0, deficit = 0, excess = 0;
    std::vector<Genotype> table(observed.size());
    do {
        for (std::size_t i = 0; i < table.size(); ++i)
            table[i] = g(alleles[2 * i], alleles[2 * i + 1]);
        const long long v = scaled_score(table);
        ++all;
        deficit += v >= u;
        excess += v <= u;
    } while (std::next_permutation(alleles.begin(), alleles.end()));
    return {double(deficit) / double(all), double(excess) / double(all)};
}

// N individuals at `alleles` alleles of skewed frequencies; a null allele of frequency
// `null` hides in its carriers' genotypes (they read as homozygous, null homozygotes as untyped).
std::vector<Genotype> marker_with_null(int n, int alleles, double null, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0, 1);
    auto draw = [&]() {
        if (u(gen) < null)
            return 0;
        return 1 + int(std::floor(alleles * u(gen) * u(gen)));
    };
    std::vector<Genotype> gs;
    for (int i = 0; i < n; ++i) {
        const int a = draw(), b = draw();
        gs.push_back(a == 0 && b == 0 ? Genotype{} : a == 0 ? g(b, b) : b == 0 ? g(a, a) : g(a, b));
    }
    return gs;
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
        ExactResult r = test.run(permutations, 0, rng).exact;
        const double se = std::sqrt(exact * (1 - exact) / permutations);
        EXPECT_NEAR(r.p, exact, 4 * se) << gs.size() << " individuals";
        EXPECT_NEAR(r.se, se, 0.05 * se);
    }
}

TEST(HardyWeinberg, TheScoreStatisticOnHandWorkedTables) {
    struct Case {
        std::vector<Genotype> genotypes;
        double u; // sum over the alleles of n_ii / n_i
    } cases[] = {
        // Allele counts 5, 2, 1; two 1/1.
        {{g(1, 1), g(1, 1), g(1, 2), g(2, 3)}, 2.0 / 5},
        // 3, 3, 2: one homozygote of each.
        {{g(1, 1), g(2, 2), g(3, 3), g(1, 2)}, 1.0 / 3 + 1.0 / 3 + 1.0 / 2},
        // No homozygote.
        {{g(1, 2), g(2, 3), g(1, 3)}, 0},
        // All homozygous: one per allele at most, here k / 2 = 1.5.
        {{g(4, 4), g(9, 9), g(7, 7)}, 1.5},
        // Codes apart and an untyped one left out: counts 3 (7), 2 (12), 1 (30).
        {{g(7, 7), g(12, 12), g(7, 30), g(0, 0)}, 1.0 / 3 + 1.0 / 2},
    };
    for (const Case& c : cases) {
        std::vector<Genotype> typed;
        for (const Genotype& x : c.genotypes)
            if (x.typed())
                typed.push_back(x);
        EXPECT_NEAR(HardyWeinbergTest(typed).observed_score(), c.u, 1e-11) << c.genotypes.size();
    }
}

// The deficit and excess P of three-allele markers of 6 to 8 individuals against the walk
// over every arrangement of their alleles, ties in U included.
TEST(HardyWeinberg, ScoreTestsAgreeWithFullEnumeration) {
    const std::vector<std::vector<Genotype>> cases = {
        {g(1, 1), g(1, 1), g(2, 2), g(3, 3), g(1, 2), g(1, 3)},                   // deficit
        {g(1, 2), g(1, 3), g(2, 3), g(1, 2), g(1, 3), g(2, 3), g(1, 2), g(1, 3)}, // excess
        {g(1, 1), g(1, 2), g(1, 3), g(2, 2), g(2, 3), g(1, 1), g(1, 2), g(3, 3)}, // neither
        {g(5, 5), g(5, 5), g(5, 5), g(5, 9), g(5, 7), g(5, 7)},                   // a common allele
    };
    const std::uint64_t permutations = 200000;
    for (const auto& gs : cases) {
        SCOPED_TRACE(gs.size());
        const ScoreP exact = enumerated_score_p(gs);
        HardyWeinbergTest test(gs);
        Xoshiro256 rng(78);
        const HardyWeinbergResults r = test.run(permutations, 0, rng);
        for (auto [want, got] : {std::pair(exact.deficit, r.deficit), {exact.excess, r.excess}}) {
            const double se = std::sqrt(want * (1 - want) / permutations);
            EXPECT_NEAR(got.p, want, 4 * se + 1.0 / permutations);
            EXPECT_EQ(got.permutations, permutations);
        }
        // Every table is at least as extreme one way or the other.
        EXPECT_GE(exact.deficit + exact.excess, 1.0);
    }
    // The cases are not trivial: each direction has a small P somewhere.
    EXPECT_LT(enumerated_score_p(cases[0]).deficit, 0.1);
    EXPECT_LT(enumerated_score_p(cases[1]).excess, 0.1);
}

// The exact test's extremes are counted over the same permutations, in the same order, to its
// own stopping point: its result is that of the loop that runs it alone, with or without
// threads, while the loop goes on for a score test still open.
TEST(HardyWeinberg, TheScoreTestsLeaveTheExactTestAsItWas) {
    struct Case {
        const char* what;
        std::vector<Genotype> genotypes;
        std::uint64_t permutations, stop_after;
    } cases[] = {
        {"the deficit test runs on", marker_with_null(40, 6, 0.08, 4), 20000, 50},
        {"the exact test runs on", marker_with_null(80, 6, 0.12, 1), 30000, 20},
        {"a null allele, H = 200", marker_with_null(40, 4, 0.2, 4), 50000, 200},
        {"in proportions", marker_with_null(80, 5, 0, 5), 20000, 100},
        {"all B", marker_with_null(30, 4, 0.1, 6), 3000, 0},
    };
    bool longer = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (std::uint64_t stretch : {std::uint64_t{0}, permutation_block_size}) {
            LazyRunner runner(3);
            HardyWeinbergThreads t{&runner, stretch};
            const HardyWeinbergThreads* threads = stretch > 0 ? &t : nullptr;
            // Each from the starting arrangement, which the serial loop permutes in place.
            HardyWeinbergTest three(c.genotypes), one(c.genotypes);
            Xoshiro256 a(21), b(21);
            const HardyWeinbergResults all =
                three.run(c.permutations, c.stop_after, a, threads, 99);
            const HardyWeinbergResults alone =
                one.run(c.permutations, c.stop_after, b, threads, 99, HardyWeinbergTest::exact_bit);
            EXPECT_EQ(all.exact.permutations, alone.exact.permutations);
            EXPECT_EQ(all.exact.extreme, alone.exact.extreme);
            EXPECT_EQ(all.exact.stopped_early, alone.exact.stopped_early);
            EXPECT_EQ(all.exact.p, alone.exact.p);
            EXPECT_EQ(all.exact.se, alone.exact.se);
            longer |= std::max(all.deficit.permutations, all.excess.permutations) >
                      all.exact.permutations;
        }
    }
    EXPECT_TRUE(longer) << "some loop should run past the exact test's stop";
}

TEST(HardyWeinberg, ANullAlleleShowsAsAHeterozygoteDeficit) {
    for (unsigned seed : {1u, 2u, 3u}) {
        const HardyWeinberg hw = hardy_weinberg(marker_with_null(120, 6, 0.3, seed), 20000, 200, 7);
        ASSERT_TRUE(hw.permuted);
        EXPECT_LT(hw.deficit.p, 0.01) << seed;
        EXPECT_GT(hw.excess.p, 0.9) << seed;
        EXPECT_GT(hw.f_is, 0) << seed;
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
        // With two alleles U orders the tables as the heterozygotes do, the other way round.
        const ScoreP score = enumerated_score_p(gs);
        EXPECT_NEAR(hw.deficit.p, score.deficit, 1e-12) << gs.size() << " individuals";
        EXPECT_NEAR(hw.excess.p, score.excess, 1e-12) << gs.size() << " individuals";
        EXPECT_EQ(hw.deficit.permutations + hw.excess.permutations, 0u);
        // No permutations: the enumerated P stay.
        const HardyWeinberg none = hardy_weinberg(gs, 0, 200, 1);
        EXPECT_EQ(none.deficit.p, hw.deficit.p);
        EXPECT_EQ(none.excess.p, hw.excess.p);
    }
    // P(h <= observed) and P(h >= observed) over the heterozygote counts of N = 5 with 4
    // copies of one allele: h = 0, 2, 4 in proportion to 2^h / (h! ((4-h)/2)! ((6-h)/2)!),
    // 1/12, 1 and 2/3.
    const TwoAlleleP p = two_allele_tests(5, 2, 4);
    EXPECT_NEAR(p.deficit, (1.0 / 12 + 1.0) / (1.0 / 12 + 1.0 + 2.0 / 3), 1e-12);
    EXPECT_NEAR(p.excess, (1.0 + 2.0 / 3) / (1.0 / 12 + 1.0 + 2.0 / 3), 1e-12);
    EXPECT_DOUBLE_EQ(p.exact, two_allele_p(5, 2, 4));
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
    ExactResult r = test.run(5000, 0, rng).exact;
    EXPECT_EQ(allocation_count(), before);
    EXPECT_EQ(r.permutations, 5000u);
}

// Past its first stretch the test goes by blocks on threads: within the stretch it is the loop
// without threads, and past it the same for any number of threads, the score tests as the exact
// one; a short stretch here so that the blocks are reached fast.
TEST(HardyWeinberg, TheSameResultForAnyNumberOfThreads) {
    // Five alleles; with `deficit` one individual in three homozygous, as with a null allele.
    auto marker = [](bool deficit, unsigned seed) {
        std::mt19937 gen(seed);
        std::vector<Genotype> gs;
        for (int i = 0; i < 60; ++i) {
            const int a = 1 + int(gen() % 5), b = 1 + int(gen() % 5);
            gs.push_back(g(a, deficit && i % 3 == 0 ? a : b));
        }
        return gs;
    };
    constexpr std::uint64_t stretch = 2 * permutation_block_size;
    struct Case {
        const char* what;
        std::vector<Genotype> genotypes;
        std::uint64_t permutations, stop_after;
        bool exact_within, all_within; // the exact test, and every test, end within the stretch
    } cases[] = {
        {"stopping within the stretch", marker(false, 1), 100000, 50, true, true},
        {"stopping in the blocks", marker(true, 2), 200000, 20, false, false},
        {"at B, not a whole block", marker(true, 1), 3 * permutation_block_size + 77, 0, false,
         false},
        {"the exact test within the stretch, a score test past it",
         marker_with_null(50, 6, 0.08, 4), 200000, 20, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HardyWeinberg alone = hardy_weinberg(c.genotypes, c.permutations, c.stop_after, 5);
        std::optional<HardyWeinberg> first;
        for (unsigned threads : {1u, 2u, 3u, 5u}) {
            LazyRunner runner(threads);
            HardyWeinbergThreads t{&runner, stretch};
            const HardyWeinberg hw =
                hardy_weinberg(c.genotypes, c.permutations, c.stop_after, 5, &t);
            EXPECT_EQ(runner.started(), !c.all_within);
            if (!first) {
                first = hw;
                EXPECT_EQ(hw.test.permutations <= stretch, c.exact_within) << hw.test.permutations;
                EXPECT_EQ(hw.test.stopped_early, c.stop_after > 0);
                const std::uint64_t longest = std::max(
                    {hw.test.permutations, hw.deficit.permutations, hw.excess.permutations});
                EXPECT_EQ(longest <= stretch, c.all_within) << longest;
                if (c.exact_within) {
                    EXPECT_EQ(hw.test.permutations, alone.test.permutations);
                    EXPECT_EQ(hw.test.extreme, alone.test.extreme);
                }
            }
            auto same = [&](const ExactResult& got, const ExactResult& want, const char* test) {
                EXPECT_EQ(got.permutations, want.permutations) << test << ", " << threads;
                EXPECT_EQ(got.extreme, want.extreme) << test << ", " << threads;
                EXPECT_EQ(got.p, want.p) << test << ", " << threads;
            };
            same(hw.test, first->test, "exact");
            same(hw.deficit, first->deficit, "deficit");
            same(hw.excess, first->excess, "excess");
        }
    }
}
