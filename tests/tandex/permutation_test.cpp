#include "engine/permutation.h"

#include "engine/analysis.h"
#include "engine/haplotypes.h"
#include "engine/table_sampler.h"

#include "tests/tandex/allocation_counter.h"
#include "tests/tandex/reference_tests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using namespace tandex;

namespace {

struct Data {
    std::vector<Genotype> m1, m2; // individual i: m1[i], m2[i]
};

// One letter per homozygous genotype, e.g. "AAB" and "XYY".
Data letters(const std::string& m1, const std::string& m2) {
    Data d;
    for (char c : m1)
        d.m1.push_back(make_genotype(c - 'A' + 1, c - 'A' + 1));
    for (char c : m2)
        d.m2.push_back(make_genotype(c - 'A' + 1, c - 'A' + 1));
    return d;
}

// Unlinked markers: alleles drawn independently from the given frequencies.
Data unlinked_data(std::mt19937_64& gen, int n, const std::vector<double>& freq1,
                   const std::vector<double>& freq2) {
    std::discrete_distribution<int> d1(freq1.begin(), freq1.end());
    std::discrete_distribution<int> d2(freq2.begin(), freq2.end());
    Data d;
    for (int i = 0; i < n; ++i) {
        d.m1.push_back(make_genotype(1 + d1(gen), 1 + d1(gen)));
        d.m2.push_back(make_genotype(101 + d2(gen), 101 + d2(gen)));
    }
    return d;
}

PermutationPlan exact_only() {
    PermutationPlan plan;
    plan.exact = true;
    return plan;
}

// The exact test, T2, and the first ten allele pairs with a defined r tested
// against the largest r^2 of them all.
PermutationPlan everything(const CompositeLd& ld) {
    PermutationPlan plan;
    plan.exact = true;
    plan.t2 = true;
    const std::size_t m = ld.alleles2.size();
    for (std::size_t ab = 0; ab < ld.pairs.size(); ++ab)
        if (ld.pairs[ab].r_defined()) {
            plan.eligible.emplace_back(ab / m, ab % m);
            if (plan.pairs.size() < 10)
                plan.pairs.emplace_back(ab / m, ab % m);
        }
    return plan;
}

// The largest r^2 among the allele pairs with a defined r, 0 if none.
double max_r2(const CompositeLd& ld) {
    double max = 0;
    for (const AllelePairLd& p : ld.pairs)
        if (p.r_defined())
            max = std::max(max, p.r2);
    return max;
}

PairPermutation permutation_of(const Data& d, PermutationPlan plan) {
    return PairPermutation(tabulate(d.m1, d.m2), composite_ld(d.m1, d.m2), std::move(plan));
}

double sum_r2(const CompositeLd& ld) {
    double sum = 0;
    for (const AllelePairLd& p : ld.pairs)
        if (p.r_defined())
            sum += p.r2;
    return sum;
}

// The marker-2 genotypes in the current pairing.
std::vector<Genotype> paired_second(const GenotypeTable& table, const PairPermutation& p) {
    std::vector<Genotype> m2;
    for (std::uint32_t c : p.columns())
        m2.push_back(table.col_genotypes[c]);
    return m2;
}

// Exact conditional P values by walking all n! pairings: the exact test
// (prod O! at least the observed one, in integers), sum r^2 and one allele
// pair's r^2 at least the observed ones, and the largest r^2 of all pairs at
// least each pair's observed r^2 (maxT).
struct Enumerated {
    double exact, t2, pair;
    std::vector<double> max_t; // per allele pair; 0 where r is not defined
};

long long product_of_cell_factorials(const std::vector<Genotype>& m1,
                                     const std::vector<Genotype>& m2) {
    std::map<std::pair<std::int32_t, std::int32_t>, int> cells;
    for (std::size_t i = 0; i < m1.size(); ++i)
        ++cells[{m1[i].key(), m2[i].key()}];
    long long product = 1;
    for (auto& [cell, count] : cells)
        for (int k = 2; k <= count; ++k)
            product *= k;
    return product;
}

Enumerated enumerate(const Data& d, std::size_t pair_index) {
    std::vector<int> order(d.m2.size());
    std::iota(order.begin(), order.end(), 0);
    const CompositeLd observed = composite_ld(d.m1, d.m2);
    const long long observed_cells = product_of_cell_factorials(d.m1, d.m2);
    const double observed_sum = sum_r2(observed);
    // Only where the pair exists: the homozygous cases test the exact test alone.
    const bool with_pair = pair_index < observed.pairs.size();
    const double observed_pair = with_pair ? observed.pairs[pair_index].r2 : 0.0;
    long long all = 0, exact = 0, t2 = 0, pair = 0;
    std::vector<long long> max_t(observed.pairs.size(), 0);
    std::vector<Genotype> m2(d.m2.size());
    do {
        for (std::size_t i = 0; i < order.size(); ++i)
            m2[i] = d.m2[order[i]];
        const CompositeLd ld = composite_ld(d.m1, m2);
        ++all;
        exact += product_of_cell_factorials(d.m1, m2) >= observed_cells;
        t2 += sum_r2(ld) >= observed_sum * (1 - 1e-9);
        pair += with_pair && ld.pairs[pair_index].r2 >= observed_pair * (1 - 1e-9);
        const double max = max_r2(ld);
        for (std::size_t ab = 0; ab < max_t.size(); ++ab)
            max_t[ab] +=
                observed.pairs[ab].r_defined() && max >= observed.pairs[ab].r2 * (1 - 1e-9);
    } while (std::next_permutation(order.begin(), order.end()));
    Enumerated e{
        double(exact) / double(all), double(t2) / double(all), double(pair) / double(all), {}};
    for (long long count : max_t)
        e.max_t.push_back(double(count) / double(all));
    return e;
}

double log_factorial(long long k) {
    return std::lgamma(double(k) + 1.0);
}

} // namespace

