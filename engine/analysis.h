// The whole analysis of one pair of markers in one population.
#pragma once

#include "engine/composite_ld.h"
#include "engine/exact_test.h"
#include "engine/genotype.h"
#include "engine/haplotypes.h"
#include "engine/hardy_weinberg.h"
#include "engine/markers.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace tandex {

// At most this many allele pairs are listed, each with its permutation P, so a
// report stays short whatever the numbers of alleles.
constexpr std::size_t listed_pairs = 10;

struct Settings {
    static constexpr std::uint64_t default_seed = 19950501;
    std::uint64_t permutations = 100000; // B
    std::uint64_t stop_after = 200;      // H, 0 never stops early
    std::uint64_t seed = default_seed;
    std::uint64_t min_count = 5; // C: copies an allele needs to enter r2max and the listing
    // The likelihood-ratio test's own B (0: no permutation P) and H: each of its
    // permutations runs an EM, so it stops earlier than the others by default.
    std::uint64_t lrt_permutations = 10000;
    std::uint64_t lrt_stop_after = 20;
    // The Hardy-Weinberg test's own B (0: no permutation P) and H; as_pair: those
    // of the pair's loop. -n caps it, as it caps the LRT's.
    static constexpr std::uint64_t as_pair = UINT64_MAX;
    std::uint64_t hw_permutations = as_pair;
    std::uint64_t hw_stop_after = as_pair;
    // Which of the two markers' Hardy-Weinberg tests this analysis runs: the
    // driver has each marker tested in one pair of its population only.
    std::array<bool, 2> hw_tested = {true, true};
    // Threads for the permutations past the first stretch, 0: the cores. The
    // report does not depend on it.
    std::uint64_t threads = 0;
    // Where set, asked for that count instead by each loop that runs past its
    // stretch: a caller running many analyses at once lends the cores idle then.
    std::function<unsigned()> threads_when_needed;
    // The pair's marker numbers in the whole data set, 0 when not known.
    std::array<int, 2> marker_numbers = {0, 0};

    // The budgets in force, after the caps.
    std::uint64_t lrt_budget() const {
        return lrt_permutations < permutations ? lrt_permutations : permutations;
    }
    std::uint64_t hw_budget() const {
        return hw_permutations < permutations ? hw_permutations : permutations;
    }
    std::uint64_t hw_stop() const { return hw_stop_after == as_pair ? stop_after : hw_stop_after; }
};

struct Sample {
    std::size_t individuals = 0;
    std::size_t typed1 = 0;
    std::size_t typed2 = 0;
    std::size_t both = 0; // n
};

struct PairAnalysis {
    Settings settings;
    Sample sample;
    MarkerSummary marker[2];
    HardyWeinberg hw[2];
    std::size_t rows = 0; // genotypes among the n, per marker
    std::size_t cols = 0;
    TestabilityCheck testability;
    ExactResult exact; // only when testable
    double g = 0;
    long long g_df = 0;
    CompositeLd ld;
    ExactResult t2_permutation; // only where T2 is defined
    // The strongest allele pairs of common alleles, with their permutation P
    // adjusted for the eligible pairs they were chosen from (maxT).
    std::vector<AllelePairLd> listed;
    std::vector<ExactResult> listed_p;
    std::size_t eligible_pairs = 0; // pairs with r defined and both alleles common
    std::size_t rare_pairs = 0;     // pairs with r defined left out for a rare allele
    // Haplotype frequencies by EM over the n individuals, their LD measures, and
    // the likelihood-ratio test of linkage equilibrium.
    HaplotypeEstimate haplotypes;
    HaplotypeLd haplotype_ld;
    bool lrt_defined = false; // two alleles or more at each marker
    double lrt_chi2_p = 0;    // an approximation
    bool lrt_permuted = false;
    LrtTest lrt; // its permutation P, where lrt_permuted
    std::uint64_t permutations_drawn = 0;
    bool threads_started = false; // some loop ran past its first stretch
};

PairAnalysis analyze(const std::vector<Individual>& individuals, const Settings& settings);

} // namespace tandex
