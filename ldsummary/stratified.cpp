/*
 * Works out which settings a run used and repeats its pair tests across populations as one
 * stratified test. gather_methods fills a map of settings as text, from the reports' settings line
 * if there is one and otherwise from the run record and summary lines. stratified_settings turns
 * that map into numbers, and run_stratified uses them once it has checked that the genotype file
 * is still the one the run read. The outcome carries either a table or a note that says why there
 * is none.
 */
#include "ldsummary/stratified.h"

#include "combine/combine.h"
#include "combine/dataset.h"
#include "common/diagnostic.h"
#include "common/lines.h"
#include "common/sha256.h"
#include "engine/analysis.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace ldsummary {

namespace {

// The settings line's keys and the variables that set them.
constexpr const char* setting_variables[][2] = {
    {"permutations", "TANDEX_PERMUTATIONS"},
    {"stop_after", "TANDEX_STOP_AFTER"},
    {"seed", "TANDEX_SEED"},
    {"min_count", "TANDEX_MIN_COUNT"},
    {"LRT_permutations", "TANDEX_LRT_PERMUTATIONS"},
    {"LRT_stop_after", "TANDEX_LRT_STOP_AFTER"},
    {"HW_permutations", "TANDEX_HW_PERMUTATIONS"},
    {"HW_stop_after", "TANDEX_HW_STOP_AFTER"},
};

// A count of the settings, "200" or "200 (tandex's default)"; `otherwise` where there is none.
std::uint64_t count_or(const Methods& methods, const char* key, std::uint64_t otherwise) {
    // "200 (tandex's default)" is cut at its first space and gives 200; a value without a space is
    // used whole. Anything that is not all digits, such as "1e6", falls back to `otherwise`.
    const auto at = methods.settings.find(key);
    if (at == methods.settings.end())
        return otherwise;
    const std::string digits = at->second.substr(0, at->second.find(' '));
    // The largest number of 19 digits is below 2^64, so stoull cannot overflow and throw. Longer
    // values are refused, even the few of 20 digits that would fit.
    if (digits.empty() || !common::all_digits(digits) || digits.size() > 19)
        return otherwise;
    return std::stoull(digits);
}

} // namespace

Methods gather_methods(const std::vector<PopulationFile>& files,
                       const std::optional<common::RunRecord>& record) {
    Methods methods;
    // The record's version is only a first choice: one found in a settings line below replaces it.
    if (record) {
        methods.version = record->version;
        methods.genotype_file = record->genotype_file;
    }
    // One run's reports print one settings line (the gathering of a run refuses a mix).
    for (const PopulationFile& file : files)
        if (file.settings) {
            // The first report with a settings line decides everything and ends the search, so the
            // record and the defaults are not mixed in.
            methods.settings = settings_values(*file.settings);
            methods.source = "tandex's settings lines";
            if (const auto v = methods.settings.find("version"); v != methods.settings.end()) {
                // The version is copied before the erase invalidates `v`. It is taken out of the
                // map because it has a field of its own.
                methods.version = v->second;
                methods.settings.erase(v);
            }
            return methods;
        }
    if (record) {
        methods.source = "the run record";
        for (const auto& [key, variable] : setting_variables)
            if (const std::string* v = record->setting(variable))
                methods.settings[key] = *v;
    }
    // Summary lines fill gaps only: a seed or min_count from the record stays, and among the
    // reports the first that has one wins.
    for (const PopulationFile& file : files) {
        if (file.seed && !methods.settings.count("seed"))
            methods.settings["seed"] = file.seed->value;
        if (file.min_count && !methods.settings.count("min_count"))
            methods.settings["min_count"] = file.min_count->value;
    }
    if (record) {
        // The record lists every variable in force, so one it lacks left tandex at its own
        // default; B is left out, as the driver may choose it for the run.
        const tandex::Settings defaults;
        const std::pair<const char*, std::uint64_t> fixed[] = {
            {"stop_after", defaults.stop_after},
            {"seed", defaults.seed},
            {"min_count", defaults.min_count},
            {"LRT_permutations", defaults.lrt_permutations},
            {"LRT_stop_after", defaults.lrt_stop_after}};
        // emplace leaves an existing key alone, so the remark about the default is attached just
        // to values that were not found anywhere above.
        for (const auto& [key, value] : fixed)
            methods.settings.emplace(key, std::to_string(value) + " (tandex's default)");
    }
    if (methods.source.empty())
        methods.source = "the reports' summary lines";
    return methods;
}

