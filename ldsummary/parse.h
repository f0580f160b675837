// Reading one pop<LABEL>.out file of an ldpairs run.
//
// Only three kinds of line are read: the population header, the marker headers that the driver
// echoes before each pair, and the summary line that ends tandex's report of a pair. The rest of
// tandex's report, its per-marker `marker:` lines included, is skipped.
#pragma once

#include "common/diagnostic.h"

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

    std::vector<std::string> fields() const;
};

struct Pair {
    int marker_1 = 0;
    int marker_2 = 0;
    long line = 0;                  // of its first marker header
    std::optional<Summary> summary; // absent when the analysis failed
};

struct PopulationFile {
    std::string file; // as the user named it, for messages
    std::string label;
    int markers = 0;         // the largest marker number in the file
    std::vector<Pair> pairs; // in file order
};

// Parses the text of a file called `file`. A pair without a summary line gets a warning; text that
// cannot come from an ldpairs run throws common::Error.
PopulationFile parse_population(std::string_view text, const std::string& file,
                                std::vector<common::Diagnostic>& warnings);

// Reads and parses a file; a file that cannot be read throws common::Error.
PopulationFile read_population(const std::string& path, std::vector<common::Diagnostic>& warnings);

} // namespace ldsummary
