/*
 * Measures how the allele dosages (0, 1 or 2 copies) of two markers vary together. composite_ld()
 * gathers sums of dosages, squares and products in integers, turns them into a covariance and
 * correlation for each allele pair, and pools the squared correlations into one overall test.
 * strongest_pairs() then ranks the pairs of that result for listing.
 */
#include "tandex/composite_ld.h"

#include "common/chisquare.h"
#include "tandex/markers.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tandex {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

std::size_t index_of(const std::vector<std::int16_t>& sorted, std::int16_t allele) {
    return static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), allele) -
                                    sorted.begin());
}

// Per allele: sum of dosages x and of x^2 over the individuals, in integers so
// that "the dosage does not vary" is an exact test rather than a rounding call.
struct DosageSums {
    std::vector<long long> sum, sum_sq;
};

// Alleles an individual lacks have dosage 0 and add nothing. Genotypes 1/1 and 1/2 give allele 1 a
// sum of 2 + 1 = 3 and a sum of squares of 4 + 1 = 5.
DosageSums dosage_sums(std::span<const Genotype> genotypes,
                       const std::vector<std::int16_t>& alleles) {
    DosageSums s{std::vector<long long>(alleles.size(), 0),
                 std::vector<long long>(alleles.size(), 0)};
    for (const Genotype& g : genotypes) {
        std::size_t lo = index_of(alleles, g.lo), hi = index_of(alleles, g.hi);
        if (lo == hi) {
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

CompositeLd composite_ld(std::span<const Genotype> m1, std::span<const Genotype> m2) {
    CompositeLd ld;
    ld.n = m1.size();
    ld.alleles1 = alleles_of(m1);
    ld.alleles2 = alleles_of(m2);
    const std::size_t k = ld.alleles1.size(), m = ld.alleles2.size();

    DosageSums x = dosage_sums(m1, ld.alleles1);
    DosageSums y = dosage_sums(m2, ld.alleles2);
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
            // n^2 times the variance, zero exactly when every individual carries the same dosage.
            // Dosages 2 and 1 give 2 * 5 - 3 * 3 = 1.
            const long long var_x = n * x.sum_sq[u] - x.sum[u] * x.sum[u];
            const long long var_y = n * y.sum_sq[v] - y.sum[v] * y.sum[v];
            // Set even where r is undefined. nd is never 0 here, as no individuals means no
            // alleles and so no pass of the loop.
            pair.delta = double(cov) / (2.0 * nd * nd);
            if (var_x > 0 && var_y > 0) {
                const double den = double(var_x) * double(var_y);
                // Rounding can push the ratio just past 1, hence the bounds here and on r.
                pair.r2 = std::min(1.0, double(cov) * double(cov) / den);
                pair.r = std::clamp(double(cov) / std::sqrt(den), -1.0, 1.0);
                pair.chi2 = nd * pair.r2;
                pair.p = common::chi2_tail(pair.chi2, 1.0);
                sum_r2 += pair.r2;
                ++ld.defined_pairs;
            } else {
                pair.r = pair.r2 = pair.chi2 = pair.p = nan;
            }
            // Undefined pairs are stored too, so that pair (u, v) stays at index u * m + v, which
            // analyze() relies on.
            ld.pairs.push_back(pair);
        }
    }

    if (k >= 2 && m >= 2) {
        ld.t2_df = static_cast<long long>((k - 1) * (m - 1));
        // Undefined pairs add nothing to sum_r2 but still count in k * m. With two alleles each, n
        // = 50 and all four r^2 at 0.1, T2 = 1 * 50 * 0.4 / 4 = 5.
        ld.t2 = double(ld.t2_df) * nd * sum_r2 / (double(k) * double(m));
        ld.t2_p = common::chi2_tail(ld.t2, double(ld.t2_df));
    } else {
        ld.t2 = ld.t2_p = nan;
    }
    return ld;
}

// NaN pairs are dropped before the sort, since comparisons with NaN would break the ordering
// partial_sort needs. The tie-break on allele codes leaves no two pairs equal, so the order is
// reproducible.
std::vector<AllelePairLd> strongest_pairs(const CompositeLd& ld, std::size_t limit) {
    std::vector<AllelePairLd> defined;
    for (const AllelePairLd& p : ld.pairs)
        if (p.r_defined())
            defined.push_back(p);
    auto stronger = [](const AllelePairLd& p, const AllelePairLd& q) {
        if (p.r2 != q.r2)
            return p.r2 > q.r2;
        if (p.a != q.a)
            return p.a < q.a;
        return p.b < q.b;
    };
    const std::size_t keep = std::min(limit, defined.size());
    std::partial_sort(defined.begin(), defined.begin() + static_cast<std::ptrdiff_t>(keep),
                      defined.end(), stronger);
    defined.resize(keep);
    return defined;
}

} // namespace tandex
