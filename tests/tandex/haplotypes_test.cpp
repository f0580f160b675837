#include "engine/haplotypes.h"
#include "engine/permutation.h"

#include "tests/tandex/allocation_counter.h"
#include "tests/tandex/reference_tests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

using namespace tandex;

namespace {

Genotype g(int a, int b) {
    return make_genotype(a, b);
}

struct Sample {
    std::vector<Genotype> m1, m2;
    GenotypeTable table() const { return tabulate(m1, m2); }
};

std::size_t index_of(const std::vector<std::int16_t>& alleles, std::int16_t a) {
    return std::size_t(std::lower_bound(alleles.begin(), alleles.end(), a) - alleles.begin());
}

// ln L of haplotype frequencies, individual by individual, straight from the
// model: P(AaBb) = 2 (h_AB h_ab + h_Ab h_aB), P(x/y) = 2 h_x h_y, P(x/x) = h_x^2.
double log_likelihood(const Sample& s, const HaplotypeEstimate& e,
                      const std::vector<double>& frequencies) {
    const std::size_t m = e.alleles2.size();
    auto h = [&](std::int16_t a, std::int16_t b) {
        return frequencies[index_of(e.alleles1, a) * m + index_of(e.alleles2, b)];
    };
    double ll = 0;
    for (std::size_t i = 0; i < s.m1.size(); ++i) {
        const Genotype x = s.m1[i], y = s.m2[i];
        double p;
        if (x.heterozygous() && y.heterozygous())
            p = 2 * (h(x.lo, y.lo) * h(x.hi, y.hi) + h(x.lo, y.hi) * h(x.hi, y.lo));
        else if (x.heterozygous() || y.heterozygous())
            p = 2 * h(x.lo, y.lo) * h(x.hi, y.hi);
        else
            p = h(x.lo, y.lo) * h(x.lo, y.lo);
        ll += std::log(p);
    }
    return ll;
}

std::vector<double> equilibrium_of(const HaplotypeEstimate& e) {
    std::vector<double> f;
    for (double p : e.p)
        for (double q : e.q)
            f.push_back(p * q);
    return f;
}

double uniform(Xoshiro256& rng) {
    return double(rng.next() >> 11) * 0x1p-53;
}

std::size_t draw(Xoshiro256& rng, const std::vector<double>& weights) {
    double u = uniform(rng) * std::accumulate(weights.begin(), weights.end(), 0.0);
    for (std::size_t i = 0; i + 1 < weights.size(); ++i) {
        if (u < weights[i])
            return i;
        u -= weights[i];
    }
    return weights.size() - 1;
}

// n individuals, each two haplotypes drawn from the k x m table `h` (marker-1
// allele major); alleles are coded 1..k and 1..m.
Sample sample_haplotypes(Xoshiro256& rng, const std::vector<double>& h, std::size_t m, int n) {
    Sample s;
    for (int i = 0; i < n; ++i) {
        const std::size_t u = draw(rng, h), v = draw(rng, h);
        s.m1.push_back(g(int(u / m) + 1, int(v / m) + 1));
        s.m2.push_back(g(int(u % m) + 1, int(v % m) + 1));
    }
    return s;
}

// Two markers drawn independently, each in Hardy-Weinberg proportions.
Sample sample_independent(Xoshiro256& rng, const std::vector<double>& p,
                          const std::vector<double>& q, int n) {
    Sample s;
    for (int i = 0; i < n; ++i) {
        s.m1.push_back(g(int(draw(rng, p)) + 1, int(draw(rng, p)) + 1));
        s.m2.push_back(g(int(draw(rng, q)) + 1, int(draw(rng, q)) + 1));
    }
    return s;
}

const HaplotypePairLd& pair_of(const HaplotypeLd& ld, int a, int b) {
    for (const HaplotypePairLd& p : ld.pairs)
        if (p.a == a && p.b == b)
            return p;
    throw std::runtime_error("no such allele pair");
}

// Every start to the end, and more of them than the rule's least.
constexpr EmSettings tight{.tolerance = 1e-14,
                           .coarse_tolerance = 1e-14,
                           .max_iterations = 100000,
                           .min_starts = 8,
                           .seed = 11};

} // namespace

