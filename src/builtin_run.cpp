#include "src/builtin_run.h"

#include "common/diagnostic.h"
#include "common/exit_status.h"
#include "common/formats.h"
#include "report/pair.h"
#include "src/analysis_dispatch.h"
#include "src/messages.h"
#include "src/platform.h"
#include "src/progress.h"
#include "src/run_control.h"
#include "src/tables.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

AnalysisMode analysis_mode_from(const char* text) {
    if (text == nullptr || *text == '\0' || std::strcmp(text, "command") == 0)
        return AnalysisMode::command;
    if (std::strcmp(text, "builtin") == 0)
        return AnalysisMode::builtin;
    return AnalysisMode::unknown;
}

namespace {

// One pair of one population, with the Hardy-Weinberg tests it carries: each marker's in the
// first pair of its population that holds it, as the command run hands them out.
struct PairTask {
    int population;
    int marker[2];
    bool hw_tested[2];
};

struct PairResult {
    std::string report;
    std::string error; // empty when the analysis gave its report
};

// The pairs of the run in the order of the command run, and their results as they come in.
//
// Each of the pool's threads holds a core while it has pairs to take. A pair still running past
// its first stretch borrows, where the user has not set TANDEX_THREADS, the cores idle when each
// of its loops starts: none while pairs wait, those of the threads that have ended once none do,
// kept until the pair ends. So the long pairs at the end of a run spread over the cores, and no
// pair draws permutations past its stop on a core that another pair could have used.
class PairPool {
  public:
    PairPool(std::vector<PairTask> tasks, std::vector<int> offsets, tandex::Settings base,
             std::string settings_error, bool lend_idle_cores)
        : tasks_(std::move(tasks)), offsets_(std::move(offsets)), base_(std::move(base)),
          settings_error_(std::move(settings_error)), lend_idle_cores_(lend_idle_cores),
          results_(tasks_.size()), finished_(tasks_.size(), 0) {}

    // `threads` of the `cores` take the pairs; the others are idle from the start.
    void start(int threads, int cores) {
        idle_cores_ = std::max(0, cores - threads);
        working_ = threads;
        for (int t = 0; t < threads; ++t)
            threads_.emplace_back([this] { work(); });
    }
    // No pair starts after this; those running end first.
    void stop() { stop_ = true; }
    // Every thread has ended its last pair.
    bool ended() {
        std::lock_guard lock(mutex_);
        return working_ == 0;
    }
    void join() {
        stop();
        for (std::thread& t : threads_)
            t.join();
        threads_.clear();
    }
    ~PairPool() { join(); }

    std::size_t size() const { return tasks_.size(); }
    const PairTask& task(std::size_t i) const { return tasks_[i]; }
    // Waits a little for another result.
    void wait(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        done_.wait_for(lock, timeout, [&] { return changed_; });
        changed_ = false;
    }
    // The result of pair i once it is in, else null.
    const PairResult* result(std::size_t i) {
        std::lock_guard lock(mutex_);
        return finished_[i] ? &results_[i] : nullptr;
    }
    void forget(std::size_t i) {
        std::lock_guard lock(mutex_);
        results_[i] = PairResult{};
    }

  private:
    void work() {
        take_pairs();
        std::lock_guard lock(mutex_);
        --working_;
        changed_ = true;
        done_.notify_one();
    }

    void take_pairs() {
        for (;;) {
            if (stop_)
                return;
            const std::size_t i = next_++;
            if (i >= tasks_.size()) {
                ++idle_cores_; // this thread's core, for the pairs still running
                return;
            }
            PairResult r = analyse(tasks_[i]);
            std::lock_guard lock(mutex_);
            results_[i] = std::move(r);
            finished_[i] = 1;
            changed_ = true;
            done_.notify_one();
        }
    }