TEST(Permutation, ObservedLogProbability) {
    // [[2, 1, 0], [0, 2, 1]]: prod R! prod C! / (n! prod O!) = 3!3! 2!3!1! / (6! 2!2!)
    PairPermutation p = permutation_of(letters("AAABBB", "XXYYYZ"), exact_only());
    double want = 2 * log_factorial(3) + log_factorial(2) + log_factorial(3) - log_factorial(6) -
                  2 * log_factorial(2);
    EXPECT_NEAR(p.observed_log_probability(), want, 1e-12);
}

TEST(Permutation, MonteCarloPAgreesWithFullEnumeration) {
    // Homozygous letters for the exact test alone (the pair "AABB"/"XXYY" has ties:
    // its mirror table is exactly as probable), then heterozygous data where T2
    // and one allele pair are tested from the same permutations.
    struct Case {
        Data data;
        bool alleles;
    };
    auto g = [](int a, int b) { return make_genotype(a, b); };
    Data het;
    het.m1 = {g(2, 3), g(3, 3), g(2, 2), g(1, 1), g(2, 3), g(1, 1), g(1, 3), g(3, 3)};
    het.m2 = {g(6, 6), g(5, 7), g(5, 5), g(6, 7), g(7, 7), g(6, 7), g(5, 6), g(6, 6)};
    const Case cases[] = {
        {letters("AAABBBCC", "XXYYYZZZ"), false},
        {letters("AAAABBBB", "XXXYYYYX"), false},
        {letters("AABBCCDD", "XYXYZZWW"), false},
        {letters("AABB", "XXYY"), false},
        {het, true},
    };
    const std::uint64_t permutations = 200000;
    // Both samplers: shuffled pairings and tables drawn from the margins.
    using Sampler = PermutationPlan::Sampler;
    for (const Sampler sampler : {Sampler::shuffle, Sampler::tables})
        for (const Case& c : cases) {
            SCOPED_TRACE(sampler == Sampler::tables ? "tables" : "shuffle");
            const CompositeLd ld = composite_ld(c.data.m1, c.data.m2);
            PermutationPlan plan = exact_only();
            plan.sampler = sampler;
            const std::size_t pair_index = 4; // alleles 2 and 6
            if (c.alleles) {
                plan.t2 = true;
                // Chosen from itself alone: the pair's own P.
                plan.pairs = {{pair_index / ld.alleles2.size(), pair_index % ld.alleles2.size()}};
                plan.eligible = plan.pairs;
            }
            const Enumerated want = enumerate(c.data, pair_index);
            PairPermutation p = permutation_of(c.data, plan);
            Xoshiro256 rng(2024);
            PermutationResults r = p.run(permutations, 0, rng);
            EXPECT_EQ(r.drawn, permutations);
            auto near = [&](const ExactResult& got, double exact, const char* what) {
                ASSERT_GT(exact, 0.02) << what << ": the case should not be trivial";
                ASSERT_LT(exact, 0.98) << what;
                const double se = std::sqrt(exact * (1 - exact) / permutations);
                EXPECT_FALSE(got.stopped_early);
                EXPECT_NEAR(got.p, exact, 4 * se) << what;
                EXPECT_NEAR(got.se, se, 0.05 * se) << what;
            };
            near(r.exact, want.exact, "exact test");
            if (c.alleles) {
                near(r.t2, want.t2, "T2");
                ASSERT_EQ(r.pairs.size(), 1u);
                near(r.pairs[0], want.pair, "allele pair");

                // The three strongest pairs, chosen from all those with r defined (maxT).
                PermutationPlan listed;
                listed.sampler = sampler;
                for (const AllelePairLd& top : strongest_pairs(ld, 3)) {
                    const std::size_t u =
                        std::size_t(std::find(ld.alleles1.begin(), ld.alleles1.end(), top.a) -
                                    ld.alleles1.begin());
                    const std::size_t v =
                        std::size_t(std::find(ld.alleles2.begin(), ld.alleles2.end(), top.b) -
                                    ld.alleles2.begin());
                    listed.pairs.emplace_back(u, v);
                }
                for (std::size_t ab = 0; ab < ld.pairs.size(); ++ab)
                    if (ld.pairs[ab].r_defined())
                        listed.eligible.emplace_back(ab / ld.alleles2.size(),
                                                     ab % ld.alleles2.size());
                PairPermutation q = permutation_of(c.data, listed);
                Xoshiro256 again(2025);
                PermutationResults s = q.run(permutations, 0, again);
                ASSERT_EQ(s.pairs.size(), 3u);
                double previous = 0;
                for (std::size_t j = 0; j < 3; ++j) {
                    const auto [u, v] = listed.pairs[j];
                    const double exact = want.max_t[u * ld.alleles2.size() + v];
                    near(s.pairs[j], exact, "maxT");
                    EXPECT_GE(exact, previous) << "a weaker pair has a larger adjusted P";
                    previous = exact;
                }
                EXPECT_GE(want.max_t[pair_index], want.pair);
            }
        }
}

