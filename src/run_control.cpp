#include "src/run_control.h"

#include "common/cores.h"
#include "common/exit_status.h"
#include "genotypes/genotype_file.h"
#include "src/analysis_dispatch.h"
#include "src/builtin_run.h"
#include "src/genotype_table.h"
#include "src/messages.h"
#include "src/platform.h"
#include "src/progress.h"
#include "src/run_record.h"
#include "src/tables.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#ifndef LDPAIRS_VERSION
#define LDPAIRS_VERSION "unknown"
#endif

namespace {

// In the working folder, beside the files of the run.
constexpr const char* LOCK_FILE = ".ldpairs.lock";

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
        "last pair), and the run's record, ldpairs_run.txt: the genotype file and its\n"
        "checksum, the populations and their files, the settings, and whether the run\n"
        "completed, failed or was interrupted. A new run in the folder replaces the record\n"
        "and removes the pop*.out files that the old record names and it does not write.\n"
        "\n"
        "tandex reads TANDEX_PERMUTATIONS, TANDEX_STOP_AFTER, TANDEX_SEED,\n"
        "TANDEX_MIN_COUNT, TANDEX_LRT_PERMUTATIONS, TANDEX_LRT_STOP_AFTER,\n"
        "TANDEX_HW_PERMUTATIONS, TANDEX_HW_STOP_AFTER and TANDEX_THREADS from the\n"
        "environment; set them to change the tests for the whole run (tandex --help says\n"
        "what each does). Unless it is set, ldpairs sets TANDEX_PERMUTATIONS to 40 x\n"
        "populations x pairs of markers, at least 100000, so that the smallest P of a pair\n"
        "can pass the correction over all the run's tests. ldpairs sets LDPAIRS_MARKERS\n"
        "(the pair's marker numbers), LDPAIRS_POPULATION and LDPAIRS_HW_MARKERS for each\n"
        "pair: the markers whose Hardy-Weinberg test the pair runs, each marker's in the\n"
        "first pair of its population that holds it (empty in the others), so that it runs\n"
        "once.\n"
        "\n"
        "LDPAIRS_JOBS=N runs up to N populations at a time (0 or auto: one per processor;\n"
        "unset or 1: one after another); the output is the same. Each population's tandex\n"
        "then gets TANDEX_THREADS set to its share of the processors among the populations\n"
        "still running, taken again before each pair, unless it is set.\n"
        "LDPAIRS_ANALYSIS=builtin runs the analyses in ldpairs' own process, every pair on\n"
        "a pool of threads (one per processor, or LDPAIRS_JOBS of them): the same\n"
        "pop*.out files and output, but no data file per pair and no command, so the\n"
        "analysis program cannot be replaced; unset, empty or command: a command per pair.\n"
        "On a terminal a progress line shows the pairs done and the time left.\n"
        "\n"
        "exit status: 0 when every command succeeded, 1 otherwise (a message says why),\n"
        "2 for an unknown option or a malformed LDPAIRS_JOBS or LDPAIRS_ANALYSIS\n",
        MAX_MARKERS);
}

// Two runs in one folder would write the same files and read each other's half-written data.
bool take_folder() {
    long holder = 0;
    switch (lock_folder(LOCK_FILE, &holder)) {
    case FolderLock::taken:
        return true;
    case FolderLock::held_by_another:
        if (holder > 0 && !process_exists(holder))
            report_error(LOCK_FILE, 0,
                         "an analysis that an earlier ldpairs run (process %ld, which has ended) "
                         "started is still writing in this folder; wait for it to end, or run in "
                         "another folder",
                         holder);
        else if (holder > 0)
            report_error(LOCK_FILE, 0,
                         "another ldpairs run (process %ld) is writing in this folder; wait for it "
                         "to end, or run in another folder",
                         holder);
        else
            report_error(LOCK_FILE, 0,
                         "another ldpairs run is writing in this folder; wait for it to end, or "
                         "run in another folder");
        return false;
    case FolderLock::failed:
        break;
    }
    report_error(LOCK_FILE, 0, "cannot lock the folder for this run: %s", std::strerror(errno));
    return false;
}

} // namespace

