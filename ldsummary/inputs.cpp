/*
 * Decides whether a set of population files can be summarized as one run, and reads ldcombine's
 * stratified table into typed rows. check_same_settings takes files that have already been parsed
 * and compares the settings kept in them, first the whole settings line, then the exact test's two
 * numbers, and throws at the first disagreement. parse_stratified recognises one of two headers,
 * then checks a row field by field before storing it, so the first bad line ends the reading with
 * an error that names it. The two halves share no state and can be called in either order.
 */
#include "ldsummary/inputs.h"

#include "common/diagnostic.h"
#include "common/file.h"
#include "common/formats.h"
#include "common/limits.h"
#include "common/lines.h"
#include "ldsummary/pairs.h"
#include "ldsummary/parse.h"

#include <cstdlib>
#include <iterator>
#include <map>
#include <utility>

namespace ldsummary {

namespace {

// The lines of a text, line ends (LF or CR LF) and trailing blanks removed.
std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    common::LineSplitter splitter(text);
    for (common::TextLine line; splitter.next(line);)
        lines.push_back(common::trim_end(line.text));
    return lines;
}

// The header as ldcombine writes it, with the locus columns or without them.
std::vector<std::string_view> stratified_header(bool with_loci) {
    std::vector<std::string_view> names(std::begin(common::stratified_columns),
                                        std::end(common::stratified_columns));
    // The locus columns go straight after marker_2, so `populations` and the columns behind it
    // move two places to the right; parse_stratified makes up for that with `at`.
    if (with_loci)
        names.insert(names.begin() + common::stratified_column::marker_2 + 1,
                     std::begin(common::stratified_locus_columns),
                     std::end(common::stratified_locus_columns));
    return names;
}

} // namespace

namespace {

// The KEY=VALUE words of a settings line, by key.
std::map<std::string, std::string, std::less<>> setting_words(const std::string& line) {
    std::map<std::string, std::string, std::less<>> words;
    for (std::string_view word : common::split_words(line)) {
        const std::size_t eq = word.find('=');
        // A word without '=' becomes a key with an empty value, since substr(0, npos) is the whole
        // word. A key that comes twice keeps its later value.
        words[std::string(word.substr(0, eq))] =
            eq == std::string_view::npos ? "" : std::string(word.substr(eq + 1));
    }
    return words;
}

// The first key whose value differs ("seed=1 ... " against "seed=2 ..."), as "KEY=A" and "KEY=B".
std::pair<std::string, std::string> first_difference(const std::string& a, const std::string& b) {
    // Maps are walked in key order, so the difference reported is the first by key, not by place
    // in the line: for "seed=1 B=10" against "seed=2 B=20" it is B=10 and B=20.
    const auto x = setting_words(a), y = setting_words(b);
    for (const auto& [key, value] : x) {
        const auto other = y.find(key);
        if (other == y.end())
            return {key + "=" + value, "no " + key};
        if (other->second != value)
            return {key + "=" + value, key + "=" + other->second};
    }
    // Keys of `x` were compared above, so what is left are keys that stand in `b` alone.
    for (const auto& [key, value] : y)
        if (x.find(key) == x.end())
            return {"no " + key, key + "=" + value};
    // The texts differ but their words do not, for instance when the same words stand in another
    // order; the whole lines are shown then.
    return {a, b};
}

[[noreturn]] void other_settings(const PopulationFile& file, const Setting& value,
                                 const PopulationFile& first, const Setting& first_value,
                                 const std::string& mine, const std::string& theirs) {
    throw common::Error({file.file, value.line,
                         mine + ", but " + first.file + ":" + std::to_string(first_value.line) +
                             " has " + theirs +
                             ": outputs of runs with other settings cannot be summarized as one "
                             "run (run ldpairs again in a folder of its own)"});
}

} // namespace

// Comparing with the first file that has a value is enough, because equality carries over from one
// file to the next. Files without the value are passed over, so a set where none or one has it is
// accepted.
void check_same_settings(const std::vector<PopulationFile>& files) {
    const PopulationFile* first = nullptr;
    for (const PopulationFile& file : files) {
        if (!file.settings)
            continue;
        if (first == nullptr) {
            first = &file;
        } else if (file.settings->value != first->settings->value) {
            const auto [mine, theirs] =
                first_difference(file.settings->value, first->settings->value);
            other_settings(file, *file.settings, *first, *first->settings, "settings: " + mine,
                           theirs);
        }
    }
    // Reports without the settings line still show the exact test's H and B.
    auto check = [&](std::optional<Setting> PopulationFile::*setting, const char* key,
                     const char* what) {
        const PopulationFile* seen = nullptr;
        for (const PopulationFile& file : files) {
            if (!(file.*setting))
                continue;
            if (seen == nullptr) {
                seen = &file;
                continue;
            }
            const Setting& a = *(seen->*setting);
            const Setting& b = *(file.*setting);
            if (a.value != b.value)
                other_settings(file, b, *seen, a,
                               std::string(key) + "=" + b.value + " (" + what + ")",
                               std::string(key) + "=" + a.value);
        }
    };
    check(&PopulationFile::stop_after, "stop_after",
          "its exact tests stop early at this many permutations as extreme");
    check(&PopulationFile::permutations, "permutations",
          "its exact tests that did not stop early ran this many");
}

