// Run control: the command line, the start-up report, the order of the stages and the loop over
// the populations.
#pragma once

#include <cstdint>

// The number of markers as typed: leading white space, an optional sign, then digits up to the
// first other character; no digits give 0. *rest, when given, points after the digits (at text
// when there are none).
std::int32_t convert_marker_count(const char* text, const char** rest = nullptr);

// A count below 2 forms no pair: the run would end with nothing written and look done. False,
// after an error that shows the count as typed and what it read as, when run.number_of_markers is
// below 2.
bool check_marker_count(const char* typed);

// LDPAIRS_JOBS as typed: unset or empty is 1, 0 and "auto" are `cores`, other digits are the
// number itself (saturating); anything else is -1.
std::int32_t convert_jobs(const char* text, std::int32_t cores);

// Runs every population, up to `jobs` at once, printing their output lines in table order; the
// exit status of the run.
int population_loop(std::int32_t jobs = 1);

// The whole program; returns the process exit status.
int run_ldpairs(int argc, char** argv);
