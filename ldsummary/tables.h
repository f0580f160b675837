// The whole-run summary: every population's pairs with their q, the combined test, and the two
// tables written from them.
//
// ld_pairs.tsv, one row per population and marker pair:
//   population marker_1 marker_2, the summary line's keys (common/formats.h), q
// the summary line's values as tandex printed them, and q, the Benjamini-Hochberg adjusted P over
// the testable pairs of that population. A failed or missing pair is NA throughout.
//
// ld_combined.tsv, one row per marker pair:
//   marker_1 marker_2 populations chi2 df P q
// populations: in how many the pair was testable; chi2, df, P: Fisher's combined test over them;
// q: Benjamini-Hochberg over all pairs with a combined P. NA where no population was testable.
#pragma once

#include "common/diagnostic.h"
#include "ldsummary/parse.h"
#include "ldsummary/stats.h"

#include <optional>
#include <string>
#include <vector>

namespace ldsummary {

struct PopulationResult {
    std::size_t file = 0;      // index into RunSummary::files
    std::vector<long> pair_at; // run order -> index into the file's pairs; -1 if missing
    std::vector<std::optional<double>> p, q; // run order; absent where not testable
    long testable = 0;
};

struct CombinedRow {
    int marker_1 = 0;
    int marker_2 = 0;
    int populations = 0;
    std::optional<FisherResult> fisher;
    std::optional<double> q;
};

struct RunSummary {
    int markers = 0; // the largest marker number over all files
    std::vector<PopulationFile> files;
    std::vector<PopulationResult> populations; // in file order
    std::vector<CombinedRow> combined;         // run order
};

// Lines the files up on the same pairs (warning about each file's missing ones) and computes the
// statistics. Two files of one population throw common::Error.
RunSummary summarize(std::vector<PopulationFile> files, std::vector<common::Diagnostic>& warnings);

std::string pairs_table(const RunSummary& run);
// The same in parts, so that a large run is written without holding all of it twice.
std::string pairs_table_header();
std::string pairs_table_rows(const RunSummary& run, std::size_t population);
std::string combined_table(const RunSummary& run);

} // namespace ldsummary
