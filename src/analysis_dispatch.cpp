#include "src/analysis_dispatch.h"

#include "common/formats.h"
#include "src/messages.h"
#include "src/platform.h"
#include "src/progress.h"

#include <algorithm>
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

// The population's label as it stands in the run's files and commands.
struct PopulationNames {
    char label[POPULATION_LABEL_SIZE];
    char text[WORD_SIZE]; // the label as the interpreter must see it in echo text
    char name[WORD_SIZE]; // and in a file name
    char output_file[sizeof "pop" + POPULATION_LABEL_SIZE + sizeof ".out"];
    char data_file[sizeof "pop" + POPULATION_LABEL_SIZE + sizeof "tmp.dat"];
};

// One population's run: its names, and its output file, which the driver holds open while the
// commands write it by name.
struct PopulationRun {
    PopulationNames names;
    HeldFile output;
    bool holding = false;

    PopulationRun() = default;
    PopulationRun(const PopulationRun&) = delete;
    PopulationRun& operator=(const PopulationRun&) = delete;
    ~PopulationRun() { release_held_file(&output); }
};

// Whether pop<label>.out still is the file the run created: a command of the interpreter opens it
// by name, so a link or another file put in its place would be written instead. Checked before
// and after every command; false after a message.
bool output_still_held(const PopulationRun& current) {
    if (!current.holding)
        return true;
    const char* name = current.names.output_file;
    switch (check_held_name(name, current.output)) {
    case HeldName::same:
        return true;
    case HeldName::removed:
        report_error(name, 0,
                     "was removed while the run wrote it; the run stops here, as the results of "
                     "this population would be incomplete");
        return false;
    case HeldName::replaced:
        break;
    }
    const char* what = what_stands_at(name);
    report_error(name, 0,
                 "was replaced by %s while the run wrote it; ldpairs does not write to what was "
                 "put in its place, and the run stops here",
                 std::strcmp(what, "a file") == 0 ? "another file" : what);
    return false;
}

// Runs one command: done, or interrupted, or cannot_go_on when the output file was replaced or
// once the run looks hopeless (here or in a population running beside this one).
RunOutcome execute(const char* command, const PopulationRun& current, bool is_analysis = false) {
    if (!output_still_held(current))
        return RunOutcome::cannot_go_on;
    CommandResult result = run_command(command);
    if (result.kind == CommandResult::interrupted)
        return RunOutcome::interrupted;
    ++command_failures->commands;
    const bool failed = result.kind != CommandResult::exited || result.code != 0;
    if (failed)
        warn_failed(command, result, is_analysis);
    if (is_analysis)
        count_analysis(failed);
    if (!output_still_held(current))
        return RunOutcome::cannot_go_on;
    return command_failures->hopeless != 0 ? RunOutcome::cannot_go_on : RunOutcome::done;
}

using OutputName = char[sizeof "pop" + POPULATION_LABEL_SIZE + sizeof "tmp.dat"];

// Two names of the run that are one file: one population's results would overwrite another's.
bool check_names_are_files_of_their_own(OutputName* names, int count) {
    static_assert(2 * MAX_POPULATIONS <= MAX_COMPARED_NAMES);
    const char* listed[2 * MAX_POPULATIONS];
    for (int i = 0; i < count; ++i)
        listed[i] = names[i];
    int first = 0, second = 0;
    switch (find_one_file_under_two_names(listed, count, &first, &second)) {
    case SameFile::none:
        return true;
    case SameFile::failed:
        report_error(names[first], 0, "cannot look the name up in this folder: %s",
                     std::strerror(errno));
        return false;
    case SameFile::one_file:
        break;
    }
    if (first / 2 == second / 2)
        report_error(names[second], 0,
                     "is the same file as %s (a hard link), so the run would write the one over "
                     "the other: remove it, or run in another folder",
                     names[first]);
    else
        report_error(names[second], 0,
                     "is the same file as %s in this folder (the folder ignores case, or one is a "
                     "hard link to the other), so populations '%s' and '%s' would write over each "
                     "other's results: give them labels that differ otherwise, or run in another "
                     "folder",
                     names[first], populations[second / 2].label, populations[first / 2].label);
    return false;
}

} // namespace

