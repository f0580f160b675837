// The number of markers, as the user types it on the command line.
#pragma once

#include "genotypes/records.h"
#include "genotypes/reporter.h"

#include <cstdint>

namespace genotypes {

// Leading white space, an optional sign, then digits up to the first other character (saturating
// at INT32_MAX); no digits give 0. *rest, when given, points after the digits (at text when there
// are none).
std::int32_t convert_marker_count(const char* text, const char** rest = nullptr);

// Sets file.markers from what was typed, with a warning when text follows the digits. False,
// after an error, when it is above MAX_MARKERS; a count below 2 is refused once the file has been
// reported, by check_marker_count.
bool set_marker_count(GenotypeFile& file, const char* typed, Reporter& to);

} // namespace genotypes
