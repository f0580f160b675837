#include "src/run_control.h"

#include "common/exit_status.h"
#include "src/analysis_dispatch.h"
#include "src/genotype_table.h"
#include "src/messages.h"
#include "src/platform.h"
#include "src/tables.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#ifndef LDPAIRS_VERSION
#define LDPAIRS_VERSION "unknown"
#endif

namespace {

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

void print_help() {
    std::printf(
        "usage: ldpairs DATAFILE MARKERS\n"
        "       ldpairs --help | --version\n"
        "\n"
        "Runs the analysis program tandex on every pair of markers of every population.\n"
        "\n"
        "DATAFILE  one individual per line: its label, its population's label, then the two\n"
        "          alleles of each marker as integers, all separated by blanks or tabs; a\n"
        "          missing allele is 0, a negative number or any other token (with a warning)\n"
        "MARKERS   the number of markers per individual, 2 to %d\n"
        "\n"
        "Output goes to the current directory: for each population P, popP.out (a header\n"
        "and tandex's report for each pair of markers) and popPtmp.dat (the data of the\n"
        "last pair).\n"
        "\n"
        "tandex reads TANDEX_PERMUTATIONS, TANDEX_STOP_AFTER and TANDEX_SEED from the\n"
        "environment; set them to change the test for the whole run.\n"
        "\n"
        "exit status: 0 when every command succeeded, 1 otherwise (a message says why)\n",
        MAX_MARKERS);
}

} // namespace

bool check_marker_count(const char* typed) {
    if (run.number_of_markers >= 2)
        return true;
    char hint[80];
    bool hinted = describe_wider_line(hint, sizeof hint);
    report_error(nullptr, 0,
                 "the number of markers '%s' reads as %d; a pair needs at least 2: give the "
                 "number of markers per individual as the second argument%s%s%s",
                 typed, run.number_of_markers, hinted ? " (" : "", hinted ? hint : "",
                 hinted ? ")" : "");
    return false;
}

std::int32_t convert_marker_count(const char* text, const char** rest) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    // Saturates, so that a long digit string cannot overflow; any such count is refused later.
    std::int64_t value = 0;
    const char* digits = p;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
        value = std::min<std::int64_t>(value * 10 + (*p - '0'), INT32_MAX);
    if (rest != nullptr)
        *rest = p == digits ? text : p;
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
            return common::exit_failure;
        const Population& population = populations[run.current_population];
        run.running_offset += population.count;
        std::printf("Output to pop%s.out\n", population.label);
    }
    if (command_failures.count > 0) {
        report_error(nullptr, 0,
                     "%d of %d commands failed; their results are missing from the output files",
                     command_failures.count, command_failures.commands);
        return common::exit_failure;
    }
    return common::exit_ok;
}

int run_ldpairs(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        print_help();
        return common::exit_ok;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("ldpairs " LDPAIRS_VERSION "\n");
        return common::exit_ok;
    }
    print_startup_report();
    if (argc <= 2) {
        print_syntax(argv[0]);
        return common::exit_failure;
    }
    const char* path = argv[1];
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        // A file may be named "-x"; only when none is does the argument read as an option.
        if (path[0] == '-' && path[1] != '\0') {
            std::fprintf(stderr,
                         "ldpairs: unknown option '%s'\nTry 'ldpairs --help' for more "
                         "information.\n",
                         path);
            return common::exit_usage;
        }
        std::fprintf(stderr, "Sorry, I cannot open %s, exit\n", path);
        return common::exit_failure;
    }
    run.genotype_file = path;
    const char* typed_markers = argv[2];
    const char* after_digits = typed_markers;
    run.number_of_markers = convert_marker_count(typed_markers, &after_digits);
    if (run.number_of_markers > MAX_MARKERS) {
        report_error(path, 0, "%d markers asked for; at most %d are supported",
                     run.number_of_markers, MAX_MARKERS);
        std::fclose(file);
        return common::exit_failure;
    }
    // A count below 2 is refused after the report, which names it in full.
    if (run.number_of_markers >= 2 && *after_digits != '\0' &&
        std::strspn(after_digits, " \t\n\v\f\r") != std::strlen(after_digits))
        report_warning(nullptr, 0,
                       "the number of markers '%s' has text after its digits; it is read as %d",
                       typed_markers, run.number_of_markers);
    run.individual_cursor = 0;
    run.number_of_populations = 0;
    bool read = read_individuals(file);
    std::fclose(file);
    if (!read)
        return common::exit_failure;
    run.number_of_individuals = run.individual_cursor;
    std::printf("\nNumber of individuals=%d\n", run.number_of_individuals);

    sort_individuals();
    int count = group_populations();
    if (count < 0)
        return common::exit_failure;
    run.number_of_populations = count;
    std::printf("Number of populations=%d\n\n", run.number_of_populations);

    if (!check_genotype_file() || !check_marker_count(typed_markers) || !check_marker_fields() ||
        !check_output_names())
        return common::exit_failure;

    if (!add_own_directory_to_path())
        report_warning(nullptr, 0,
                       "cannot add the folder of ldpairs to PATH; the analysis program must be "
                       "on PATH");
    catch_interrupts();
    return population_loop();
}
