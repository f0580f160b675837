/*
 * Measures how strongly each allele of one marker goes with each allele of another across the same
 * individuals. Integer sums of dosages, squares and cross-products are gathered first; each allele
 * pair then gets its delta, r, r^2, chi-square and P from them, and the r^2 values are pooled into
 * one test. The listing functions work on the finished result: they look up copies and ranks by an
 * allele's position in the sorted allele lists, so those vectors must stay aligned.
 */
#include "engine/composite_ld.h"

#include "common/chisquare.h"
#include "engine/markers.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tandex {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Meaningful only for an allele that is in the list: for another, the binary search gives the
// insertion point, possibly one past the end. In {3, 5, 9}, allele 5 gives 1.
std::size_t index_of(const std::vector<std::int16_t>& sorted, std::int16_t allele) {
    return static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), allele) -
                                    sorted.begin());
}

// Per allele: sum of dosages x and of x^2 over the individuals, in integers so
// that "the dosage does not vary" is an exact test rather than a rounding call.
struct DosageSums {
    std::vector<long long> sum, sum_sq;
};

DosageSums dosage_sums(std::span<const Genotype> genotypes,
                       const std::vector<std::int16_t>& alleles) {
    DosageSums s{std::vector<long long>(alleles.size(), 0),
                 std::vector<long long>(alleles.size(), 0)};
    for (const Genotype& g : genotypes) {
        std::size_t lo = index_of(alleles, g.lo), hi = index_of(alleles, g.hi);
        if (lo == hi) {
            // A homozygote has dosage 2 and square 4, a heterozygote 1 and 1 for each of its
            // alleles. Genotypes 5/5 and 5/7 give allele 5 a sum of 3 and a sum of squares of 5.
            s.sum[lo] += 2;
            s.sum_sq[lo] += 4;
        } else {
            s.sum[lo] += 1;
            s.sum_sq[lo] += 1;
            s.sum[hi] += 1;
            s.sum_sq[hi] += 1;
        }
    }
    return s;
}

} // namespace

