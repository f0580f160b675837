// Reading one pop<LABEL>.out file of an ldpairs run.
//
// Four kinds of line are read: the population header, the marker headers that the driver echoes
// before each pair, tandex's per-marker `marker:` lines and the summary line that ends its report
// of a pair. The rest of the report is skipped.
#pragma once

#include "common/diagnostic.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ldsummary {

struct Summary {
    // The values of the summary line as printed ("NA" included), joined by tabs; kept as one
    // string because a large run holds half a million of them.
    std::string values;
    std::optional<double> p; // the exact test's P; absent when the pair was not testable
    std::optional<double> r2_excess;
    double n = 0;            // typed at both markers
    double permutations = 0; // the most that any of its permutation P values ran
    std::size_t keys = 0;    // as printed: fewer in the reports of an older tandex

    std::vector<std::string> fields() const;
};

struct Pair {
    int marker_1 = 0;
    int marker_2 = 0;
    long line = 0;                  // of its first marker header
    std::optional<Summary> summary; // absent when the analysis failed
};

// A marker's single-marker results, the same in every pair it is part of.
struct MarkerLine {
    std::string values; // the values after `marker`, as printed, joined by tabs
    long line = 0;
    std::optional<double> n, f_is, hw_p;
};

// A value of the summary line that every pair of one run shares, and where it was first seen.
struct Setting {
    std::string value;
    long line = 0;
};

struct PopulationFile {
    std::string file; // as the user named it, for messages
    std::string label;
    int markers = 0; // the largest marker number in the file
    // The run's number of markers where the file shows it, 0 where not: a file that holds a pair
    // of the second row, (2, j), went through the whole first row, which ends at (1, M).
    int complete_markers = 0;
    std::vector<Pair> pairs;                             // in file order
    std::vector<std::optional<MarkerLine>> marker_lines; // marker m at m - 1
    std::optional<Setting> seed, min_count;              // of the first summary line
    std::optional<Setting> format; // the number of keys of its summary lines, the same in all
};

// "24 keys (up to rare_pairs, as an older tandex writes)": a format of the summary line.
std::string summary_format(const Setting& format);

// Parses the text of a file called `file`. A pair without a summary line gets a warning; text that
// cannot come from one ldpairs run (a marker line that differs from the marker's line in another
// pair, another seed or minimum count than the first pair's) throws common::Error.
PopulationFile parse_population(std::string_view text, const std::string& file,
                                std::vector<common::Diagnostic>& warnings);

// Why `value` is no count that tandex or ldcombine can have written, a whole number from 0 to
// `most` ("is not an integer", "is not a whole number from 0 to MOST" and `why`); empty when it is.
std::string count_problem(std::string_view value, std::uint64_t most, const char* why);

// The most permutations that tandex and ldcombine run.
inline constexpr std::uint64_t most_permutations = 1000000000000ull;

// A decimal number as printf writes one, within a double's range; none for anything else
// (hexadecimal, "inf", "nan" included).
std::optional<double> decimal_value(std::string_view text);

// The most that is read of a pop*.out file and of one of its lines. A run at the driver's limits
// (150 markers, 11175 pairs) with 100 alleles a marker writes about 70 MB for a population, and
// tandex's longest line, the summary line, is about 600 bytes.
inline constexpr std::uint64_t population_file_limit = std::uint64_t{1} << 30;
inline constexpr std::size_t population_line_limit = std::size_t{1} << 20;

// Reads and parses a file line by line; a file that cannot be read, or is larger than the
// limits, throws common::Error.
PopulationFile read_population(const std::string& path, std::vector<common::Diagnostic>& warnings);

} // namespace ldsummary
