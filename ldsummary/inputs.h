// The stratified test's table of ldcombine, which may stand beside a run's pop*.out files. (The
// locus names that ldconvert writes are read by common/loci.h.)
#pragma once

#include "ldsummary/parse.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ldsummary {

// ld_stratified.tsv, tab-separated:
//   marker_1 marker_2 [locus_1 locus_2] populations n P SE permutations q
// one row per marker pair, NA where the pair was not testable.
struct StratifiedRow {
    int marker_1 = 0, marker_2 = 0;
    std::string locus_1, locus_2; // empty without the locus columns
    long line = 0;
    std::optional<double> p, q;
    double permutations = 0; // 0 where NA
};

struct StratifiedTable {
    std::string file;
    bool has_loci = false;
    std::vector<StratifiedRow> rows; // in file order
};

// Files of runs with other settings cannot be summarized as one run: where no record names the
// run's files, the settings that the reports show (parse.h) must agree, or common::Error names two
// files that differ and the setting.
void check_same_settings(const std::vector<PopulationFile>& files);

// A header or a row that is not as ldcombine writes it throws common::Error naming the line.
StratifiedTable parse_stratified(std::string_view text, const std::string& file);
StratifiedTable read_stratified(const std::string& path);

} // namespace ldsummary
