// Two-marker haplotype frequencies from unphased genotypes by EM (Excoffier &
// Slatkin 1995), assuming Hardy-Weinberg proportions of haplotypes; the
// haplotype-based LD measures (Lewontin's D', Hedrick's D', the multi-allelic
// r^2); and the likelihood-ratio test of linkage equilibrium (Slatkin & Excoffier
// 1996) with a permutation P.
#pragma once

#include "engine/exact_test.h"
#include "engine/genotype.h"
#include "engine/rng.h"

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace tandex {

struct EmSettings {
    // Stop when |ln L(t) - ln L(t-1)| <= tolerance |ln L(t)|.
    double tolerance = 1e-10;
    int max_iterations = 1000; // EM steps per start, at least 1
    int random_starts = 3;     // after equilibrium, coupling and repulsion
    std::uint64_t seed = 1;    // of the random starts
    // Squared extrapolation between pairs of EM steps, which still climb.
    bool accelerate = true;
};

// Inside permutations: one start, from linkage equilibrium, and a looser
// tolerance. The observed statistic of the permutation test is computed the same way.
constexpr EmSettings permutation_em_settings{1e-6, 200, 0, 0, true};

enum class StartKind {
    equilibrium, // haplotype frequencies p_i q_j: every phase 1/2
    coupling,    // every double heterozygote as lo-lo / hi-hi (by allele code)
    repulsion,   // every double heterozygote as lo-hi / hi-lo
    random,      // Dirichlet(1, ..., 1) haplotype frequencies
};

struct EmStart {
    StartKind kind = StartKind::equilibrium;
    std::uint64_t seed = 0; // random only
};

enum class EmStatus {
    phase_known, // no double heterozygote: the frequencies are counted, no EM
    converged,
    capped,  // stopped at max_iterations
    reached, // stopped at the target likelihood given to HaplotypeEm::run
};

struct EmRun {
    EmStart start;
    EmStatus status = EmStatus::phase_known;
    int iterations = 0;
    double log_likelihood = 0;
};

struct HaplotypeEstimate {
    std::size_t n = 0;                     // individuals typed at both markers
    std::size_t double_heterozygotes = 0;  // among them
    std::vector<std::int16_t> alleles1;    // ascending, k of them
    std::vector<std::int16_t> alleles2;    // m of them
    std::vector<double> p, q;              // allele frequencies: counts / 2n
    std::vector<double> frequencies;       // k x m haplotypes, marker-1 allele major
    std::vector<EmRun> runs;               // every start, in the order run
    std::size_t best = 0;                  // the run with the highest likelihood (first if tied)
    double log_likelihood = 0;             // ln L1 at `frequencies`
    double log_likelihood_equilibrium = 0; // ln L0, haplotypes at p_i q_j
    double lrt = 0;                        // 2 (ln L1 - ln L0), NaN when n = 0
    long long lrt_df = 0;                  // (k - 1)(m - 1), for information

    EmStatus status() const { return runs.empty() ? EmStatus::phase_known : runs[best].status; }
    int iterations() const { return runs.empty() ? 0 : runs[best].iterations; }
    double frequency(std::size_t i, std::size_t j) const {
        return frequencies[i * alleles2.size() + j];
    }
};

// Starts from equilibrium, coupling, repulsion and `random_starts` random points,
// and keeps the highest likelihood. Without a double heterozygote there is one
// run, phase_known, of 0 iterations.
HaplotypeEstimate estimate_haplotypes(const GenotypeTable& table, const EmSettings& settings = {});
// m1[i] and m2[i] are the genotypes of individual i, typed at both markers.
HaplotypeEstimate estimate_haplotypes(std::span<const Genotype> m1, std::span<const Genotype> m2,
                                      const EmSettings& settings = {});
// From the one starting point given.
HaplotypeEstimate estimate_haplotypes_from(const GenotypeTable& table, EmStart start,
                                           const EmSettings& settings);

struct HaplotypePairLd {
    std::int16_t a = 0; // allele at marker 1
    std::int16_t b = 0; // allele at marker 2
    double frequency = 0;
    double d = 0;       // p_ab - p_a q_b
    double d_prime = 0; // D / D_max (Lewontin 1964), NaN when D_max = 0
    double r = 0;       // D / sqrt(p_a (1 - p_a) q_b (1 - q_b)), NaN when that is 0
};

struct HaplotypeLd {
    std::vector<HaplotypePairLd> pairs; // k m pairs, marker-1 allele major
    // Both NaN when either marker has a single allele.
    double d_prime = 0; // Hedrick (1987): sum p_a q_b |D'_ab|
    double r2 = 0;      // sum D^2 / (p_a q_b) / (min(k, m) - 1)
};

HaplotypeLd haplotype_ld(const HaplotypeEstimate& estimate);

// The EM over a tally of the individuals by (marker-1 genotype, marker-2
// genotype) cell, sized once for a genotype table so that loading a pairing and
// running the EM allocate nothing. EM steps cost O(distinct double-heterozygote
// cells), not O(n).
class HaplotypeEm {
  public:
    explicit HaplotypeEm(const GenotypeTable& table);

    // Tallies the pairing that gives individual i the marker-2 genotype (column)
    // columns[i]; the rows are the table's.
    void load(std::span<const std::uint32_t> columns);
    // The same from the table's cell counts (row * cols + col), which hold n in all.
    void load_cells(std::span<const std::uint32_t> cells);
    // Stops early, `reached`, once ln L is at least `target`.
    EmRun run(EmStart start, const EmSettings& settings,
              double target = std::numeric_limits<double>::infinity());
    // The k x m frequencies after the last run (or load, without a double heterozygote).
    void frequencies(std::vector<double>& out) const;

    double log_likelihood_equilibrium() const { return log_l0_; }
    std::size_t double_heterozygotes() const { return double_hets_; }
    std::size_t alleles1() const { return k_; }
    std::size_t alleles2() const { return m_; }

  private:
    void tally(std::size_t touched); // the classes of the cells counted in cell_count_
    void add_share_counts();         // M step: h from the phase shares
    double expectation();            // E step: ln L at h, and the phase shares
    void phase_shares();             // the shares alone
    double accelerated_cycle();
    std::uint32_t slot(std::uint32_t haplotype);

    std::size_t n_ = 0, k_ = 0, m_ = 0, cols_ = 0;
    double inv_copies_ = 0; // 1 / 2n
    double log_l0_ = 0;
    std::vector<std::uint32_t> row_of_, row_offset_; // row, row * columns, per individual
    std::vector<double> log_frequency_;              // ln(f / 2n)
    // Per genotype: allele indices and heterozygosity.
    std::vector<std::uint16_t> lo1_, hi1_, lo2_, hi2_;
    std::vector<std::uint8_t> het1_, het2_;

    // Between loads: cell_count_ and fixed_count_ all zero, slot_of_ all -1.
    std::vector<std::uint32_t> cell_count_, touched_cells_, touched_rows_;
    std::vector<std::uint32_t> fixed_count_, touched_haplotypes_;
    std::vector<std::int32_t> slot_of_;

    // The loaded pairing. Classes: distinct double-heterozygote cells, with
    // their count and the slots of their four haplotypes (coupling x1 y1,
    // repulsion x2 y2). Slots: the haplotypes of some class, which the EM moves.
    std::size_t double_hets_ = 0;
    std::size_t classes_ = 0, slots_ = 0, known_ = 0;
    std::vector<double> weight_, share_, total_; // total: the genotype's probability / 2
    std::vector<std::uint32_t> x1_, y1_, x2_, y2_;
    std::vector<std::uint32_t> slot_haplotype_;
    std::vector<double> slot_fixed_, h_, acc_;
    std::vector<double> h0_, h1_, h2_;           // the points of an accelerated cycle
    std::vector<std::uint32_t> known_haplotype_; // the haplotypes of no class: h = count / 2n
    std::vector<double> known_frequency_;
    double constant_ = 0; // the part of ln L the EM does not change
    // The factors of ln L: slot and class indices, each repeated as often as it
    // counts, and those counted too often for that.
    std::vector<std::uint32_t> slot_factors_, class_factors_, heavy_slot_, heavy_class_;
    std::size_t slot_factor_count_ = 0, class_factor_count_ = 0;
    std::size_t heavy_slots_ = 0, heavy_classes_ = 0;
};

// The statistic 2 (ln L1 - ln L0) of a pairing by the EM of permutation_em_settings
// (or of `settings`), for a permutation test.
class LrtEvaluator {
  public:
    explicit LrtEvaluator(const GenotypeTable& table,
                          const EmSettings& settings = permutation_em_settings);

    // No allocation.
    double statistic(std::span<const std::uint32_t> columns);
    // Of the table's own pairing, computed by statistic().
    double observed() const { return observed_; }
    // At least the observed statistic, up to rounding.
    bool extreme(double statistic) const { return statistic >= threshold_; }
    // extreme(statistic(columns)), with the EM stopped as soon as that is
    // certain. No allocation.
    bool extreme(std::span<const std::uint32_t> columns);
    // The same for a table of cell counts (row * cols + col).
    bool extreme_cells(std::span<const std::uint32_t> cells);
    // Of the last statistic() call.
    const EmRun& last_run() const { return last_; }

  private:
    bool decide(); // on the loaded pairing

    HaplotypeEm em_;
    EmSettings settings_;
    EmRun last_;
    double observed_ = 0;
    double threshold_ = 0;
};

struct LrtTest {
    double statistic = 0;     // the evaluator's observed statistic
    ExactResult result;       // P as the exact test gives it
    std::uint64_t capped = 0; // permuted pairings whose EM hit the cap
};

} // namespace tandex