TEST(Permutation, PermutedStatisticsAreThoseOfThePermutedSample) {
    // Few alleles (every allele pair visited each time, marker 1's dosages in one
    // packed word, in two, or marker 2's where it has fewer alleles), more than 8
    // at both (one increment per allele pair), and many alleles for few
    // individuals (only the touched pairs visited).
    std::mt19937_64 gen(31);
    const std::vector<double> few = {0.5, 0.3, 0.15, 0.05};
    const std::vector<double> seven = {0.3, 0.2, 0.2, 0.1, 0.1, 0.05, 0.05};
    const std::vector<double> ten(10, 1.0);
    const std::vector<double> many(14, 1.0);
    const Data cases[] = {unlinked_data(gen, 40, few, few), unlinked_data(gen, 80, seven, ten),
                          unlinked_data(gen, 60, ten, few), unlinked_data(gen, 80, ten, ten),
                          unlinked_data(gen, 12, many, many)};
    for (const Data& d : cases) {
        const GenotypeTable table = tabulate(d.m1, d.m2);
        const CompositeLd observed = composite_ld(d.m1, d.m2);
        const PermutationPlan plan = everything(observed);
        PairPermutation p(table, observed, plan);
        EXPECT_NEAR(p.last_sum_r2(), sum_r2(observed), 1e-9);
        Xoshiro256 rng(4);
        for (int draw = 0; draw < 300; ++draw) {
            const std::uint32_t bits = p.permute(rng);
            const std::vector<Genotype> m2 = paired_second(table, p);
            const CompositeLd ld = composite_ld(d.m1, m2);
            const double sum = sum_r2(ld);
            ASSERT_NEAR(p.last_sum_r2(), sum, 1e-9 * std::max(1.0, sum));
            if (std::fabs(sum - sum_r2(observed)) > 1e-6) {
                EXPECT_EQ((bits & PairPermutation::t2_bit) != 0, sum > sum_r2(observed));
            }
            // Every pair with r defined in the data is eligible; a permuted pair whose
            // r is not defined has r^2 = 0 in the maximum.
            const double max = max_r2(ld);
            ASSERT_NEAR(p.last_max_r2(), max, 1e-12);
            const std::size_t m = observed.alleles2.size();
            for (std::size_t j = 0; j < plan.pairs.size(); ++j) {
                const std::size_t ab = plan.pairs[j].first * m + plan.pairs[j].second;
                if (std::fabs(max - observed.pairs[ab].r2) > 1e-9) {
                    EXPECT_EQ((bits & PairPermutation::pair_bit(j)) != 0,
                              max > observed.pairs[ab].r2);
                }
            }
        }
    }
}

TEST(Permutation, TiesCountAsExtremeDespiteRounding) {
    // n = 1000 in a balanced 2 x 2 table at its most probable point: every table is
    // at most as probable, and every r^2 and T2 at least 0, so every permutation must
    // count. Equal tables sum their log-factorials in another order; without the
    // tolerance a share of them would be lost to rounding. Interleaved, the
    // observed order sums high: most equal tables sum lower.
    std::string m1, m2;
    for (int i = 0; i < 1000; ++i) {
        m1 += i % 4 < 2 ? 'A' : 'B';
        m2 += i % 2 == 0 ? 'X' : 'Y';
    }
    const Data d = letters(m1, m2);
    PermutationPlan plan = everything(composite_ld(d.m1, d.m2));
    PairPermutation p = permutation_of(d, plan);
    Xoshiro256 rng(5);
    PermutationResults r = p.run(3000, 0, rng);
    EXPECT_EQ(r.exact.extreme, 3000u);
    EXPECT_DOUBLE_EQ(r.exact.p, 1.0);
    EXPECT_EQ(r.t2.extreme, 3000u);
    for (const ExactResult& pair : r.pairs)
        EXPECT_EQ(pair.extreme, 3000u);
}

