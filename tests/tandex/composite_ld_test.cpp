#include "engine/composite_ld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace tandex;

namespace {

Genotype g(int a, int b) {
    return make_genotype(a, b);
}

const AllelePairLd& pair_of(const CompositeLd& ld, int a, int b) {
    for (const AllelePairLd& p : ld.pairs)
        if (p.a == a && p.b == b)
            return p;
    throw std::runtime_error("no such allele pair");
}

// The Pearson correlation of two dosage vectors, the textbook way.
double pearson(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = double(x.size());
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        mx += x[i] / n;
        my += y[i] / n;
    }
    double sxy = 0, sxx = 0, syy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    return sxy / std::sqrt(sxx * syy);
}

} // namespace

TEST(CompositeLd, HandWorkedExample) {
    // Alleles A = 1, a = 2 at marker 1 and B = 1, b = 2 at marker 2:
    // AA BB, Aa Bb, aa bb, Aa bb. Weir's counts for the pair A/B: n(AABB) = 1,
    // n(AaBb) = 1, the other genotypes that carry both none, so
    // Delta = (2 * 1 + 1/2 * 1) / 4 - 2 p_A p_B = 0.625 - 2 * 0.5 * 0.375 = 0.25.
    // With D_A = 1/4 - 1/4 = 0 and D_B = 1/4 - 9/64 = 7/64:
    // r = 0.25 / sqrt((1/4 + 0) (15/64 + 7/64)) = 4 / sqrt(22).
    const Genotype m1[] = {g(1, 1), g(1, 2), g(2, 2), g(1, 2)};
    const Genotype m2[] = {g(1, 1), g(1, 2), g(2, 2), g(2, 2)};
    CompositeLd ld = composite_ld(m1, m2);
    ASSERT_EQ(ld.pairs.size(), 4u);
    const AllelePairLd& ab = pair_of(ld, 1, 1);
    EXPECT_DOUBLE_EQ(ab.delta, 0.25);
    EXPECT_DOUBLE_EQ(ab.r, 4 / std::sqrt(22.0));
    EXPECT_DOUBLE_EQ(ab.chi2, 4 * 16 / 22.0);
    EXPECT_DOUBLE_EQ(ab.p, std::erfc(std::sqrt(ab.chi2 / 2)));
    // With two alleles each, the other pairs mirror it.
    EXPECT_DOUBLE_EQ(pair_of(ld, 1, 2).delta, -0.25);
    EXPECT_DOUBLE_EQ(pair_of(ld, 2, 2).r, ab.r);
    EXPECT_DOUBLE_EQ(pair_of(ld, 2, 1).r, -ab.r);
    // T2 = (k-1)(m-1) n sum r^2 / (k m) = 4 * 4 (16/22) / 4
    EXPECT_DOUBLE_EQ(ld.t2, 4 * 16 / 22.0);
    EXPECT_EQ(ld.t2_df, 1);
}

TEST(CompositeLd, RIsThePearsonCorrelationOfAlleleDosages) {
    // Microsatellite-like data with some association, alleles not contiguous.
    std::mt19937 gen(11);
    const int codes1[] = {101, 103, 107, 110, 115};
    const int codes2[] = {3, 4, 9, 12};
    std::vector<Genotype> m1, m2;
    for (int i = 0; i < 120; ++i) {
        int a = codes1[gen() % 5], b = codes1[gen() % 5];
        int c = gen() % 3 == 0 ? codes2[(a / 3) % 4] : codes2[gen() % 4];
        int d = codes2[gen() % 4];
        m1.push_back(g(a, b));
        m2.push_back(g(c, d));
    }
    CompositeLd ld = composite_ld(m1, m2);
    ASSERT_EQ(ld.alleles1.size(), 5u);
    ASSERT_EQ(ld.alleles2.size(), 4u);
    ASSERT_EQ(ld.pairs.size(), 20u);
    const double n = double(m1.size());
    double sum_r2 = 0;
    for (int a : codes1) {
        for (int b : codes2) {
            std::vector<double> x, y;
            for (std::size_t i = 0; i < m1.size(); ++i) {
                x.push_back(m1[i].copies(std::int16_t(a)));
                y.push_back(m2[i].copies(std::int16_t(b)));
            }
            const AllelePairLd& p = pair_of(ld, a, b);
            const double r = pearson(x, y);
            EXPECT_NEAR(p.r, r, 1e-12) << a << "/" << b;
            EXPECT_NEAR(p.r2, r * r, 1e-12);
            EXPECT_NEAR(p.chi2, n * r * r, 1e-10);
            // Delta is half the covariance of the dosages (with divisor n).
            double mx = 0, my = 0, cov = 0;
            for (std::size_t i = 0; i < x.size(); ++i) {
                mx += x[i] / n;
                my += y[i] / n;
            }
            for (std::size_t i = 0; i < x.size(); ++i)
                cov += (x[i] - mx) * (y[i] - my) / n;
            EXPECT_NEAR(p.delta, cov / 2, 1e-12) << a << "/" << b;
            sum_r2 += r * r;
        }
    }
    EXPECT_NEAR(ld.t2, 3.0 * 4 * n * sum_r2 / 20, 1e-9);
    EXPECT_EQ(ld.t2_df, 12);
}

