// The analyses in the driver's own process (LDPAIRS_ANALYSIS=builtin): every pair of every
// population on a pool of threads through tandex's engine, with no data file and no command, each
// pair's report written in its place in its population's file.
#pragma once

enum class AnalysisMode { command, builtin, unknown };

// LDPAIRS_ANALYSIS as typed: unset, empty or "command" is the run of a command per pair.
AnalysisMode analysis_mode_from(const char* text);

// Runs every population on up to `threads` threads (at least one), printing their output lines
// in table order; the exit status of the run. An interruption ends the process here.
int builtin_population_loop(int threads);
