// The text report of one pair: short human-readable sections, and last the
// `summary:` line that other programs read.
#pragma once

#include "tandex/analysis.h"

#include <string>

namespace tandex {

// At most this many allele pairs are listed, so a report stays short whatever
// the numbers of alleles.
constexpr std::size_t listed_pairs = 10;

// The whole report, ending with the summary line and a line end.
std::string render_report(const PairAnalysis& analysis);

// The summary line without its line end.
std::string summary_line(const PairAnalysis& analysis);

} // namespace tandex