// Counts one analysis; once the run looks hopeless, says so (once, in whichever process sees it
// first) and marks it, so that every population stops at its next command.
void count_analysis(bool failed) {
    CommandFailures& f = *command_failures;
    const bool first_all_failed = ++f.analyses <= FIRST_ANALYSES_TO_WATCH && failed &&
                                  ++f.first_analyses_failed == FIRST_ANALYSES_TO_WATCH;
    const std::int32_t in_a_row =
        failed ? ++f.analyses_failed_in_a_row : (f.analyses_failed_in_a_row = 0);
    const std::int32_t to_stop = std::max(f.failed_in_a_row_to_stop.load(), 1);
    if ((!first_all_failed && in_a_row != to_stop) || f.hopeless.exchange(1) != 0)
        return;
    if (first_all_failed)
        report_error(nullptr, 0,
                     "the first %d analysis commands all failed, so the run stops here: see the "
                     "first message above (a wrong TANDEX_* value, or an analysis program that "
                     "does not run?)",
                     FIRST_ANALYSES_TO_WATCH);
    else
        report_error(nullptr, 0,
                     "the last %d analysis commands all failed, so the run stops here: see the "
                     "messages above (has the disk filled up, or the analysis program changed?)",
                     to_stop);
}

void watch_failures(int populations_at_once) {
    command_failures->failed_in_a_row_to_stop =
        FAILED_IN_A_ROW_TO_STOP * std::max(populations_at_once, 1);
}

bool check_output_names() {
    static OutputName names[2 * MAX_POPULATIONS];
    int count = 0;
    for (int p = 0; p < run.number_of_populations; ++p) {
        for (const char* suffix : {".out", "tmp.dat"}) {
            char* name = names[count++];
            std::snprintf(name, sizeof(OutputName), "pop%.*s%s", POPULATION_LABEL_SIZE - 1,
                          populations[p].label, suffix);
            if (is_symbolic_link(name)) {
                report_error(name, 0,
                             "is a symbolic link; ldpairs writes this file itself and does not "
                             "write through a link: remove it, or run in another folder");
                return false;
            }
        }
    }
    return check_names_are_files_of_their_own(names, count);
}

namespace {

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
    std::snprintf(names.output_file, sizeof names.output_file, "pop%s.out", names.label);
    std::snprintf(names.data_file, sizeof names.data_file, "pop%stmp.dat", names.label);
    return true;
}

// Creates pop<label>.out (or takes the one there), without following a link and only as a
// regular file, and holds it for the population's run; false after a message.
bool create_population_output(PopulationRun& current) {
    const char* name = current.names.output_file;
    switch (hold_file_here(name, &current.output)) {
    case WriteOpen::opened:
        current.holding = true;
        return true;
    case WriteOpen::symbolic_link:
        report_error(name, 0, "is a symbolic link; ldpairs does not write through one");
        return false;
    case WriteOpen::directory:
        report_error(name, 0,
                     "is a directory; ldpairs writes the population's results to this name: "
                     "remove it, or run in another folder");
        return false;
    case WriteOpen::not_regular:
        report_error(name, 0,
                     "is %s, not a regular file; ldpairs writes the population's results to this "
                     "name: remove it, or run in another folder",
                     what_stands_at(name));
        return false;
    case WriteOpen::failed:
        break;
    }
    report_error(name, 0, "cannot create the file: %s", std::strerror(errno));
    return false;
}

// Empties pop<label>.out and writes its header.
RunOutcome write_population_header(const PopulationRun& current) {
    char command[COMMAND_SIZE];
    std::snprintf(command, sizeof command, "echo %s%s%s>pop%s.out",
                  common::population_header_prefix, current.names.text,
                  common::population_header_suffix, current.names.name);
    return execute(command, current);
}

