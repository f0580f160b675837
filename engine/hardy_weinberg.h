// One marker's fit to Hardy-Weinberg proportions, over the individuals typed at
// it: F_IS with Nei & Chesser's (1983) unbiased Hs, and the exact test
// conditional on the allele counts (Guo & Thompson 1992) by permutation of the
// alleles among the individuals, with sequential stopping.
#pragma once

#include "engine/exact_test.h"
#include "engine/genotype.h"
#include "engine/rng.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tandex {

struct HardyWeinberg {
    int typed = 0; // N
    std::size_t alleles = 0;
    // NaN where they do not exist: Hs for N < 2, F_IS where Hs is not positive.
    double ho = 0;
    double hs = 0;         // N/(N-1) (1 - sum p^2 - Ho/(2N))
    double f_is = 0;       // 1 - Ho/Hs
    bool testable = false; // at least two individuals and two alleles
    // With two alleles the P is summed over every table (enumerated: no
    // permutations, SE 0); else it comes from permutations.
    bool enumerated = false;
    ExactResult test;
};

// The exact P of a two-allele marker, N individuals of which `heterozygotes`
// are, with `copies` copies of one allele: the sum of the probabilities of
// the heterozygote counts no more probable than the observed one (Wigginton,
// Cutler & Abecasis 2005), with the tolerance of the permutation test. O(N).
double two_allele_p(int individuals, int heterozygotes, int copies);

// Draws genotype tables under Hardy-Weinberg proportions given the allele
// counts: the 2N alleles paired off at random (each pairing as likely, as when
// they are shuffled and paired in order). A table is at least as extreme when
// its probability is no larger, with a relative tolerance.
class HardyWeinbergTest {
  public:
    // `genotypes`: typed genotypes only. The starting arrangement depends on
    // their counts alone, not their order.
    explicit HardyWeinbergTest(std::span<const Genotype> genotypes);

    // log of N! 2^H prod n_a! / ((2N)! prod n_ij!) for the observed table.
    double observed_log_probability() const { return observed_log_p_; }

    // One random pairing of the alleles; whether its table is at most as
    // probable as the observed one. O(N), no allocation.
    bool permute(Xoshiro256& rng);

    ExactResult run(std::uint64_t max_permutations, std::uint64_t stop_after, Xoshiro256& rng);

  private:
    std::int64_t count_pass();

    std::size_t individuals_ = 0;
    std::uint32_t alleles_ = 0;
    std::vector<std::uint32_t> allele_of_; // 2N allele indices, paired 2i with 2i + 1
    // allele a, b at (a << shift_) | b -> (the cell of genotype {a, b} in the
    // triangular table) * 2 + (a != b)
    std::vector<std::uint32_t> cell_of_;
    int shift_ = 0;
    std::vector<std::uint32_t> cells_;   // k (k + 1) / 2, zero between permutations
    std::vector<std::int64_t> log_next_; // fixed point, as in permutation.h
    int fixed_bits_ = 0;
    std::int64_t log2_ = 0;
    double observed_log_p_ = 0;
    std::int64_t threshold_ = 0; // sum log n_ij! - H log 2 at least this is as extreme
};

// A hash of a marker's typed genotypes, so that the marker gets the same stream
// in every pair it is part of. It is taken over the alleles' ranks (AlleleOrder),
// so renumbered alleles give it too, and over the genotypes sorted, so that their
// order does not change it where no two alleles have as many copies.
std::uint64_t hash_marker(std::span<const Genotype> genotypes);

// Everything for one marker; `genotypes` may hold untyped ones, which are left
// out. The test's stream is seeded from `seed` and the marker's genotypes.
HardyWeinberg hardy_weinberg(std::span<const Genotype> genotypes, std::uint64_t max_permutations,
                             std::uint64_t stop_after, std::uint64_t seed);

} // namespace tandex