TEST(CompositeLd, WithoutADefinedRThereIsNoT2) {
    // Every individual is 1/2 at marker 1: neither dosage varies, so no r, and a
    // T2 of 0 would pass for a test that found nothing.
    const Genotype m1[] = {g(1, 2), g(1, 2), g(1, 2), g(1, 2), g(1, 2)};
    const Genotype m2[] = {g(5, 5), g(5, 6), g(6, 6), g(5, 6), g(6, 5)};
    CompositeLd ld = composite_ld(m1, m2);
    ASSERT_EQ(ld.pairs.size(), 4u);
    EXPECT_EQ(ld.defined_pairs, 0u);
    for (const AllelePairLd& p : ld.pairs) {
        EXPECT_FALSE(p.r_defined());
        EXPECT_TRUE(std::isnan(p.chi2));
        EXPECT_DOUBLE_EQ(p.delta, 0.0);
    }
    EXPECT_TRUE(std::isnan(ld.t2));
    EXPECT_TRUE(std::isnan(ld.t2_p));
    EXPECT_EQ(ld.t2_df, 0);
    EXPECT_TRUE(std::isnan(ld.r2_mean));
    EXPECT_TRUE(std::isnan(ld.r2_excess));
    EXPECT_TRUE(strongest_pairs(ld, 10).empty());

    // One individual: nothing varies either.
    const Genotype one1[] = {g(1, 2)}, one2[] = {g(5, 6)};
    CompositeLd single = composite_ld(one1, one2);
    EXPECT_TRUE(std::isnan(single.t2));
    EXPECT_EQ(single.t2_df, 0);
}