    PairResult analyse(const PairTask& task) {
        PairResult r;
        if (!settings_error_.empty()) {
            r.error = settings_error_;
            return r;
        }
        const int first = offsets_[task.population];
        const int count = populations[task.population].count;
        std::vector<tandex::Individual> pair(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const Individual& record = individuals[first + i];
            pair[i].label = record.id;
            for (int m = 0; m < 2; ++m)
                pair[i].marker[m] = tandex::make_genotype(record.alleles[task.marker[m] - 1][0],
                                                          record.alleles[task.marker[m] - 1][1]);
        }
        tandex::Settings settings = base_;
        settings.marker_numbers = {task.marker[0], task.marker[1]};
        settings.hw_tested = {task.hw_tested[0], task.hw_tested[1]};
        int borrowed = 0;
        if (lend_idle_cores_)
            settings.threads_when_needed = [this, &borrowed] {
                borrowed += idle_cores_.exchange(0);
                return static_cast<unsigned>(1 + borrowed);
            };
        try {
            r.report = tandex::pair_report(pair, settings);
        } catch (const common::Error& e) {
            r.error = e.what();
        } catch (const std::exception& e) {
            r.error = e.what();
        }
        idle_cores_ += borrowed;
        return r;
    }

    const std::vector<PairTask> tasks_;
    const std::vector<int> offsets_;
    const tandex::Settings base_;
    const std::string settings_error_;
    const bool lend_idle_cores_;
    std::atomic<int> idle_cores_{0};
    std::vector<PairResult> results_;
    std::vector<char> finished_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable done_;
    bool changed_ = false;
    int working_ = 0; // threads not yet ended, under mutex_
    std::vector<std::thread> threads_;
};

std::vector<PairTask> pairs_of_the_run() {
    std::vector<PairTask> tasks;
    const int n = run.number_of_markers;
    for (int p = 0; p < run.number_of_populations; ++p) {
        std::vector<bool> tested(static_cast<std::size_t>(n) + 1, false);
        for (int a = 1; a <= n; ++a)
            for (int b = a + 1; b <= n; ++b) {
                tasks.push_back({p, {a, b}, {!tested[a], !tested[b]}});
                tested[a] = tested[b] = true;
            }
    }
    return tasks;
}

// The settings every pair shares, from the TANDEX_* variables; a wrong one fails every analysis,
// as it fails every analysis command.
tandex::Settings shared_settings(std::string& error) {
    try {
        return tandex::settings_from_environment(
            [](const char* name) { return std::getenv(name); });
    } catch (const std::exception& e) {
        error = e.what();
        return {};
    }
}

void warn_failed_analysis(const char* output_file, const PairTask& task, const char* why) {
    const int failure = ++command_failures->count;
    if (failure > MAX_REPORTED_FAILURES)
        return;
    report_warning(output_file, 0,
                   "the analysis of markers %d and %d of population %s failed: %s; its report is "
                   "missing",
                   task.marker[0], task.marker[1], populations[task.population].label, why);
    if (failure == MAX_REPORTED_FAILURES)
        report_warning(nullptr, 0, "further failed analyses are counted, not shown");
}

// One population's file, written in the order of its pairs as their results come in.
struct PopulationFile {
    char name[sizeof "pop" + POPULATION_LABEL_SIZE + sizeof ".out"];
    std::FILE* out = nullptr;
    std::size_t next = 0, end = 0; // its pairs still to write, as indexes of the run's
    bool complete = false;
};

// Creates the file and writes its header; false after a message.
bool open_population_file(PopulationFile& file, int population) {
    WriteOpen opened;
    file.out = open_for_writing_here(file.name, &opened);
    if (file.out == nullptr) {
        if (opened == WriteOpen::symbolic_link)
            report_error(file.name, 0, "is a symbolic link; ldpairs does not write through one");
        else if (opened == WriteOpen::directory || opened == WriteOpen::not_regular)
            report_error(file.name, 0,
                         "is %s, not a regular file; ldpairs writes the population's results to "
                         "this name: remove it, or run in another folder",
                         what_stands_at(file.name));
        else
            report_error(file.name, 0, "cannot create the file: %s", std::strerror(errno));
        return false;
    }
    std::fprintf(file.out, "%s%s%s\n", common::population_header_prefix,
                 populations[population].label, common::population_header_suffix);
    return true;
}

bool write_failed(PopulationFile& file) {
    report_error(file.name, 0, "cannot write the file: %s; the run stops here",
                 std::strerror(errno));
    return false;
}

// Writes the pairs of the population whose results are in, in order, and closes the file after
// its last; false after a message when the file cannot be written.
bool write_ready_pairs(PairPool& pool, PopulationFile& file, int population) {
    while (file.next < file.end) {
        if (command_failures->hopeless != 0)
            return true; // the file stays as it is, unfinished
        const PairResult* result = pool.result(file.next);
        if (result == nullptr)
            return true;
        if (file.out == nullptr && !open_population_file(file, population))
            return false;
        const PairTask& task = pool.task(file.next);
        std::fprintf(file.out, "%s %d\n%s %d\n", common::marker_header_prefix, task.marker[0],
                     common::marker_header_prefix, task.marker[1]);
        ++command_failures->commands;
        if (result->error.empty())
            std::fwrite(result->report.data(), 1, result->report.size(), file.out);
        else
            warn_failed_analysis(file.name, task, result->error.c_str());
        count_analysis(!result->error.empty());
        // The pairs before it are on disk once the next is written: a stop leaves whole reports.
        if (std::fflush(file.out) != 0 || std::ferror(file.out) != 0)
            return write_failed(file);
        pool.forget(file.next++);
        pair_analysed();
    }
    if (!file.complete) {
        const bool failed = std::ferror(file.out) != 0;
        const int closed = std::fclose(file.out);
        file.out = nullptr;
        if (closed != 0 || failed)
            return write_failed(file);
        file.complete = true;
    }
    return true;
}

} // namespace

