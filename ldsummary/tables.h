// The whole-run summary: every population's pairs and markers with their q, the combined tests,
// and the tables written from them (ldsummary/README.md gives every column).
//
// ld_pairs.tsv: one row per population and marker pair, the summary line's values as tandex
// printed them, and three q: q and q_population (the same: Benjamini-Hochberg over the
// population's testable pairs) and q_run (over every population's testable pairs).
// ld_combined.tsv: one row per marker pair, Fisher's combined test and its q, the mean R2_excess,
// and the stratified test's P and q when its table was given.
// ld_markers.tsv: one row per population and marker from tandex's marker lines with the HW q,
// then one row per marker over all populations.
#pragma once

#include "common/diagnostic.h"
#include "common/loci.h"
#include "common/p_values.h"
#include "ldsummary/inputs.h"
#include "ldsummary/parse.h"

#include <optional>
#include <string>
#include <vector>

namespace ldsummary {

// The population column of ld_markers.tsv's rows over all populations: a label never holds a
// blank, so this cannot be one.
inline constexpr char ALL_POPULATIONS[] = "all populations";

// What counts as significant in the summary and the pictures.
inline constexpr double ALPHA = 0.05;

struct PopulationResult {
    std::size_t file = 0;      // index into RunSummary::files
    std::vector<long> pair_at; // run order -> index into the file's pairs; -1 if missing
    std::vector<std::optional<double>> p, q, q_run; // run order; absent where not testable
    std::vector<std::optional<double>> hw_p, hw_q;  // marker m at m - 1
    long testable = 0;
};

struct CombinedRow {
    int marker_1 = 0;
    int marker_2 = 0;
    int populations = 0;
    std::optional<common::FisherResult> fisher;
    std::optional<double> q;
    std::optional<double> r2_excess; // mean over the populations, weighted by n
    std::optional<double> stratified_p, stratified_q;
};

struct CombinedMarker {
    int populations = 0;        // with a Hardy-Weinberg P
    std::optional<double> n;    // typed, over the populations with a marker line for it
    std::optional<double> f_is; // mean over the populations where it exists, weighted by N
    std::optional<common::FisherResult> fisher;
    std::optional<double> q;
};

struct RunSummary {
    int markers = 0;
    std::vector<std::string> loci; // marker m at m - 1; empty without --loci
    std::vector<PopulationFile> files;
    // In file order, but numbered populations by number (2 before 10; common::population_order).
    std::vector<PopulationResult> populations;
    std::vector<CombinedRow> combined; // run order
    std::vector<CombinedMarker> combined_markers;
    std::string stratified_file; // empty without the stratified test
    // B, the most permutations that any P of the run ran (0 without any): a P is at least
    // 1/(B + 1).
    double permutations = 0;
    double stratified_permutations = 0;

    long tests() const; // population x pair tests with a P
    // "3 x 7", or "3 x 7 (Fca8 x Fca23)" with locus names.
    std::string pair_label(int i, int j) const;
    std::string marker_label(int m) const; // "3", or "3 (Fca8)"
};

// Lines the files up on the same pairs (warning about each file's missing ones) and computes the
// statistics. Files that cannot come from one run (a population twice, different numbers of
// markers, different settings) and locus names that do not fit throw common::Error.
RunSummary summarize(std::vector<PopulationFile> files, std::vector<common::Diagnostic>& warnings,
                     const common::Loci* loci = nullptr);

// Joins the stratified test to the combined rows; a table of other markers, or of other loci,
// throws common::Error naming its line.
void attach_stratified(RunSummary& run, const StratifiedTable& table);

std::string pairs_table(const RunSummary& run);
// The same in parts, so that a large run is written without holding all of it twice.
std::string pairs_table_header(const RunSummary& run);
std::string pairs_table_rows(const RunSummary& run, std::size_t population);
std::string combined_table(const RunSummary& run);
std::string markers_table(const RunSummary& run);

} // namespace ldsummary