TEST(Permutation, TablesThatTieOnlyUpToRoundingCountAsExtreme) {
    // 8! 3! 1! 1! = 7! 4! 2!, but in the fixed point of sum log O! log 8 rounds a
    // unit below 3 log 2: a table holding 8, 3, 1 and 1 where the observed one holds
    // 7, 4 and 2 is as probable, and only the tolerance counts it as extreme. Both
    // samplers' P must be the exact P, over every table with the margins, prod O!
    // compared in integers (n <= 33 fits in 128 bits).
    struct Case {
        std::vector<std::uint32_t> rows, cols, cells;
    };
    const Case cases[] = {
        // Rows and columns in the table's order, most copies first. The most probable
        // table: every permuted table is as extreme, P = 1.
        {{11, 10, 5}, {18, 8}, {7, 4, 7, 3, 4, 1}},
        {{9, 7}, {11, 3, 2}, {7, 0, 2, 4, 3, 0}},
    };
    auto product_of_factorials = [](const std::vector<std::uint32_t>& cells) {
        unsigned __int128 product = 1;
        for (std::uint32_t o : cells)
            for (std::uint32_t k = 2; k <= o; ++k)
                product *= k;
        return product;
    };
    const std::uint64_t permutations = 100000;
    for (const Case& c : cases) {
        std::string m1, m2;
        for (std::size_t r = 0; r < c.rows.size(); ++r)
            for (std::size_t col = 0; col < c.cols.size(); ++col) {
                const std::uint32_t o = c.cells[r * c.cols.size() + col];
                m1 += std::string(o, char('A' + r));
                m2 += std::string(o, char('X' + col));
            }
        const Data d = letters(m1, m2);
        const GenotypeTable table = tabulate(d.m1, d.m2);
        ASSERT_EQ(table.row_totals, c.rows);
        ASSERT_EQ(table.col_totals, c.cols);
        const auto observed = product_of_factorials(c.cells);
        const FixedLogFactorials logs(table.n());
        const std::int64_t observed_sum = logs.sum(c.cells);
        double exact = 0, rounded_away = 0;
        for (const auto& [cells, p] : all_tables(c.rows, c.cols)) {
            const auto product = product_of_factorials(cells);
            exact += product >= observed ? p : 0;
            rounded_away += product == observed && logs.sum(cells) < observed_sum ? p : 0;
        }
        exact = std::min(exact, 1.0); // summed over the tables, 1 may come out a rounding above
        const double se = std::sqrt(exact * (1 - exact) / double(permutations));
        // What the test would lose without the tolerance: far more than its error.
        ASSERT_GT(rounded_away, 20 * se + 0.01) << "the case must show the rounding";
        using Sampler = PermutationPlan::Sampler;
        for (const Sampler sampler : {Sampler::shuffle, Sampler::tables}) {
            SCOPED_TRACE(sampler == Sampler::tables ? "tables" : "shuffle");
            PermutationPlan plan = exact_only();
            plan.sampler = sampler;
            PairPermutation p(table, composite_ld(d.m1, d.m2), plan);
            Xoshiro256 rng(8);
            const PermutationResults r = p.run(permutations, 0, rng);
            EXPECT_NEAR(r.exact.p, exact, 4 * se + 1e-9) << m1 << " / " << m2;
        }
    }
}

