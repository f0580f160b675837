#include "src/run_record.h"

#include "common/diagnostic.h"
#include "common/run_record.h"
#include "common/sha256.h"
#include "engine/analysis.h"
#include "src/messages.h"
#include "src/platform.h"
#include "src/tables.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#include <stdlib.h>
#else
#include <unistd.h>
extern char** environ;
#endif

#ifndef LDPAIRS_VERSION
#define LDPAIRS_VERSION "unknown"
#endif

namespace fs = std::filesystem;

namespace {

// Never below tandex's own default.
const std::int64_t least_permutations = static_cast<std::int64_t>(tandex::Settings{}.permutations);
constexpr std::int64_t permutations_per_test = 40;

// The record as this run wrote it at its start; the end changes only its status and end time.
common::RunRecord record;
long recording_process = 0; // the driver's process id once the record is written

long this_process() {
#ifdef _WIN32
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(getpid());
#endif
}

// Set by the driver for each analysis, not for the run: they say nothing of its settings.
bool set_for_each_pair(const std::string& name) {
    return name == "LDPAIRS_MARKERS" || name == "LDPAIRS_POPULATION" ||
           name == "LDPAIRS_HW_MARKERS";
}

std::vector<std::pair<std::string, std::string>> settings_in_force() {
    std::vector<std::pair<std::string, std::string>> settings;
#ifdef _WIN32
    char** entries = _environ;
#else
    char** entries = environ;
#endif
    for (char** e = entries; e != nullptr && *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::size_t eq = entry.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        std::string name = entry.substr(0, eq);
        if ((name.rfind("LDPAIRS_", 0) == 0 || name.rfind("TANDEX_", 0) == 0) &&
            !set_for_each_pair(name))
            settings.emplace_back(std::move(name), entry.substr(eq + 1));
    }
    std::sort(settings.begin(), settings.end());
    return settings;
}

std::string output_name(const char* label) {
    return std::string("pop") + label + ".out";
}

// A name that an earlier record gives, as this driver writes them: pop<label>.out in this folder.
bool is_output_of_a_run(const std::string& name) {
    return name.size() > 7 && name.rfind("pop", 0) == 0 &&
           name.compare(name.size() - 4, 4, ".out") == 0 &&
           name.find_first_of("/\\") == std::string::npos && name.find(':') == std::string::npos;
}

// The outputs of the run whose record is in the folder, where there is one that reads; a record
// that does not read is replaced all the same, and its files are left alone.
std::vector<std::string> earlier_outputs() {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(common::run_record_file_name, ec);
    if (ec || !fs::is_regular_file(status))
        return {}; // none, or something that the writing of the new record refuses by name
    std::vector<std::string> names;
    try {
        for (const common::RunRecordPopulation& p :
             common::read_run_record(common::run_record_file_name).populations)
            if (is_output_of_a_run(p.output))
                names.push_back(p.output);
    } catch (const common::Error& e) {
        const common::Diagnostic& d = e.diagnostic();
        report_warning(d.file.c_str(), d.line,
                       "%s; the record of the earlier run is replaced, and the files it names are "
                       "left as they are",
                       d.message.c_str());
    }
    return names;
}

bool write_record(const char* when) {
    try {
        common::write_run_record(common::run_record_file_name, record);
        return true;
    } catch (const common::Error& e) {
        report_error(common::run_record_file_name, 0, "%s (the record of the run, %s)",
                     e.diagnostic().message.c_str(), when);
        return false;
    }
}

bool end_record(common::RunStatus status) {
    if (recording_process == 0 || recording_process != this_process())
        return true;
    recording_process = 0; // once, whatever happens below
    record.status = status;
    record.ended = common::utc_time_text(std::time(nullptr));
    return write_record("at its end");
}

} // namespace

std::int64_t run_permutations(std::int64_t populations, std::int64_t pairs) {
    return std::max(least_permutations, permutations_per_test * populations * pairs);
}

void set_run_permutations() {
    if (std::getenv("TANDEX_PERMUTATIONS") != nullptr)
        return;
    char value[32];
    std::snprintf(value, sizeof value, "%lld",
                  static_cast<long long>(
                      run_permutations(run.number_of_populations, pairs_per_population())));
    if (!set_environment("TANDEX_PERMUTATIONS", value))
        report_warning(nullptr, 0,
                       "cannot set TANDEX_PERMUTATIONS=%s for the run; its analyses use tandex's "
                       "default",
                       value);
}

bool start_run_record(const char* mode) {
    record = common::RunRecord{};
    record.mode = mode;
    record.version = LDPAIRS_VERSION;
    record.started = common::utc_time_text(std::time(nullptr));
    record.genotype_file = run.genotype_file;
    std::error_code ec;
    const fs::path absolute = fs::absolute(run.genotype_file, ec);
    record.genotype_path =
        ec ? std::string(run.genotype_file) : absolute.lexically_normal().string();
    // A pipe has been read to its end: it has no size or checksum to give.
    if (fs::is_regular_file(run.genotype_file, ec)) {
        try {
            const common::FileChecksum sum = common::sha256_of_file(run.genotype_file);
            record.genotype_size = sum.size;
            record.genotype_sha256 = sum.sha256;
        } catch (const common::Error& e) {
            report_error(run.genotype_file, 0, "%s (for its checksum in the record of the run)",
                         e.diagnostic().message.c_str());
            return false;
        }
    }
    record.markers = run.number_of_markers;
    for (int p = 0; p < run.number_of_populations; ++p)
        record.populations.push_back({populations[p].label, output_name(populations[p].label)});
    record.settings = settings_in_force();

    const std::vector<std::string> earlier = earlier_outputs();
    if (!write_record("at its start"))
        return false;
    recording_process = this_process();
    // Only once the new record is there: a stop in between leaves files that no record names,
    // which ldsummary leaves out, never a record that names files of two runs.
    for (const std::string& name : earlier) {
        const bool ours = std::any_of(record.populations.begin(), record.populations.end(),
                                      [&](const auto& p) { return p.output == name; });
        if (ours || !fs::is_regular_file(fs::symlink_status(name, ec)))
            continue; // gone already, or not a file that a run writes
        if (std::remove(name.c_str()) != 0)
            report_warning(name.c_str(), 0,
                           "an output of the earlier run in this folder, which this run does not "
                           "write, cannot be removed: %s",
                           std::strerror(errno));
    }
    return true;
}

int end_run_record(int status) {
    const bool written =
        end_record(status == 0 ? common::RunStatus::completed : common::RunStatus::failed);
    return written || status != 0 ? status : 1;
}

void end_run_record_interrupted() {
    end_record(common::RunStatus::interrupted);
}