int builtin_population_loop(int threads) {
    const int count = run.number_of_populations;
    std::vector<int> offsets;
    std::vector<PopulationFile> files(static_cast<std::size_t>(count));
    for (int p = 0, offset = 0; p < count; offset += populations[p++].count) {
        offsets.push_back(offset);
        std::snprintf(files[p].name, sizeof files[p].name, "pop%.*s.out", POPULATION_LABEL_SIZE - 1,
                      populations[p].label);
    }
    std::vector<PairTask> tasks = pairs_of_the_run();
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        PopulationFile& file = files[tasks[i].population];
        if (file.end == 0)
            file.next = i;
        file.end = i + 1;
    }
    std::string settings_error;
    threads = std::max(1, threads);
    tandex::Settings settings = shared_settings(settings_error);
    // The report is the same for any count of threads, so the pool may hand out its idle cores.
    const bool lend_idle_cores = std::getenv("TANDEX_THREADS") == nullptr;
    PairPool pool(std::move(tasks), std::move(offsets), settings, settings_error, lend_idle_cores);
    pool.start(std::min<int>(threads, static_cast<int>(pool.size())), threads);
    watch_failures(1);

    int printed = 0;
    bool failed = false;
    while (printed < count) {
        pool.wait(std::chrono::milliseconds(100));
        if (interrupt_signal() != 0)
            stop_interrupted(); // the threads end with the process
        for (int p = 0; p < count && !failed; ++p)
            failed = !write_ready_pairs(pool, files[p], p);
        while (!failed && printed < count && files[printed].complete) {
            ++printed;
            print_output_line(printed - 1, printed);
            std::fflush(stdout); // a reader learns of the population now, not at the end
        }
        if (failed || command_failures->hopeless != 0) {
            // The running pairs end first, as the running commands do; an interruption meanwhile
            // ends the run at once.
            pool.stop();
            while (!pool.ended()) {
                pool.wait(std::chrono::milliseconds(100));
                if (interrupt_signal() != 0)
                    stop_interrupted();
            }
            pool.join();
            for (PopulationFile& file : files)
                if (file.out != nullptr)
                    std::fclose(file.out);
            if (interrupt_signal() != 0)
                stop_interrupted();
            end_progress();
            return common::exit_failure;
        }
        show_progress(printed);
    }
    pool.join();
    end_progress();
    if (command_failures->count > 0) {
        report_error(nullptr, 0,
                     "%d of %d analyses failed; their results are missing from the output files",
                     command_failures->count.load(), command_failures->commands.load());
        return common::exit_failure;
    }
    return common::exit_ok;
}
