#include "tandex/exact_test.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tandex {

namespace {

std::vector<Genotype> distinct_sorted(std::span<const Genotype> genotypes) {
    std::vector<Genotype> v(genotypes.begin(), genotypes.end());
    auto less = [](Genotype a, Genotype b) { return a.key() < b.key(); };
    std::sort(v.begin(), v.end(), less);
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

std::uint32_t index_of(const std::vector<Genotype>& sorted, Genotype g) {
    auto it = std::lower_bound(sorted.begin(), sorted.end(), g,
                               [](Genotype a, Genotype b) { return a.key() < b.key(); });
    return static_cast<std::uint32_t>(it - sorted.begin());
}

bool all_ones(const std::vector<std::uint32_t>& totals) {
    return std::all_of(totals.begin(), totals.end(), [](std::uint32_t t) { return t == 1; });
}

// Relative tolerance on the log-probability, so that tables of equal
// probability are not told apart by rounding. The floor of 1 keeps it above
// rounding error for near-certain tables, whose log-probability is close to 0.
constexpr double log_p_tolerance = 1e-7;

} // namespace

GenotypeTable tabulate(std::span<const Genotype> m1, std::span<const Genotype> m2) {
    GenotypeTable t;
    t.row_genotypes = distinct_sorted(m1);
    t.col_genotypes = distinct_sorted(m2);
    t.row_totals.assign(t.rows(), 0);
    t.col_totals.assign(t.cols(), 0);
    t.row_of.reserve(m1.size());
    t.col_of.reserve(m2.size());
    for (std::size_t i = 0; i < m1.size(); ++i) {
        std::uint32_t r = index_of(t.row_genotypes, m1[i]);
        std::uint32_t c = index_of(t.col_genotypes, m2[i]);
        t.row_of.push_back(r);
        t.col_of.push_back(c);
        ++t.row_totals[r];
        ++t.col_totals[c];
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
    check.marker1 = all_ones(table.row_totals);
    check.marker2 = all_ones(table.col_totals);
    if (check.marker1 || check.marker2)
        check.status = Testability::all_margins_single;
    return check;
}

double g_statistic(const GenotypeTable& table) {
    std::vector<std::uint32_t> cells(table.rows() * table.cols(), 0);
    for (std::size_t i = 0; i < table.n(); ++i)
        ++cells[table.row_of[i] * table.cols() + table.col_of[i]];
    const double n = static_cast<double>(table.n());
    double g = 0;
    for (std::size_t r = 0; r < table.rows(); ++r) {
        for (std::size_t c = 0; c < table.cols(); ++c) {
            double o = cells[r * table.cols() + c];
            if (o > 0)
                g += o * std::log(o * n / (double(table.row_totals[r]) * table.col_totals[c]));
        }
    }
    return 2.0 * g;
}

ExactResult exact_result(std::uint64_t drawn, std::uint64_t extreme, bool stopped_early,
                         std::uint64_t max_permutations) {
    ExactResult r;
    r.permutations = drawn;
    r.extreme = extreme;
    r.stopped_early = stopped_early;
    r.p = stopped_early ? double(extreme) / double(drawn)
                        : (double(extreme) + 1.0) / (double(max_permutations) + 1.0);
    r.se = std::sqrt(r.p * (1.0 - r.p) / double(drawn));
    return r;
}

namespace {

std::size_t checked_cells(const GenotypeTable& table) {
    // Cells are addressed with 32-bit offsets.
    if (table.cols() > 0 && table.rows() > UINT32_MAX / table.cols())
        throw std::length_error("the genotype table of " + std::to_string(table.rows()) + " x " +
                                std::to_string(table.cols()) + " cells is too large");
    return table.rows() * table.cols();
}

} // namespace

PermutationTest::PermutationTest(const GenotypeTable& table)
    : n_(table.n()), row_offset_(table.n()), col_(table.col_of), cells_(checked_cells(table), 0),
      log_next_(table.n() + 1) {
    const auto cols = static_cast<std::uint32_t>(table.cols());
    for (std::size_t i = 0; i < n_; ++i)
        row_offset_[i] = table.row_of[i] * cols;
    for (std::size_t k = 0; k < log_next_.size(); ++k)
        log_next_[k] = std::log(double(k + 1));

    // sum log O! of the observed table, added up the way permute() does.
    double sum_log_o = 0;
    for (std::size_t i = 0; i < n_; ++i)
        sum_log_o += log_next_[cells_[row_offset_[i] + col_[i]]++];
    for (std::size_t i = 0; i < n_; ++i)
        cells_[row_offset_[i] + col_[i]] = 0;

    double log_margins = -std::lgamma(double(n_) + 1.0);
    for (std::uint32_t t : table.row_totals)
        log_margins += std::lgamma(t + 1.0);
    for (std::uint32_t t : table.col_totals)
        log_margins += std::lgamma(t + 1.0);
    observed_log_p_ = log_margins - sum_log_o;
    threshold_ = sum_log_o - log_p_tolerance * std::max(1.0, std::fabs(observed_log_p_));
}

// The hot loop. Aligned so that its speed does not depend on where the linker happens to place
// it: a 48-byte shift alone cost a tenth of the speed at n = 30.
#if defined(__GNUC__)
[[gnu::aligned(64)]]
#endif
bool PermutationTest::permute(Xoshiro256& rng) {
    std::uint32_t* col = col_.data();
    std::uint32_t* cells = cells_.data();
    const std::uint32_t* row_offset = row_offset_.data();
    const double* log_next = log_next_.data();
    // Fisher-Yates; counting in a pass of its own keeps the random draws off the
    // chain of dependent cell updates, which is faster than one fused pass.
    auto swap = [col](std::size_t a, std::size_t b) {
        const std::uint32_t c = col[a];
        col[a] = col[b];
        col[b] = c;
    };
    std::size_t i = n_;
    for (; i > 2; i -= 2) {
        std::uint32_t j, k;
        rng.below_pair(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i - 1), j, k);
        swap(j, i - 1);
        swap(k, i - 2);
    }
    if (i == 2)
        swap(rng.below(2), 1);
    double sum_log_o = 0;
    for (std::size_t m = 0; m < n_; ++m)
        sum_log_o += log_next[cells[row_offset[m] + col[m]]++];
    // Undo by walking the individuals: the table may be far larger than n.
    for (std::size_t m = 0; m < n_; ++m)
        cells[row_offset[m] + col[m]] = 0;
    return sum_log_o >= threshold_;
}

ExactResult PermutationTest::run(std::uint64_t max_permutations, std::uint64_t stop_after,
                                 Xoshiro256& rng) {
    std::uint64_t extreme = 0;
    for (std::uint64_t drawn = 1; drawn <= max_permutations; ++drawn) {
        extreme += permute(rng);
        if (stop_after > 0 && extreme == stop_after)
            return exact_result(drawn, extreme, true, max_permutations);
    }
    return exact_result(max_permutations, extreme, false, max_permutations);
}

} // namespace tandex
