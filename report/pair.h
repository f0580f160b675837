// One pair's analysis as the driver hands it over: the settings from the TANDEX_* variables and
// the pair's LDPAIRS_MARKERS and LDPAIRS_HW_MARKERS, and the report text. tandex runs it on the
// pair's data file; ldpairs may run it in its own process on the genotypes it holds.
#pragma once

#include "common/options.h"
#include "engine/analysis.h"

#include <array>
#include <string>
#include <vector>

namespace tandex {

// "3 7": the two marker numbers of LDPAIRS_MARKERS; {0, 0} when unset or malformed.
std::array<int, 2> parse_marker_numbers(const char* text);

// Which of the pair's two markers (`numbers`, from LDPAIRS_MARKERS) LDPAIRS_HW_MARKERS has this
// analysis test for Hardy-Weinberg proportions: both when unset, none when empty. Anything but
// numbers of the pair's markers throws common::UsageError.
std::array<bool, 2> parse_hw_markers(const char* text, std::array<int, 2> numbers);

// The numeric settings from their TANDEX_* variables (`env`), as tandex reads them when no option
// is given; a wrong value throws common::UsageError naming the variable.
Settings settings_from_environment(const common::EnvironmentLookup& env);

// The pair's markers and which of their Hardy-Weinberg tests it carries, from LDPAIRS_MARKERS and
// LDPAIRS_HW_MARKERS as `env` gives them.
void name_pair(Settings& settings, const common::EnvironmentLookup& env);

// The whole report of the pair, as tandex writes it.
std::string pair_report(const std::vector<Individual>& individuals, const Settings& settings);

} // namespace tandex