TEST(Permutation, EachPermutationIsUniformWhateverThePreviousOne) {
    // Four distinct columns, so a pairing is a permutation. The step from one
    // pairing to the next must be any of the 24 permutations alike: a shuffle that
    // only draws cycles (Sattolo's) or has modulo bias shows up here, even where
    // the pairings themselves look uniform over a long run.
    PairPermutation p = permutation_of(letters("ABCD", "WXYZ"), exact_only());
    Xoshiro256 rng(17);
    std::map<std::vector<int>, int> steps;
    const int draws = 24000;
    for (int d = 0; d < draws; ++d) {
        const std::vector<std::uint32_t> before = p.columns();
        p.permute(rng);
        const std::vector<std::uint32_t>& after = p.columns();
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

TEST(Permutation, EachStatisticStopsAtItsOwnHthExtremePermutation) {
    std::mt19937_64 gen(12);
    const Data d = unlinked_data(gen, 30, {0.4, 0.3, 0.2, 0.1}, {0.5, 0.3, 0.2});
    const CompositeLd ld = composite_ld(d.m1, d.m2);
    const PermutationPlan plan = everything(ld);
    const std::uint64_t stop_after = 7;
    PairPermutation p = permutation_of(d, plan);
    Xoshiro256 rng(99);
    PermutationResults r = p.run(100000, stop_after, rng);

    // The same stream one permutation at a time, every statistic evaluated all along:
    // the H-th extreme of each is the L-th draw, and the run ends at the last of them.
    PairPermutation again = permutation_of(d, plan);
    Xoshiro256 same(99);
    std::vector<std::uint64_t> extreme(2 + plan.pairs.size(), 0), reached(extreme.size(), 0);
    for (std::uint64_t drawn = 1; drawn <= r.drawn; ++drawn) {
        const std::uint32_t bits = again.permute(same);
        for (std::size_t s = 0; s < extreme.size(); ++s)
            if ((bits >> s) & 1u && ++extreme[s] == stop_after)
                reached[s] = drawn;
    }
    std::vector<ExactResult> results = {r.exact, r.t2};
    results.insert(results.end(), r.pairs.begin(), r.pairs.end());
    ASSERT_EQ(results.size(), extreme.size());
    for (std::size_t s = 0; s < results.size(); ++s) {
        ASSERT_TRUE(results[s].stopped_early) << "statistic " << s;
        EXPECT_EQ(results[s].extreme, stop_after);
        EXPECT_EQ(results[s].permutations, reached[s]) << "statistic " << s;
        EXPECT_DOUBLE_EQ(results[s].p, double(stop_after) / double(reached[s]));
    }
    EXPECT_EQ(r.drawn, *std::max_element(reached.begin(), reached.end()));
}

TEST(Permutation, TheExactTestIsTheSameWithOrWithoutTheOtherStatistics) {
    std::mt19937_64 gen(8);
    const Data d = unlinked_data(gen, 50, {0.4, 0.3, 0.2, 0.1}, {0.5, 0.3, 0.2});
    for (std::uint64_t stop_after : {std::uint64_t{0}, std::uint64_t{20}}) {
        PairPermutation alone = permutation_of(d, exact_only());
        PairPermutation all = permutation_of(d, everything(composite_ld(d.m1, d.m2)));
        Xoshiro256 a(3), b(3);
        const ExactResult x = alone.run(5000, stop_after, a).exact;
        const ExactResult y = all.run(5000, stop_after, b).exact;
        EXPECT_EQ(x.permutations, y.permutations);
        EXPECT_EQ(x.extreme, y.extreme);
    }
}

PermutationPlan with_lrt(PermutationPlan plan, std::uint64_t permutations,
                         std::uint64_t stop_after) {
    plan.lrt = true;
    plan.lrt_permutations = permutations;
    plan.lrt_stop_after = stop_after;
    return plan;
}

TEST(Permutation, TheOtherPsAreTheSameWithOrWithoutTheLrt) {
    std::mt19937_64 gen(31);
    const Data d = unlinked_data(gen, 40, {0.4, 0.3, 0.2, 0.1}, {0.5, 0.3, 0.2});
    const PermutationPlan plain = everything(composite_ld(d.m1, d.m2));
    struct Case {
        std::uint64_t stop_after, lrt_permutations, lrt_stop_after;
    } cases[] = {
        {20, 100000, 5}, // the LRT stops first
        {20, 100000, 0}, // the LRT runs on after the others stop
        {0, 700, 3},     // fewer permutations for the LRT than for the others
        {0, 9000, 0},    // more
    };
    for (const Case& c : cases) {
        PairPermutation alone = permutation_of(d, plain);
        PairPermutation fused =
            permutation_of(d, with_lrt(plain, c.lrt_permutations, c.lrt_stop_after));
        Xoshiro256 a(5), b(5);
        const PermutationResults x = alone.run(3000, c.stop_after, a);
        const PermutationResults y = fused.run(3000, c.stop_after, b);
        std::vector<ExactResult> xs = {x.exact, x.t2}, ys = {y.exact, y.t2};
        xs.insert(xs.end(), x.pairs.begin(), x.pairs.end());
        ys.insert(ys.end(), y.pairs.begin(), y.pairs.end());
        ASSERT_EQ(xs.size(), ys.size());
        for (std::size_t s = 0; s < xs.size(); ++s) {
            EXPECT_EQ(xs[s].permutations, ys[s].permutations) << "statistic " << s;
            EXPECT_EQ(xs[s].extreme, ys[s].extreme) << "statistic " << s;
            EXPECT_EQ(xs[s].p, ys[s].p) << "statistic " << s;
            EXPECT_EQ(xs[s].se, ys[s].se) << "statistic " << s;
        }
        EXPECT_EQ(x.lrt.permutations, 0u);
        EXPECT_GE(y.drawn, x.drawn);
        EXPECT_LE(y.lrt.permutations, c.lrt_permutations);
        EXPECT_EQ(y.drawn, std::max(x.drawn, y.lrt.permutations));
    }
}

TEST(Permutation, TheFusedLrtPIsThatOfTheLrtTestOnTheSameStream) {
    std::mt19937_64 gen(32);
    const Data weak = unlinked_data(gen, 60, {0.4, 0.3, 0.2, 0.1}, {0.5, 0.3, 0.2});
    // Half the individuals carry a second-marker genotype tied to their first: a small P.
    Data tied = unlinked_data(gen, 60, {0.4, 0.3, 0.2, 0.1}, {0.5, 0.3, 0.2});
    for (std::size_t i = 0; i < tied.m1.size(); i += 2)
        tied.m2[i] = make_genotype(100 + tied.m1[i].lo, 100 + tied.m1[i].hi);
    for (const Data* d : {&weak, static_cast<const Data*>(&tied)}) {
        const GenotypeTable table = tabulate(d->m1, d->m2);
        for (std::uint64_t stop_after : {std::uint64_t{0}, std::uint64_t{20}}) {
            PairPermutation fused = permutation_of(
                *d, with_lrt(everything(composite_ld(d->m1, d->m2)), 2000, stop_after));
            Xoshiro256 a(77), b(77);
            const PermutationResults r = fused.run(500, 20, a);
            const LrtTest t = lrt_permutation_test(table, 2000, stop_after, b);
            EXPECT_EQ(r.lrt_statistic, t.statistic);
            EXPECT_EQ(r.lrt.permutations, t.result.permutations);
            EXPECT_EQ(r.lrt.extreme, t.result.extreme);
            EXPECT_EQ(r.lrt.p, t.result.p);
            EXPECT_EQ(r.lrt.stopped_early, t.result.stopped_early);
            EXPECT_EQ(r.lrt_capped, t.capped);
        }
    }
}

TEST(Permutation, FusedLrtPIsCalibratedUnderTheNullAtTheDefaults) {
    // 1000 samples of two unlinked markers, the LRT's P at tandex's defaults (its own
    // B and H): the shares at 1% and 5% within about 3 SE of their level.
    const Settings defaults;
    std::mt19937_64 gen(1996);
    Xoshiro256 rng(4);
    const int samples = 1000;
    int below01 = 0, below05 = 0;
    for (int k = 0; k < samples; ++k) {
        const Data d = unlinked_data(gen, 50, {0.4, 0.3, 0.2, 0.1}, {0.5, 0.3, 0.2});
        PairPermutation p = permutation_of(
            d, with_lrt(PermutationPlan{}, defaults.lrt_permutations, defaults.lrt_stop_after));
        const ExactResult r = p.run(defaults.permutations, defaults.stop_after, rng).lrt;
        below01 += r.p <= 0.01;
        below05 += r.p <= 0.05;
    }
    const double share01 = double(below01) / samples, share05 = double(below05) / samples;
    EXPECT_GE(share05, 0.035);
    EXPECT_LE(share05, 0.065);
    EXPECT_GE(share01, 0.002);
    EXPECT_LE(share01, 0.02);
}

TEST(Permutation, PAtBothEnds) {
    // Four genotypes, six individuals each, fully paired: a permuted table as
    // extreme has a chance of about 1e-11, and so has r^2 = 1 for any allele pair.
    std::string m1, m2;
    for (char g = 0; g < 4; ++g) {
        m1 += std::string(6, char('A' + g));
        m2 += std::string(6, char('W' + g));
    }
    const Data tight = letters(m1, m2);
    PairPermutation p = permutation_of(tight, everything(composite_ld(tight.m1, tight.m2)));
    Xoshiro256 rng(1);
    PermutationResults r = p.run(5000, 20, rng);
    EXPECT_EQ(r.drawn, 5000u);
    EXPECT_EQ(r.exact.extreme, 0u);
    EXPECT_DOUBLE_EQ(r.exact.p, 1.0 / 5001);
    EXPECT_DOUBLE_EQ(r.t2.p, 1.0 / 5001);
    EXPECT_FALSE(r.t2.stopped_early);

    // [[1, 1], [1, 1]]: the most probable table, r = 0.
    const Data loose = letters("AABB", "XYXY");
    PairPermutation q = permutation_of(loose, everything(composite_ld(loose.m1, loose.m2)));
    PermutationResults s = q.run(100000, 20, rng);
    EXPECT_EQ(s.drawn, 20u);
    for (const ExactResult& e : {s.exact, s.t2, s.pairs[0]}) {
        EXPECT_TRUE(e.stopped_early);
        EXPECT_EQ(e.p, 1.0);
        EXPECT_EQ(e.se, 0.0);
    }

    // Nothing to test: no permutation at all.
    PairPermutation none = permutation_of(loose, PermutationPlan{});
    EXPECT_EQ(none.run(1000, 20, rng).drawn, 0u);
}

TEST(Permutation, PermutingAllocatesNothing) {
    std::mt19937_64 gen(2);
    const std::vector<double> few = {0.3, 0.3, 0.2, 0.1, 0.05, 0.05};
    const std::vector<double> many(30, 1.0);
    const Data cases[] = {unlinked_data(gen, 300, few, few), unlinked_data(gen, 20, many, many)};
    for (const Data& d : cases) {
        PairPermutation p = permutation_of(d, with_lrt(everything(composite_ld(d.m1, d.m2)), 1, 0));
        Xoshiro256 rng(8);
        std::uint32_t bits = 0;
        const long before = allocation_count();
        for (int k = 0; k < 20000; ++k)
            bits |= p.permute(rng);
        EXPECT_EQ(allocation_count(), before);
        EXPECT_NE(bits, 0u);
    }
}

TEST(Permutation, NullPValuesAreCalibratedWithRareAlleles) {
    // Unlinked markers with three common alleles and three at 1-2%, where the
    // chi-square P of T2 is too small. Over 2000 data sets, with the default
    // stopping, the share of permutation P <= 0.05 and <= 0.01 must not exceed
    // 5% and 1% beyond sampling error: 3 SE above 5% is 6.5%, far from 8%.
    // Tested: T2; the listed pairs as tandex lists them (the strongest of the pairs
    // of alleles with 5 copies or more, maxT), the strongest one and every one; and
    // the own P of a pair of common alleles and of a rare and a common one.
    const std::vector<double> freq = {0.32, 0.32, 0.32, 0.015, 0.015, 0.01};
    std::mt19937_64 gen(1980);
    const int sets = 2000;
    enum { t2, strongest, listed, common, rare, statistics };
    const char* names[statistics] = {"T2", "strongest pair (maxT)", "listed pairs (maxT)",
                                     "common pair", "rare pair"};
    int count[statistics] = {}, below05[statistics] = {}, below01[statistics] = {};
    auto tally = [&](int s, const ExactResult& e) {
        ++count[s];
        below05[s] += e.p <= 0.05;
        below01[s] += e.p <= 0.01;
    };
    for (int set = 0; set < sets; ++set) {
        const Data d = unlinked_data(gen, 60, freq, freq);
        const CompositeLd ld = composite_ld(d.m1, d.m2);
        if (ld.t2_df == 0)
            continue;
        const GenotypeTable table = tabulate(d.m1, d.m2);
        auto index1 = [&](int a) {
            return std::size_t(std::find(ld.alleles1.begin(), ld.alleles1.end(), a) -
                               ld.alleles1.begin());
        };
        auto index2 = [&](int b) {
            return std::size_t(std::find(ld.alleles2.begin(), ld.alleles2.end(), b) -
                               ld.alleles2.begin());
        };
        const int min_count = 5;
        const PermutationPlan plan =
            permutation_plan(ld, strongest_pairs(ld, 10, min_count), min_count);
        Xoshiro256 rng(std::uint64_t(set) + 1);
        PermutationResults r = PairPermutation(table, ld, plan).run(9999, 200, rng);
        tally(t2, r.t2);
        if (!r.pairs.empty())
            tally(strongest, r.pairs[0]);
        for (const ExactResult& e : r.pairs)
            tally(listed, e);

        // One pair chosen from itself alone: its own P.
        const std::size_t rare1 = index1(4);
        for (auto [s, u] : {std::pair{int(common), index1(1)}, std::pair{int(rare), rare1}}) {
            if (u >= ld.alleles1.size())
                continue;
            PermutationPlan own;
            own.pairs = own.eligible = {{u, index2(101)}};
            Xoshiro256 stream(std::uint64_t(set) + 7919);
            tally(s, PairPermutation(table, ld, own).run(9999, 200, stream).pairs[0]);
        }
    }
    for (int s = 0; s < statistics; ++s) {
        ASSERT_GT(count[s], 1000) << names[s];
        const double n = count[s];
        const double share05 = below05[s] / n, share01 = below01[s] / n;
        EXPECT_LE(share05, 0.05 + 3 * std::sqrt(0.05 * 0.95 / n)) << names[s];
        EXPECT_LE(share01, 0.01 + 3 * std::sqrt(0.01 * 0.99 / n)) << names[s];
        // The rare pair's P is discrete, and a weaker listed pair's maxT P is
        // larger than the strongest one's, so those may hold well below.
        if (s == t2 || s == strongest || s == common) {
            EXPECT_GE(share05, 0.05 - 3 * std::sqrt(0.05 * 0.95 / n)) << names[s];
        }
    }
}

namespace {

// Every count and flag of a run, to compare runs whole.
std::vector<std::uint64_t> outcome_of(const PermutationResults& r) {
    std::vector<std::uint64_t> v = {r.drawn, r.lrt_capped};
    for (const ExactResult& e : {r.exact, r.t2, r.lrt})
        v.insert(v.end(), {e.permutations, e.extreme, e.stopped_early});
    for (const ExactResult& e : r.pairs)
        v.insert(v.end(), {e.permutations, e.extreme, e.stopped_early});
    return v;
}

// 60 individuals at 4 x 3 alleles whose first `copied` carry marker 1's genotype at marker 2.
Data copying_pair(std::size_t copied) {
    std::mt19937_64 gen(12);
    Data d = unlinked_data(gen, 60, {0.4, 0.3, 0.2, 0.1}, {0.5, 0.3, 0.2});
    for (std::size_t i = 0; i < copied; ++i)
        d.m2[i] = make_genotype(100 + d.m1[i].lo, 100 + d.m1[i].hi);
    return d;
}

} // namespace

TEST(Permutation, BlocksGiveOneResultForAnyNumberOfThreadsAndAllocateOncePerRun) {
    // Associated markers: most statistics run into the blocks, some stop there.
    const Data d = copying_pair(40);
    const PermutationPlan plan = everything(composite_ld(d.m1, d.m2));
    const std::uint64_t block = 4096;
    struct Case {
        std::uint64_t permutations, stop_after, lrt_permutations, lrt_stop_after;
    } cases[] = {
        {9 * block + 17, 0, 3 * block + 5, 0}, // everything to the end, the LRT by its own B
        {20 * block, 3, 20 * block, 2},        // stops in the blocks
        {3 * block, 5, 2 * block, 1},          // the LRT past the others
    };
    using Sampler = PermutationPlan::Sampler;
    for (const Sampler sampler : {Sampler::shuffle, Sampler::tables})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.permutations);
            std::vector<std::uint64_t> first;
            for (unsigned threads : {1u, 2u, 5u}) {
                PermutationPlan with = with_lrt(plan, c.lrt_permutations, c.lrt_stop_after);
                with.sampler = sampler;
                PairPermutation p = permutation_of(d, with);
                Xoshiro256 rng(3);
                const auto r = outcome_of(p.run(c.permutations, c.stop_after, rng,
                                                PermutationThreads{77, threads, block}));
                if (first.empty())
                    first = r;
                EXPECT_EQ(r, first) << threads << " threads";
            }
        }

    // The workers, their copies and the buffers are made once per run, whatever the blocks.
    PairPermutation p = permutation_of(d, with_lrt(plan, 2 * block, 0));
    auto allocations = [&](std::uint64_t blocks) {
        Xoshiro256 rng(3);
        const long before = allocation_count();
        p.run(blocks * block, 0, rng, PermutationThreads{77, 3, block});
        return allocation_count() - before;
    };
    EXPECT_EQ(allocations(30), allocations(4));
}

