// The run record: the file that ldpairs keeps beside the outputs of its run, so that a reader can
// tell which pop*.out files belong to it, with what data and settings they were made, and whether
// the run ended. Key=value lines, UTF-8, in a fixed order (README.md, "The run record"):
//
//   ldpairs_run=1
//   version=1.0.0
//   status=running|completed|failed|interrupted
//   mode=command
//   started=2026-12-24T18:40:00Z
//   ended=2026-12-24T18:41:03Z            (absent while running)
//   genotype_file=cats.txt                (as given on the command line)
//   genotype_path=/abs/path/cats.txt
//   genotype_size=12345                   (NA where the file is not a regular one)
//   genotype_sha256=<64 hex digits>       (NA likewise)
//   markers=30
//   populations=17
//   population=<label>\t<output file>     (one line per population, in table order)
//   setting=<NAME>=<value>                (one per LDPAIRS_* and TANDEX_* variable, by name)
//
// Text values escape a tab, a line end and a backslash as \t, \n and \\, and other control bytes
// as \xHH. Lines starting with # are comments. A reader takes keys it does not know, so that a
// later version can add some; a known key out of its place, given twice, or missing is refused.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common {

inline constexpr char run_record_file_name[] = "ldpairs_run.txt";
inline constexpr int run_record_format = 1;

enum class RunStatus { running, completed, failed, interrupted };
const char* run_status_name(RunStatus status);

struct RunRecordPopulation {
    std::string label;
    std::string output; // the file the population's reports went to: pop<label>.out
};

struct RunRecord {
    int format = run_record_format;
    std::string version;
    RunStatus status = RunStatus::running;
    std::string mode = "command";
    std::string started;                        // UTC, as utc_time_text writes it
    std::string ended;                          // empty while running
    std::string genotype_file;                  // as given on the command line
    std::string genotype_path;                  // absolute
    std::optional<std::uint64_t> genotype_size; // none where the file is not a regular file
    std::string genotype_sha256;                // 64 hex digits; empty where there is none
    int markers = 0;
    std::vector<RunRecordPopulation> populations;              // in table order
    std::vector<std::pair<std::string, std::string>> settings; // name and value, by name

    // The value of a setting; null where the run had none by that name.
    const std::string* setting(std::string_view name) const;
};

// "2026-12-24T18:40:00Z".
std::string utc_time_text(std::time_t when);

// A text value as a record line holds it, and back; none where an escape is malformed.
std::string escape_record_value(std::string_view text);
std::optional<std::string> unescape_record_value(std::string_view text);

std::string run_record_text(const RunRecord& record);
// A record that is not as ldpairs writes it throws common::Error naming `file`, the line and
// what is wrong.
RunRecord parse_run_record(std::string_view text, const std::string& file);

// Written whole or not at all (common::AtomicFile); a failure throws common::Error naming path.
void write_run_record(const std::string& path, const RunRecord& record);
RunRecord read_run_record(const std::string& path);

} // namespace common
