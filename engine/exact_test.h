// The genotype table of the exact test of genotypic association between two
// markers (Raymond & Rousset 1995), its testability, G, and the P of a
// permutation test with sequential stopping (Besag & Clifford 1991). The
// permutations themselves are drawn in permutation.h.
#pragma once

#include "engine/genotype.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tandex {

// The genotype-by-genotype contingency table of the individuals typed at both
// markers, kept as one row and one column index per individual. The genotypes
// stand in the order of their alleles' ranks (AlleleOrder over the n
// individuals), so that the tables drawn from the margins, and everything
// summed over the cells, do not depend on the allele codes.
struct GenotypeTable {
    std::vector<Genotype> row_genotypes; // marker 1
    std::vector<Genotype> col_genotypes; // marker 2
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

// Relative tolerance on a log-probability (and on sum r^2), so that equal
// statistics summed in another order are not told apart by rounding: a table is
// at least as extreme when its log-probability is at most the observed one plus
// relative_tolerance * max(1, |observed|). The floor of 1 keeps it above rounding
// error for near-certain tables, whose log-probability is close to 0.
inline constexpr double relative_tolerance = 1e-7;

// The permutation loops sum log O! over a table's cells in fixed point, one log k
// at a time (an integer sum does not depend on the order of the individuals, so
// equal tables tie exactly). Bits after the binary point for sums of up to n terms
// log(k), k <= n: up to 40 (each term off by at most 2^-41), fewer where the sum
// would not fit in 62 bits.
int fixed_point_bits(std::size_t n);
// log k rounded to `bits` bits after the binary point.
std::int64_t fixed_point_log(std::size_t k, int bits);

// The observed cell counts, row by row.
std::vector<std::uint32_t> observed_cells(const GenotypeTable& table);

// log of prod R! prod C! / (n! prod O!) for the observed table, in full
// precision. Safe on several threads at once.
double observed_log_probability(const GenotypeTable& table);

// The least fixed-point sum log O! (at `bits` bits) of a table at least as
// extreme as the observed one, whose sum is `observed_sum` and log-probability
// `observed_log_p` (summed over the tables of a stratified test). Tables of equal
// probability but other cell counts ({8, 3, 1, 1} and {7, 4, 2}) round apart in
// fixed point; the tolerance keeps them together.
std::int64_t extreme_threshold(std::int64_t observed_sum, double observed_log_p, int bits);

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

} // namespace tandex
