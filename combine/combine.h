// Every marker pair's stratified test, pairs in parallel, and the table they make.
#pragma once

#include "combine/dataset.h"
#include "engine/analysis.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace combine {

struct PairResult {
    int marker1 = 0, marker2 = 0;
    std::size_t populations = 0;              // where the pair is testable
    std::size_t untestable = 0;               // where it is not, left out
    std::size_t n = 0;                        // typed at both markers, in the testable populations
    std::optional<tandex::ExactResult> exact; // none where no population is testable
    std::optional<double> q;                  // Benjamini-Hochberg over the pairs with a P
};

// One pair's test, its stream derived from the seed, the pair's data and its numbers.
PairResult test_pair(const Dataset& dataset, int marker1, int marker2,
                     const tandex::Settings& settings);

// Called now and then from the threads, never two at once, with the pairs done so far.
using Progress = std::function<void(std::size_t done, std::size_t total)>;

// Every pair (1,2), (1,3), ..., (2,3), ... on `threads` threads (at least 1); the results, in
// that order and with their q, do not depend on the number of threads. An error in any pair
// (out of memory) is thrown again here once the threads have stopped.
std::vector<PairResult> test_all_pairs(const Dataset& dataset, const tandex::Settings& settings,
                                       unsigned threads, const Progress& progress = {});

// ld_stratified.tsv: the header and one row per pair; with `loci` (one name per marker),
// locus_1 and locus_2 after marker_2.
std::string stratified_table(const std::vector<PairResult>& results,
                             const std::vector<std::string>* loci = nullptr);

} // namespace combine
