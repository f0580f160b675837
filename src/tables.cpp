/*
 * Defines the tables and counters that the driver's stages share, and one function that puts them
 * back to their starting values.
 */
#include "src/tables.h"

Individual individuals[MAX_INDIVIDUALS];
Population populations[MAX_POPULATIONS];
RunState run;
namespace {
CommandFailures own_command_failures;
}
CommandFailures* command_failures = &own_command_failures;
int trace = 0;

void reset_tables() {
    static const Individual empty_individual{};
    static const Population empty_population{};
    for (Individual& record : individuals)
        record = empty_individual;
    for (Population& entry : populations)
        entry = empty_population;
    run = RunState{};
    // The pointer may still name a shared copy, so it goes back to the static one first; the
    // clearing below then leaves the shared counters untouched.
    command_failures = &own_command_failures;
    command_failures->count = 0;
    command_failures->commands = 0;
    command_failures->pairs_done = 0;
    command_failures->analyses = 0;
    command_failures->first_analyses_failed = 0;
    command_failures->analyses_failed_in_a_row = 0;
    command_failures->failed_in_a_row_to_stop = 0;
    command_failures->hopeless = 0;
}
