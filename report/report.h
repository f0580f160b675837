// The text report of one pair: short human-readable sections, and last the
// `summary:` line that other programs read.
#pragma once

#include "engine/analysis.h"

#include <string>

namespace tandex {

// The whole report: short sections for people, then the `settings:` line, one
// `marker:` line per marker and last the summary line, each ending in a line end.
std::string render_report(const PairAnalysis& analysis);

// The settings in force (the budgets after their caps) and tandex's version,
// without a line end.
std::string settings_line(const Settings& settings);

// The summary line without its line end.
std::string summary_line(const PairAnalysis& analysis);

} // namespace tandex
