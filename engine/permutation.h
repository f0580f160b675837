// One permutation stream for every permutation P of a pair: the exact test of
// genotypic association (Raymond & Rousset 1995), T2 and the r^2 of chosen
// allele pairs adjusted for the pairs they were chosen from (single-step maxT,
// Westfall & Young 1993), with sequential stopping (Besag & Clifford 1991) for each.
//
// A permutation pairs the marker-2 genotypes with the individuals at random.
// The dosage margins are fixed under it, so only the allele-pair cross-products
// sum x y change; they are counted in the same pass as the genotype table.
#pragma once

#include "engine/blocks.h"
#include "engine/composite_ld.h"
#include "engine/cross_products.h"
#include "engine/exact_test.h"
#include "engine/haplotypes.h"
#include "engine/rng.h"
#include "engine/table_sampler.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tandex {

struct PermutationPlan {
    bool exact = false; // the genotype table is testable
    bool t2 = false;    // T2 is defined
    // Allele pairs as indices into alleles1 and alleles2. `eligible`: the pairs a
    // listing chooses from. `pairs`: the listed ones, each tested by the largest
    // permuted r^2 over `eligible` against its own observed r^2 (maxT), which
    // allows for the choice; with `eligible` that one pair, it is its own P.
    std::vector<std::pair<std::size_t, std::size_t>> eligible;
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    // The likelihood-ratio test on the haplotype frequencies, on the same pairings with its own
    // most permutations and H: its P is costly, so it may stop far earlier than the others.
    bool lrt = false;
    std::uint64_t lrt_permutations = 0; // at least 1 where lrt
    std::uint64_t lrt_stop_after = 0;   // 0 never stops early
    // Each pairing's statistic is maximised over the starts of these settings, as
    // the estimate's; the observed one is the estimate's where given (not NaN).
    EmSettings lrt_em;
    double lrt_observed = std::numeric_limits<double>::quiet_NaN();
    // How a permuted table is drawn: by shuffling the n individuals, or from the
    // margins cell by cell (TableSampler), or by prefer_table_sampler(). Both give
    // the same distribution of every statistic, from different streams.
    enum class Sampler { choose, shuffle, tables } sampler = Sampler::choose;
};

// T2 where it is defined, and the `listed` allele pairs (strongest_pairs of
// alleles with at least `min_count` copies) each tested by the largest r^2 over
// the eligible pairs, those with r defined whose alleles both have min_count
// copies: the listing's choice among them is part of the test (maxT). The exact
// test and the LRT are the caller's to add.
PermutationPlan permutation_plan(const CompositeLd& ld, std::span<const AllelePairLd> listed,
                                 int min_count);

// The exact test alone: its stream of pairings, for the tests that follow it.
inline PermutationPlan exact_test_plan() {
    PermutationPlan plan;
    plan.exact = true;
    plan.sampler = PermutationPlan::Sampler::shuffle;
    return plan;
}

struct PermutationResults {
    std::uint64_t drawn = 0; // permutations in all
    ExactResult exact;       // each only where the plan asked for it
    ExactResult t2;
    std::vector<ExactResult> pairs;
    ExactResult lrt;
    double lrt_statistic = 0;     // the evaluator's observed statistic
    std::uint64_t lrt_capped = 0; // permuted pairings whose EM hit the cap
};

