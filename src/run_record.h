// The record of the run in its folder, ldpairs_run.txt (common/run_record.h): written once the
// populations are known, and again when the run ends, by the driver's own process alone.
#pragma once

#include <cstdint>

// The permutations a run gets unless the user chose: enough that a P at its floor, 1/(B + 1),
// can pass Benjamini-Hochberg at 0.05 over all the run's tests (populations x pairs), with room
// for its error, and never fewer than tandex's own default.
std::int64_t run_permutations(std::int64_t populations, std::int64_t pairs);

// Sets TANDEX_PERMUTATIONS for the whole run where the user has not set it.
void set_run_permutations();

// Replaces the folder's record with one of this run, status running, and removes the pop*.out
// files that an earlier record names and this run does not write; false after a message naming
// the record when it cannot be written.
bool start_run_record(const char* mode = "command");

// The end of the run into its record: completed for exit status 0, failed otherwise. Returns the
// exit status, 1 where the record cannot be written. Nothing outside the driver's process or
// before start_run_record().
int end_run_record(int status);
// The same for a run stopped by a signal, just before the driver dies of it.
void end_run_record_interrupted();
