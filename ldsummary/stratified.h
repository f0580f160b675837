// The stratified exact test run by ldsummary itself, on the genotype file that the run record
// names, where that file is still the one the run read.
#pragma once

#include "common/run_record.h"
#include "ldsummary/inputs.h"
#include "ldsummary/tables.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace ldsummary {

// The methods' settings and versions: tandex's settings lines where the reports have them, else
// the record's TANDEX_* settings, else what the summary lines print (the seed, the minimum count).
Methods gather_methods(const std::vector<PopulationFile>& files,
                       const std::optional<common::RunRecord>& record);

// The stratified test's permutations, stopping rule and seed: the methods' where known, else the
// engine's defaults, as tandex would have run.
StratifiedSettings stratified_settings(const Methods& methods, unsigned threads);

struct StratifiedOutcome {
    std::optional<StratifiedTable> table; // the test's rows, as ldcombine's table has them
    std::string note;                     // without them, why
};

// Checks the genotype file against the record (there, the same size and SHA-256), reads it as
// ldpairs did (its messages on `err` under ldsummary's name) and tests every pair on
// `settings.threads` threads. A file that is gone, changed or does not fit the reports gives a
// note and no table. With `show_progress` (a terminal), a progress line on `err`.
// `record_file` names the record in the notes.
StratifiedOutcome run_stratified(const common::RunRecord& record, const std::string& record_file,
                                 const RunSummary& run, const StratifiedSettings& settings,
                                 std::FILE* err, bool show_progress = false);

} // namespace ldsummary