// Past a first stretch on the caller's stream, permutations by blocks of
// permutation_block_size, each from its own stream (block_stream(stream_seed,
// block)) and from the observed pairing, on `threads` threads: the result is
// the same for any number of threads. The stretches are whole blocks.
//
// The likelihood-ratio test's EMs cost far more than the rest of a permutation:
// past lrt_serial permutations, while it is open, the pairings are still drawn
// in order on one thread, as without threads, and their EMs run on the threads
// by jobs of lrt_job permutations (fewer where a pairing is large). The pairings, and so every P,
// are those of the loop without this.
struct PermutationThreads {
    std::uint64_t stream_seed = 0;
    unsigned threads = 1; // 0: the cores
    std::uint64_t first_stretch = 4 * 4096;
    // Shorter where the LRT, which costs far more per permutation, is still open there.
    std::uint64_t lrt_stretch = 4096;
    // A permuted EM costs about 12 us at n = 300 with 8 x 8 alleles, starting and
    // ending 15 threads about 1.3 ms (measured on a shared machine): 512 EMs are
    // worth the threads, and a null pair's LRT, which stops at its 20th extreme
    // pairing, has closed by then unless its P is below about 0.04.
    std::uint64_t lrt_serial = 512;
    // Fewer jobs, fewer hand-overs: 128 ran 15 % faster than 32 on 15 threads.
    std::uint64_t lrt_job = 128; // a divisor of lrt_serial and of the block size
    // Shared with the analysis's other loops where given; else made here when needed.
    LazyRunner* runner = nullptr;
    // False: the LRT's EMs stay with the rest of their permutation, as they once did.
    bool lrt_on_threads = true;
};

class PairPermutation {
  public:
    static constexpr std::size_t max_pairs = 29;
    static constexpr std::uint32_t exact_bit = 1u, t2_bit = 2u, lrt_bit = 1u << 31;
    static constexpr std::uint32_t pair_bit(std::size_t j) { return 4u << j; }

    // `table` and `ld` of the same n individuals; at most max_pairs pairs, and
    // eligible ones wherever there are pairs.
    PairPermutation(const GenotypeTable& table, const CompositeLd& ld, PermutationPlan plan);

    // log of prod R! prod C! / (n! prod O!) for the observed table.
    double observed_log_probability() const { return observed_log_p_; }

    // Draws one pairing and tells, one bit per statistic still open (exact_bit,
    // t2_bit, pair_bit(j), lrt_bit), which are at least as extreme as observed: a
    // table at most as probable, a T2 at least as large, a largest r^2 over the
    // eligible pairs at least pair j's observed one, an LRT at least as large. O(n)
    // plus O(k m) where k m <= 4 n plus the LRT's EM, and no allocation.
    std::uint32_t permute(Xoshiro256& rng) {
        draw(rng);
        return score();
    }

    // Permutations until every statistic of the plan has seen `stop_after`
    // extreme ones (0: never stop early) or `max_permutations` in all
    // (max_permutations >= 1); the LRT by the plan's own two. Each P is H / L at its
    // own H-th extreme permutation L, else (b + 1) / (B + 1).
    // With `threads`, the permutations past its first stretch run by blocks.
    PermutationResults run(std::uint64_t max_permutations, std::uint64_t stop_after,
                           Xoshiro256& rng,
                           const std::optional<PermutationThreads>& threads = std::nullopt);

    // Back to the observed pairing, where every block starts. O(n).
    void restart() { std::copy(observed_col_.begin(), observed_col_.end(), col_.begin()); }

    // Whether permute() draws tables rather than pairings.
    bool draws_tables() const { return sampler_.has_value(); }
    // The current pairing: the marker-2 genotype (column) of each individual;
    // the observed one where permute() draws tables.
    const std::vector<std::uint32_t>& columns() const { return col_; }
    // sum r_ab^2 over all allele pairs, and the largest r^2 over the eligible
    // ones, of the last pairing drawn while they were open.
    double last_sum_r2() const { return cross_.sum_r2(); }
    double last_max_r2() const { return cross_.max_r2(); }

  private:
    struct Stopping; // sequential stopping, each statistic by its own H and B
    // Bit 32 of a block's outcome: the permutation's EM hit the cap.
    static constexpr std::uint64_t capped_flag = std::uint64_t{1} << 32;

    void check_plan() const;
    void track_statistics(const GenotypeTable& table);
    void choose_sampler(const GenotypeTable& table);
    void index_cells(const GenotypeTable& table);
    void set_thresholds(const GenotypeTable& table);
    bool counts_alleles() const { return (tracked_ & ~(exact_bit | lrt_bit)) != 0; }