TEST(Haplotypes, KnownPhaseByHand) {
    // No double heterozygote. Haplotypes: 1-5 1-5 | 1-5 2-5 | 2-6 2-6 | 1-5 1-6 |
    // 2-6 3-6, so h(1-5) = 4/10, h(1-6) = h(2-5) = h(3-6) = 1/10, h(2-6) = 3/10.
    // p = (.5, .4, .1), q = (.5, .5).
    Sample s{{g(1, 1), g(1, 2), g(2, 2), g(1, 1), g(2, 3)},
             {g(5, 5), g(5, 5), g(6, 6), g(5, 6), g(6, 6)}};
    HaplotypeEstimate e = estimate_haplotypes(s.m1, s.m2);
    ASSERT_EQ(e.n, 5u);
    EXPECT_EQ(e.double_heterozygotes, 0u);
    ASSERT_EQ(e.runs.size(), 1u);
    EXPECT_EQ(e.status(), EmStatus::phase_known);
    EXPECT_EQ(e.iterations(), 0);
    EXPECT_EQ(e.frequencies, (std::vector<double>{0.4, 0.1, 0.1, 0.3, 0.0, 0.1}));
    EXPECT_EQ(e.p, (std::vector<double>{0.5, 0.4, 0.1}));
    EXPECT_EQ(e.q, (std::vector<double>{0.5, 0.5}));
    // L1 = .4^2 * 2(.4)(.1) * .3^2 * 2(.4)(.1) * 2(.3)(.1); L0 multiplies the
    // markers' Hardy-Weinberg probabilities.
    const double l1 = 0.16 * 0.08 * 0.09 * 0.08 * 0.06;
    const double l0 = (0.25 * 0.4 * 0.16 * 0.25 * 0.08) * (0.25 * 0.25 * 0.25 * 0.5 * 0.25);
    EXPECT_NEAR(e.log_likelihood, std::log(l1), 1e-12);
    EXPECT_NEAR(e.log_likelihood_equilibrium, std::log(l0), 1e-12);
    EXPECT_NEAR(e.lrt, 2 * std::log(l1 / l0), 1e-12);
    EXPECT_EQ(e.lrt_df, 2);

    // D(1-5) = .4 - .25, D_max = min(.5 .5, .5 .5); D(2-5) = .1 - .2, D_max =
    // min(.4 .5, .6 .5); D(3-5) = -.05, D_max = min(.05, .45). Marker 2's other
    // allele mirrors them.
    HaplotypeLd ld = haplotype_ld(e);
    ASSERT_EQ(ld.pairs.size(), 6u);
    struct Want {
        int a, b;
        double d, d_prime, r;
    } wants[] = {
        {1, 5, 0.15, 0.6, 0.6},
        {2, 5, -0.1, -0.5, -0.1 / std::sqrt(0.24 * 0.25)},
        {3, 5, -0.05, -1.0, -1.0 / 3},
        {1, 6, -0.15, -0.6, -0.6},
        {2, 6, 0.1, 0.5, 0.1 / std::sqrt(0.24 * 0.25)},
        {3, 6, 0.05, 1.0, 1.0 / 3},
    };
    for (const Want& w : wants) {
        const HaplotypePairLd& p = pair_of(ld, w.a, w.b);
        EXPECT_NEAR(p.d, w.d, 1e-15) << w.a << "-" << w.b;
        EXPECT_NEAR(p.d_prime, w.d_prime, 1e-14) << w.a << "-" << w.b;
        EXPECT_NEAR(p.r, w.r, 1e-14) << w.a << "-" << w.b;
    }
    // Hedrick: 2 (.25 .6 + .2 .5 + .05 1); r^2: 2 (.15^2/.25 + .1^2/.2 + .05^2/.05) / 1.
    EXPECT_NEAR(ld.d_prime, 0.6, 1e-15);
    EXPECT_NEAR(ld.r2, 0.38, 1e-15);
}

TEST(Haplotypes, MonomorphicMarker) {
    Sample s{{g(1, 2), g(2, 3), g(1, 1), g(3, 3), g(1, 3)},
             {g(7, 7), g(7, 7), g(7, 7), g(7, 7), g(7, 7)}};
    HaplotypeEstimate e = estimate_haplotypes(s.m1, s.m2);
    EXPECT_EQ(e.status(), EmStatus::phase_known);
    EXPECT_EQ(e.frequencies, e.p);
    EXPECT_EQ(e.lrt, 0.0);
    EXPECT_EQ(e.lrt_df, 0);
    HaplotypeLd ld = haplotype_ld(e);
    ASSERT_EQ(ld.pairs.size(), 3u);
    for (const HaplotypePairLd& p : ld.pairs) {
        EXPECT_EQ(p.d, 0.0);
        EXPECT_TRUE(std::isnan(p.d_prime));
        EXPECT_TRUE(std::isnan(p.r));
    }
    EXPECT_TRUE(std::isnan(ld.d_prime));
    EXPECT_TRUE(std::isnan(ld.r2));

    // Every pairing is the same: P = 1 after H draws.
    Xoshiro256 rng(4);
    LrtTest t = lrt_permutation_test(s.table(), 1000, 5, rng);
    EXPECT_EQ(t.statistic, 0.0);
    EXPECT_TRUE(t.result.stopped_early);
    EXPECT_EQ(t.result.permutations, 5u);
    EXPECT_EQ(t.result.p, 1.0);
}

TEST(Haplotypes, NoIndividuals) {
    HaplotypeEstimate e = estimate_haplotypes(std::span<const Genotype>{}, {});
    EXPECT_EQ(e.n, 0u);
    EXPECT_TRUE(e.frequencies.empty());
    EXPECT_TRUE(std::isnan(e.lrt));
    HaplotypeLd ld = haplotype_ld(e);
    EXPECT_TRUE(ld.pairs.empty());
    EXPECT_TRUE(std::isnan(ld.d_prime));
    EXPECT_TRUE(std::isnan(ld.r2));
}