std::int32_t convert_jobs(const char* text, std::int32_t cores) {
    if (text == nullptr || *text == '\0')
        return 1;
    if (std::strcmp(text, "auto") == 0)
        return cores;
    std::int64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return -1;
        value = std::min<std::int64_t>(value * 10 + (*p - '0'), INT32_MAX);
    }
    return value == 0 ? cores : static_cast<std::int32_t>(value);
}

void print_output_line(int population, std::int32_t populations_done) {
    clear_progress(); // stdout may share the terminal
    char label[4 * POPULATION_LABEL_SIZE + 3];
    std::printf("Output to pop%s.out\n",
                printable_label(label, sizeof label, populations[population].label));
    if (populations_done < run.number_of_populations)
        show_progress(populations_done, true);
}

[[noreturn]] void stop_interrupted() {
    report_error(nullptr, 0, "interrupted (%s); the run stops here",
                 describe_signal(interrupt_signal()));
    end_progress();
    end_run_record_interrupted();
    die_of_interrupt();
}

namespace {

// The closing count, once every population has run.
int close_run() {
    end_progress();
    if (command_failures->count > 0) {
        report_error(nullptr, 0,
                     "%d of %d commands failed; their results are missing from the output files",
                     command_failures->count.load(), command_failures->commands.load());
        return common::exit_failure;
    }
    return common::exit_ok;
}

int serial_population_loop() {
    run.running_offset = 0;
    for (run.current_population = 0; run.current_population < run.number_of_populations;
         ++run.current_population) {
        RunOutcome outcome = run_population(2);
        if (outcome == RunOutcome::interrupted)
            stop_interrupted();
        if (outcome == RunOutcome::cannot_go_on) {
            end_progress();
            return common::exit_failure;
        }
        run.running_offset += populations[run.current_population].count;
        print_output_line(run.current_population, run.current_population + 1);
    }
    return close_run();
}

enum class PopulationState : std::int8_t { waiting, running, done, failed };

// What a worker needs to give each analysis its share of the cores: the populations that have
// not ended yet, kept by the driver in memory that it shares with its workers. Shares are taken
// again before each analysis, so that once fewer populations than cores are left, the analyses of
// those still running get the cores of those that ended.
struct CoreShares {
    std::atomic<std::int32_t> cores;
    std::atomic<std::int32_t> jobs;
    std::atomic<std::int8_t> unfinished[MAX_POPULATIONS]; // running, or yet to start
};
static_assert(std::atomic<std::int8_t>::is_always_lock_free);

// Without shared memory, each worker keeps the shares of the moment it started.
CoreShares own_core_shares;
CoreShares* core_shares = &own_core_shares;
bool threads_chosen_by_user = false;

// The threads for the current population's next analysis: the cores divided among the
// populations running (at most the jobs), the remainder to the first of them.
int share_of_cores() {
    const CoreShares& shares = *core_shares;
    int unfinished = 0, before = 0;
    for (int p = 0; p < run.number_of_populations; ++p)
        if (shares.unfinished[p] != 0) {
            ++unfinished;
            before += p < run.current_population;
        }
    const int cores = shares.cores;
    const int running = std::clamp(unfinished, 1, std::max<int>(shares.jobs, 1));
    return std::max(1, cores / running + (before < cores % running ? 1 : 0));
}

void take_share_of_cores() {
    if (threads_chosen_by_user)
        return;
    static bool said = false;
    char threads[16];
    std::snprintf(threads, sizeof threads, "%d", share_of_cores());
    if (!set_environment("TANDEX_THREADS", threads) && !said) {
        said = true;
        report_error(nullptr, 0,
                     "cannot set TANDEX_THREADS for population %s; its analyses use every core",
                     populations[run.current_population].label);
    }
}

// Up to `jobs` populations at once, each in a worker that runs it exactly as the serial loop
// does. The driver keeps the order of what it prints: a population's "Output to" line comes once
// it and every population before it are done.
int parallel_population_loop(int jobs) {
    std::int32_t offsets[MAX_POPULATIONS];
    long worker_of[MAX_POPULATIONS];
    PopulationState state[MAX_POPULATIONS];
    const int count = run.number_of_populations;
    for (int p = 0, offset = 0; p < count; offset += populations[p].count, ++p) {
        offsets[p] = offset;
        worker_of[p] = 0;
        state[p] = PopulationState::waiting;
    }
    if (void* shared = map_shared_memory(sizeof(CoreShares)); shared != nullptr)
        core_shares = new (shared) CoreShares{};
    threads_chosen_by_user = std::getenv("TANDEX_THREADS") != nullptr;
    core_shares->cores = common::usable_cores();
    core_shares->jobs = jobs;
    for (int p = 0; p < count; ++p)
        core_shares->unfinished[p] = 1;
    int next = 0, running = 0, printed = 0, done = 0;
    bool failed = false; // no population starts after a failure
    for (;;) {
        while (!failed && interrupt_signal() == 0 && running < jobs && next < count) {
            run.current_population = next;
            run.running_offset = offsets[next];
            long worker = start_worker();
            if (worker == 0) {
                leave_progress_to_driver();
                RunOutcome outcome = run_population(2, take_share_of_cores);
                if (outcome == RunOutcome::interrupted)
                    die_of_interrupt(); // the driver says so, once
                end_worker(outcome == RunOutcome::done ? common::exit_ok : common::exit_failure);
            }
            if (worker < 0) {
                report_error(nullptr, 0, "cannot start a process for population %s: %s",
                             populations[next].label, std::strerror(errno));
                failed = true;
                break;
            }
            worker_of[next] = worker;
            state[next++] = PopulationState::running;
            ++running;
        }
        if (running == 0)
            break;
        WorkerEnd end = await_worker(100);
        if (end.worker > 0) {
            int p = 0;
            while (p < next && worker_of[p] != end.worker)
                ++p;
            --running;
            core_shares->unfinished[p] = 0;
            if (!end.signalled && end.code == common::exit_ok) {
                state[p] = PopulationState::done;
                ++done;
            } else {
                state[p] = PopulationState::failed;
                failed = true;
                // A worker that failed has said why; one ended from outside has not.
                if (end.signalled && interrupt_signal() == 0)
                    report_error(nullptr, 0, "the run of population %s was ended by signal %d (%s)",
                                 populations[p].label, end.code, describe_signal(end.code));
            }
            while (printed < count && state[printed] == PopulationState::done &&
                   interrupt_signal() == 0)
                print_output_line(printed++, done);
        }
        // Populations that will not start leave their cores to those still running.
        for (int p = next; failed && p < count; ++p)
            core_shares->unfinished[p] = 0;
        show_progress(done);
    }
    if (interrupt_signal() != 0)
        stop_interrupted();
    if (failed) {
        end_progress();
        return common::exit_failure;
    }
    return close_run();
}

} // namespace

