// ld_summary.txt: the counts and lists of a results section, in sentences a reader can paste.
#pragma once

#include "ldsummary/tables.h"

#include <array>
#include <string>
#include <vector>

namespace ldsummary {

std::string summary_text(const RunSummary& run);

// The methods paragraph, one line of text: ld_summary.txt wraps it, the HTML report shows it.
std::string methods_paragraph(const RunSummary& run);
// Which test the tables use and why; the last sentence of the methods paragraph.
std::string test_choice(const RunSummary& run);
// The full citations that the methods paragraph refers to, one each.
const std::vector<std::string>& references();
// "P = 0.0123", or for a permutation P at its floor the bound; short numbers as the summary
// prints them.
std::string p_shown(double p, bool at_floor);
std::string short_number(double v);
// A population's tests of the chosen test: with a P, P <= 0.05, q_population <= 0.05 and
// q_run <= 0.05.
std::array<long, 4> test_counts(const PopulationResult& population);

} // namespace ldsummary
