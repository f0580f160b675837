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
constexpr std::size_t summary_fields = std::size(common::summary_keys);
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
        return is_integer(value) ? "" : "is not an integer";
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
    const bool permuted = key == field::p || key == field::t2_perm_p || key == field::r2max_p;
    if (permuted && !(*v > 0 && *v <= 1))
        return "is not a probability above 0, as a permutation P is";
    if (key == field::t2_p && !(*v >= 0 && *v <= 1))
        return "is not a probability";
    return {};
}

Summary parse_summary(std::string_view line, const std::string& file, long line_number) {
    auto fail = [&](const std::string& what) {
        throw common::Error({file, line_number, "summary line: " + what});
    };
    std::string_view rest = line.substr(summary_prefix.size());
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
    // Reports of tandex from before the later keys end after `seed`; those fields read as NA.
    if (tokens.size() != summary_fields && tokens.size() != field::first_count)
        fail("has " + std::to_string(tokens.size()) + " fields where tandex writes " +
             std::to_string(summary_fields));

    Summary summary;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        std::string_view key = common::summary_keys[k];
        std::string_view token = tokens[k];
        std::size_t eq = token.find('=');
        if (eq == std::string_view::npos || token.substr(0, eq) != key)
            fail("field " + std::to_string(k + 1) + " is '" + std::string(token) +
                 "' where tandex writes " + std::string(key) + "=VALUE");
        std::string_view value = token.substr(eq + 1);
        if (value.empty())
            fail(std::string(key) + " has no value");
        std::string problem = check_value(k, value);
        if (!problem.empty())
            fail(std::string(token) + " " + problem);
        if (k > 0)
            summary.values += '\t';
        summary.values += value;
        if (k == field::p && value != "NA")
            summary.p = to_real(value);
    }
    for (std::size_t k = tokens.size(); k < summary_fields; ++k)
        summary.values += "\tNA";
    return summary;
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
    std::map<std::pair<int, int>, long> seen; // pair -> line of its header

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
    }
    finish_pair();
    if (first_header)
        warnings.push_back({file, first_header->line,
                            "the file ends inside the header of a pair (the run stopped early?)"});
    return population;
}

PopulationFile read_population(const std::string& path, std::vector<common::Diagnostic>& warnings) {
    return parse_population(common::read_file(path), path, warnings);
}

} // namespace ldsummary