int population_loop(std::int32_t jobs) {
    start_progress(run.number_of_populations * pairs_per_population(), run.number_of_populations);
    if (jobs > 1 && run.number_of_populations > 1 && !workers_supported()) {
        report_warning(nullptr, 0,
                       "LDPAIRS_JOBS asks for %d populations at a time; on this system they run "
                       "one after another",
                       jobs);
        jobs = 1;
    }
    jobs = std::min({jobs, run.number_of_populations, MAX_WORKERS});
    if (jobs > 1) {
        void* shared = map_shared_memory(sizeof(CommandFailures));
        if (shared != nullptr) {
            command_failures = new (shared) CommandFailures{};
            watch_failures(jobs);
            return parallel_population_loop(jobs);
        }
        report_warning(nullptr, 0,
                       "no memory to share with parallel populations (%s); they run one after "
                       "another",
                       std::strerror(errno));
    }
    watch_failures(1);
    return serial_population_loop();
}

namespace {

// LDPAIRS_JOBS as the run uses it; 0 after a message when it is malformed.
std::int32_t jobs_from_environment() {
    const char* typed = std::getenv("LDPAIRS_JOBS");
    const std::int32_t jobs = convert_jobs(typed, common::usable_cores());
    if (jobs >= 1)
        return jobs;
    report_error(nullptr, 0,
                 "LDPAIRS_JOBS is '%s'; give the number of populations to run at once (1 or more), "
                 "or 0 or auto for one per processor",
                 typed);
    return 0;
}

// LDPAIRS_ANALYSIS as the run uses it; unknown after a message when it is neither mode.
AnalysisMode mode_from_environment() {
    const char* typed = std::getenv("LDPAIRS_ANALYSIS");
    const AnalysisMode mode = analysis_mode_from(typed);
    if (mode == AnalysisMode::unknown)
        report_error(nullptr, 0,
                     "LDPAIRS_ANALYSIS is '%s'; give command (the analysis program run for each "
                     "pair, the default) or builtin (the analyses in ldpairs' own process)",
                     typed);
    return mode;
}

// The pairs on every core, or on as many threads as LDPAIRS_JOBS gives.
int builtin_loop(std::int32_t jobs) {
    start_progress(run.number_of_populations * pairs_per_population(), run.number_of_populations);
    // Unset, it means every core here, not one population at a time: the pairs share a process.
    const char* typed = std::getenv("LDPAIRS_JOBS");
    const std::int32_t cores = common::usable_cores();
    const std::int32_t threads = typed == nullptr || *typed == '\0' ? cores : jobs;
    return builtin_population_loop(std::min<std::int32_t>(threads, cores * 4));
}

// The exit status after the genotype data file could not be opened, with its message.
int refuse_unopened(const char* path) {
    // A file may be named "-x"; only when none is does the argument read as an option.
    if (path[0] == '-' && path[1] != '\0') {
        report_line("ldpairs: unknown option '%s'", path);
        report_line("Try 'ldpairs --help' for more information.");
        return common::exit_usage;
    }
    report_line("Sorry, I cannot open %s, exit", path);
    return common::exit_failure;
}

// Reading, sorting, grouping and checking, with their reports, into the tables; false after a
// message, *status the exit status then.
bool build_tables(const char* path, const char* typed_markers, int* status) {
    TableReport report;
    const genotypes::ReadResult result = genotypes::read_genotype_file(path, typed_markers, report);
    if (result.outcome == genotypes::ReadResult::cannot_open) {
        *status = refuse_unopened(path);
        return false;
    }
    *status = common::exit_failure;
    return result.outcome == genotypes::ReadResult::read;
}

} // namespace