// The LRT's EMs on the threads score the pairings the loop draws without them, in the first
// stretch and in the blocks, so every P is what it was; with either sampler.
TEST(Permutation, TheLrtsEmsOnTheThreadsChangeNoP) {
    const Data d = copying_pair(12);
    const PermutationPlan plan = everything(composite_ld(d.m1, d.m2));
    const std::uint64_t block = 4096;
    struct Case {
        std::uint64_t permutations, stop_after, lrt_permutations, lrt_stop_after;
    } cases[] = {
        {20000, 200, 20000, 20},              // as tandex runs it
        {20000, 0, 20000, 3},                 // the LRT stops on the threads
        {3 * block + 7, 0, 2 * block + 3, 0}, // to B, not whole jobs
    };
    std::uint64_t past_serial = 0, past_stretch = 0;
    using Sampler = PermutationPlan::Sampler;
    for (const Sampler sampler : {Sampler::shuffle, Sampler::tables})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.lrt_stop_after);
            PermutationPlan with = with_lrt(plan, c.lrt_permutations, c.lrt_stop_after);
            with.sampler = sampler;
            PairPermutation before = permutation_of(d, with);
            Xoshiro256 a(3);
            PermutationThreads serial{77, 1, block};
            serial.lrt_on_threads = false;
            const PermutationResults want = before.run(c.permutations, c.stop_after, a, serial);
            past_serial += want.lrt.permutations > 512;
            past_stretch += want.lrt.permutations > block;
            for (unsigned threads : {1u, 4u}) {
                PairPermutation p = permutation_of(d, with);
                Xoshiro256 rng(3);
                const PermutationResults r = p.run(c.permutations, c.stop_after, rng,
                                                   PermutationThreads{77, threads, block});
                EXPECT_EQ(outcome_of(r), outcome_of(want)) << threads << " threads";
                EXPECT_EQ(r.lrt_capped, want.lrt_capped);
            }
        }
    // Both stretches of the EMs on the threads were reached.
    EXPECT_GT(past_serial, past_stretch);
    EXPECT_GT(past_stretch, 0u);
}