TEST(CompositeLd, MeanR2AndItsExactNullMean) {
    // R^2 = sum r^2 / (k m) = T2 / (n (k - 1)(m - 1)); its mean over all n! pairings
    // of the marker-2 genotypes with the individuals is (defined pairs) / ((n - 1) k m).
    const std::vector<Genotype> m1 = {g(1, 1), g(1, 2), g(2, 3), g(3, 3),
                                      g(1, 3), g(2, 2), g(1, 1)};
    const std::vector<Genotype> m2 = {g(5, 6), g(5, 5), g(6, 6), g(5, 7),
                                      g(7, 7), g(5, 6), g(6, 6)};
    CompositeLd ld = composite_ld(m1, m2);
    const double n = 7, k = 3, m = 3;
    EXPECT_NEAR(ld.r2_mean, ld.t2 / (n * (k - 1) * (m - 1)), 1e-12);
    EXPECT_EQ(ld.defined_pairs, 9u);
    EXPECT_DOUBLE_EQ(ld.r2_null, 9 / ((n - 1) * k * m));
    EXPECT_DOUBLE_EQ(ld.r2_excess, ld.r2_mean - ld.r2_null);

    std::vector<int> order = {0, 1, 2, 3, 4, 5, 6};
    std::vector<Genotype> permuted(m2.size());
    double total = 0;
    int count = 0;
    do {
        for (std::size_t i = 0; i < order.size(); ++i)
            permuted[i] = m2[order[i]];
        total += composite_ld(m1, permuted).r2_mean;
        ++count;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_NEAR(total / count, ld.r2_null, 1e-12);
}

TEST(CompositeLd, RareAllelesAreLeftOutOfTheStrongestPairs) {
    // Twelve individuals; only the last carries 150 (marker 1) and 250 (marker 2),
    // so that pair has r = 1 from one individual.
    std::vector<Genotype> m1, m2;
    const int a[11][4] = {{100, 102, 200, 202}, {100, 100, 200, 200}, {102, 102, 202, 202},
                          {100, 102, 200, 200}, {100, 100, 202, 200}, {102, 102, 202, 200},
                          {100, 102, 202, 202}, {100, 100, 202, 202}, {102, 100, 200, 202},
                          {100, 102, 200, 202}, {102, 102, 200, 200}};
    for (const auto& row : a) {
        m1.push_back(g(row[0], row[1]));
        m2.push_back(g(row[2], row[3]));
    }
    m1.push_back(g(150, 100));
    m2.push_back(g(250, 200));
    CompositeLd ld = composite_ld(m1, m2);
    EXPECT_EQ(ld.copies1, (std::vector<int>{12, 11, 1}));
    const AllelePairLd& singleton = pair_of(ld, 150, 250);
    EXPECT_DOUBLE_EQ(singleton.r2, 1.0);
    EXPECT_TRUE(common_enough(ld, singleton, 1));
    EXPECT_FALSE(common_enough(ld, singleton, 2));

    auto all = strongest_pairs(ld, 10, 1);
    EXPECT_EQ(std::make_pair(all[0].a, all[0].b),
              std::make_pair(std::int16_t(150), std::int16_t(250)));
    auto common = strongest_pairs(ld, 10, 5);
    ASSERT_EQ(common.size(), 4u);
    for (const AllelePairLd& p : common) {
        EXPECT_NE(p.a, 150);
        EXPECT_NE(p.b, 250);
    }
    EXPECT_EQ(rare_pairs(ld, 5), 5u); // 150 with three alleles, 250 with two more
    EXPECT_EQ(rare_pairs(ld, 1), 0u);
}

TEST(CompositeLd, T2NeedsTwoAllelesAtEachMarker) {
    const Genotype m1[] = {g(4, 4), g(4, 4), g(4, 4)};
    const Genotype m2[] = {g(1, 2), g(2, 2), g(1, 1)};
    CompositeLd ld = composite_ld(m1, m2);
    EXPECT_EQ(ld.alleles1.size(), 1u);
    EXPECT_TRUE(std::isnan(ld.t2));
    EXPECT_TRUE(std::isnan(ld.t2_p));
    EXPECT_EQ(ld.t2_df, 0);

    CompositeLd none = composite_ld({}, {});
    EXPECT_TRUE(none.pairs.empty());
    EXPECT_TRUE(std::isnan(none.t2));
}

TEST(CompositeLd, StrongestPairsComeFirstAndAreCapped) {
    // Marker 1 alleles 1..6 each paired with marker-2 alleles 11..16 to various degrees.
    std::vector<Genotype> m1, m2;
    std::mt19937 gen(5);
    for (int i = 0; i < 200; ++i) {
        int a = 1 + int(gen() % 6);
        int b = gen() % 4 == 0 ? 10 + a : 11 + int(gen() % 6);
        m1.push_back(g(a, 1 + int(gen() % 6)));
        m2.push_back(g(b, 11 + int(gen() % 6)));
    }
    CompositeLd ld = composite_ld(m1, m2);
    ASSERT_EQ(ld.defined_pairs, 36u);
    auto top = strongest_pairs(ld, 10);
    ASSERT_EQ(top.size(), 10u);
    double largest = 0;
    for (const AllelePairLd& p : ld.pairs)
        largest = std::max(largest, p.r2);
    EXPECT_EQ(top[0].r2, largest);
    for (std::size_t i = 1; i < top.size(); ++i)
        EXPECT_GE(top[i - 1].r2, top[i].r2);
    EXPECT_EQ(strongest_pairs(ld, 100).size(), 36u);
}

TEST(CompositeLd, TiesAreListedByAlleleRanksNotCodes) {
    // Two SNPs: all four pairs have the same r^2. Marker 1's alleles have as many
    // copies, so the first carried goes first; at marker 2 the allele of five
    // copies goes before the one of three, whatever their codes.
    struct Case {
        int a, b, c, d; // marker 1: a then b; marker 2: c (3 copies), d (5 copies)
    } cases[] = {{1, 2, 1, 2}, {2, 1, 2, 1}, {9, 4, 30, 7}};
    for (const Case& x : cases) {
        const Genotype m1[] = {g(x.a, x.a), g(x.a, x.b), g(x.b, x.b), g(x.a, x.b)};
        const Genotype m2[] = {g(x.c, x.c), g(x.c, x.d), g(x.d, x.d), g(x.d, x.d)};
        auto top = strongest_pairs(composite_ld(m1, m2), 3);
        ASSERT_EQ(top.size(), 3u);
        using P = std::pair<int, int>;
        EXPECT_EQ(P(top[0].a, top[0].b), P(x.a, x.d)) << x.a;
        EXPECT_EQ(P(top[1].a, top[1].b), P(x.a, x.c)) << x.a;
        EXPECT_EQ(P(top[2].a, top[2].b), P(x.b, x.d)) << x.a;
    }
}
