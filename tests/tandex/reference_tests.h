// Plain versions of what the engine computes in one fused loop, for the tests and
// benchmarks to hold it against: every table of given margins with its
// probability, the exact test's decision on a drawn table, and the
// likelihood-ratio test on a loop of its own.
#pragma once

#include "engine/exact_test.h"
#include "engine/haplotypes.h"
#include "engine/rng.h"
#include "engine/table_sampler.h"

#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace tandex {

using Cells = std::vector<std::uint32_t>;

// Every table with the given margins, cells row by row, with its probability
// prod R! prod C! / (n! prod O!).
std::map<Cells, double> all_tables(const Cells& rows, const Cells& cols);

// The exact test on drawn tables: a table is at least as extreme as observed
// when its sum log O! is at least the threshold PairPermutation takes on a shuffle.
class TableExactTest {
  public:
    explicit TableExactTest(const GenotypeTable& table);
    bool extreme(std::span<const std::uint32_t> cells) const {
        return log_factorials_.sum(cells) >= threshold_;
    }
    std::int64_t threshold() const { return threshold_; }
    const FixedLogFactorials& log_factorials() const { return log_factorials_; }

  private:
    FixedLogFactorials log_factorials_;
    std::int64_t threshold_ = 0;
};

// The marker-2 genotypes permuted by PairPermutation (the exact test's own
// stream), until `stop_after` permuted statistics at least the observed one
// (0: never stop early) or `max_permutations` in all.
LrtTest lrt_permutation_test(const GenotypeTable& table, std::uint64_t max_permutations,
                             std::uint64_t stop_after, Xoshiro256& rng,
                             const EmSettings& settings = {});

} // namespace tandex