namespace {

// Two alleles each, A = 1, a = 2, B = 1, b = 2: the MLE of p_AB from the cubic
// (Weir 1996, Genetic Data Analysis II, ch. 4). With the known haplotype counts
// a (AB), b, c, d and m double heterozygotes, a fixed point of
// x = (a + m x h_ab / (x h_ab + h_Ab h_aB)) / 2n is a root of
// 4n x^3 + (2n(1 - 2pA - 2pB) - 2a - m) x^2 + (2n pA pB - a(1 - 2pA - 2pB) - m h0) x - a pA pB
// with h0 = 1 - pA - pB; the MLE is the root of highest likelihood.
struct CubicEstimate {
    double x, pA, pB;
    int feasible_roots;
};

std::vector<double> real_roots(double c3, double c2, double c1, double c0) {
    const double a = c2 / c3, b = c1 / c3, c = c0 / c3;
    // t^3 + p t + q = 0 with x = t - a/3.
    const double p = b - a * a / 3, q = 2 * a * a * a / 27 - a * b / 3 + c;
    std::vector<double> t;
    const double disc = q * q / 4 + p * p * p / 27;
    if (disc < 0) {
        const double r = 2 * std::sqrt(-p / 3);
        const double phi = std::acos(std::clamp(3 * q / (p * r), -1.0, 1.0));
        for (int k = 0; k < 3; ++k)
            t.push_back(r * std::cos((phi - 2 * std::numbers::pi * k) / 3));
    } else {
        t.push_back(std::cbrt(-q / 2 + std::sqrt(disc)) + std::cbrt(-q / 2 - std::sqrt(disc)));
    }
    std::vector<double> x;
    for (double root : t) {
        double v = root - a / 3;
        for (int i = 0; i < 3; ++i) // Newton, for the last digits
            v -= (((c3 * v + c2) * v + c1) * v + c0) / ((3 * c3 * v + 2 * c2) * v + c1);
        x.push_back(v);
    }
    return x;
}

// counts[i][j]: individuals with i copies of a and j copies of b.
CubicEstimate cubic_estimate(const int (&counts)[3][3]) {
    double n = 0;
    for (auto& row : counts)
        for (int c : row)
            n += c;
    const double a = 2 * counts[0][0] + counts[0][1] + counts[1][0];
    const double b = 2 * counts[0][2] + counts[0][1] + counts[1][2];
    const double c = 2 * counts[2][0] + counts[1][0] + counts[2][1];
    const double d = 2 * counts[2][2] + counts[1][2] + counts[2][1];
    const double m = counts[1][1];
    const double pA = (a + b + m) / (2 * n), pB = (a + c + m) / (2 * n), h0 = 1 - pA - pB;
    auto ll = [&](double x) {
        return a * std::log(x) + b * std::log(pA - x) + c * std::log(pB - x) +
               d * std::log(h0 + x) + m * std::log(x * (h0 + x) + (pA - x) * (pB - x));
    };
    CubicEstimate best{std::nan(""), pA, pB, 0};
    for (double x :
         real_roots(4 * n, 2 * n * (1 - 2 * pA - 2 * pB) - 2 * a - m,
                    2 * n * pA * pB - a * (1 - 2 * pA - 2 * pB) - m * h0, -a * pA * pB)) {
        if (x <= std::max(0.0, -h0) || x >= std::min(pA, pB))
            continue;
        ++best.feasible_roots;
        if (std::isnan(best.x) || ll(x) > ll(best.x))
            best.x = x;
    }
    return best;
}

Sample sample_of_counts(const int (&counts)[3][3]) {
    const Genotype by_copies[3] = {g(1, 1), g(1, 2), g(2, 2)};
    Sample s;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int c = 0; c < counts[i][j]; ++c) {
                s.m1.push_back(by_copies[i]);
                s.m2.push_back(by_copies[j]);
            }
    return s;
}

} // namespace

