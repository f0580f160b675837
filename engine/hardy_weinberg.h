// One marker's fit to Hardy-Weinberg proportions, over the individuals typed at
// it: F_IS with Nei & Chesser's (1983) unbiased Hs, the exact test conditional
// on the allele counts (Guo & Thompson 1992) and the score tests of heterozygote
// deficit and excess (Rousset & Raymond 1995), all three by permutation of the
// alleles among the individuals, on the same permutations, each with its own
// sequential stopping.
#pragma once

#include "engine/blocks.h"
#include "engine/exact_test.h"
#include "engine/genotype.h"
#include "engine/rng.h"

#include <cmath>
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
    // Whether this analysis runs the test (another pair may carry it), and whether
    // its P came from permutations (none with a budget of 0).
    bool carried = true;
    bool permuted = false;
    ExactResult test;
    // The score tests on U = sum_i n_ii / n_i: deficit, P of U at least the
    // observed; excess, P of U at most. With two alleles U falls as the
    // heterozygotes rise: P of at most (deficit) or at least (excess) as many.
    ExactResult deficit;
    ExactResult excess;
};

// Where the permutations of a test go on the threads: past a first stretch on
// the marker's own stream, by blocks (block_stream(stream_seed, block)) on
// `runner`'s threads, made when first needed; the result is the same for any
// number of threads.
struct HardyWeinbergThreads {
    LazyRunner* runner = nullptr;
    // A permutation costs about 3.5 ns per individual, starting and ending 15
    // threads about 1.3 ms: eight blocks (6 ms at N = 50, 35 ms at N = 300) are
    // several times that, and every test that ends within them, at H = 200 all
    // with a P above about 0.006, gives the result of the loop without threads.
    std::uint64_t first_stretch = 8 * permutation_block_size;
};

// The exact P of a two-allele marker, N individuals of which `heterozygotes`
// are, with `copies` copies of one allele: the sum of the probabilities of
// the heterozygote counts no more probable than the observed one (Wigginton,
// Cutler & Abecasis 2005), with the tolerance of the permutation test. O(N).
double two_allele_p(int individuals, int heterozygotes, int copies);

// The same sums for the exact test and both score tests of a two-allele marker.
struct TwoAlleleP {
    double exact = 0;
    double deficit = 0; // P(heterozygotes <= observed)
    double excess = 0;  // P(heterozygotes >= observed)
};
TwoAlleleP two_allele_tests(int individuals, int heterozygotes, int copies);

// The three tests' results from one stream of permutations.
struct HardyWeinbergResults {
    ExactResult exact, deficit, excess;
};

// Draws genotype tables under Hardy-Weinberg proportions given the allele
// counts: the 2N alleles paired off at random (each pairing as likely, as when
// they are shuffled and paired in order). A table is at least as extreme when
// its probability is no larger (exact test), its U at least as large (deficit)
// or at most as large (excess), each with a relative tolerance.
class HardyWeinbergTest {
  public:
    static constexpr std::uint32_t exact_bit = 1u, deficit_bit = 2u, excess_bit = 4u;
    static constexpr std::uint32_t all_tests = exact_bit | deficit_bit | excess_bit;

    // `genotypes`: typed genotypes only. The starting arrangement depends on
    // their counts alone, not their order.
    explicit HardyWeinbergTest(std::span<const Genotype> genotypes);

    // log of N! 2^H prod n_a! / ((2N)! prod n_ij!) for the observed table.
    double observed_log_probability() const { return observed_log_p_; }
    // The observed U = sum over the alleles of n_ii / n_i, as the loop sums it
    // (in fixed point).
    double observed_score() const { return std::ldexp(double(observed_u_), -score_bits); }

    // One random pairing of the alleles; the bits of the tests of `open` its
    // table is at least as extreme for. U is summed only where a score test is
    // open. O(N) (plus O(k) for U), no allocation.
    std::uint32_t permute(Xoshiro256& rng, std::uint32_t open = all_tests);

    // Permutations while any test of `tests` is open: each stops at its own
    // stop_after-th extreme permutation or at max_permutations, and its result
    // is taken there, whatever the others do (so the exact test's is that of
    // the loop that runs it alone). With `threads`, past their first stretch
    // the permutations go by blocks, each from the starting arrangement;
    // `stream_seed` seeds the blocks.
    HardyWeinbergResults run(std::uint64_t max_permutations, std::uint64_t stop_after,
                             Xoshiro256& rng, const HardyWeinbergThreads* threads = nullptr,
                             std::uint64_t stream_seed = 0, std::uint32_t tests = all_tests);

  private:
    // U in fixed point with 40 bits after the binary point: U <= k / 2 with
    // k < 2^15 alleles, so the sum fits; each 1 / n_i is off by at most 2^-41,
    // the sum by N 2^-41, below the 1e-7 tolerance up to 10^5 individuals.
    static constexpr int score_bits = 40;

    std::int64_t count_pass(bool score);

    std::size_t individuals_ = 0;
    std::uint32_t alleles_ = 0;
    std::vector<std::uint32_t> allele_of_; // 2N allele indices, paired 2i with 2i + 1
    std::vector<std::uint32_t> start_;     // the starting arrangement, for the blocks
    // allele a, b at (a << shift_) | b -> (the cell of genotype {a, b} in the
    // triangular table) * 2 + (a != b)
    std::vector<std::uint32_t> cell_of_;
    int shift_ = 0;
    std::vector<std::uint32_t> cells_;   // k (k + 1) / 2, zero between permutations
    std::vector<std::int64_t> log_next_; // fixed point, as in permutation.h
    int fixed_bits_ = 0;
    std::int64_t log2_ = 0;
    double observed_log_p_ = 0;
    std::int64_t threshold_ = 0;             // sum log n_ij! - H log 2 at least this is as extreme
    std::vector<std::uint32_t> diagonal_;    // per allele: its homozygote's cell
    std::vector<std::int64_t> score_weight_; // per allele: 1 / n_i in fixed point
    std::int64_t observed_u_ = 0, last_u_ = 0; // last_u_: of the last table scored
    std::int64_t deficit_threshold_ = 0;       // U at least this is as extreme for a deficit
    std::int64_t excess_threshold_ = 0;        // at most this, for an excess
};

// A hash of a marker's typed genotypes, so that the marker gets the same stream
// in every pair it is part of. It is taken over the alleles' ranks (AlleleOrder),
// so renumbered alleles give it too, and over the genotypes sorted, so that their
// order does not change it where no two alleles have as many copies.
std::uint64_t hash_marker(std::span<const Genotype> genotypes);

// Everything for one marker; `genotypes` may hold untyped ones, which are left
// out. The test's stream is seeded from `seed` and the marker's genotypes.
// `max_permutations` 0: no permutation P (a two-allele marker keeps its exact one).
HardyWeinberg hardy_weinberg(std::span<const Genotype> genotypes, std::uint64_t max_permutations,
                             std::uint64_t stop_after, std::uint64_t seed,
                             const HardyWeinbergThreads* threads = nullptr);

} // namespace tandex
