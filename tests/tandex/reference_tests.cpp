/*
 * Each part works by a direct route. Tables are enumerated recursively, cell by cell, and weighted
 * through sums of log-gammas, so that no factorial has to be held as a number. The per-table exact
 * test fixes its threshold once, from the observed table, and afterwards only compares sums with
 * it. The likelihood-ratio loop takes its shuffles from the caller's generator, so two runs agree
 * only if their generators start in the same state.
 */
#include "tests/tandex/reference_tests.h"

#include "engine/composite_ld.h"
#include "engine/permutation.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tandex {

namespace {

// Fills `table` from cell `cell` on; `cols` holds the column totals not yet taken.
void enumerate_tables(const Cells& rows, Cells cols, std::size_t cell, Cells& table,
                      std::vector<Cells>& out) {
    const std::size_t c = cols.size();
    if (cell == table.size()) {
        // Rows are exact by construction, so this rejects margins with different totals: rows {1}
        // with columns {1, 1} leave a column unfilled on both branches.
        if (std::all_of(cols.begin(), cols.end(), [](std::uint32_t t) { return t == 0; }))
            out.push_back(table);
        return;
    }
    const std::size_t i = cell / c, j = cell % c;
    std::uint32_t row_left = rows[i];
    for (std::size_t k = 0; k < j; ++k)
        row_left -= table[i * c + k];
    // The last cell of a row takes what is left.
    const std::uint32_t from = j + 1 == c ? row_left : 0;
    // A last cell owing 2 to a column with 1 left starts above its bound, so the branch ends
    // without a table.
    for (std::uint32_t x = from; x <= std::min(row_left, cols[j]); ++x) {
        table[cell] = x;
        Cells left = cols;
        left[j] -= x;
        enumerate_tables(rows, left, cell + 1, table, out);
    }
}

} // namespace

std::map<Cells, double> all_tables(const Cells& rows, const Cells& cols) {
    std::vector<Cells> tables;
    Cells table(rows.size() * cols.size());
    enumerate_tables(rows, cols, 0, table, tables);
    const double n = std::accumulate(rows.begin(), rows.end(), 0.0);
    // For rows {1, 1} and columns {1, 1} this is -ln 2, and both tables get 1/2.
    double log_margins = -std::lgamma(n + 1);
    for (std::uint32_t t : rows)
        log_margins += std::lgamma(t + 1.0);
    for (std::uint32_t t : cols)
        log_margins += std::lgamma(t + 1.0);
    std::map<Cells, double> out;
    for (const Cells& t : tables) {
        double log_p = log_margins;
        for (std::uint32_t o : t)
            log_p -= std::lgamma(o + 1.0);
        out[t] = std::exp(log_p);
    }
    return out;
}

// The threshold reads log_factorials_, so that member must stay declared first.
TableExactTest::TableExactTest(const GenotypeTable& table)
    : log_factorials_(table.n()),
      threshold_(extreme_threshold(log_factorials_.sum(observed_cells(table)),
                                   observed_log_probability(table), log_factorials_.bits())) {}

LrtTest lrt_permutation_test(const GenotypeTable& table, std::uint64_t max_permutations,
                             std::uint64_t stop_after, Xoshiro256& rng,
                             const EmSettings& settings) {
    LrtEvaluator lrt(table, settings);
    // The exact test's stream of pairings: the same permutations, so that the loops can be fused.
    PairPermutation shuffle(table, CompositeLd{}, exact_test_plan());
    LrtTest test;
    test.statistic = lrt.observed();
    std::uint64_t extreme = 0;
    for (std::uint64_t drawn = 1; drawn <= max_permutations; ++drawn) {
        shuffle.permute(rng);
        extreme += lrt.extreme(shuffle.columns());
        // Read after extreme(), whose run it reports; the observed table's run is not counted.
        test.capped += lrt.last_run().status == EmStatus::capped;
        if (stop_after > 0 && extreme == stop_after) {
            test.result = exact_result(drawn, extreme, true, max_permutations);
            return test;
        }
    }
    test.result = exact_result(max_permutations, extreme, false, max_permutations);
    return test;
}

} // namespace tandex