// m1 sets n and m2 is read at the same indices, so it must be at least as long.
CompositeLd composite_ld(std::span<const Genotype> m1, std::span<const Genotype> m2) {
    CompositeLd ld;
    ld.n = m1.size();
    ld.alleles1 = alleles_of(m1);
    ld.alleles2 = alleles_of(m2);
    const std::size_t k = ld.alleles1.size(), m = ld.alleles2.size();

    DosageSums x = dosage_sums(m1, ld.alleles1);
    DosageSums y = dosage_sums(m2, ld.alleles2);
    // An allele's summed dosage is its number of copies.
    ld.copies1.assign(x.sum.begin(), x.sum.end());
    ld.copies2.assign(y.sum.begin(), y.sum.end());
    const AlleleOrder order1(m1), order2(m2);
    for (std::int16_t a : ld.alleles1)
        ld.ranks1.push_back(order1.rank(a));
    for (std::int16_t b : ld.alleles2)
        ld.ranks2.push_back(order2.rank(b));
    // sum x y per allele pair: each individual touches at most 2 x 2 pairs,
    // so this costs O(n + k m) rather than O(n k m).
    std::vector<long long> sum_xy(k * m, 0);
    for (std::size_t i = 0; i < ld.n; ++i) {
        const Genotype g1 = m1[i], g2 = m2[i];
        const std::size_t a[2] = {index_of(ld.alleles1, g1.lo), index_of(ld.alleles1, g1.hi)};
        const std::size_t b[2] = {index_of(ld.alleles2, g2.lo), index_of(ld.alleles2, g2.hi)};
        for (std::size_t u : a)
            for (std::size_t v : b)
                ++sum_xy[u * m + v]; // a homozygote counts twice: x = 2
    }

    const auto n = static_cast<long long>(ld.n);
    const double nd = double(ld.n);
    double sum_r2 = 0;
    ld.pairs.reserve(k * m);
    for (std::size_t u = 0; u < k; ++u) {
        for (std::size_t v = 0; v < m; ++v) {
            AllelePairLd pair;
            pair.a = ld.alleles1[u];
            pair.b = ld.alleles2[v];
            // n cov(x, y) * n, exact in integers; cov(x, y) = 2 Delta.
            const long long cov = n * sum_xy[u * m + v] - x.sum[u] * y.sum[v];
            const long long var_x = n * x.sum_sq[u] - x.sum[u] * x.sum[u];
            const long long var_y = n * y.sum_sq[v] - y.sum[v] * y.sum[v];
            // cov carries a factor n^2, which is divided out here. With x = 2, 1, 0 and y = 1, 1,
            // 0: cov = 3 * 3 - 3 * 2 = 3, var_x = 3 * 5 - 9 = 6, var_y = 3 * 2 - 4 = 2, so delta =
            // 3 / 18 and r^2 = 9 / 12 = 0.75.
            pair.delta = double(cov) / (2.0 * nd * nd);
            if (var_x > 0 && var_y > 0) {
                // Multiplying as doubles avoids overflowing 64-bit integers; the caps below absorb
                // rounding that would lift r^2 or |r| past 1.
                const double den = double(var_x) * double(var_y);
                pair.r2 = std::min(1.0, double(cov) * double(cov) / den);
                pair.r = std::clamp(double(cov) / std::sqrt(den), -1.0, 1.0);
                pair.chi2 = nd * pair.r2;
                pair.p = common::chi2_tail(pair.chi2, 1.0);
                sum_r2 += pair.r2;
                ++ld.defined_pairs;
            } else {
                // r_defined() tests this NaN. delta is kept, and is 0 here because a constant
                // dosage has no covariance.
                pair.r = pair.r2 = pair.chi2 = pair.p = nan;
            }
            ld.pairs.push_back(pair);
        }
    }

    // With no defined r there is nothing to test: a T2 of 0 would read as "no association".
    if (ld.defined_pairs > 0) {
        // A defined pair implies a varying dosage at both markers, hence k, m and n of at least 2:
        // the unsigned subtractions cannot wrap and nd - 1 is not 0.
        ld.t2_df = static_cast<long long>((k - 1) * (m - 1));
        ld.t2 = double(ld.t2_df) * nd * sum_r2 / (double(k) * double(m));
        ld.t2_p = common::chi2_tail(ld.t2, double(ld.t2_df));
        const double km = double(k) * double(m);
        ld.r2_mean = sum_r2 / km;
        ld.r2_null = double(ld.defined_pairs) / ((nd - 1.0) * km);
        ld.r2_excess = ld.r2_mean - ld.r2_null;
    } else {
        ld.t2 = ld.t2_p = ld.r2_mean = ld.r2_null = ld.r2_excess = nan;
    }
    return ld;
}

bool common_enough(const CompositeLd& ld, const AllelePairLd& pair, int min_count) {
    return ld.copies1[index_of(ld.alleles1, pair.a)] >= min_count &&
           ld.copies2[index_of(ld.alleles2, pair.b)] >= min_count;
}

// Counts what the copy threshold alone removes; pairs without a defined r are not included.
std::size_t rare_pairs(const CompositeLd& ld, int min_count) {
    std::size_t rare = 0;
    for (const AllelePairLd& p : ld.pairs)
        rare += p.r_defined() && !common_enough(ld, p, min_count);
    return rare;
}

std::vector<AllelePairLd> strongest_pairs(const CompositeLd& ld, std::size_t limit, int min_count) {
    std::vector<AllelePairLd> defined;
    for (const AllelePairLd& p : ld.pairs)
        if (p.r_defined() && common_enough(ld, p, min_count))
            defined.push_back(p);
    auto rank1 = [&ld](std::int16_t a) { return ld.ranks1[index_of(ld.alleles1, a)]; };
    auto rank2 = [&ld](std::int16_t b) { return ld.ranks2[index_of(ld.alleles2, b)]; };
    auto stronger = [&](const AllelePairLd& p, const AllelePairLd& q) {
        // Pairs with a NaN r^2 were filtered out above; they would break the strict ordering that
        // sorting requires.
        if (p.r2 != q.r2)
            return p.r2 > q.r2;
        if (p.a != q.a)
            return rank1(p.a) < rank1(q.a);
        return rank2(p.b) < rank2(q.b);
    };
    // Capping at the size keeps the middle iterator in range; a limit of 0 gives an empty list.
    const std::size_t keep = std::min(limit, defined.size());
    std::partial_sort(defined.begin(), defined.begin() + static_cast<std::ptrdiff_t>(keep),
                      defined.end(), stronger);
    defined.resize(keep);
    return defined;
}

} // namespace tandex
