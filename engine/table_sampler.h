// Random r x c tables from the distribution that a random pairing of the
// marker-2 genotypes with the individuals induces on the genotype table: the
// multiple hypergeometric given both margins, P = prod R! prod C! / (n! prod O!).
// Drawn cell by cell from conditional hypergeometrics (Patefield 1981, AS 159),
// so a table costs O(cells) draws whatever n, where a shuffle costs O(n).
#pragma once

#include "engine/exact_test.h"
#include "engine/rng.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tandex {

class TableSampler {
  public:
    // The margins of the table; rows and columns with a zero total are allowed.
    TableSampler(std::span<const std::uint32_t> row_totals,
                 std::span<const std::uint32_t> col_totals);

    // Fills cells[row * cols() + col] (rows() * cols() counts) with one table.
    // No allocation.
    void draw(Xoshiro256& rng, std::span<std::uint32_t> cells);

    std::size_t rows() const { return rows_.size(); }
    std::size_t cols() const { return cols_.size(); }
    std::uint64_t n() const { return n_; }

  private:
    // One cell: the count of a 2 x 2 table with row total `row`, column total
    // `col` and grand total `all`, hypergeometric.
    std::uint32_t cell(Xoshiro256& rng, std::uint32_t row, std::uint32_t col, std::uint32_t all);

    std::vector<std::uint32_t> rows_, cols_;
    std::vector<std::uint32_t> col_left_; // column totals not yet taken by earlier rows
    std::vector<double> log_factorial_;   // log k!, k <= n
    std::vector<double> reciprocal_;      // 1 / k, 0 < k <= n + 1
    std::uint64_t n_ = 0;
};

// sum log O! over a table's cells in the fixed point of PairPermutation's
// count: each log k rounded to fixed_point_bits(n) bits on its own, so a table
// gives the same integer whichever sampler drew it.
class FixedLogFactorials {
  public:
    explicit FixedLogFactorials(std::size_t n);
    std::int64_t sum(std::span<const std::uint32_t> cells) const;
    int bits() const { return bits_; }

  private:
    std::vector<std::int64_t> table_; // sum over k <= O of log k, per O <= n
    int bits_ = 0;
};

// Whether drawing tables costs less than shuffling the n individuals, from the
// measured costs of both in the whole loop (bench/sampler_bench).
bool prefer_table_sampler(std::size_t n, std::size_t rows, std::size_t cols);

} // namespace tandex
