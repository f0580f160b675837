// Analysis dispatch: the marker subsets of a population, its data files and the commands that
// run the analysis program on them.
#pragma once

#include "src/tables.h"

#include <cstdint>
#include <cstdio>

struct MarkerSubsets {
    std::int32_t number_of_markers;
    std::int32_t subset_size;
    // Slot j is element j - 1; the current subset stands in the last subset_size slots.
    std::int32_t positions[MAX_MARKERS];
    std::int32_t selected[MAX_MARKERS]; // element m - 1 is 1 while marker m is in the subset
};

// Starts the enumeration at (1, 2, ..., k); false when there is no subset of k of n markers.
bool first_subset(MarkerSubsets& subsets, int n, int k);
// Moves to the lexicographic successor; false after the last subset.
bool next_subset(MarkerSubsets& subsets);
// The diagnostic listing: the position array and the selection flags, one line each.
void print_subset(const MarkerSubsets& subsets, std::FILE* out);

enum class RunOutcome {
    done,
    cannot_go_on, // a data file failed, or every analysis fails: the message has been printed
    interrupted,
};

// False, after a message naming it, when a name that the run would write (pop<LABEL>.out or
// pop<LABEL>tmp.dat, of any population) is a symbolic link, or when two of them are one file in
// this folder (it ignores case, or a hard link joins them); nothing is written through one.
bool check_output_names();

// Writes the data file and runs the commands for every marker subset of size k of the current
// population (run.current_population, starting at run.running_offset). The population's
// pop<LABEL>.out is created by the driver before the first command, as a regular file, and the
// run stops when it is no longer that file after a command. before_each_analysis, where given,
// runs just before each analysis command (to set what its environment should hold).
RunOutcome run_population(int k, void (*before_each_analysis)() = nullptr);

// Counts one analysis, failed or not; once the run looks hopeless (the first analyses all failed,
// or too many in a row), says so once and marks it, so that every population stops.
void count_analysis(bool failed);

// Sets the early stop for a run with this many populations running at once.
void watch_failures(int populations_at_once);

// Only the first few failed commands are reported one by one.
inline constexpr int MAX_REPORTED_FAILURES = 10;
// When this many analysis commands, the run's first, have all failed, the run stops: the
// analysis fails on every pair (a wrong TANDEX_* value, say), and would say so for each.
inline constexpr int FIRST_ANALYSES_TO_WATCH = 10;
// Later on, when this many analyses in a row have failed for each population running at once:
// the analysis stopped working (a full disk, a program replaced), and the rest would fail too.
inline constexpr int FAILED_IN_A_ROW_TO_STOP = 10;
