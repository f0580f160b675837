/*
 * Writes a run's record as KEY=VALUE lines and reads it back strictly. run_record_text escapes the
 * free text and puts out the keys in the order of the `keys` table. parse_run_record looks each
 * line's key up in that table, checks its order and repetition by index, converts the value, and
 * at the end checks that the required keys and the stated number of populations were there. The
 * enum, the table and the writer must therefore keep one order.
 */
#include "common/run_record.h"

#include "common/atomic_file.h"
#include "common/diagnostic.h"
#include "common/file.h"
#include "common/lines.h"
#include "common/text.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace common {

namespace {

// The statuses that the parser accepts, matched by their run_status_name. A new one needs an entry
// here and a case there, or its record would not read back as written.
constexpr std::array<RunStatus, 4> statuses = {RunStatus::running, RunStatus::completed,
                                               RunStatus::failed, RunStatus::interrupted};

// The keys in the order they stand; `repeated` ones come once per population or setting.
struct Key {
    const char* name;
    bool repeated;
};
// Indexes into `keys` and `seen`. The keys that stand once come before k_population, because the
// final check for missing keys stops there. key_count also serves as the index of an unknown key.
enum : std::size_t {
    k_format,
    k_version,
    k_status,
    k_mode,
    k_started,
    k_ended,
    k_genotype_file,
    k_genotype_path,
    k_genotype_size,
    k_genotype_sha256,
    k_markers,
    k_populations,
    k_population,
    k_setting,
    key_count
};
constexpr Key keys[key_count] = {{"ldpairs_run", false},   {"version", false},
                                 {"status", false},        {"mode", false},
                                 {"started", false},       {"ended", false},
                                 {"genotype_file", false}, {"genotype_path", false},
                                 {"genotype_size", false}, {"genotype_sha256", false},
                                 {"markers", false},       {"populations", false},
                                 {"population", true},     {"setting", true}};

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Needs a character that is_hex accepts. The digits sort before the letters in ASCII, and | 0x20
// turns an upper-case letter into its lower-case one: 'F' becomes 'f' and gives 15.
int hex_value(char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// "2026-12-24T18:40:00Z", digits where the form has them.
bool is_utc_time(std::string_view text) {
    constexpr std::string_view form = "0000-00-00T00:00:00Z";
    if (text.size() != form.size())
        return false;
    // A '0' in the form stands for any digit and other characters must match exactly. The ranges
    // of month, day or hour are not looked at.
    for (std::size_t k = 0; k < form.size(); ++k)
        if (form[k] == '0' ? !(text[k] >= '0' && text[k] <= '9') : text[k] != form[k])
            return false;
    return true;
}

} // namespace

const char* run_status_name(RunStatus status) {
    switch (status) {
    case RunStatus::running:
        return "running";
    case RunStatus::completed:
        return "completed";
    case RunStatus::failed:
        return "failed";
    case RunStatus::interrupted:
        return "interrupted";
    }
    return "running";
}

// Returns the first entry of that name; the parser keeps repeated ones. The pointer leads into
// `settings` and holds until that vector changes.
const std::string* RunRecord::setting(std::string_view name) const {
    for (const auto& [key, value] : settings)
        if (key == name)
            return &value;
    return nullptr;
}

std::string utc_time_text(std::time_t when) {
    std::tm parts{};
#ifdef _WIN32
    // gmtime_s takes the result first, gmtime_r the time. Both fill the caller's tm rather than a
    // shared one.
    gmtime_s(&parts, &when);
#else
    gmtime_r(&when, &parts);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string escape_record_value(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        // The unit decides whether its bytes are a control character, but each byte is escaped by
        // itself: a two-byte control unit C2 85 comes out as \xc2\x85. `at` moves on by whole
        // units.
        const TerminalUnit unit = terminal_unit(text, at);
        for (std::size_t k = 0; k < unit.length; ++k) {
            const char c = text[at + k];
            // The backslash has to be doubled because it starts the escapes: the two characters \t
            // in a value become \\t and are not read back as a tab. Tab and LF come before the
            // control test to get their short forms.
            if (c == '\\')
                out += "\\\\";
            else if (c == '\t')
                out += "\\t";
            else if (c == '\n')
                out += "\\n";
            else if (unit.control)
                appendf(out, "\\x%02x", static_cast<unsigned char>(c));
            else
                out += c;
        }
        at += unit.length;
    }
    return out;
}

std::optional<std::string> unescape_record_value(std::string_view text) {
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '\\') {
            out += text[k];
            continue;
        }
        if (k + 1 >= text.size())
            return std::nullopt;
        const char e = text[++k];
        if (e == '\\')
            out += '\\';
        else if (e == 't')
            out += '\t';
        else if (e == 'n')
            out += '\n';
        else if (e == 'x' && k + 2 < text.size() && is_hex(text[k + 1]) && is_hex(text[k + 2])) {
            // k stands on the 'x' here, with both digits known to lie within the text. "\x41"
            // gives 4 * 16 + 1 = 65, 'A'; the digits are then skipped.
            out += static_cast<char>(hex_value(text[k + 1]) * 16 + hex_value(text[k + 2]));
            k += 2;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::string run_record_text(const RunRecord& r) {
    std::string out;
    appendf(out, "ldpairs_run=%d\n", r.format);
    out += "version=" + escape_record_value(r.version) + "\n";
    out += std::string("status=") + run_status_name(r.status) + "\n";
    out += "mode=" + escape_record_value(r.mode) + "\n";
    out += "started=" + r.started + "\n";
    // The parser lets this line be absent only while the status is running, so `ended` must be set
    // before a finished run is written.
    if (!r.ended.empty())
        out += "ended=" + r.ended + "\n";
    out += "genotype_file=" + escape_record_value(r.genotype_file) + "\n";
    out += "genotype_path=" + escape_record_value(r.genotype_path) + "\n";
    // NA keeps an unknown size apart from a size of 0.
    out += "genotype_size=" + (r.genotype_size ? std::to_string(*r.genotype_size) : "NA") + "\n";
    out += "genotype_sha256=" + (r.genotype_sha256.empty() ? "NA" : r.genotype_sha256) + "\n";
    appendf(out, "markers=%d\n", r.markers);
    appendf(out, "populations=%zu\n", r.populations.size());
    // Escaping turns tabs within the label and the output into \t, so the one raw tab on the line
    // is the separator.
    for (const RunRecordPopulation& p : r.populations)
        out += "population=" + escape_record_value(p.label) + "\t" + escape_record_value(p.output) +
               "\n";
    // The name is written unescaped, so it must hold no '=' or line end: a name "a=b" with value
    // "c" would read back as "a" with "b=c".
    for (const auto& [name, value] : r.settings)
        out += "setting=" + name + "=" + escape_record_value(value) + "\n";
    return out;
}

RunRecord parse_run_record(std::string_view text, const std::string& file) {
    RunRecord record;
    long seen[key_count] = {}; // the line of each key's first line, 0 while unseen
    std::size_t last = 0;      // the latest known key so far
    long populations_line = 0, lines = 0;
    long long populations = 0;
    LineSplitter splitter(without_byte_order_mark(text));
    for (TextLine line; splitter.next(line);) {
        // Kept for the errors after the loop, where `line` is gone. It stays 0 for an empty text.
        lines = line.number;
        // It throws and so does not return; the code after a call relies on that, for instance
        // when it reads *v.
        auto fail = [&](const std::string& what) { throw Error({file, line.number, what}); };
        if (line.text.empty() || line.text.front() == '#')
            continue;
        const std::size_t eq = line.text.find('=');
        if (eq == std::string_view::npos || eq == 0)
            fail("'" + std::string(line.text.substr(0, 40)) + "' is not a KEY=VALUE line");
        const std::string_view key = line.text.substr(0, eq), value = line.text.substr(eq + 1);
        const std::size_t k = std::find_if(std::begin(keys), std::end(keys),
                                           [&](const Key& known) { return key == known.name; }) -
                              std::begin(keys);
        // This stands before the skip of unknown keys, so another program's KEY=VALUE file is
        // refused instead of being passed over line by line. Blank lines and # lines may still
        // come first.
        if (seen[k_format] == 0 && k != k_format)
            fail("the first line is not ldpairs_run=N: not a run record of ldpairs");
        // This must come before keys[k] and seen[k] are read, as key_count lies past their ends.
        // `last` stays as it was, so an unknown key does not affect the order.
        if (k == key_count)
            continue; // a key of a later version
        if (seen[k] != 0 && !keys[k].repeated)
            fail(std::string("a second ") + keys[k].name + "= line (the first is line " +
                 std::to_string(seen[k]) + ")");
        // Equal indexes pass, which lets population= and setting= repeat. A status= (2) after
        // mode= (3) is refused, and so is a population= after a setting=.
        if (k < last)
            fail(std::string(keys[k].name) + "= stands after " + keys[last].name +
                 "=, out of the record's order");
        if (seen[k] == 0)
            seen[k] = line.number;
        last = k;
        auto text_value = [&]() {
            std::optional<std::string> v = unescape_record_value(value);
            if (!v)
                fail(std::string(key) + ": a backslash that starts no \\t, \\n, \\\\ or \\xHH");
            if (v->empty())
                fail(std::string(key) + " has no value");
            return *v;
        };
        auto count_value = [&](long long most) {
            const std::optional<long long> v = integer_value(value);
            // all_digits refuses the signs that integer_value takes, such as "+5". A number too
            // large for a long long has no value, and testing !v first keeps *v from being read
            // then.
            if (!all_digits(value) || !v || *v > most)
                fail(std::string(key) + "=" + std::string(value) +
                     " is not a whole number from 0 to " + std::to_string(most));
            return *v;
        };
        auto time_value = [&]() {
            if (!is_utc_time(value))
                fail(std::string(key) + "=" + std::string(value) +
                     " is not a time such as 2026-12-24T18:40:00Z");
            return std::string(value);
        };
        switch (k) {
        case k_format:
            // Text that is not all digits gets this message rather than count_value's; a number
            // above 1000000 still gets count_value's.
            if (!all_digits(value) || count_value(1000000) < 1)
                fail("ldpairs_run=" + std::string(value) + " is not a format number from 1");
            record.format = static_cast<int>(count_value(1000000));
            break;
        case k_version:
            record.version = text_value();
            break;
        case k_status: {
            const auto at = std::find_if(statuses.begin(), statuses.end(),
                                         [&](RunStatus s) { return value == run_status_name(s); });
            if (at == statuses.end())
                fail("status=" + std::string(value) +
                     " is none of running, completed, failed and interrupted");
            record.status = *at;
            break;
        }
        case k_mode:
            record.mode = text_value();
            break;
        case k_started:
            record.started = time_value();
            break;
        case k_ended:
            record.ended = time_value();
            break;
        case k_genotype_file:
            record.genotype_file = text_value();
            break;
        case k_genotype_path:
            record.genotype_path = text_value();
            break;
        case k_genotype_size:
            if (value != "NA")
                record.genotype_size = static_cast<std::uint64_t>(count_value(INT64_MAX));
            break;
        case k_genotype_sha256:
            // For NA the field stays empty, which run_record_text writes as NA again. The digits
            // keep the case they were read in.
            if (value != "NA" &&
                (value.size() != 64 || !std::all_of(value.begin(), value.end(), is_hex)))
                fail("genotype_sha256 is neither 64 hexadecimal digits nor NA");
            if (value != "NA")
                record.genotype_sha256 = value;
            break;
        case k_markers:
            record.markers = static_cast<int>(count_value(1000000));
            break;
        case k_populations:
            // The count is compared only at the end, because the population= lines it speaks of
            // come later.
            populations = count_value(1000000);
            populations_line = line.number;
            break;
        case k_population: {
            // The raw value is searched, before unescaping; otherwise a tab escaped within a label
            // would count as a second separator.
            const std::size_t tab = value.find('\t');
            if (tab == std::string_view::npos ||
                value.find('\t', tab + 1) != std::string_view::npos)
                fail("population= holds a label and an output file, parted by one tab");
            const std::optional<std::string> label = unescape_record_value(value.substr(0, tab));
            const std::optional<std::string> output = unescape_record_value(value.substr(tab + 1));
            if (!label || !output)
                fail("population: a backslash that starts no \\t, \\n, \\\\ or \\xHH");
            if (label->empty() || output->empty())
                fail(label->empty() ? "population= has no label"
                                    : "population= has no output file");
            record.populations.push_back({*label, *output});
            break;
        }
        case k_setting: {
            // The line's first '=' is already cut off, so setting=seed=5 arrives as "seed=5" and
            // parts into "seed" and "5". Unlike the values read by text_value, this one may be
            // empty.
            const std::size_t name_end = value.find('=');
            if (name_end == std::string_view::npos || name_end == 0)
                fail("setting= holds NAME=VALUE");
            std::optional<std::string> v = unescape_record_value(value.substr(name_end + 1));
            if (!v)
                fail("setting: a backslash that starts no \\t, \\n, \\\\ or \\xHH");
            record.settings.emplace_back(std::string(value.substr(0, name_end)), *v);
            break;
        }
        default:
            break;
        }
    }
    if (seen[k_format] == 0)
        throw Error({file, lines, "no ldpairs_run= line: not a run record of ldpairs"});
    // The check waits for the end because a missing ended= is judged by the status. population=
    // and setting= are left out, as a record may have none.
    for (std::size_t k = 0; k < k_population; ++k)
        if (seen[k] == 0 && !(k == k_ended && record.status == RunStatus::running))
            throw Error({file, lines,
                         std::string("the record ends without its ") + keys[k].name + "= line"});
    // This also catches a record that was cut off between its population= lines.
    if (static_cast<long long>(record.populations.size()) != populations)
        throw Error({file, populations_line,
                     "populations=" + std::to_string(populations) + ", but the record has " +
                         std::to_string(record.populations.size()) + " population= lines"});
    return record;
}

void write_run_record(const std::string& path, const RunRecord& record) {
    write_file_atomically(path, run_record_text(record));
}

RunRecord read_run_record(const std::string& path) {
    // A record is a few lines a population; a megabyte holds far more than the driver's limits.
    return parse_run_record(read_file(path, std::uint64_t{1} << 20), path);
}

} // namespace common
