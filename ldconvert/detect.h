// Telling the format of a file from its content.
#pragma once

#include "ldconvert/options.h"
#include "ldconvert/text.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ldconvert {

struct Guess {
    Format format;
    std::string reason; // what in the content gave it away, for the summary
};

// A VCF, a bgzipped VCF or a BCF, told by the first bytes of the file (a few are enough); none
// for anything else.
std::optional<Guess> guess_vcf(std::string_view start);

// `bytes` is the start of the file (binary VCF is told by its first bytes), `lines` its text.
// Throws common::Error when no format fits.
Guess detect_format(const std::string& file, const std::string& bytes,
                    const std::vector<Line>& lines);

// Column headers that name the individual and the population in tables.
bool names_individual_column(const std::string& header);
bool names_population_column(const std::string& header);

} // namespace ldconvert