StratifiedSettings stratified_settings(const Methods& methods, unsigned threads) {
    const tandex::Settings defaults;
    StratifiedSettings s;
    // A recorded 0 is raised to 1, so that at least one permutation is asked for. A stop_after of
    // 0 passes unchanged, as it means never stopping early.
    s.permutations =
        std::max<std::uint64_t>(1, count_or(methods, "permutations", defaults.permutations));
    s.stop_after = count_or(methods, "stop_after", defaults.stop_after);
    s.seed = count_or(methods, "seed", defaults.seed);
    s.threads = std::max(1u, threads);
    return s;
}

// The checks run from cheap to costly, and each refusal returns a note and no table. None of them
// throws, so the summary can still be written with the note in place of the test.
StratifiedOutcome run_stratified(const common::RunRecord& record, const std::string& record_file,
                                 const RunSummary& run, const StratifiedSettings& settings,
                                 std::FILE* err, bool show_progress) {
    StratifiedOutcome outcome;
    const std::string& path = record.genotype_path;
    const std::string named = "the genotype file " + record.genotype_file;
    if (path.empty()) {
        outcome.note = "the run record " + record_file + " names no genotype file";
        return outcome;
    }
    if (!record.genotype_size || record.genotype_sha256.empty()) {
        outcome.note = named + " was not a regular file (a pipe?): the run record " + record_file +
                       " has no checksum to check it by";
        return outcome;
    }
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) {
        outcome.note = named + " (" + path + ") that the run read is no longer there";
        return outcome;
    }
    // Comparing sizes first spares reading the whole file for the checksum when the length already
    // differs.
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    if (ec || size != *record.genotype_size) {
        outcome.note = named + " (" + path +
                       ") has changed since the run: " + std::to_string(size) +
                       " bytes where the run record has " + std::to_string(*record.genotype_size);
        return outcome;
    }
    std::string digest;
    try {
        digest = common::sha256_of_file(path).sha256;
    } catch (const common::Error& e) {
        outcome.note = named + " cannot be read: " + e.diagnostic().message;
        return outcome;
    }
    if (digest != record.genotype_sha256) {
        outcome.note = named + " (" + path +
                       ") has changed since the run: its SHA-256 is not the run record's";
        return outcome;
    }
    combine::Dataset data;
    // The reader prints its own messages to `err`, which is why the note points to them instead of
    // repeating them.
    if (!combine::read_dataset(path, std::to_string(record.markers), "ldsummary", err, data)) {
        outcome.note = named + " (" + path + ") could not be read (the messages above)";
        return outcome;
    }
    // Labels of the reports and of the file: the test covers the populations summarized.
    std::set<std::string> reported,
        read(data.population_labels.begin(), data.population_labels.end());
    for (const PopulationFile& file : run.files)
        reported.insert(file.label);
    // Comparing sets ignores the order of the populations, so reports given in another order still
    // match. Labels must agree exactly; equal counts are not enough.
    if (data.markers != run.markers || reported != read) {
        outcome.note = named + " holds " + std::to_string(read.size()) + " populations at " +
                       std::to_string(data.markers) + " markers where the reports hold " +
                       std::to_string(reported.size()) + " at " + std::to_string(run.markers) +
                       ": not the populations summarized";
        return outcome;
    }
    combine::Progress progress;
    // `progress` stays empty when it is not wanted. The carriage return rewrites one line in
    // place, and the newline comes only with the last pair.
    if (show_progress)
        progress = [err](std::size_t done, std::size_t total) {
            std::fprintf(err, "\rldsummary: stratified test: %zu of %zu pairs", done, total);
            if (done == total)
                std::fputc('\n', err);
            std::fflush(err);
        };
    // Only these three settings are carried over; the others keep tandex's defaults.
    tandex::Settings test;
    test.permutations = settings.permutations;
    test.stop_after = settings.stop_after;
    test.seed = settings.seed;
    const std::vector<combine::PairResult> results =
        combine::test_all_pairs(data, test, settings.threads, progress);
    StratifiedTable table;
    for (const combine::PairResult& r : results) {
        StratifiedRow row;
        row.marker_1 = r.marker1;
        row.marker_2 = r.marker2;
        // The size is read before the row is added, so the first row gets 2 and the next 3.
        row.line = static_cast<long>(table.rows.size()) + 2; // as in ldcombine's table
        // A pair without an exact result still gets its row, with P and q left unset, so the table
        // keeps one row per result.
        if (r.exact) {
            row.p = r.exact->p;
            row.q = r.q;
            row.permutations = static_cast<double>(r.exact->permutations);
        }
        table.rows.push_back(std::move(row));
    }
    outcome.table = std::move(table);
    return outcome;
}

} // namespace ldsummary
