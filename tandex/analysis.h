// The whole analysis of one pair of markers in one population.
#pragma once

#include "tandex/composite_ld.h"
#include "tandex/exact_test.h"
#include "tandex/input.h"
#include "tandex/markers.h"

#include <cstdint>
#include <vector>

namespace tandex {

struct Settings {
    static constexpr std::uint64_t default_seed = 19950501;
    std::uint64_t permutations = 100000; // B
    std::uint64_t stop_after = 20;       // H, 0 never stops early
    std::uint64_t seed = default_seed;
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
    std::size_t rows = 0; // genotypes among the n, per marker
    std::size_t cols = 0;
    TestabilityCheck testability;
    ExactResult exact; // only when testable
    double g = 0;
    long long g_df = 0;
    CompositeLd ld;
};

PairAnalysis analyze(const std::vector<Individual>& individuals, const Settings& settings);

} // namespace tandex
