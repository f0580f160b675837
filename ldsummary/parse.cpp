#include "ldsummary/parse.h"

#include "common/file.h"
#include "common/formats.h"
#include "common/limits.h"
#include "ldsummary/pairs.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <utility>

namespace ldsummary {

std::vector<std::string> Summary::fields() const {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = values.find('\t', start);
        out.push_back(values.substr(start, tab - start));
        if (tab == std::string::npos)
            return out;
        start = tab + 1;
    }
}

namespace {

namespace field = common::summary_field;

constexpr std::string_view population_prefix = common::population_header_prefix;
constexpr std::string_view population_suffix = common::population_header_suffix;
constexpr std::string_view marker_prefix = common::marker_header_prefix;
constexpr std::string_view summary_prefix = common::summary_prefix;
constexpr std::string_view marker_line_prefix = common::marker_line_prefix;
constexpr std::size_t summary_fields = std::size(common::summary_keys);
namespace marker_key = common::marker_field;
// The driver refuses longer labels, so a longer one means the file is not its output.
constexpr std::size_t max_label_length = LABEL_SIZE - 1;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Windows line ends and the blank that cmd's echo leaves must not matter.
std::string_view trim_end(std::string_view s) {
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool all_digits(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool is_integer(std::string_view s) {
    if (!s.empty() && s.front() == '-')
        s.remove_prefix(1);
    return all_digits(s) && s.size() <= 20;
}

// A decimal number as printf writes one: sign, digits, point, exponent. strtod alone would also
// take hexadecimal, "inf" and "nan", none of which tandex writes.
bool is_decimal(std::string_view s) {
    std::size_t i = 0;
    auto digits = [&]() {
        std::size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        return i - from;
    };
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    std::size_t mantissa = digits();
    if (i < s.size() && s[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+'))
            ++i;
        if (digits() == 0)
            return false;
    }
    return i == s.size();
}

std::optional<double> to_real(std::string_view s) {
    if (s.empty() || s.size() > 64 || !is_decimal(s))
        return std::nullopt;
    char buffer[65];
    std::memcpy(buffer, s.data(), s.size());
    buffer[s.size()] = '\0';
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(buffer, &end);
    // Out of a double's range (1e-400) is no value tandex can have written.
    if (end != buffer + s.size() || !std::isfinite(v) || errno == ERANGE)
        return std::nullopt;
    return v;
}

// "AxB" for genotypes, "A/B" for alleles: two integers around a separator.
bool is_couple(std::string_view s, char separator) {
    std::size_t at = s.find(separator);
    return at != std::string_view::npos && is_integer(s.substr(0, at)) &&
           is_integer(s.substr(at + 1));
}

// What the value of each field must look like; an empty string when it does.
std::string check_value(std::size_t key, std::string_view value) {
    if (value == "NA")
        return {};
    switch (key) {
    case field::n:
    case field::permutations:
    case field::df:
    case field::t2_df:
    case field::seed:
    case field::t2_permutations:
    case field::r2max_permutations:
    case field::min_count:
    case field::rare_pairs:
    case field::lrt_df:
    case field::lrt_permutations:
        return is_integer(value) ? "" : "is not an integer";
    case field::em:
        for (const char* word : common::em_status_words)
            if (value == word)
                return {};
        return "is not converged, capped, known or ridge";
    case field::genotypes:
        return is_couple(value, 'x') ? "" : "is not ROWSxCOLUMNS";
    case field::alleles:
        return is_couple(value, '/') ? "" : "is not ALLELE/ALLELE";
    default:
        break;
    }
    std::optional<double> v = to_real(value);
    if (!v)
        return "is not a number (a decimal that a double holds)";
    // A permutation P is at least 1/(B + 1); only the chi-square approximation can reach 0.
    const bool permuted =
        key == field::p || key == field::t2_perm_p || key == field::r2max_p || key == field::lrt_p;
    if (permuted && !(*v > 0 && *v <= 1))
        return "is not a probability above 0, as a permutation P is";
    if ((key == field::t2_p || key == field::lrt_chi2_p) && !(*v >= 0 && *v <= 1))
        return "is not a probability";
    if ((key == field::d_prime || key == field::r2_haplotype || key == field::d_prime_spread ||
         key == field::r2_haplotype_spread) &&
        !(*v >= 0 && *v <= 1))
        return "is not between 0 and 1";
    if (key == field::lrt && !(*v >= 0))
        return "is negative";
    return {};
}

std::vector<std::string_view> blank_separated(std::string_view rest) {
    std::vector<std::string_view> tokens;
    while (!rest.empty()) {
        while (!rest.empty() && is_blank(rest.front()))
            rest.remove_prefix(1);
        std::size_t end = 0;
        while (end < rest.size() && !is_blank(rest[end]))
            ++end;
        if (end > 0)
            tokens.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    return tokens;
}

// The value of the k-th token, which must be `key=VALUE` with a value; else fail(what).
template <class Fail>
std::string_view value_of_field(std::string_view token, std::string_view key, std::size_t k,
                                const Fail& fail) {
    std::size_t eq = token.find('=');
    if (eq == std::string_view::npos || token.substr(0, eq) != key)
        fail("field " + std::to_string(k + 1) + " is '" + std::string(token) +
             "' where tandex writes " + std::string(key) + "=VALUE");
    std::string_view value = token.substr(eq + 1);
    if (value.empty())
        fail(std::string(key) + " has no value");
    return value;
}

Summary parse_summary(std::string_view line, const std::string& file, long line_number) {
    auto fail = [&](const std::string& what) {
        throw common::Error({file, line_number, "summary line: " + what});
    };
    std::vector<std::string_view> tokens = blank_separated(line.substr(summary_prefix.size()));
    // Reports of tandex from before the later keys end after `seed`, `rare_pairs` or
    // `LRT_permutations`; those fields read as NA.
    if (tokens.size() != summary_fields && tokens.size() != field::first_count &&
        tokens.size() != field::composite_count && tokens.size() != field::haplotype_count)
        fail("has " + std::to_string(tokens.size()) + " fields where tandex writes " +
             std::to_string(summary_fields));

    Summary summary;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        std::string_view token = tokens[k];
        std::string_view value = value_of_field(token, common::summary_keys[k], k, fail);
        std::string problem = check_value(k, value);
        if (!problem.empty())
            fail(std::string(token) + " " + problem);
        if (k > 0)
            summary.values += '\t';
        summary.values += value;
        if (value == "NA")
            continue;
        if (k == field::p)
            summary.p = to_real(value);
        else if (k == field::r2_excess)
            summary.r2_excess = to_real(value);
        else if (k == field::n)
            summary.n = to_real(value).value_or(0);
        if (k == field::permutations || k == field::t2_permutations ||
            k == field::r2max_permutations || k == field::lrt_permutations)
            summary.permutations = std::max(summary.permutations, to_real(value).value_or(0));
    }
    for (std::size_t k = tokens.size(); k < summary_fields; ++k)
        summary.values += "\tNA";
    return summary;
}

// What a value of a marker line must look like; an empty string when it does.
std::string check_marker_value(std::size_t key, std::string_view value) {
    if (value == "NA")
        return {};
    switch (key) {
    case marker_key::n:
    case marker_key::alleles:
    case marker_key::hw_permutations:
        return is_integer(value) ? "" : "is not an integer";
    default:
        break;
    }
    std::optional<double> v = to_real(value);
    if (!v)
        return "is not a number (a decimal that a double holds)";
    if (key == marker_key::hw_p && !(*v > 0 && *v <= 1))
        return "is not a probability above 0, as a permutation P is";
    return {};
}

// A `marker:` line of the report of pair (i, j); `which` tells which of the two it is by order,
// for reports that name the markers "first" and "second". Returns the marker's number.
int parse_marker_line(std::string_view line, const std::string& file, long line_number, int i,
                      int j, int which, MarkerLine& out) {
    auto fail = [&](const std::string& what) {
        throw common::Error({file, line_number, "marker line: " + what});
    };
    std::vector<std::string_view> tokens = blank_separated(line.substr(marker_line_prefix.size()));
    // Keys added later stand after these; they are not read.
    if (tokens.size() < marker_key::count)
        fail("has " + std::to_string(tokens.size()) + " fields where tandex writes " +
             std::to_string(marker_key::count));
    int marker = 0;
    out = MarkerLine{};
    out.line = line_number;
    for (std::size_t k = 0; k < marker_key::count; ++k) {
        std::string_view token = tokens[k];
        std::string_view value = value_of_field(token, common::marker_keys[k], k, fail);
        if (k == marker_key::marker) {
            if (value == "first" || value == "second")
                marker = value == "first" ? i : j;
            else if (all_digits(value) && value.size() <= 9)
                marker = std::atoi(std::string(value).c_str());
            if (marker != i && marker != j)
                fail("marker=" + std::string(value) + " is neither marker of pair " +
                     pair_name(i, j));
            if (which > 1)
                fail("a third marker line in the report of pair " + pair_name(i, j));
            continue;
        }
        std::string problem = check_marker_value(k, value);
        if (!problem.empty())
            fail(std::string(token) + " " + problem);
        if (k > 1)
            out.values += '\t';
        out.values += value;
        if (value == "NA")
            continue;
        if (k == marker_key::n)
            out.n = to_real(value);
        else if (k == marker_key::f_is)
            out.f_is = to_real(value);
        else if (k == marker_key::hw_p)
            out.hw_p = to_real(value);
    }
    return marker;
}

// The marker number of a marker header, 0 if the line is not one.
int marker_header(std::string_view line, const std::string& file, long line_number) {
    if (line.substr(0, marker_prefix.size()) != marker_prefix)
        return 0;
    std::string_view rest = line.substr(marker_prefix.size());
    if (!rest.empty() && !is_blank(rest.front()))
        return 0; // the prefix followed by more of a word ("markers") is report text
    std::string_view number = rest;
    while (!number.empty() && is_blank(number.front()))
        number.remove_prefix(1);
    if (!all_digits(number))
        throw common::Error({file, line_number,
                             "marker header '" + std::string(line) + "' is not '" +
                                 std::string(marker_prefix) + " NUMBER'"});
    while (number.size() > 1 && number.front() == '0')
        number.remove_prefix(1);
    int m = number.size() > 9 ? MAX_MARKER_NUMBER + 1 : std::atoi(std::string(number).c_str());
    if (m > MAX_MARKER_NUMBER)
        throw common::Error({file, line_number,
                             "marker number " + std::string(number) + " is above the largest (" +
                                 std::to_string(MAX_MARKER_NUMBER) + ") that ldsummary accepts"});
    if (m < 1)
        throw common::Error({file, line_number, "marker numbers start at 1, not 0"});
    return m;
}

std::string population_label(std::string_view line, const std::string& file) {
    auto not_ours = [&](const std::string& why) {
        throw common::Error({file, 1, "not an output of ldpairs: " + why});
    };
    if (line.size() < population_prefix.size() + population_suffix.size() ||
        line.substr(0, population_prefix.size()) != population_prefix ||
        line.substr(line.size() - population_suffix.size()) != population_suffix)
        not_ours("the first line is not '" + std::string(population_prefix) + "LABEL" +
                 std::string(population_suffix) + "'");
    std::string_view label =
        line.substr(population_prefix.size(),
                    line.size() - population_prefix.size() - population_suffix.size());
    if (label.empty())
        not_ours("the population header has no label");
    for (char c : label)
        if (is_blank(c) || c == '/' || c == '\\' || c == '\0')
            not_ours("the population label '" + std::string(label) +
                     "' holds a character that ldpairs never writes in a label");
    if (label.size() > max_label_length)
        not_ours("the population label '" + std::string(label) + "' is longer than " +
                 std::to_string(max_label_length) + " characters");
    return std::string(label);
}

} // namespace

std::optional<double> decimal_value(std::string_view text) {
    return to_real(text);
}

bool is_integer_text(std::string_view text) {
    return is_integer(text);
}

PopulationFile parse_population(std::string_view text, const std::string& file,
                                std::vector<common::Diagnostic>& warnings) {
    PopulationFile population;
    population.file = file;
    if (text.empty())
        throw common::Error({file, 0, "not an output of ldpairs: the file is empty"});

    struct Pending {
        int marker = 0;
        long line = 0;
    };
    std::optional<Pending> first_header; // seen the header of marker I, waiting for J
    std::optional<Pair> current;         // the pair whose report is being read
    std::string_view last_line;          // last non-blank line of its report
    long last_line_number = 0;
    bool last_line_unended = false; // the file ends inside it: a run stopped while writing
    int marker_lines_seen = 0;      // in the current pair's report
    bool went_past_first_row = false;
    std::map<std::pair<int, int>, long> seen; // pair -> line of its header

    auto same_setting = [&](std::optional<Setting>& first, std::size_t key,
                            const std::string& value, long line) {
        if (value == "NA")
            return; // a report of an older tandex, which did not print it
        if (!first) {
            first = Setting{value, line};
            return;
        }
        if (first->value != value)
            throw common::Error(
                {file, line,
                 std::string(common::summary_keys[key]) + "=" + value +
                     ", but the summary line at " + std::to_string(first->line) + " has " +
                     common::summary_keys[key] + "=" + first->value +
                     ": the reports cannot come from one run, which gives every pair the same "
                     "settings"});
    };
    auto keep_settings = [&](const Summary& summary, long line) {
        std::vector<std::string> values = summary.fields();
        same_setting(population.seed, field::seed, values[field::seed], line);
        same_setting(population.min_count, field::min_count, values[field::min_count], line);
    };
    // A marker's line is the same in every pair it is part of; one that is not comes from
    // another run or other data.
    auto keep_marker_line = [&](int marker, MarkerLine line) {
        if (population.marker_lines.size() < static_cast<std::size_t>(marker))
            population.marker_lines.resize(marker);
        std::optional<MarkerLine>& kept = population.marker_lines[marker - 1];
        if (!kept) {
            kept = std::move(line);
            return;
        }
        if (kept->values != line.values)
            throw common::Error({file, line.line,
                                 "the marker line of marker " + std::to_string(marker) +
                                     " differs from its line at " + std::to_string(kept->line) +
                                     ": the reports cannot come from one run on the same data"});
    };

    auto finish_pair = [&]() {
        if (!current)
            return;
        const std::string pair = "pair " + pair_name(current->marker_1, current->marker_2);
        if (last_line.substr(0, summary_prefix.size()) == summary_prefix) {
            try {
                current->summary = parse_summary(last_line, file, last_line_number);
            } catch (const common::Error&) {
                if (!last_line_unended)
                    throw;
                warnings.push_back({file, last_line_number,
                                    pair + ": the summary line is cut short at the end of the "
                                           "file (the run stopped early?); NA in the tables"});
            }
            if (current->summary)
                keep_settings(*current->summary, last_line_number);
        } else {
            warnings.push_back({file, current->line,
                                pair + ": no summary line, its analysis failed; NA in the tables"});
        }
        population.pairs.push_back(std::move(*current));
        current.reset();
        last_line = {};
    };

    long line_number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = trim_end(text.substr(start, end - start));
        start = end + 1;
        ++line_number;

        if (line_number == 1) {
            population.label = population_label(line, file);
            continue;
        }
        if (line.substr(0, population_prefix.size()) == population_prefix)
            throw common::Error({file, line_number,
                                 "a second population header: the file holds more than one run "
                                 "(was it appended to, or were files joined?)"});
        if (int m = marker_header(line, file, line_number)) {
            population.markers = std::max(population.markers, m);
            if (!first_header) {
                finish_pair();
                first_header = Pending{m, line_number};
                continue;
            }
            int i = first_header->marker;
            if (i >= m)
                throw common::Error(
                    {file, line_number,
                     "pair " + pair_name(i, m) +
                         ": the first marker of a pair must have the smaller number"});
            auto [at, fresh] = seen.emplace(std::make_pair(i, m), first_header->line);
            if (!fresh)
                throw common::Error({file, first_header->line,
                                     "pair " + pair_name(i, m) +
                                         " appears a second time (first at line " +
                                         std::to_string(at->second) + ")"});
            current = Pair{i, m, first_header->line, std::nullopt};
            first_header.reset();
            marker_lines_seen = 0;
            if (i >= 2)
                went_past_first_row = true;
            continue;
        }
        if (first_header && line.empty())
            continue;
        if (first_header)
            throw common::Error({file, line_number,
                                 "the marker header at line " + std::to_string(first_header->line) +
                                     " is not followed by the pair's second marker header"});
        if (line.empty())
            continue;
        if (!current)
            throw common::Error(
                {file, line_number,
                 "text outside any pair: a report must follow its two marker headers"});
        last_line = line;
        last_line_number = line_number;
        last_line_unended = end == text.size();
        if (line.substr(0, marker_line_prefix.size()) == marker_line_prefix) {
            MarkerLine marker_line;
            int marker = 0;
            try {
                marker = parse_marker_line(line, file, line_number, current->marker_1,
                                           current->marker_2, marker_lines_seen, marker_line);
            } catch (const common::Error&) {
                if (!last_line_unended)
                    throw;
                continue; // cut short at the end: the pair has no summary line either
            }
            ++marker_lines_seen;
            keep_marker_line(marker, std::move(marker_line));
        }
    }
    finish_pair();
    if (went_past_first_row)
        population.complete_markers = population.markers;
    population.marker_lines.resize(population.markers);
    if (first_header)
        warnings.push_back({file, first_header->line,
                            "the file ends inside the header of a pair (the run stopped early?)"});
    return population;
}

PopulationFile read_population(const std::string& path, std::vector<common::Diagnostic>& warnings) {
    return parse_population(common::read_file(path), path, warnings);
}

} // namespace ldsummary
