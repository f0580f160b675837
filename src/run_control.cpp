#include "src/run_control.h"

#include "src/analysis_dispatch.h"
#include "src/genotype_table.h"
#include "src/messages.h"
#include "src/platform.h"
#include "src/tables.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;

void print_startup_report() {
    std::printf("\nKelvane,Vantreck 25-10-2001\n");
    std::printf("Max # of populations %d\n", MAX_POPULATIONS);
    std::printf("Max # of individuals %d\n", MAX_INDIVIDUALS);
    std::printf("Max # of markers %d\n", MAX_MARKERS);
}

void print_syntax(const char* typed_name) {
    char self[4096];
    const char* shown = executable_path(self, sizeof self) ? self : typed_name;
    std::printf("syntax: %s <data file> <#loci>", shown);
}

} // namespace

std::int32_t convert_marker_count(const char* text) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    // Saturates, so that a long digit string cannot overflow; any such count is refused later.
    std::int64_t value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
        value = std::min<std::int64_t>(value * 10 + (*p - '0'), INT32_MAX);
    return static_cast<std::int32_t>(negative ? -value : value);
}

int population_loop() {
    run.running_offset = 0;
    for (run.current_population = 0; run.current_population < run.number_of_populations;
         ++run.current_population) {
        RunOutcome outcome = run_population(2);
        if (outcome == RunOutcome::interrupted) {
            report_error(nullptr, 0, "interrupted (%s); the run stops here",
                         describe_signal(interrupt_signal()));
            die_of_interrupt();
        }
        if (outcome == RunOutcome::data_file_failed)
            return EXIT_FAILED;
        const Population& population = populations[run.current_population];
        run.running_offset += population.count;
        std::printf("Output to pop%s.out\n", population.label);
    }
    if (command_failures.count > 0) {
        report_error(nullptr, 0,
                     "%d of %d commands failed; their results are missing from the output files",
                     command_failures.count, command_failures.commands);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

int run_ldpairs(int argc, char** argv) {
    print_startup_report();
    if (argc <= 2) {
        print_syntax(argv[0]);
        return EXIT_FAILED;
    }
    const char* path = argv[1];
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        std::fprintf(stderr, "Sorry, I cannot open %s, exit\n", path);
        return EXIT_FAILED;
    }
    run.genotype_file = path;
    run.number_of_markers = convert_marker_count(argv[2]);
    if (run.number_of_markers > MAX_MARKERS) {
        report_error(path, 0, "%d markers asked for; at most %d are supported",
                     run.number_of_markers, MAX_MARKERS);
        std::fclose(file);
        return EXIT_FAILED;
    }
    run.individual_cursor = 0;
    run.number_of_populations = 0;
    bool read = read_individuals(file);
    std::fclose(file);
    if (!read)
        return EXIT_FAILED;
    run.number_of_individuals = run.individual_cursor;
    std::printf("\nNumber of individuals=%d\n", run.number_of_individuals);

    sort_individuals();
    int count = group_populations();
    if (count < 0)
        return EXIT_FAILED;
    run.number_of_populations = count;
    std::printf("Number of populations=%d\n\n", run.number_of_populations);

    if (!add_own_directory_to_path())
        report_warning(nullptr, 0,
                       "cannot add the folder of ldpairs to PATH; the analysis program must be "
                       "on PATH");
    catch_interrupts();
    return population_loop();
}