// A text with the header alone is accepted and gives a table without rows; an empty text is an
// error.
StratifiedTable parse_stratified(std::string_view text, const std::string& file) {
    static const std::vector<std::string_view> plain = stratified_header(false);
    static const std::vector<std::string_view> named = stratified_header(true);
    StratifiedTable table;
    table.file = file;
    std::vector<std::string_view> lines = text_lines(text);
    if (lines.empty())
        throw common::Error({file, 0, "the stratified test's table is empty"});
    std::vector<std::string_view> header = common::split_fields_at(lines[0], '\t');
    if (header == named)
        table.has_loci = true;
    else if (header != plain)
        throw common::Error({file, 1,
                             "the header is not 'marker_1 marker_2 [locus_1 locus_2] populations n "
                             "P SE permutations q', tab-separated"});
    // Without locus columns f[2] is `populations` and f[7] is `q`; with them the same fields are
    // f[4] and f[9]. Adding `at` to the short header's index serves both.
    const std::size_t at = table.has_loci ? 2 : 0; // where `populations` stands, less 2
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const long line = static_cast<long>(k + 1);
        auto fail = [&](const std::string& what) { throw common::Error({file, line, what}); };
        if (lines[k].empty())
            fail("an empty line in the table");
        std::vector<std::string_view> f = common::split_fields_at(lines[k], '\t');
        // Has to come before the fields are indexed below: once the counts are equal, f[at + 7]
        // exists.
        if (f.size() != header.size())
            fail("has " + std::to_string(f.size()) + " fields where the header has " +
                 std::to_string(header.size()));
        auto marker = [&](std::string_view v, const char* column) {
            // At most nine digits, so that atoi cannot overflow an int: 999999999 still fits.
            if (!common::all_digits(v) || v.size() > 9 || std::atoi(std::string(v).c_str()) < 1)
                fail(std::string(column) + " '" + std::string(v) + "' is not a marker number");
            return std::atoi(std::string(v).c_str());
        };
        // As ldcombine writes them: populations and individuals within the driver's limits.
        auto count = [&](std::string_view v, const char* column, std::uint64_t most) {
            // What matters here is whether count_problem finds something; its wording is dropped
            // and the range is given in this message.
            if (v != "NA" && !count_problem(v, most, "").empty())
                fail(std::string(column) + " '" + std::string(v) + "' is not a count" + " (0 to " +
                     std::to_string(most) + ")");
        };
        auto probability = [&](std::string_view v, const char* column, bool zero_allowed) {
            if (v == "NA")
                return std::optional<double>();
            std::optional<double> x = decimal_value(v);
            // `q` may be 0 and `P` may not, which is what zero_allowed tells apart; 1 is allowed
            // for both.
            if (!x || !(*x <= 1) || !(zero_allowed ? *x >= 0 : *x > 0))
                fail(std::string(column) + " '" + std::string(v) + "' is not a probability" +
                     (zero_allowed ? "" : " above 0, as a permutation P is"));
            return x;
        };
        StratifiedRow row;
        row.line = line;
        row.marker_1 = marker(f[0], "marker_1");
        row.marker_2 = marker(f[1], "marker_2");
        if (row.marker_1 >= row.marker_2)
            fail("pair " + pair_name(row.marker_1, row.marker_2) +
                 ": the first marker must have the smaller number");
        if (table.has_loci) {
            // Copied into the row's own strings, since the fields are views into the text, which
            // read_stratified frees on return.
            row.locus_1 = f[2];
            row.locus_2 = f[3];
        }
        count(f[at + 2], "populations", MAX_POPULATIONS);
        count(f[at + 3], "n", MAX_INDIVIDUALS);
        row.p = probability(f[at + 4], "P", false);
        // SE is checked but not kept in the row.
        if (f[at + 5] != "NA" && !decimal_value(f[at + 5]))
            fail("SE '" + std::string(f[at + 5]) + "' is not a number");
        count(f[at + 6], "permutations", most_permutations);
        if (f[at + 6] != "NA")
            row.permutations = *decimal_value(f[at + 6]);
        row.q = probability(f[at + 7], "q", true);
        // The two must be filled in or NA together, so code that finds one of them in a row can
        // count on the other.
        if (row.p.has_value() != row.q.has_value())
            fail(row.p ? "a P without its q" : "a q without its P");
        table.rows.push_back(std::move(row));
    }
    return table;
}

StratifiedTable read_stratified(const std::string& path) {
    return parse_stratified(common::read_file(path), path);
}

} // namespace ldsummary
