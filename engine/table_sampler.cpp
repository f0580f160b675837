#include "engine/table_sampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

namespace tandex {

namespace {

std::uint64_t total(std::span<const std::uint32_t> margin) {
    return std::accumulate(margin.begin(), margin.end(), std::uint64_t{0});
}

// A uniform double in [0, 1) from the top 53 bits.
double uniform(Xoshiro256& rng) {
    return double(rng.next() >> 11) * 0x1.0p-53;
}

} // namespace

TableSampler::TableSampler(std::span<const std::uint32_t> row_totals,
                           std::span<const std::uint32_t> col_totals)
    : rows_(row_totals.begin(), row_totals.end()), cols_(col_totals.begin(), col_totals.end()),
      col_left_(col_totals.size()), n_(total(row_totals)) {
    if (rows_.empty() || cols_.empty())
        throw std::invalid_argument("a table needs a row and a column");
    if (total(col_totals) != n_)
        throw std::invalid_argument("the row totals sum to " + std::to_string(n_) +
                                    " but the column totals to " +
                                    std::to_string(total(col_totals)));
    if (n_ > UINT32_MAX / 2)
        throw std::length_error("a table of " + std::to_string(n_) + " is too large");
    log_factorial_.resize(n_ + 1);
    reciprocal_.resize(n_ + 2);
    for (std::size_t k = 0; k <= n_; ++k) {
        log_factorial_[k] = std::lgamma(double(k) + 1.0);
        reciprocal_[k + 1] = 1.0 / double(k + 1);
    }
}

std::uint32_t TableSampler::cell(Xoshiro256& rng, std::uint32_t row, std::uint32_t col,
                                 std::uint32_t all) {
    // P(x) = C(col, x) C(all - col, row - x) / C(all, row) on [lo, hi].
    const std::uint32_t lo = row + col > all ? row + col - all : 0;
    const std::uint32_t hi = std::min(row, col);
    if (lo == hi)
        return lo;
    const std::uint32_t other = all - row - col + lo; // all - row - col + x, less lo
    const double* lf = log_factorial_.data();
    std::uint32_t mode = std::uint32_t((std::uint64_t{row} + 1) * (col + 1) / (all + 2));
    mode = std::clamp(mode, lo, hi);
    const double p_mode =
        std::exp(lf[row] + lf[all - row] + lf[col] + lf[all - col] - lf[all] - lf[mode] -
                 lf[row - mode] - lf[col - mode] - lf[other + (mode - lo)]);
    // Inverse transform over the support visited from the mode outwards, the
    // more probable neighbour first: the fewest steps on average. The order is
    // fixed by the margins, so the draw is exact.
    // Reciprocals from a table: a division would sit on the chain of each step.
    const double* inv = reciprocal_.data();
    auto up_ratio = [&](std::uint32_t x) { // P(x + 1) / P(x)
        return double(row - x) * double(col - x) * (inv[x + 1] * inv[other + (x - lo) + 1]);
    };
    auto down_ratio = [&](std::uint32_t x) { // P(x - 1) / P(x)
        return double(x) * double(other + (x - lo)) * (inv[row - x + 1] * inv[col - x + 1]);
    };
    double u = uniform(rng);
    for (;;) {
        double visited = p_mode;
        if (u < visited)
            return mode;
        std::uint32_t up = mode, down = mode;
        double p_up = up < hi ? p_mode * up_ratio(up) : -1;
        double p_down = down > lo ? p_mode * down_ratio(down) : -1;
        while (p_up >= 0 || p_down >= 0) {
            if (p_up >= p_down) {
                ++up;
                visited += p_up;
                if (u < visited)
                    return up;
                p_up = up < hi ? p_up * up_ratio(up) : -1;
            } else {
                --down;
                visited += p_down;
                if (u < visited)
                    return down;
                p_down = down > lo ? p_down * down_ratio(down) : -1;
            }
        }
        // The probabilities summed to less than u by rounding: draw again within
        // what they sum to.
        u = uniform(rng) * visited;
    }
}

void TableSampler::draw(Xoshiro256& rng, std::span<std::uint32_t> cells) {
    const std::size_t r = rows_.size(), c = cols_.size();
    std::copy(cols_.begin(), cols_.end(), col_left_.begin());
    auto left = static_cast<std::uint32_t>(n_); // in the rows not yet drawn
    for (std::size_t i = 0; i + 1 < r; ++i) {
        std::uint32_t* out = cells.data() + i * c;
        std::uint32_t row = rows_[i];
        // Over the columns from j on, in rows from i on.
        std::uint32_t all = left;
        left -= row;
        std::size_t j = 0;
        for (; j + 1 < c && row > 0; ++j) {
            const std::uint32_t x = cell(rng, row, col_left_[j], all);
            all -= col_left_[j];
            out[j] = x;
            row -= x;
            col_left_[j] -= x;
        }
        if (j + 1 == c) {
            out[j] = row;
            col_left_[j] -= row;
        } else {
            std::fill(out + j, out + c, 0u);
        }
    }
    std::copy(col_left_.begin(), col_left_.end(), cells.data() + (r - 1) * c);
}

FixedLogFactorials::FixedLogFactorials(std::size_t n)
    : table_(n + 1, 0), bits_(fixed_point_bits(n)) {
    for (std::size_t k = 1; k <= n; ++k)
        table_[k] = table_[k - 1] + fixed_point_log(k, bits_);
}

std::int64_t FixedLogFactorials::sum(std::span<const std::uint32_t> cells) const {
    const std::int64_t* t = table_.data();
    std::int64_t s = 0;
    for (std::uint32_t o : cells)
        s += t[o];
    return s;
}

bool prefer_table_sampler(std::size_t n, std::size_t rows, std::size_t cols) {
    // Measured on the whole loop (bench/sampler_bench FullPlan*: exact test, T2
    // and ten allele pairs' maxT; 2 x 2 to 36 x 36, n = 30 to 1500): a drawn table
    // costs 45 to 90 ns per free cell, (rows - 1)(cols - 1), and a shuffle with
    // its counts 4 to 7 ns per individual. The line below picks the faster one at
    // every point measured but one within 7%: Patefield for 2 x 2 from n = 30, 3 x 3
    // from n = 100, 3 x 6 from n = 300, 6 x 6 and 6 x 10 from n = 1000, 10 x 10 at
    // n = 1500.
    if (rows == 0 || cols == 0)
        return false;
    return 15 * (rows - 1) * (cols - 1) < n;
}

} // namespace tandex