TEST(Haplotypes, TwoAllelesAgreeWithTheCubic) {
    struct Case {
        int counts[3][3];
    } cases[] = {
        // Three roots inside: the likelihood has two maxima, far apart.
        {{{3, 1, 1}, {1, 29, 3}, {0, 0, 1}}}, {{{10, 4, 1}, {5, 12, 3}, {1, 3, 8}}}, // coupling
        {{{1, 3, 9}, {2, 10, 6}, {7, 4, 1}}},                                        // repulsion
        {{{20, 5, 1}, {6, 3, 1}, {1, 1, 2}}}, // a rare allele
        {{{2, 3, 2}, {4, 9, 3}, {2, 4, 1}}},  // near equilibrium
    };
    bool two_maxima = false;
    for (const Case& c : cases) {
        const CubicEstimate want = cubic_estimate(c.counts);
        ASSERT_FALSE(std::isnan(want.x));
        two_maxima |= want.feasible_roots == 3;
        const Sample s = sample_of_counts(c.counts);
        HaplotypeEstimate e = estimate_haplotypes(s.table(), tight);
        ASSERT_EQ(e.alleles1.size(), 2u);
        EXPECT_EQ(e.status(), EmStatus::converged);
        EXPECT_NEAR(e.frequency(0, 0), want.x, 1e-7) << c.counts[1][1];

        const double pA = want.pA, pB = want.pB, d = want.x - pA * pB;
        const double d_max =
            d < 0 ? std::min(pA * pB, (1 - pA) * (1 - pB)) : std::min(pA * (1 - pB), (1 - pA) * pB);
        const double r = d / std::sqrt(pA * (1 - pA) * pB * (1 - pB));
        HaplotypeLd ld = haplotype_ld(e);
        const HaplotypePairLd& ab = pair_of(ld, 1, 1);
        EXPECT_NEAR(ab.d, d, 1e-7);
        EXPECT_NEAR(ab.d_prime, d / d_max, 1e-6);
        EXPECT_NEAR(ab.r, r, 1e-6);
        // For 2 x 2 the pair measures are |D'| and r^2, and the other pairs mirror A-B.
        EXPECT_NEAR(ld.d_prime, std::fabs(d / d_max), 1e-6);
        EXPECT_NEAR(ld.r2, r * r, 1e-6);
        EXPECT_NEAR(pair_of(ld, 2, 2).d, d, 1e-7);
        EXPECT_NEAR(pair_of(ld, 1, 2).d, -d, 1e-7);
        EXPECT_NEAR(pair_of(ld, 1, 2).r, -r, 1e-6);
    }
    EXPECT_TRUE(two_maxima) << "no case tells the global maximum from a local one";
}

TEST(Haplotypes, ReachesTheHigherOfTwoMaxima) {
    // Two maxima (three roots of the cubic inside): from linkage equilibrium the
    // EM climbs to the lower one, p_AB near .09, ln L lower by 1.3; a single
    // start from there, as the permutations once took, keeps it.
    const int counts[3][3] = {{4, 1, 3}, {2, 26, 0}, {0, 0, 0}};
    const CubicEstimate want = cubic_estimate(counts);
    ASSERT_EQ(want.feasible_roots, 3);
    const Sample s = sample_of_counts(counts);
    const HaplotypeEstimate low = estimate_haplotypes_from(s.table(), {}, EmSettings{});
    const HaplotypeEstimate e = estimate_haplotypes(s.table());
    EXPECT_LT(low.log_likelihood, e.log_likelihood - 1);
    EXPECT_GT(std::fabs(low.frequency(0, 0) - want.x), 0.05);
    EXPECT_NEAR(e.frequency(0, 0), want.x, 1e-7);
    EXPECT_EQ(e.runs[0].start.kind, StartKind::equilibrium);
    for (const EmRun& run : e.runs)
        EXPECT_LE(run.log_likelihood, e.log_likelihood);
    // The frequencies kept are those of the best run, and its likelihood theirs.
    EXPECT_NEAR(log_likelihood(s, e, e.frequencies), e.log_likelihood, 1e-9);
    EXPECT_NEAR(e.runs[e.best].log_likelihood, e.log_likelihood, 0);
    // The permutations' statistic is the same maximum.
    EXPECT_EQ(LrtEvaluator(s.table()).observed(), e.lrt);
}

