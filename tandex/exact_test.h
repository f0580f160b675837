// The exact test of genotypic association between two markers (Raymond &
// Rousset 1995), by permutation, with sequential stopping (Besag & Clifford 1991).
#pragma once

#include "tandex/input.h"
#include "tandex/rng.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tandex {

// The genotype-by-genotype contingency table of the individuals typed at both
// markers, kept as one row and one column index per individual.
struct GenotypeTable {
    std::vector<Genotype> row_genotypes; // marker 1, sorted
    std::vector<Genotype> col_genotypes; // marker 2, sorted
    std::vector<std::uint32_t> row_of;   // per individual
    std::vector<std::uint32_t> col_of;
    std::vector<std::uint32_t> row_totals;
    std::vector<std::uint32_t> col_totals;

    std::size_t rows() const { return row_genotypes.size(); }
    std::size_t cols() const { return col_genotypes.size(); }
    std::size_t n() const { return row_of.size(); }
};

// m1[i] and m2[i] are the genotypes of individual i, typed at both markers.
GenotypeTable tabulate(std::span<const Genotype> m1, std::span<const Genotype> m2);

enum class Testability {
    testable,
    no_individuals,
    single_genotype,    // at marker 1, marker 2 or both: no table to test
    all_margins_single, // every genotype of one marker seen once: all tables equally likely
};

struct TestabilityCheck {
    Testability status = Testability::testable;
    bool marker1 = false; // which markers the reason applies to
    bool marker2 = false;
};

TestabilityCheck check_testability(const GenotypeTable& table);

// G = 2 sum O ln(O n / (R C)), on (rows - 1)(columns - 1) df.
double g_statistic(const GenotypeTable& table);

struct ExactResult {
    std::uint64_t permutations = 0; // L
    std::uint64_t extreme = 0;      // permuted tables at least as extreme
    bool stopped_early = false;
    double p = 0;
    double se = 0;
};

// The P value and its standard error from the counts: H / L when the test
// stopped at the H-th extreme table, else (b + 1) / (B + 1).
ExactResult exact_result(std::uint64_t drawn, std::uint64_t extreme, bool stopped_early,
                         std::uint64_t max_permutations);

class PermutationTest {
  public:
    explicit PermutationTest(const GenotypeTable& table);

    // log of prod R! prod C! / (n! prod O!) for the observed table.
    double observed_log_probability() const { return observed_log_p_; }

    // Draws one permutation of the marker-2 genotypes among the individuals and
    // tells whether its table is at most as probable as the observed one. O(n),
    // no allocation.
    bool permute(Xoshiro256& rng);

    // Permutations until `stop_after` extreme tables (0: never stop early) or
    // `max_permutations` in all, max_permutations >= 1.
    ExactResult run(std::uint64_t max_permutations, std::uint64_t stop_after, Xoshiro256& rng);

    // The current pairing: the marker-2 genotype (column) of each individual.
    const std::vector<std::uint32_t>& columns() const { return col_; }

  private:
    std::size_t n_ = 0;
    std::vector<std::uint32_t> row_offset_; // row index * columns, per individual
    std::vector<std::uint32_t> col_;        // permuted in place, per individual
    std::vector<std::uint32_t> cells_;      // all zero between permutations
    std::vector<double> log_next_;          // log(k + 1): adding the (k+1)-th to a cell
    double observed_log_p_ = 0;
    double threshold_ = 0; // a table with sum log O! at least this is as extreme
};

} // namespace tandex
