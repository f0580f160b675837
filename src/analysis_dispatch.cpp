#include "src/analysis_dispatch.h"

#include "common/formats.h"
#include "src/messages.h"
#include "src/platform.h"
#include "src/progress.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>

bool first_subset(MarkerSubsets& subsets, int n, int k) {
    subsets.number_of_markers = n;
    subsets.subset_size = k;
    // The arrays hold MAX_MARKERS; the driver refuses larger counts before it gets here.
    if (n > MAX_MARKERS)
        return false;
    for (int j = 0; j < n; ++j) {
        subsets.positions[j] = 0;
        subsets.selected[j] = 0;
    }
    if (k < 1 || k > n)
        return false;
    for (int i = 1; i <= k; ++i) {
        subsets.positions[n - k + i - 1] = i;
        subsets.selected[i - 1] = 1;
    }
    return true;
}

bool next_subset(MarkerSubsets& subsets) {
    const int n = subsets.number_of_markers;
    const int k = subsets.subset_size;
    std::int32_t* s = subsets.positions + (n - k); // s[i - 1] is element i
    for (int i = 0; i < k; ++i)
        subsets.selected[s[i] - 1] = 0;
    int i = k;
    while (i >= 1 && s[i - 1] >= n - k + i)
        --i;
    if (i == 0)
        return false;
    ++s[i - 1];
    for (int j = i + 1; j <= k; ++j)
        s[j - 1] = s[j - 2] + 1;
    for (int j = 0; j < k; ++j)
        subsets.selected[s[j] - 1] = 1;
    return true;
}

void print_subset(const MarkerSubsets& subsets, std::FILE* out) {
    for (int j = 0; j < subsets.number_of_markers; ++j)
        std::fprintf(out, " %d", subsets.positions[j]);
    std::fprintf(out, "\n");
    for (int m = 0; m < subsets.number_of_markers; ++m)
        std::fprintf(out, " %d", subsets.selected[m]);
    std::fprintf(out, "\n");
}

namespace {

// Room for the longest command with a label of LABEL_SIZE - 1 characters, quoted, in which each
// character may become four ('\'').
constexpr int WORD_SIZE = 4 * (LABEL_SIZE - 1) + 3;
constexpr int COMMAND_SIZE = 64 + 2 * WORD_SIZE;

constexpr const char* analysis_program = "tandex";

void warn_failed(const char* command, const CommandResult& result, bool is_analysis) {
    // One number per failure, even across parallel populations: exactly the first ten are shown.
    const int failure = ++command_failures->count;
    if (failure > MAX_REPORTED_FAILURES)
        return;
    char where[4096];
    int sig = result.kind == CommandResult::signalled ? result.code
              : result.kind == CommandResult::exited  ? signal_in_exit_status(result.code)
                                                      : 0;
    if (result.kind == CommandResult::not_started)
        report_warning(nullptr, 0, "cannot start the command interpreter for '%s': %s", command,
                       std::strerror(result.code));
    else if (sig != 0)
        report_warning(nullptr, 0, "'%s' was killed by signal %d (%s)", command, sig,
                       describe_signal(sig));
    else if (is_analysis && result.code == 127 &&
             find_unrunnable_on_path(analysis_program, where, sizeof where))
        report_warning(nullptr, 0,
                       "the analysis program '%s' cannot be run: %s is not executable; '%s' "
                       "produced no result",
                       analysis_program, where, command);
    else if (is_analysis && result.code == 127)
        report_warning(nullptr, 0,
                       "the analysis program '%s' was not found, neither on PATH nor beside "
                       "ldpairs: '%s' produced no result",
                       analysis_program, command);
    else if (is_analysis && result.code == 126)
        report_warning(nullptr, 0, "the analysis program '%s' cannot be run: '%s' failed",
                       analysis_program, command);
    else
        report_warning(nullptr, 0, "'%s' failed with exit status %d", command, result.code);
    if (failure == MAX_REPORTED_FAILURES)
        report_warning(nullptr, 0, "further failed commands are counted, not shown");
}

// Runs one command: done, or interrupted, or cannot_go_on once the run's first analyses have all
// failed (here or in a population running beside this one).
RunOutcome execute(const char* command, bool is_analysis = false) {
    CommandResult result = run_command(command);
    if (result.kind == CommandResult::interrupted)
        return RunOutcome::interrupted;
    ++command_failures->commands;
    const bool failed = result.kind != CommandResult::exited || result.code != 0;
    if (failed)
        warn_failed(command, result, is_analysis);
    if (is_analysis && ++command_failures->analyses <= FIRST_ANALYSES_TO_WATCH && failed &&
        ++command_failures->first_analyses_failed == FIRST_ANALYSES_TO_WATCH &&
        command_failures->hopeless.exchange(1) == 0)
        report_error(nullptr, 0,
                     "the first %d analysis commands all failed, so the run stops here: see the "
                     "first message above (a wrong TANDEX_* value, or an analysis program that "
                     "does not run?)",
                     FIRST_ANALYSES_TO_WATCH);
    return command_failures->hopeless != 0 ? RunOutcome::cannot_go_on : RunOutcome::done;
}

} // namespace

bool check_output_names() {
    for (int p = 0; p < run.number_of_populations; ++p) {
        for (const char* suffix : {".out", "tmp.dat"}) {
            char name[sizeof "pop" + POPULATION_LABEL_SIZE + sizeof "tmp.dat"];
            std::snprintf(name, sizeof name, "pop%.*s%s", POPULATION_LABEL_SIZE - 1,
                          populations[p].label, suffix);
            if (is_symbolic_link(name)) {
                report_error(name, 0,
                             "is a symbolic link; ldpairs writes this file itself and does not "
                             "write through a link: remove it, or run in another folder");
                return false;
            }
        }
    }
    return true;
}