    // sum log O! of the current pairing (where Exact) and its counts of sum x y
    // (where `alleles`), in one pass over the individuals.
    template <bool Exact> std::int64_t count(bool alleles);
    template <bool Exact, class Pass> std::int64_t count_pass(Pass pass);
    // The extreme statistics among the open ones, from sum log O! and the counts.
    std::uint32_t evaluate(std::int64_t sum_log_o);
    // permute() in two: the next pairing (or table) from rng, then its statistics.
    void draw(Xoshiro256& rng);
    std::uint32_t score();
    // The pairing or table drawn last, as draw() leaves it, to score elsewhere.
    std::span<const std::uint32_t> drawn_pairing() const {
        return sampler_ ? std::span<const std::uint32_t>(cells_)
                        : std::span<const std::uint32_t>(col_);
    }
    void load_pairing(std::span<const std::uint32_t> pairing) {
        std::copy(pairing.begin(), pairing.end(), sampler_ ? cells_.begin() : col_.begin());
    }

    // On the caller's stream, while count.drawn < `until`; stops at `lrt_until`
    // where the LRT is still open there.
    void draw_serial(Stopping& count, Xoshiro256& rng, std::uint64_t until,
                     std::uint64_t lrt_until);
    // The pairings from `from` on drawn in order on one thread, as draw_serial()
    // (with `caller`) or the blocks draw them, the LRT's EMs on `runner`'s threads.
    // Stops short of `to` once the LRT has closed (with the blocks, at a block's
    // start); returns where the pairings stopped, every one of them counted.
    std::uint64_t draw_lrt_on_threads(Stopping& count, BlockRunner& runner, Xoshiro256* caller,
                                      std::uint64_t from, std::uint64_t to,
                                      std::uint64_t max_permutations,
                                      const PermutationThreads& threads);
    // The rest by blocks on threads, from block `stretch / block size` on.
    void draw_blocks(Stopping& count, std::uint64_t stretch, std::uint64_t max_permutations,
                     const PermutationThreads& threads, BlockRunner& runner);
    // One block from the observed pairing, on a worker's copy: the extreme bits of
    // each permutation, and capped_flag where its EM hit the cap. Permutation
    // `first` + i counts for the statistics of `open` that it does not pass the
    // limits of (`most`, the LRT's `lrt_most`).
    void draw_block(Xoshiro256 stream, std::uint64_t first, std::uint64_t most,
                    std::uint64_t lrt_most, std::uint32_t open, std::span<std::uint64_t> out);
    PermutationResults results(const Stopping& count, std::uint64_t max_permutations) const;

    PermutationPlan plan_;
    std::optional<LrtEvaluator> lrt_; // where the plan has the LRT; copies with the rest
    std::uint32_t tracked_ = 0;       // the plan's statistics
    std::uint32_t open_ = 0;          // those permute() still evaluates
    std::size_t n_ = 0;
    std::vector<std::uint32_t> cell_row_; // per individual: its row index * columns
    std::vector<std::uint32_t> col_;      // permuted in place, per individual
    std::vector<std::uint32_t> observed_col_;
    std::vector<std::uint32_t> cells_; // all zero between shuffled permutations
    // Where tables are drawn: the sampler and sum log O! of a table.
    std::optional<TableSampler> sampler_;
    std::optional<FixedLogFactorials> log_factorials_;
    // log(k + 1) in fixed point: adding the (k+1)-th to a cell. Integer sums do not
    // depend on the order of the individuals, so equal tables tie exactly, and
    // integer adds keep the pass off a chain of slow floating-point adds.
    std::vector<std::int64_t> log_next_;
    int fixed_bits_ = 0; // bits after the binary point
    double observed_log_p_ = 0;
    std::int64_t log_threshold_ = 0; // sum log O! at least this is as extreme
    CrossProducts cross_;            // where T2 or allele pairs are tracked
    double t2_threshold_ = 0;
    std::vector<double> pair_threshold_; // per listed pair: its observed r^2, less the tolerance
};

} // namespace tandex
