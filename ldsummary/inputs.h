// The two files that may stand beside a run's pop*.out files: the locus names that ldconvert
// writes (one a line, in marker order) and the stratified test's table of ldcombine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ldsummary {

struct Loci {
    std::string file;
    std::vector<std::string> names; // marker m at m - 1
};

// One name a line; CR LF and trailing blanks do not matter. An empty name or one that holds a
// tab (which would break the tables) throws common::Error naming the line.
Loci parse_loci(std::string_view text, const std::string& file);
Loci read_loci(const std::string& path);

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

// A header or a row that is not as ldcombine writes it throws common::Error naming the line.
StratifiedTable parse_stratified(std::string_view text, const std::string& file);
StratifiedTable read_stratified(const std::string& path);

} // namespace ldsummary