TEST(Haplotypes, ARidgeIsFlaggedAndAPointIsNot) {
    // Seven individuals, three double heterozygotes: starts that end as likely as
    // the best (to 1e-7 of ln L, each run to 1e-14, so fixed points) with D'
    // apart by more than 0.01. A large sample, a small one of one maximum (the
    // cubic's, two alleles each) and one of known phase have a single point.
    const int ridge[][4] = {{1, 4, 5, 8}, {2, 4, 5, 7}, {1, 2, 5, 5}, {2, 2, 5, 5},
                            {1, 1, 6, 7}, {1, 2, 6, 6}, {1, 4, 5, 6}};
    Sample small;
    for (const auto& x : ridge) {
        small.m1.push_back(g(x[0], x[1]));
        small.m2.push_back(g(x[2], x[3]));
    }
    Xoshiro256 gen(30);
    struct Case {
        const char* name;
        Sample sample;
        bool ridge;
    } cases[] = {
        {"ridge", small, true},
        {"300 individuals", sample_haplotypes(gen, {0.3, 0.1, 0.1, 0.1, 0.3, 0.1}, 3, 300), false},
        {"one maximum", sample_of_counts({{10, 4, 1}, {5, 12, 3}, {1, 3, 8}}), false},
        {"phase known", Sample{{g(1, 1), g(1, 2), g(2, 2)}, {g(5, 6), g(5, 5), g(6, 6)}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const EmSettings& settings : {EmSettings{}, tight}) {
            const HaplotypeEstimate e = estimate_haplotypes(c.sample.table(), settings);
            EXPECT_EQ(e.ridge(), c.ridge);
            EXPECT_GE(e.reaching, 1u);
            EXPECT_LE(e.d_prime_low, haplotype_ld(e).d_prime);
            EXPECT_GE(e.d_prime_high, haplotype_ld(e).d_prime);
            if (!c.ridge) {
                EXPECT_LT(e.d_prime_spread(), 1e-4);
                EXPECT_LT(e.r2_spread(), 1e-4);
                continue;
            }
            EXPECT_GT(e.d_prime_spread(), ridge_spread);
            EXPECT_GE(e.reaching, 2u);
            // Every run at the ridge is as likely as the best by the model itself.
            for (const EmRun& run : e.runs)
                if (run.log_likelihood >=
                    e.log_likelihood - ridge_tolerance * std::fabs(e.log_likelihood)) {
                    EXPECT_NEAR(run.log_likelihood, e.log_likelihood, 1e-5);
                }
        }
    }
}

TEST(Haplotypes, StartsFollowTheRuleAndStopOnceTheBestIsReachedByThreeRandomOnes) {
    // A start more that must run per four cells (up to 64), in proportion to k m / n
    // below 1; one more that may per cell (up to 30); none without a double
    // heterozygote.
    struct Case {
        std::size_t cells, haplotypes, n;
        int least, most;
    } cases[] = {{0, 4, 10, 1, 1},     {1, 4, 200, 4, 11},      {8, 20, 20, 6, 18},
                 {31, 64, 50, 11, 40}, {400, 100, 1500, 5, 40}, {400, 400, 100, 20, 40},
                 {80, 30, 60, 12, 40}};
    for (const Case& c : cases) {
        const StartRule rule = start_rule(c.cells, c.haplotypes, c.n);
        EXPECT_EQ(rule.least, c.least) << c.cells << " " << c.n;
        EXPECT_EQ(rule.most, c.most) << c.cells << " " << c.n;
    }
    EmSettings fixed;
    fixed.min_starts = 2;
    fixed.max_starts = 5;
    EXPECT_EQ(start_rule(10, 10, 10, fixed).least, 2);
    EXPECT_EQ(start_rule(10, 10, 10, fixed).most, 5);

    // A maximum that every start finds: the least of the rule, whose random
    // starts all reach it.
    Xoshiro256 rng(40);
    const Sample s = sample_haplotypes(rng, {0.4, 0.05, 0.05, 0.5}, 2, 200);
    const HaplotypeEstimate e = estimate_haplotypes(s.table());
    ASSERT_GT(e.double_heterozygotes, 0u);
    EXPECT_EQ(int(e.runs.size()), start_rule(1, 4, 200).least);
    EXPECT_EQ(e.reaching, e.runs.size());
    for (std::size_t i = 1; i < e.runs.size(); ++i) {
        EXPECT_EQ(e.runs[i].start.kind, StartKind::random);
        EXPECT_EQ(e.runs[i].start.seed, start_number(i, EmSettings{}.seed).seed);
    }
    // Other seeds, other random starts.
    EXPECT_NE(start_number(1, 1).seed, start_number(1, 2).seed);
    EXPECT_NE(start_number(1, 1).seed, start_number(2, 1).seed);
}

TEST(Haplotypes, RecoversSimulatedFrequenciesFromEveryStart) {
    const std::size_t m = 4;
    const std::vector<double> truth = {0.20, 0.05, 0.05, 0.10, //
                                       0.02, 0.18, 0.05, 0.05, //
                                       0.08, 0.02, 0.10, 0.10};
    const int n = 3000;
    Xoshiro256 rng(1987);
    const Sample s = sample_haplotypes(rng, truth, m, n);
    const GenotypeTable table = s.table();
    HaplotypeEstimate all = estimate_haplotypes(table, tight);
    ASSERT_GT(all.double_heterozygotes, 500u);
    const EmStart starts[] = {{StartKind::equilibrium},
                              {StartKind::random, 1},
                              {StartKind::random, 2},
                              {StartKind::random, 3}};
    for (const EmStart& start : starts) {
        HaplotypeEstimate e = estimate_haplotypes_from(table, start, tight);
        ASSERT_EQ(e.frequencies.size(), truth.size());
        EXPECT_EQ(e.status(), EmStatus::converged);
        for (std::size_t h = 0; h < truth.size(); ++h) {
            // Binomial error of 2n haplotypes, and some for the unknown phases.
            const double se = 1.5 * std::sqrt(truth[h] * (1 - truth[h]) / (2.0 * n));
            EXPECT_NEAR(e.frequencies[h], truth[h], 3 * se)
                << "haplotype " << h << ", start " << int(start.kind);
            EXPECT_NEAR(e.frequencies[h], all.frequencies[h], 1e-6);
        }
        EXPECT_NEAR(e.log_likelihood, log_likelihood(s, e, e.frequencies), 1e-8);
    }
}

TEST(Haplotypes, TwentyByTwentyAlleles) {
    // 20 alleles each; the first five of each marker in LD, the rest at random.
    const std::size_t k = 20, m = 20;
    std::vector<double> h(k * m);
    for (std::size_t i = 0; i < k; ++i)
        for (std::size_t j = 0; j < m; ++j)
            h[i * m + j] = (i < 5 && i == j ? 8.0 : 0.0) + 1.0 / (1 + i % 7) / (1 + j % 5);
    Xoshiro256 rng(20);
    const Sample s = sample_haplotypes(rng, h, m, 400);
    HaplotypeEstimate e = estimate_haplotypes(s.table());
    ASSERT_EQ(e.alleles1.size(), k);
    ASSERT_EQ(e.alleles2.size(), m);
    EXPECT_EQ(e.status(), EmStatus::converged);
    EXPECT_EQ(e.lrt_df, 19 * 19);
    // A proper table whose margins are the allele frequencies, and the likelihood
    // reported is the likelihood of the frequencies reported.
    for (std::size_t i = 0; i < k; ++i) {
        double row = 0;
        for (std::size_t j = 0; j < m; ++j) {
            EXPECT_GE(e.frequency(i, j), 0.0);
            row += e.frequency(i, j);
        }
        EXPECT_NEAR(row, e.p[i], 1e-12);
    }
    for (std::size_t j = 0; j < m; ++j) {
        double col = 0;
        for (std::size_t i = 0; i < k; ++i)
            col += e.frequency(i, j);
        EXPECT_NEAR(col, e.q[j], 1e-12);
    }
    EXPECT_NEAR(e.log_likelihood, log_likelihood(s, e, e.frequencies), 1e-8);
    EXPECT_NEAR(e.log_likelihood_equilibrium, log_likelihood(s, e, equilibrium_of(e)), 1e-8);
    EXPECT_GT(e.lrt, 0.0);
    HaplotypeLd ld = haplotype_ld(e);
    EXPECT_EQ(ld.pairs.size(), k * m);
    // The population's D'(1, 1), about 0.50, within sampling error.
    const double total = std::accumulate(h.begin(), h.end(), 0.0);
    double p1 = 0, q1 = 0;
    for (std::size_t t = 0; t < m; ++t) {
        p1 += h[t] / total;
        q1 += h[t * m] / total;
    }
    const double d11 = h[0] / total - p1 * q1;
    EXPECT_NEAR(pair_of(ld, 1, 1).d_prime, d11 / std::min(p1 * (1 - q1), (1 - p1) * q1), 0.1);
    EXPECT_GT(ld.d_prime, 0.0);
    EXPECT_LE(ld.d_prime, 1.0);
    EXPECT_GT(ld.r2, 0.0);
    EXPECT_LE(ld.r2, 1.0);

    // The evaluator runs on the same table without allocating.
    const GenotypeTable table = s.table();
    LrtEvaluator lrt(table);
    PairPermutation shuffle(table, CompositeLd{}, exact_test_plan());
    const long before = allocation_count();
    double sum = 0;
    for (int b = 0; b < 50; ++b) {
        shuffle.permute(rng);
        sum += lrt.statistic(shuffle.columns());
    }
    EXPECT_EQ(allocation_count(), before);
    EXPECT_GT(sum, 0.0);
}

TEST(Haplotypes, IterationCap) {
    Xoshiro256 rng(3);
    const std::vector<double> h = {0.3, 0.1, 0.1, 0.1, 0.3, 0.1};
    const Sample s = sample_haplotypes(rng, h, 3, 200);
    const GenotypeTable table = s.table();
    HaplotypeEstimate free = estimate_haplotypes(table, tight);
    ASSERT_EQ(free.status(), EmStatus::converged);
    ASSERT_GT(free.iterations(), 3);
    for (int cap : {1, 3}) {
        EmSettings capped = tight;
        capped.max_iterations = cap;
        HaplotypeEstimate e = estimate_haplotypes(table, capped);
        for (const EmRun& run : e.runs) {
            EXPECT_EQ(run.status, EmStatus::capped);
            EXPECT_EQ(run.iterations, cap);
        }
        EXPECT_EQ(e.status(), EmStatus::capped);
        // Where it stopped is still a table of its own likelihood.
        EXPECT_NEAR(e.log_likelihood, log_likelihood(s, e, e.frequencies), 1e-8);
        EXPECT_LE(e.log_likelihood, free.log_likelihood);
    }
    // Inside a permutation test the caps are counted.
    EmSettings capped;
    capped.max_iterations = 1;
    Xoshiro256 stream(1);
    LrtTest t = lrt_permutation_test(table, 50, 0, stream, capped);
    EXPECT_EQ(t.capped, 50u);
}

TEST(Haplotypes, EvaluatorMatchesTheEstimateOnAnyPairing) {
    // The observed statistic is the estimate's, by the same starts; a permuted
    // pairing's is the maximum of the sample with marker 2 so permuted, at least
    // what its start from equilibrium reaches.
    Xoshiro256 rng(77);
    const std::vector<double> h = {0.25, 0.05, 0.05, 0.05, 0.2, 0.05, 0.1, 0.05, 0.2};
    const Sample s = sample_haplotypes(rng, h, 3, 120);
    const GenotypeTable table = s.table();
    LrtEvaluator lrt(table);
    const HaplotypeEstimate observed = estimate_haplotypes(table);
    EXPECT_EQ(lrt.observed(), observed.lrt);
    EXPECT_EQ(LrtEvaluator(table, {}, observed.lrt).observed(), observed.lrt);
    EXPECT_GT(lrt.observed(), 10.0);
    EXPECT_NEAR(estimate_haplotypes(table, tight).lrt, lrt.observed(), 1e-6);

    PairPermutation shuffle(table, CompositeLd{}, exact_test_plan());
    for (int b = 0; b < 5; ++b) {
        shuffle.permute(rng);
        const double stat = lrt.statistic(shuffle.columns());
        EXPECT_EQ(lrt.last_run().status, EmStatus::converged);
        EXPECT_GE(lrt.last_starts(), 4u);
        Sample permuted{s.m1, {}};
        for (std::uint32_t c : shuffle.columns())
            permuted.m2.push_back(table.col_genotypes[c]);
        EXPECT_NEAR(stat, estimate_haplotypes(permuted.table(), tight).lrt, 1e-6);
        EXPECT_GE(stat, estimate_haplotypes_from(permuted.table(), {}, EmSettings{}).lrt - 1e-9);
    }
}

TEST(Haplotypes, PermutationStopsAtTheHthExtremeStatistic) {
    Xoshiro256 gen(5);
    const Sample s = sample_independent(gen, {0.5, 0.3, 0.2}, {0.6, 0.4}, 40);
    const GenotypeTable table = s.table();
    const std::uint64_t stop_after = 6;
    Xoshiro256 rng(99);
    LrtTest t = lrt_permutation_test(table, 100000, stop_after, rng);
    ASSERT_TRUE(t.result.stopped_early);
    EXPECT_EQ(t.result.extreme, stop_after);
    EXPECT_DOUBLE_EQ(t.result.p, double(stop_after) / double(t.result.permutations));

    // By hand over the exact test's stream: the H-th extreme is the L-th draw.
    LrtEvaluator lrt(table);
    EXPECT_EQ(lrt.observed(), t.statistic);
    PairPermutation shuffle(table, CompositeLd{}, exact_test_plan());
    Xoshiro256 same(99);
    std::uint64_t drawn = 0, extreme = 0;
    while (extreme < stop_after) {
        shuffle.permute(same);
        extreme += lrt.extreme(lrt.statistic(shuffle.columns()));
        ++drawn;
    }
    EXPECT_EQ(drawn, t.result.permutations);

    Xoshiro256 again(99);
    LrtTest all = lrt_permutation_test(table, 300, 0, again);
    EXPECT_FALSE(all.result.stopped_early);
    EXPECT_EQ(all.result.permutations, 300u);
    EXPECT_DOUBLE_EQ(all.result.p, (double(all.result.extreme) + 1) / 301);
}

TEST(Haplotypes, StrongAssociationGivesTheSmallestP) {
    Xoshiro256 gen(8);
    const std::vector<double> h = {0.45, 0.05, 0.05, 0.45};
    const Sample s = sample_haplotypes(gen, h, 2, 100);
    Xoshiro256 rng(1);
    LrtTest t = lrt_permutation_test(s.table(), 999, 20, rng);
    EXPECT_EQ(t.result.extreme, 0u);
    EXPECT_DOUBLE_EQ(t.result.p, 1.0 / 1000);
}

TEST(Haplotypes, PermutationPIsCalibratedUnderTheNull) {
    // Samples of two independent markers, common alleles and rare ones. B = 199, so
    // P <= .05 and P <= .01 are 10 and 2 extreme statistics: each has probability
    // 5% and 1% for a statistic without ties, and less with ties, which rare
    // alleles bring. The share may not pass the level by 3 SE.
    struct Design {
        const char* name;
        std::vector<double> p, q;
        int n, samples;
    } designs[] = {
        {"common alleles", {0.4, 0.3, 0.2, 0.1}, {0.5, 0.3, 0.2}, 50, 500},
        {"rare alleles",
         {0.55, 0.25, 0.1, 0.04, 0.03, 0.03},
         {0.7, 0.15, 0.05, 0.05, 0.05},
         30,
         400},
    };
    for (const Design& design : designs) {
        SCOPED_TRACE(design.name);
        Xoshiro256 gen(1996);
        Xoshiro256 rng(2);
        int below01 = 0, below05 = 0, tested = 0;
        for (int d = 0; d < design.samples; ++d) {
            const Sample s = sample_independent(gen, design.p, design.q, design.n);
            const GenotypeTable table = s.table();
            if (check_testability(table).status != Testability::testable)
                continue;
            ++tested;
            LrtTest t = lrt_permutation_test(table, 199, 10, rng);
            below01 += t.result.p <= 0.01;
            below05 += t.result.p <= 0.05;
        }
        ASSERT_GT(tested, design.samples * 9 / 10);
        for (const auto& [below, level] : {std::pair{below01, 0.01}, std::pair{below05, 0.05}}) {
            const double share = double(below) / tested;
            EXPECT_LE(share, level + 3 * std::sqrt(level * (1 - level) / tested)) << level;
            // Not a test that never rejects.
            EXPECT_GE(share, level / 4) << level;
        }
    }
}

TEST(Haplotypes, EarlyDecisionIsTheDecisionOfTheFullRun) {
    // extreme(columns) stops the starts once one passes the observed level, and
    // runs none where the bound shows the level out of reach; it must agree with
    // the statistic run to the end, extreme or not, on every pairing. The
    // associated pair's level is far above its permutations': most are bounded.
    Xoshiro256 gen(12);
    struct Case {
        const char* name;
        Sample sample;
        int least_stopped_early, least_bounded, least_extreme, most_extreme;
    } cases[] = {
        {"no association", sample_independent(gen, {0.4, 0.3, 0.2, 0.1}, {0.5, 0.3, 0.2}, 60), 20,
         0, 20, 380},
        {"associated",
         sample_haplotypes(gen, {0.3, 0.02, 0.02, 0.02, 0.25, 0.02, 0.02, 0.02, 0.33}, 3, 60), 0,
         300, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GenotypeTable table = c.sample.table();
        LrtEvaluator early(table), full(table);
        PairPermutation shuffle(table, CompositeLd{}, exact_test_plan());
        Xoshiro256 rng(3);
        int extreme = 0, stopped_early = 0, bounded = 0;
        for (int b = 0; b < 400; ++b) {
            shuffle.permute(rng);
            const bool decided = early.extreme(shuffle.columns());
            stopped_early += early.last_run().status == EmStatus::reached;
            bounded += early.last_run().status == EmStatus::bounded;
            const double stat = full.statistic(shuffle.columns());
            ASSERT_EQ(decided, full.extreme(stat))
                << b << ": " << stat << " vs " << full.observed();
            extreme += decided;
        }
        EXPECT_GE(stopped_early, c.least_stopped_early);
        EXPECT_GE(bounded, c.least_bounded);
        EXPECT_GE(extreme, c.least_extreme);
        EXPECT_LE(extreme, c.most_extreme);
    }
}

TEST(Haplotypes, TheBoundIsAboveEveryStart) {
    // On pairings of every kind, no start, run to the end, passes the bound.
    Xoshiro256 gen(21);
    const Sample samples[] = {
        sample_independent(gen, {0.4, 0.3, 0.2, 0.1}, {0.5, 0.3, 0.2}, 40),
        sample_haplotypes(gen, {0.45, 0.05, 0.05, 0.45}, 2, 300),
        sample_haplotypes(gen, {0.2, 0.05, 0.05, 0.05, 0.15, 0.05, 0.05, 0.1, 0.3}, 3, 12),
    };
    for (const Sample& s : samples) {
        const GenotypeTable table = s.table();
        HaplotypeEm em(table);
        PairPermutation shuffle(table, CompositeLd{}, exact_test_plan());
        Xoshiro256 rng(4);
        for (int b = 0; b < 30; ++b) {
            shuffle.permute(rng);
            em.load(shuffle.columns());
            const double bound = em.upper_bound();
            for (std::size_t start = 0; start < 6; ++start) {
                const EmRun run = em.run(start_number(start, 9), tight);
                EXPECT_LE(run.log_likelihood, bound + 1e-9 * std::fabs(bound)) << b;
            }
        }
    }
}

TEST(Haplotypes, AccelerationReachesThePlainEmMaximum) {
    Xoshiro256 rng(31);
    const std::vector<double> h = {0.2, 0.05, 0.05, 0.05, 0.15, 0.05, 0.05, 0.1, 0.3};
    const Sample s = sample_haplotypes(rng, h, 3, 300);
    EmSettings plain = tight;
    plain.accelerate = false;
    const HaplotypeEstimate a = estimate_haplotypes(s.table(), tight);
    const HaplotypeEstimate p = estimate_haplotypes(s.table(), plain);
    EXPECT_NEAR(a.log_likelihood, p.log_likelihood, 1e-9);
    for (std::size_t i = 0; i < a.frequencies.size(); ++i)
        EXPECT_NEAR(a.frequencies[i], p.frequencies[i], 1e-5);
    EXPECT_LT(a.iterations(), p.iterations());
}

TEST(Haplotypes, EvaluatingAPairingAllocatesNothing) {
    Xoshiro256 gen(6);
    const Sample s = sample_independent(gen, {0.3, 0.3, 0.2, 0.1, 0.1}, {0.4, 0.3, 0.3}, 300);
    const GenotypeTable table = s.table();
    LrtEvaluator lrt(table);
    PairPermutation shuffle(table, CompositeLd{}, exact_test_plan());
    Xoshiro256 rng(8);
    std::size_t extreme = 0;
    const long before = allocation_count();
    for (int b = 0; b < 500; ++b) {
        shuffle.permute(rng);
        extreme += lrt.extreme(lrt.statistic(shuffle.columns()));
        extreme += lrt.extreme(shuffle.columns());
    }
    EXPECT_EQ(allocation_count(), before);
    EXPECT_LT(extreme, 1000u);
}
