// Run control: the command line, the start-up report, the order of the stages and the loop over
// the populations.
#pragma once

#include <cstdint>

// The number of markers as typed: leading white space, an optional sign, then digits up to the
// first other character; no digits give 0. *rest, when given, points after the digits (at text
// when there are none).
std::int32_t convert_marker_count(const char* text, const char** rest = nullptr);

// Runs every population in table order; the exit status of the run.
int population_loop();

// The whole program; returns the process exit status.
int run_ldpairs(int argc, char** argv);