namespace {

// The population's label as it stands in the run's files and commands.
struct PopulationNames {
    char label[POPULATION_LABEL_SIZE];
    char text[WORD_SIZE]; // the label as the interpreter must see it in echo text
    char name[WORD_SIZE]; // and in a file name
    char data_file[sizeof "pop" + POPULATION_LABEL_SIZE + sizeof "tmp.dat"];
};

// False, after a message, when the label does not fit the buffers once quoted; the buffers hold
// the longest label quoted, so a label that still does not fit is refused rather than run cut
// short.
bool name_population(const Population& population, PopulationNames& names) {
    std::strcpy(names.label, population.label);
    if (!quote_for_interpreter(names.label, Quoting::echo_text, names.text, sizeof names.text) ||
        !quote_for_interpreter(names.label, Quoting::file_name_part, names.name,
                               sizeof names.name)) {
        report_error(run.genotype_file, 0,
                     "the population label '%s' is too long for a command line once quoted",
                     names.label);
        return false;
    }
    std::snprintf(names.data_file, sizeof names.data_file, "pop%stmp.dat", names.label);
    return true;
}

// Creates pop<label>.out with its header.
RunOutcome write_population_header(const PopulationNames& names) {
    char command[COMMAND_SIZE];
    std::snprintf(command, sizeof command, "echo %s%s%s>pop%s.out",
                  common::population_header_prefix, names.text, common::population_header_suffix,
                  names.name);
    return execute(command);
}

// Writes the pair's data file, a line per individual of the population, running the marker
// header commands while the first line is written; the file is closed before this returns.
RunOutcome write_data_file(const PopulationNames& names, const MarkerSubsets& subsets,
                           const Population& population) {
    std::FILE* data = open_for_writing_here(names.data_file);
    if (data == nullptr && errno == ELOOP) {
        report_error(names.data_file, 0, "is a symbolic link; ldpairs does not write through one");
        return RunOutcome::cannot_go_on;
    }
    if (data == nullptr) {
        std::fprintf(stderr, "%sSorry, I cannot open %s, exit\n", progress_eraser(),
                     names.data_file);
        return RunOutcome::cannot_go_on;
    }
    if (trace)
        print_subset(subsets, stdout);
    const int end = run.running_offset + population.count;
    for (run.individual_cursor = run.running_offset; run.individual_cursor < end;
         ++run.individual_cursor) {
        const Individual& record = individuals[run.individual_cursor];
        std::fprintf(data, "%s", record.id);
        for (int m = 1; m <= run.number_of_markers; ++m) {
            if (!subsets.selected[m - 1])
                continue;
            std::fprintf(data, " %2hd %2hd", record.alleles[m - 1][0], record.alleles[m - 1][1]);
            if (run.individual_cursor == run.running_offset) {
                char command[COMMAND_SIZE];
                std::snprintf(command, sizeof command, "echo %s %d >>pop%s.out",
                              common::marker_header_prefix, m, names.name);
                if (RunOutcome outcome = execute(command); outcome != RunOutcome::done) {
                    std::fclose(data);
                    return outcome;
                }
            }
        }
        std::fprintf(data, "\n");
    }
    // A data file cut short by a full disk would be analysed as if it were whole.
    bool write_failed = std::ferror(data) != 0;
    if (std::fclose(data) != 0 || write_failed) {
        report_error(names.data_file, 0, "cannot write the file: %s", std::strerror(errno));
        return RunOutcome::cannot_go_on;
    }
    return RunOutcome::done;
}

// The analysis names the markers by their numbers; the command line stays as it was.
void name_pair_for_analysis(const MarkerSubsets& subsets, const char* label) {
    char markers[4 * MAX_MARKERS + 1];
    int used = 0;
    for (int m = 1; m <= run.number_of_markers; ++m)
        if (subsets.selected[m - 1])
            used += std::snprintf(markers + used, sizeof markers - used, used ? " %d" : "%d", m);
    if (!set_environment("LDPAIRS_MARKERS", markers) ||
        !set_environment("LDPAIRS_POPULATION", label))
        report_warning(nullptr, 0,
                       "cannot set LDPAIRS_MARKERS and LDPAIRS_POPULATION for the analysis: %s",
                       std::strerror(errno));
}

RunOutcome run_analysis(const PopulationNames& names) {
    char command[COMMAND_SIZE];
    std::snprintf(command, sizeof command, "%s pop%stmp.dat >>pop%s.out", analysis_program,
                  names.name, names.name);
    if (trace)
        std::printf("%s\n", command);
    return execute(command, true);
}

} // namespace

RunOutcome run_population(int k) {
    const Population& population = populations[run.current_population];
    PopulationNames names;
    if (!name_population(population, names))
        return RunOutcome::cannot_go_on;
    int runs_done = 0;
    MarkerSubsets subsets;
    for (bool more = first_subset(subsets, run.number_of_markers, k); more;
         more = next_subset(subsets)) {
        if (runs_done == 0)
            if (RunOutcome outcome = write_population_header(names); outcome != RunOutcome::done)
                return outcome;
        if (RunOutcome outcome = write_data_file(names, subsets, population);
            outcome != RunOutcome::done)
            return outcome;
        name_pair_for_analysis(subsets, names.label);
        if (RunOutcome outcome = run_analysis(names); outcome != RunOutcome::done)
            return outcome;
        ++runs_done;
        pair_analysed();
    }
    return RunOutcome::done;
}