// Writes the pair's data file, a line per individual of the population, running the marker
// header commands while the first line is written; the file is closed before this returns.
RunOutcome write_data_file(const PopulationRun& current, const MarkerSubsets& subsets,
                           const Population& population) {
    const PopulationNames& names = current.names;
    WriteOpen opened;
    std::FILE* data = open_for_writing_here(names.data_file, &opened);
    if (data == nullptr && opened == WriteOpen::symbolic_link) {
        report_error(names.data_file, 0, "is a symbolic link; ldpairs does not write through one");
        return RunOutcome::cannot_go_on;
    }
    if (data == nullptr && opened == WriteOpen::not_regular) {
        report_error(names.data_file, 0,
                     "is %s, not a regular file; ldpairs writes the data of each pair to this "
                     "name: remove it, or run in another folder",
                     what_stands_at(names.data_file));
        return RunOutcome::cannot_go_on;
    }
    if (data == nullptr) {
        report_line("Sorry, I cannot open %s, exit", names.data_file);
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
                if (RunOutcome outcome = execute(command, current); outcome != RunOutcome::done) {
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

// The analysis names the markers by their numbers; the command line stays as it was. A marker's
// Hardy-Weinberg test goes with the population's first pair that holds it (`tested` marks those
// whose pair has come), so that each runs once per population and not in every pair.
void name_pair_for_analysis(const MarkerSubsets& subsets, const char* label, bool* tested) {
    char markers[4 * MAX_MARKERS + 1];
    char hw_markers[4 * MAX_MARKERS + 1];
    int used = 0, hw_used = 0;
    hw_markers[0] = '\0';
    for (int m = 1; m <= run.number_of_markers; ++m) {
        if (!subsets.selected[m - 1])
            continue;
        used += std::snprintf(markers + used, sizeof markers - used, used ? " %d" : "%d", m);
        if (!tested[m - 1])
            hw_used += std::snprintf(hw_markers + hw_used, sizeof hw_markers - hw_used,
                                     hw_used ? " %d" : "%d", m);
        tested[m - 1] = true;
    }
    if (!set_environment("LDPAIRS_MARKERS", markers) ||
        !set_environment("LDPAIRS_HW_MARKERS", hw_markers) ||
        !set_environment("LDPAIRS_POPULATION", label))
        report_warning(nullptr, 0,
                       "cannot set LDPAIRS_MARKERS, LDPAIRS_HW_MARKERS and LDPAIRS_POPULATION for "
                       "the analysis: %s",
                       std::strerror(errno));
}

RunOutcome run_analysis(const PopulationRun& current) {
    char command[COMMAND_SIZE];
    std::snprintf(command, sizeof command, "%s pop%stmp.dat >>pop%s.out", analysis_program,
                  current.names.name, current.names.name);
    if (trace)
        std::printf("%s\n", command);
    return execute(command, current, true);
}

} // namespace

RunOutcome run_population(int k, void (*before_each_analysis)()) {
    const Population& population = populations[run.current_population];
    PopulationRun this_run;
    if (!name_population(population, this_run.names))
        return RunOutcome::cannot_go_on;
    int runs_done = 0;
    bool hw_tested[MAX_MARKERS] = {};
    MarkerSubsets subsets;
    for (bool more = first_subset(subsets, run.number_of_markers, k); more;
         more = next_subset(subsets)) {
        if (runs_done == 0) {
            if (!create_population_output(this_run))
                return RunOutcome::cannot_go_on;
            if (RunOutcome outcome = write_population_header(this_run); outcome != RunOutcome::done)
                return outcome;
        }
        if (RunOutcome outcome = write_data_file(this_run, subsets, population);
            outcome != RunOutcome::done)
            return outcome;
        name_pair_for_analysis(subsets, this_run.names.label, hw_tested);
        if (before_each_analysis != nullptr)
            before_each_analysis();
        if (RunOutcome outcome = run_analysis(this_run); outcome != RunOutcome::done)
            return outcome;
        ++runs_done;
        pair_analysed();
    }
    return RunOutcome::done;
}
