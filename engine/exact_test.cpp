/*
 * Turns two markers' genotypes into a contingency table and supplies the numbers a permutation
 * test needs before and after its draws. tabulate gives each individual a row and a column index
 * plus the margins; the other table functions read these, rebuilding the cell counts through
 * observed_cells where needed. In fixed point, the logs, the observed sum and extreme_threshold
 * must share one bit count. exact_result turns the final counts into P and its standard error.
 */
#include "engine/exact_test.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>

namespace tandex {

namespace {

// The distinct genotypes in the order of their alleles' ranks (AlleleOrder),
// not their codes, and the row (or column) of each individual.
void order_genotypes(std::span<const Genotype> genotypes, std::vector<Genotype>& distinct,
                     std::vector<std::uint32_t>& index) {
    auto by_code = [](Genotype a, Genotype b) { return a.key() < b.key(); };
    std::vector<Genotype> sorted(genotypes.begin(), genotypes.end());
    std::sort(sorted.begin(), sorted.end(), by_code);
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    const AlleleOrder order(genotypes);
    // sorted stays in code order for the binary search below, while place lists its indices by
    // allele rank. rank_of inverts place: {2, 0, 1} becomes {1, 2, 0}.
    std::vector<std::uint32_t> place(sorted.size()); // by code -> by rank
    for (std::size_t g = 0; g < place.size(); ++g)
        place[g] = static_cast<std::uint32_t>(g);
    std::sort(place.begin(), place.end(), [&](std::uint32_t a, std::uint32_t b) {
        return order.recode(sorted[a]).key() < order.recode(sorted[b]).key();
    });
    distinct.resize(sorted.size());
    std::vector<std::uint32_t> rank_of(sorted.size());
    for (std::size_t r = 0; r < place.size(); ++r) {
        distinct[r] = sorted[place[r]];
        rank_of[place[r]] = static_cast<std::uint32_t>(r);
    }
    // Indices are appended, so index must arrive empty. Every genotype is in sorted, so
    // lower_bound lands on its exact match.
    index.reserve(genotypes.size());
    for (const Genotype& g : genotypes)
        index.push_back(rank_of[std::size_t(
            std::lower_bound(sorted.begin(), sorted.end(), g, by_code) - sorted.begin())]);
}

bool all_ones(const std::vector<std::uint32_t>& totals) {
    return std::all_of(totals.begin(), totals.end(), [](std::uint32_t t) { return t == 1; });
}

// std::lgamma sets the global signgam, a data race when tables are set up on
// threads (ldcombine's pairs); glibc's lgamma_r computes the same value without it.
double log_gamma(double x) {
#if defined(__GLIBC__)
    int sign;
    return ::lgamma_r(x, &sign);
#else
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    return std::lgamma(x);
#endif
}

} // namespace

// The spans must be equally long: the loop counts m1's individuals and reads col_of at the same i.
GenotypeTable tabulate(std::span<const Genotype> m1, std::span<const Genotype> m2) {
    GenotypeTable t;
    order_genotypes(m1, t.row_genotypes, t.row_of);
    order_genotypes(m2, t.col_genotypes, t.col_of);
    t.row_totals.assign(t.rows(), 0);
    t.col_totals.assign(t.cols(), 0);
    for (std::size_t i = 0; i < t.n(); ++i) {
        ++t.row_totals[t.row_of[i]];
        ++t.col_totals[t.col_of[i]];
    }
    return t;
}

TestabilityCheck check_testability(const GenotypeTable& table) {
    TestabilityCheck check;
    if (table.n() == 0) {
        check.status = Testability::no_individuals;
        return check;
    }
    check.marker1 = table.rows() == 1;
    check.marker2 = table.cols() == 1;
    if (check.marker1 || check.marker2) {
        check.status = Testability::single_genotype;
        return check;
    }
    // Both flags are overwritten, so they end up false for a testable table.
    check.marker1 = all_ones(table.row_totals);
    check.marker2 = all_ones(table.col_totals);
    if (check.marker1 || check.marker2)
        check.status = Testability::all_margins_single;
    return check;
}

double g_statistic(const GenotypeTable& table) {
    const std::vector<std::uint32_t> cells = observed_cells(table);
    const double n = static_cast<double>(table.n());
    double g = 0;
    for (std::size_t r = 0; r < table.rows(); ++r) {
        for (std::size_t c = 0; c < table.cols(); ++c) {
            double o = cells[r * table.cols() + c];
            // An empty cell adds nothing, the limit of O ln O at 0; computing it would give NaN.
            if (o > 0)
                g += o * std::log(o * n / (double(table.row_totals[r]) * table.col_totals[c]));
        }
    }
    return 2.0 * g;
}

// One million individuals give a largest sum near 1.38e7, below 2^24, which leaves 62 - 24 = 38
// bits; at n = 100 the 53 bits left are cut to 40.
int fixed_point_bits(std::size_t n) {
    const double largest_sum = double(n) * std::log(double(n) + 1.0) + 1.0;
    return std::clamp(62 - int(std::ceil(std::log2(largest_sum))), 0, 40);
}

// k must be at least 1, since log 0 is not finite.
std::int64_t fixed_point_log(std::size_t k, int bits) {
    return std::llround(std::ldexp(std::log(double(k)), bits));
}

std::vector<std::uint32_t> observed_cells(const GenotypeTable& table) {
    std::vector<std::uint32_t> cells(table.rows() * table.cols(), 0);
    for (std::size_t i = 0; i < table.n(); ++i)
        ++cells[table.row_of[i] * table.cols() + table.col_of[i]];
    return cells;
}

// lgamma(x + 1) is ln x!, so empty cells add 0. Two individuals on the diagonal of a 2 x 2 table
// give -ln 2!, a probability of 1/2.
double observed_log_probability(const GenotypeTable& table) {
    double log_margins = -log_gamma(double(table.n()) + 1.0);
    for (std::uint32_t t : table.row_totals)
        log_margins += log_gamma(t + 1.0);
    for (std::uint32_t t : table.col_totals)
        log_margins += log_gamma(t + 1.0);
    double sum_log_o = 0;
    for (std::uint32_t o : observed_cells(table))
        sum_log_o += log_gamma(o + 1.0);
    return log_margins - sum_log_o;
}

// With the margins fixed, a larger sum means a less probable table, so the tolerance is
// subtracted. A log-probability of -20 at 40 bits lowers the threshold by 2199023.
std::int64_t extreme_threshold(std::int64_t observed_sum, double observed_log_p, int bits) {
    return observed_sum - std::llround(std::ldexp(
                              relative_tolerance * std::max(1.0, std::fabs(observed_log_p)), bits));
}

ExactResult exact_result(std::uint64_t drawn, std::uint64_t extreme, bool stopped_early,
                         std::uint64_t max_permutations) {
    ExactResult r;
    r.permutations = drawn;
    r.extreme = extreme;
    r.stopped_early = stopped_early;
    // Stopping at 20 extreme tables after 400 draws gives 0.05; a full run of 999 with 9 extreme
    // gives 10 / 1000 = 0.01. drawn must be above 0, as it divides here or in the standard error.
    r.p = stopped_early ? double(extreme) / double(drawn)
                        : (double(extreme) + 1.0) / (double(max_permutations) + 1.0);
    r.se = std::sqrt(r.p * (1.0 - r.p) / double(drawn));
    return r;
}

} // namespace tandex
