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
    // Every start runs until |ln L(t) - ln L(t-1)| <= coarse_tolerance |ln L(t)|;
    // the best of them then runs on from its start to `tolerance`.
    double tolerance = 1e-10;
    double coarse_tolerance = 1e-6;
    int max_iterations = 1000; // EM steps per start, at least 1
    // Starts: linkage equilibrium, then random ones, until the best ln L has been
    // reached (within reach_tolerance) by `agreeing` of the random ones and at
    // least start_rule().least starts have run, or start_rule().most have;
    // min_starts and max_starts, where not 0, set those two instead.
    int agreeing = 3;
    int min_starts = 0;
    int max_starts = 0;
    std::uint64_t seed = 1; // of the random starts
    // Squared extrapolation between pairs of EM steps, which still climb.
    bool accelerate = true;
};

// A start whose ln L is within this share of the best |ln L| reached the best: a
// likelihood ratio that close to 1 is no evidence for either point, and starts
// stopped at coarse_tolerance on one maximum differ by less.
inline constexpr double reach_tolerance = 1e-5;
// Starts run to the fine tolerance within this share of the best |ln L| are as
// likely as the best; where their Hedrick's D' or r^2 lie further apart than
// ridge_spread, the data do not fix the haplotype frequencies (a ridge).
inline constexpr double ridge_tolerance = 1e-7;
inline constexpr double ridge_spread = 0.01;

// How many starts a pairing gets, from the distinct (genotype, genotype) cells
// of its double heterozygotes (none: a single run), of which there are more the
// more alleles there are, its k m haplotypes and its n individuals: at least
// 4 + min(cells, 64) min(1, k m / n) / 4, at most 10 + min(cells, 30).
struct StartRule {
    int least = 1;
    int most = 1;
};
StartRule start_rule(std::size_t cells, std::size_t haplotypes, std::size_t n,
                     const EmSettings& settings = {});

enum class StartKind {
    equilibrium, // haplotype frequencies p_i q_j: every phase 1/2
    random,      // Dirichlet(1, ..., 1) haplotype frequencies
};

struct EmStart {
    StartKind kind = StartKind::equilibrium;
    std::uint64_t seed = 0; // random only
};

// The start of each place in the sequence: equilibrium first, then random starts
// with seeds drawn from `seed`.
EmStart start_number(std::size_t index, std::uint64_t seed);

enum class EmStatus {
    phase_known, // no double heterozygote: the frequencies are counted, no EM
    converged,
    capped,  // stopped at max_iterations
    reached, // stopped at the target likelihood given to HaplotypeEm::run
    bounded, // not run: ln L cannot reach the target (HaplotypeEm::upper_bound)
};

struct EmRun {
    EmStart start;
    EmStatus status = EmStatus::phase_known;
    int iterations = 0;
    double log_likelihood = 0;
    // Hedrick's D' and r^2 where the run ended (NaN for a single allele); set
    // by the estimate only.
    double d_prime = 0;
    double r2 = 0;
};

struct HaplotypeEstimate {
    std::size_t n = 0;                    // individuals typed at both markers
    std::size_t double_heterozygotes = 0; // among them
    std::vector<std::int16_t> alleles1;   // ascending, k of them
    std::vector<std::int16_t> alleles2;   // m of them
    std::vector<std::uint32_t> ranks1;    // each allele's rank in its AlleleOrder
    std::vector<std::uint32_t> ranks2;
    std::vector<double> p, q;              // allele frequencies: counts / 2n
    std::vector<double> frequencies;       // k x m haplotypes, marker-1 allele major
    std::vector<EmRun> runs;               // every start, in the order run
    std::size_t best = 0;                  // the run with the highest likelihood (first if tied)
    double log_likelihood = 0;             // ln L1 at `frequencies`
    double log_likelihood_equilibrium = 0; // ln L0, haplotypes at p_i q_j
    double lrt = 0;                        // 2 (ln L1 - ln L0), NaN when n = 0
    long long lrt_df = 0;                  // (k - 1)(m - 1), for information
    // Over the runs as likely as the best (ridge_tolerance): how many, and the
    // range of Hedrick's D' and of r^2 among them (NaN for a single allele).
    std::size_t reaching = 0;
    double d_prime_low = 0, d_prime_high = 0;
    double r2_low = 0, r2_high = 0;

