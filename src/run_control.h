// Run control: the command line, the start-up report, the order of the stages and the loop over
// the populations.
#pragma once

#include <cstdint>

// LDPAIRS_JOBS as typed: unset or empty is 1, 0 and "auto" are `cores`, other digits are the
// number itself (saturating); anything else is -1.
std::int32_t convert_jobs(const char* text, std::int32_t cores);

// Runs every population, up to `jobs` at once, printing their output lines in table order; the
// exit status of the run.
int population_loop(std::int32_t jobs = 1);

// "Output to pop<LABEL>.out" for a population that is complete with every one before it.
void print_output_line(int population, std::int32_t populations_done);

// After an interruption: says so, records it and ends the process by the signal.
[[noreturn]] void stop_interrupted();

// The whole program; returns the process exit status.
int run_ldpairs(int argc, char** argv);