TEST(Permutation, WithinTheFirstStretchThreadsChangeNothing) {
    std::mt19937_64 gen(4);
    const Data d = unlinked_data(gen, 50, {0.4, 0.3, 0.3}, {0.5, 0.5});
    const PermutationPlan plan = with_lrt(everything(composite_ld(d.m1, d.m2)), 5000, 20);
    PairPermutation p = permutation_of(d, plan), q = permutation_of(d, plan);
    Xoshiro256 a(9), b(9);
    const PermutationResults single = p.run(100000, 50, a);
    ASSERT_LT(single.drawn, 16384u);
    EXPECT_EQ(outcome_of(q.run(100000, 50, b, PermutationThreads{1, 4})), outcome_of(single));
}

TEST(Permutation, BothSamplersGiveTheSameDistributionOfEveryStatistic) {
    // Large n on small tables, where the table sampler is chosen: every P, the
    // LRT's included, from either sampler agrees within sampling error, from P near
    // 1 to a few percent. Associated pairs move the Ps away from 1.
    std::mt19937_64 gen(77);
    struct Case {
        int n, alleles1, alleles2, linked; // every linked-th individual's marker 2 follows marker 1
    } cases[] = {{400, 2, 2, 0}, {600, 3, 3, 25}, {1000, 3, 4, 40}, {1500, 2, 3, 0}};
    const std::uint64_t permutations = 20000;
    using Sampler = PermutationPlan::Sampler;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        Data d = unlinked_data(gen, c.n, std::vector<double>(std::size_t(c.alleles1), 1.0),
                               std::vector<double>(std::size_t(c.alleles2), 1.0));
        if (c.linked > 0)
            for (std::size_t i = 0; i < d.m1.size(); i += std::size_t(c.linked))
                d.m2[i] = make_genotype(100 + std::min(d.m1[i].lo, std::int16_t(c.alleles2)),
                                        100 + std::min(d.m1[i].hi, std::int16_t(c.alleles2)));
        const GenotypeTable table = tabulate(d.m1, d.m2);
        ASSERT_TRUE(prefer_table_sampler(table.n(), table.rows(), table.cols()));
        PermutationPlan plan = with_lrt(everything(composite_ld(d.m1, d.m2)), permutations, 0);
        PermutationResults r[2];
        for (int s = 0; s < 2; ++s) {
            plan.sampler = s == 0 ? Sampler::shuffle : Sampler::tables;
            PairPermutation p = permutation_of(d, plan);
            EXPECT_EQ(p.draws_tables(), s == 1);
            Xoshiro256 rng(100 + s);
            r[s] = p.run(permutations, 0, rng);
        }
        auto agree = [&](const ExactResult& a, const ExactResult& b, const std::string& what) {
            const double se = std::sqrt(a.se * a.se + b.se * b.se);
            EXPECT_NEAR(a.p, b.p, 4.5 * se) << what;
        };
        agree(r[0].exact, r[1].exact, "exact test");
        agree(r[0].t2, r[1].t2, "T2");
        agree(r[0].lrt, r[1].lrt, "LRT");
        for (std::size_t j = 0; j < r[0].pairs.size(); ++j)
            agree(r[0].pairs[j], r[1].pairs[j], "maxT pair " + std::to_string(j));
    }
}