    EmStatus status() const { return runs.empty() ? EmStatus::phase_known : runs[best].status; }
    int iterations() const { return runs.empty() ? 0 : runs[best].iterations; }
    double d_prime_spread() const { return d_prime_high - d_prime_low; }
    double r2_spread() const { return r2_high - r2_low; }
    // The data do not fix the frequencies: starts as likely as the best spread
    // Hedrick's D' or r^2 over more than ridge_spread.
    bool ridge() const { return d_prime_spread() > ridge_spread || r2_spread() > ridge_spread; }
    double frequency(std::size_t i, std::size_t j) const {
        return frequencies[i * alleles2.size() + j];
    }
};

// Starts by the settings' rule (equilibrium, then random), and keeps the
// highest likelihood. Without a double heterozygote there is one run,
// phase_known, of 0 iterations.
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
// cells), not O(n). Alleles are indexed by their rank (AlleleOrder over the n
// individuals) and the cells are taken in the order of the individuals (or of
// the table, itself in that order), so that every sum runs in the same order,
// and every result comes out the same to the last bit, whatever the allele codes.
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
    // The k x m frequencies after the last run (or load, without a double
    // heterozygote), by rank: marker-1 rank major.
    void frequencies(std::vector<double>& out) const;
    // The codes by rank.
    const std::vector<std::int16_t>& codes1() const { return codes1_; }
    const std::vector<std::int16_t>& codes2() const { return codes2_; }

    double log_likelihood_equilibrium() const { return log_l0_; }
    // A bound above ln L of every haplotype frequency table for the loaded
    // pairing, from the phase shares' form of ln L (see its definition). No allocation.
    double upper_bound();
    std::size_t double_heterozygotes() const { return double_hets_; }
    // Distinct (marker-1 genotype, marker-2 genotype) cells of double heterozygotes.
    std::size_t double_heterozygote_cells() const { return classes_; }
    std::size_t alleles1() const { return k_; }
    std::size_t alleles2() const { return m_; }
    std::size_t n() const { return n_; }

  private:
    void tally(std::size_t touched); // the classes of the cells counted in cell_count_
    void add_share_counts();         // M step: h from the phase shares
    double expectation();            // E step: ln L at h, and the phase shares
    void phase_shares();             // the shares alone
    double accelerated_cycle();
    std::uint32_t slot(std::uint32_t haplotype);

    std::size_t n_ = 0, k_ = 0, m_ = 0, cols_ = 0;
    std::vector<std::int16_t> codes1_, codes2_;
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

// The statistic 2 (ln L1 - ln L0) of a pairing, maximised over the starts of the
// settings' rule as estimate_haplotypes() does, for a permutation test.
class LrtEvaluator {
  public:
    // `observed`: the table's own statistic where it is known (the estimate's
    // lrt, by the same settings); NaN computes it.
    explicit LrtEvaluator(const GenotypeTable& table, const EmSettings& settings = {},
                          double observed = std::numeric_limits<double>::quiet_NaN());

    // No allocation.
    double statistic(std::span<const std::uint32_t> columns);
    // Of the table's own pairing, as statistic() computes it.
    double observed() const { return observed_; }
    // At least the observed statistic, up to rounding.
    bool extreme(double statistic) const { return statistic >= threshold_; }
    // extreme(statistic(columns)), with the starts stopped as soon as one shows
    // it: its ln L reaches the observed level. No allocation.
    bool extreme(std::span<const std::uint32_t> columns);
    // The same for a table of cell counts (row * cols + col).
    bool extreme_cells(std::span<const std::uint32_t> cells);
    // Of the last pairing: its best run (the one that showed it extreme, where
    // one did), and the starts it ran.
    const EmRun& last_run() const { return last_; }
    std::size_t last_starts() const { return last_starts_; }

  private:
    // The starts on the loaded pairing, until one reaches `target`.
    void search(double target);
    bool decide(); // extreme, on the loaded pairing

    HaplotypeEm em_;
    EmSettings settings_;
    std::vector<double> log_likelihoods_; // of the starts of one pairing
    EmRun last_;
    std::size_t last_starts_ = 0;
    double observed_ = 0;
    double threshold_ = 0;
};

struct LrtTest {
    double statistic = 0;     // the evaluator's observed statistic
    ExactResult result;       // P as the exact test gives it
    std::uint64_t capped = 0; // permuted pairings whose EM hit the cap
};

} // namespace tandex
