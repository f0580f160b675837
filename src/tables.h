// The records, limits and program-wide state that every stage of the driver shares.
//
// The tables are fixed and static: their sizes are the limits (common/limits.h) that the start-up
// report announces, and every stage refuses input that would not fit rather than cut it.
#pragma once

#include "common/limits.h"

#include <atomic>
#include <cstdint>

struct Individual {
    char population[LABEL_SIZE];
    char id[LABEL_SIZE];
    // alleles[m - 1][0] and [1]: the first and second allele of marker m.
    std::int16_t alleles[MAX_MARKERS][2];
};

inline constexpr int POPULATION_LABEL_SIZE = 52;

struct Population {
    char label[POPULATION_LABEL_SIZE];
    std::int32_t count;
};

struct RunState {
    std::int32_t number_of_markers;
    std::int32_t number_of_individuals;
    std::int32_t number_of_populations;
    std::int32_t current_population;
    std::int32_t running_offset; // index of the current population's first individual
    std::int32_t individual_cursor;
    const char* genotype_file; // as typed on the command line; names it in messages
};

// Commands run so far, how many of them failed, and the marker pairs analysed (for the progress
// line). Populations that run in parallel processes share one copy in shared memory, so the
// counters must be atomic without a lock.
struct CommandFailures {
    std::atomic<std::int32_t> count;
    std::atomic<std::int32_t> commands;
    std::atomic<std::int32_t> pairs_done;
    std::atomic<std::int32_t> analyses;                 // analysis commands run
    std::atomic<std::int32_t> first_analyses_failed;    // of the run's first few, how many failed
    std::atomic<std::int32_t> analyses_failed_in_a_row; // since the last that succeeded
    std::atomic<std::int32_t> failed_in_a_row_to_stop;  // set before the populations start
    std::atomic<std::int32_t> hopeless; // set once the run looks hopeless: stop everywhere
};
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

extern Individual individuals[MAX_INDIVIDUALS];
extern Population populations[MAX_POPULATIONS];
extern RunState run;

// The marker pairs each population's run analyses.
inline std::int32_t pairs_per_population() {
    const std::int32_t n = run.number_of_markers;
    return n >= 2 ? n * (n - 1) / 2 : 0;
}
extern CommandFailures* command_failures; // the static copy, or the shared one

// Diagnostic echo of every stage; no option sets it, a debugger or a test does.
extern int trace;

// Back to the all-zero state of program start, so that tests can run the stages repeatedly.
void reset_tables();