namespace {

int run_sequence(int argc, char** argv) {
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
    const std::int32_t jobs = jobs_from_environment();
    if (jobs == 0)
        return common::exit_usage;
    const AnalysisMode mode = mode_from_environment();
    if (mode == AnalysisMode::unknown)
        return common::exit_usage;
    run.genotype_file = argv[1];
    int status = common::exit_failure;
    if (!build_tables(argv[1], argv[2], &status))
        return status;

    // A folder that is not the run's alone ends it here; even a run of no population replaces
    // the folder's record.
    if (!take_folder() || !check_output_names())
        return common::exit_failure;
    set_run_permutations();

    if (!add_own_directory_to_path())
        report_warning(nullptr, 0,
                       "cannot add the folder of ldpairs to PATH; the analysis program must be "
                       "on PATH");
    // Should the driver be killed, its analyses must not run on into the folder.
    if (run.number_of_populations > 0 && !guard_against_orphans())
        report_warning(nullptr, 0,
                       "cannot start the guard that ends the analyses should ldpairs be killed "
                       "(%s); the run goes on without it",
                       std::strerror(errno));
    catch_interrupts();
    if (!start_run_record(mode == AnalysisMode::builtin ? "builtin" : "command"))
        return common::exit_failure;
    if (mode == AnalysisMode::builtin)
        return builtin_loop(jobs);
    return population_loop(jobs);
}

// The report on the standard output is part of the run's result: text that could not be written
// there (a full disk, a closed pipe) makes the run fail.
int finish_standard_output(int status) {
    const int error = std::fflush(stdout) != 0 ? errno : 0;
    if (error == 0 && !std::ferror(stdout))
        return status;
    // A reader that went away (ldpairs ... | head -1): end as a write there would have ended the
    // run, by the signal, unless the caller had it ignored.
    if (interrupt_signal() != 0) {
        end_run_record_interrupted();
        die_of_interrupt();
    }
    if (error != 0)
        report_error(nullptr, 0, "cannot write the standard output: %s", std::strerror(error));
    else
        report_error(nullptr, 0,
                     "cannot write the standard output; the report there is "
                     "incomplete");
    return status == common::exit_ok ? common::exit_failure : status;
}

} // namespace

int run_ldpairs(int argc, char** argv) {
    return end_run_record(finish_standard_output(run_sequence(argc, argv)));
}
