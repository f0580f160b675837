/*
 * Turns the text of one population's report file into a PopulationFile: the label, the marker
 * pairs with their summary values, one line per marker, and the settings of the run.
 * parse_population and read_population feed lines in file order to a PopulationParser, which then
 * has to be told to finish, because a pair is closed only by the next pair's header or by the end.
 * The free functions check and convert single lines; the class keeps what must be remembered
 * between lines and compares repeated values. Contradictions and malformed lines throw
 * common::Error, while failed pairs and a file cut short at its end become warnings.
 */
#include "ldsummary/parse.h"

#include "common/file.h"
#include "common/formats.h"
#include "common/labels.h"
#include "common/limits.h"
#include "common/lines.h"
#include "common/p_values.h"
#include "ldsummary/pairs.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <utility>

namespace ldsummary {

// Undoes the joining done in parse_summary. That function pads short lines with NA, so a summary
// it filled gives one string per known key and can be indexed by field number.
std::vector<std::string> Summary::fields() const {
    const std::vector<std::string_view> views = common::split_fields_at(values, '\t');
    return {views.begin(), views.end()};
}

namespace {

namespace field = common::summary_field;

constexpr std::string_view population_prefix = common::population_header_prefix;
constexpr std::string_view population_suffix = common::population_header_suffix;
constexpr std::string_view marker_prefix = common::marker_header_prefix;
constexpr std::string_view summary_prefix = common::summary_prefix;
constexpr std::string_view marker_line_prefix = common::marker_line_prefix;
constexpr std::string_view settings_prefix = settings_line_prefix;
constexpr std::string_view exact_test_prefix = "exact test:";
constexpr std::size_t summary_fields = std::size(common::summary_keys);
namespace marker_key = common::marker_field;
// The driver refuses longer labels, so a longer one means the file is not its output.
constexpr std::size_t max_label_length = LABEL_SIZE - 1;

// A decimal number as printf writes one: sign, digits, point, exponent. strtod alone would also
// take hexadecimal, "inf" and "nan", none of which tandex writes.
bool is_decimal(std::string_view s) {
    // `i` is a cursor shared with digits(), which moves it past a run of digits and returns how
    // many there were.
    std::size_t i = 0;
    auto digits = [&]() {
        std::size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        return i - from;
    };
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
    // "-" fail.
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
        // An exponent letter needs digits after it: "1e-5" passes, "1e" and "1e-" do not.
        if (digits() == 0)
            return false;
    }
    // Something left over, as in "1.5x", means that the text as a whole is not a number.
    return i == s.size();
}

std::optional<double> to_real(std::string_view s) {
    if (s.empty() || s.size() > 64 || !is_decimal(s))
        return std::nullopt;
    // strtod needs a terminating NUL, which a string_view does not promise, so the text is copied.
    // The 64 characters allowed above leave room for it.
    char buffer[65];
    std::memcpy(buffer, s.data(), s.size());
    buffer[s.size()] = '\0';
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    double v = std::strtod(buffer, &end);
    // Out of a double's range (1e-400) is no value tandex can have written.
    if (end != buffer + s.size() || !std::isfinite(v) || errno == ERANGE)
        return std::nullopt;
    return v;
}

// The most of each count that tandex writes: n and N are individuals, which ldpairs takes at most
// MAX_INDIVIDUALS of; permutations as tandex's options allow them.
constexpr std::uint64_t most_count = std::uint64_t{1} << 53; // exact in a double
constexpr const char* individuals_why = ", the most individuals that ldpairs takes";

// Picks the upper limit and the words that explain it by key. Fields without a limit of their own
// get 2^53, up to which a double holds whole numbers exactly.
std::string summary_count_problem(std::size_t key, std::string_view value) {
    switch (key) {
    case field::n:
        return count_problem(value, MAX_INDIVIDUALS, individuals_why);
    case field::permutations:
    case field::t2_permutations:
    case field::r2max_permutations:
    case field::lrt_permutations:
        return count_problem(value, most_permutations, ", the most that tandex runs");
    // The seed may use all 64 bits: parse_summary keeps it as text and does not convert it to a
    // double, which would round large values.
    case field::seed:
        return count_problem(value, UINT64_MAX, " (a 64-bit seed)");
    default:
        return count_problem(value, most_count, "");
    }
}

// "AxB" for genotypes, "A/B" for alleles: two integers around a separator.
bool is_couple(std::string_view s, char separator) {
    // Splits at the first separator, and the whole rest must then be an integer: "3x4" gives 3 and
    // 4, while "3x" has an empty right side.
    std::size_t at = s.find(separator);
    return at != std::string_view::npos && common::is_printed_integer(s.substr(0, at)) &&
           common::is_printed_integer(s.substr(at + 1));
}

// What the value of each field must look like; an empty string when it does.
std::string check_value(std::size_t key, std::string_view value) {
    // NA is accepted for whichever key is asked about, so the tests below deal with real values
    // alone.
    if (value == "NA")
        return {};
    // The keys listed here return from the switch. Those that leave it through `default` are real
    // numbers and go on to the range tests below it.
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
        return summary_count_problem(key, value);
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
    // A statistic of exactly 0 is accepted.
    if (key == field::lrt && !(*v >= 0))
        return "is negative";
    // The remaining real-valued fields have no range of their own; a finite decimal is enough.
    return {};
}

// The value of the k-th token, which must be `key=VALUE` with a value; else fail(what).
template <class Fail>
std::string_view value_of_field(std::string_view token, std::string_view key, std::size_t k,
                                const Fail& fail) {
    // `fail` must throw: if it returned, a missing '=' would leave `eq` at npos, and eq + 1 would
    // wrap to 0. The result is a view into the token, so it lives as long as the line does. `k`
    // counts from 0 and the message from 1.
    std::size_t eq = token.find('=');
    if (eq == std::string_view::npos || token.substr(0, eq) != key)
        fail("field " + std::to_string(k + 1) + " is '" + std::string(token) +
             "' where tandex writes " + std::string(key) + "=VALUE");
    std::string_view value = token.substr(eq + 1);
    if (value.empty())
        fail(std::string(key) + " has no value");
    return value;
}

// The caller has checked that the line starts with the summary prefix, which is cut off here
// unseen. The values are kept twice: as text joined by tabs for the tables, and as numbers for the
// few fields that are computed with.
Summary parse_summary(std::string_view line, const std::string& file, long line_number) {
    auto fail = [&](const std::string& what) {
        throw common::Error({file, line_number, "summary line: " + what});
    };
    std::vector<std::string_view> tokens = common::split_words(line.substr(summary_prefix.size()));
    // Reports of tandex from before the later keys end after `seed`, `rare_pairs` or
    // `LRT_permutations`; those fields read as NA.
    if (tokens.size() != summary_fields && tokens.size() != field::first_count &&
        tokens.size() != field::composite_count && tokens.size() != field::haplotype_count)
        fail("has " + std::to_string(tokens.size()) + " fields where tandex writes " +
             std::to_string(summary_fields));

    Summary summary;
    // The count before padding, from which keep_settings tells whether two reports have the same
    // format.
    summary.keys = tokens.size();
    // Held until the loop is over, because whether a P is at its floor depends on both the P and
    // its number of permutations.
    double t2_b = 0, lrt_b = 0;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        std::string_view token = tokens[k];
        // Keys must stand in their fixed order: the token at position k has to carry the k-th key,
        // so a swapped or missing field is an error and does not shift the columns.
        std::string_view value = value_of_field(token, common::summary_keys[k], k, fail);
        std::string problem = check_value(k, value);
        if (!problem.empty())
            fail(std::string(token) + " " + problem);
        if (k > 0)
            summary.values += '\t';
        summary.values += value;
        // An NA goes into the text but leaves the number at its default, so an optional stays
        // empty.
        if (value == "NA")
            continue;
        if (k == field::p)
            summary.p = to_real(value);
        else if (k == field::r2_excess)
            summary.r2_excess = to_real(value);
        else if (k == field::n)
            summary.n = to_real(value).value_or(0);
        else if (k == field::t2_perm_p)
            summary.t2_p = to_real(value);
        else if (k == field::lrt_p)
            summary.lrt_p = to_real(value);
        else if (k == field::t2_permutations)
            t2_b = to_real(value).value_or(0);
        else if (k == field::lrt_permutations)
            lrt_b = to_real(value).value_or(0);
        // The largest count among the tests is kept. With permutations=1000, T2_permutations=NA
        // and LRT_permutations=5000, for example, it becomes 5000.
        if (k == field::permutations || k == field::t2_permutations ||
            k == field::r2max_permutations || k == field::lrt_permutations)
            summary.permutations = std::max(summary.permutations, to_real(value).value_or(0));
    }
    // Rows of older reports get as many columns as current ones: a line with two keys fewer than
    // today's ends in two NA.
    for (std::size_t k = tokens.size(); k < summary_fields; ++k)
        summary.values += "\tNA";
    // The token is read again because the loop kept just the maximum over the tests, which may
    // belong to another test than this P. If the count is NA, to_real gives nothing and the flag
    // keeps its default.
    if (summary.p && tokens.size() > field::permutations)
        if (std::optional<double> b = to_real(value_of_field(
                tokens[field::permutations], common::summary_keys[field::permutations],
                field::permutations, fail)))
            summary.p_at_floor = common::p_at_floor(*summary.p, *b);
    // The && tests the optional before it is dereferenced, so a P that is NA counts as not at the
    // floor.
    summary.t2_at_floor = summary.t2_p && common::p_at_floor(*summary.t2_p, t2_b);
    summary.lrt_at_floor = summary.lrt_p && common::p_at_floor(*summary.lrt_p, lrt_b);
    return summary;
}

// What a value of a marker line must look like; an empty string when it does.
std::string check_marker_value(std::size_t key, std::string_view value) {
    // As in check_value, NA stands for a value that could not be computed and is no error.
    if (value == "NA")
        return {};
    switch (key) {
    case marker_key::n:
        return count_problem(value, MAX_INDIVIDUALS, individuals_why);
    case marker_key::alleles:
        return count_problem(value, most_count, "");
    case marker_key::hw_permutations:
    case marker_key::hw_deficit_permutations:
    case marker_key::hw_excess_permutations:
        return count_problem(value, most_permutations, ", the most that tandex runs");
    default:
        break;
    }
    // What is left are real numbers. Apart from the Hardy-Weinberg P values below, their range is
    // not limited, so a negative F_IS passes.
    std::optional<double> v = to_real(value);
    if (!v)
        return "is not a number (a decimal that a double holds)";
    if ((key == marker_key::hw_p || key == marker_key::hw_deficit_p ||
         key == marker_key::hw_excess_p) &&
        !(*v > 0 && *v <= 1))
        return "is not a probability above 0, as a permutation P is";
    return {};
}

// A `marker:` line of the report of pair (i, j); `which` tells which of the two it is by order,
// for reports that name the markers "first" and "second". Returns the marker's number.
int parse_marker_line(std::string_view line, const std::string& file, long line_number, int i,
                      int j, int which, MarkerLine& out) {
    // Three layouts are accepted: without the test, with the exact test alone, and with the score
    // tests after it. Which one it is follows from the key found at a fixed position, not from the
    // number of tokens, since extra keys may follow.
    auto fail = [&](const std::string& what) {
        throw common::Error({file, line_number, "marker line: " + what});
    };
    std::vector<std::string_view> tokens =
        common::split_words(line.substr(marker_line_prefix.size()));
    // The Hardy-Weinberg keys stand in the line of the pair that carries the test, right after
    // F_IS, the score tests' after them (reports written before the score tests end at
    // HW_permutations); keys added later stand after these, and are not read.
    const std::size_t carried = marker_key::hw_p;
    const std::size_t exact_end = marker_key::exact_test_count;
    const bool has_test = tokens.size() > carried && tokens[carried].substr(0, 5) == "HW_P=";
    if (tokens.size() < (has_test ? exact_end : carried))
        fail("has " + std::to_string(tokens.size()) + " fields where tandex writes " +
             std::to_string(marker_key::count) + " (" + std::to_string(carried) +
             " where the Hardy-Weinberg test is in another pair)");
    // Without this check a test whose first key is missing or misplaced would look like a line
    // without the test, and its values would be dropped in silence.
    for (std::size_t k = carried; !has_test && k < tokens.size(); ++k)
        if (tokens[k].substr(0, 3) == "HW_")
            fail("field " + std::to_string(k + 1) + " is '" + std::string(tokens[k]) +
                 "' where tandex writes HW_P=VALUE");
    const std::string_view score_key = common::marker_keys[marker_key::hw_deficit_p];
    const bool score =
        has_test && tokens.size() > exact_end &&
        tokens[exact_end].substr(0, score_key.size() + 1) == std::string(score_key) + '=';
    // Once the first score key is there, the loop below reads up to marker_key::count tokens, so
    // they must exist.
    if (score && tokens.size() < marker_key::count)
        fail("has " + std::to_string(tokens.size()) +
             " fields, some of the score tests' but not all, where tandex writes " +
             std::to_string(marker_key::count));
    // Stays 0 when the value is neither a word nor a number of up to nine digits. Pair markers
    // start at 1, so 0 fails the comparison below like a wrong number.
    int marker = 0;
    out = MarkerLine{};
    out.line = line_number;
    std::string hw_values;
    // The number of leading tokens to read; those behind them are ignored.
    const std::size_t keys = !has_test ? carried : score ? marker_key::count : exact_end;
    for (std::size_t k = 0; k < keys; ++k) {
        std::string_view token = tokens[k];
        std::string_view value = value_of_field(token, common::marker_keys[k], k, fail);
        // The marker's number goes back as the return value and not into the text, so the
        // tab-joined values begin with key 1.
        if (k == marker_key::marker) {
            if (value == "first" || value == "second")
                marker = value == "first" ? i : j;
            else if (common::all_digits(value) && value.size() <= 9)
                marker = std::atoi(std::string(value).c_str());
            if (marker != i && marker != j)
                fail("marker=" + std::string(value) + " is neither marker of pair " +
                     pair_name(i, j));
            // `which` counts the marker lines already taken from this pair's report, so 0 and 1
            // are the two allowed ones.
            if (which > 1)
                fail("a third marker line in the report of pair " + pair_name(i, j));
            continue;
        }
        std::string problem = check_marker_value(k, value);
        if (!problem.empty())
            fail(std::string(token) + " " + problem);
        // The score tests' values apart, for their columns at the end of ld_markers.tsv.
        std::string& values = k < carried     ? out.values
                              : k < exact_end ? hw_values
                                              : out.score_values;
        // Keys 1, `carried` and `exact_end` are the first of the three separate strings and get no
        // tab before them. A leading tab would add an empty column.
        if (k != 1 && k != carried && k != exact_end)
            values += '\t';
        values += value;
        if (value == "NA")
            continue;
        // Tokens are read in key order, so HW_P is already stored when the branch for
        // HW_permutations asks for it. If HW_P was NA, the floor flag stays at its default.
        if (k == marker_key::hw_deficit_p)
            out.hw_deficit_p = to_real(value);
        else if (k == marker_key::hw_excess_p)
            out.hw_excess_p = to_real(value);
        else if (k == marker_key::n)
            out.n = to_real(value);
        else if (k == marker_key::alleles)
            out.alleles = to_real(value);
        else if (k == marker_key::ho)
            out.ho = to_real(value);
        else if (k == marker_key::he)
            out.he = to_real(value);
        else if (k == marker_key::hs)
            out.hs = to_real(value);
        else if (k == marker_key::f_is)
            out.f_is = to_real(value);
        else if (k == marker_key::hw_p)
            out.hw_p = to_real(value);
        else if (k == marker_key::hw_permutations && out.hw_p)
            out.hw_at_floor = common::p_at_floor(*out.hw_p, to_real(value).value_or(0));
    }
    // Left unset when the line does not carry the test, which is not the same as a test whose
    // values are NA: keep_marker_line and warn_untested_markers depend on that difference.
    if (has_test) {
        out.hw_values = std::move(hw_values);
        out.hw_line = line_number;
    }
    return marker;
}

// The marker number of a marker header, 0 if the line is not one.
int marker_header(std::string_view line, const std::string& file, long line_number) {
    // 0 can mean "no header" because a header with the number 0 is refused further down.
    if (line.substr(0, marker_prefix.size()) != marker_prefix)
        return 0;
    std::string_view rest = line.substr(marker_prefix.size());
    if (!rest.empty() && !common::is_space(rest.front()))
        return 0; // the prefix followed by more of a word ("markers") is report text
    std::string_view number = rest;
    while (!number.empty() && common::is_space(number.front()))
        number.remove_prefix(1);
    if (!common::all_digits(number))
        throw common::Error({file, line_number,
                             "marker header '" + std::string(line) + "' is not '" +
                                 std::string(marker_prefix) + " NUMBER'"});
    // Leading zeros go first, so that the length test below judges the size of the number. One
    // digit is left, so "000" becomes "0" and gets the message about 0.
    while (number.size() > 1 && number.front() == '0')
        number.remove_prefix(1);
    // More than nine digits might overflow atoi. Such a number is replaced by one just above the
    // limit and gets the same message as 1001.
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
    // The length is tested first. On a shorter line the prefix and suffix could overlap and both
    // still match, and the subtraction below would wrap round.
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
    // A population label names the run's files, so the driver writes none that a file name
    // cannot hold (control bytes among them).
    for (char c : label)
        if (common::is_space(c) || !common::usable_in_file_name(static_cast<unsigned char>(c)))
            not_ours("the population label '" + std::string(label) +
                     "' holds a character that ldpairs never writes in a label");
    if (label.size() > max_label_length)
        not_ours("the population label '" + std::string(label) + "' is longer than " +
                 std::to_string(max_label_length) + " characters");
    return std::string(label);
}

// Reads a file line by line: the population header, then the pairs, each its two marker headers
// and the report that follows them, whose marker lines and last line (the summary line) are
// kept.
class PopulationParser {
  public:
    // Keeps a reference to the caller's list of warnings, which must outlive the parser; the file
    // name is copied.
    PopulationParser(const std::string& file, std::vector<common::Diagnostic>& warnings)
        : warnings_(warnings) {
        population_.file = file;
    }

    // One line of the file, in order.
    void read(const common::TextLine& line) {
        // Marker headers are recognised before the pair's state is looked at, so a header line
        // inside a report ends that report. Other text is then judged by what is pending: a first
        // header, an open pair, or neither.
        const std::string_view text = common::trim_end(line.text);
        if (line.number == 1) {
            population_.label = population_label(text, file());
            return;
        }
        if (text.substr(0, population_prefix.size()) == population_prefix)
            fail(line.number, "a second population header: the file holds more than one run "
                              "(was it appended to, or were files joined?)");
        if (int m = marker_header(text, file(), line.number)) {
            read_marker_header(m, line.number);
            return;
        }
        // Blank lines between the two headers of a pair are allowed.
        if (first_header_ && text.empty())
            return;
        if (first_header_)
            fail(line.number, "the marker header at line " + std::to_string(first_header_->line) +
                                  " is not followed by the pair's second marker header");
        // Blank lines do not reach read_report_line, so they cannot take the place of the summary
        // line as a report's last line.
        if (text.empty())
            return;
        if (!current_)
            fail(line.number, "text outside any pair: a report must follow its two marker headers");
        // The text has lost its line end by now, so the splitter's note of whether there was one
        // is passed along.
        read_report_line(text, line.number, !line.ended);
    }

    // To be called once, after the last line, because the result is moved out. The last pair has
    // no header after it to close it, so it is closed here first.
    PopulationFile finish() {
        finish_pair();
        // Pairs run (1,2), (1,3), ..., (1,M), (2,3), so a pair whose first marker is 2 or more
        // shows that marker 1 has met all the others and the largest number seen is M. A file that
        // stops at (1,3) shows three markers but cannot tell whether there are more.
        if (went_past_first_row_)
            population_.complete_markers = population_.markers;
        // Gives a place to markers without a line of their own, so that index m - 1 exists for the
        // numbers 1 to `markers`.
        population_.marker_lines.resize(population_.markers);
        warn_untested_markers();
        // A list that does not agree with the marker line's count is not taken for one.
        population_.allele_names.resize(population_.markers);
        // A list of three names beside alleles=4 is dropped, as is a list for a marker that has no
        // marker line or whose count is NA.
        for (std::size_t m = 0; m < population_.allele_names.size(); ++m) {
            auto& names = population_.allele_names[m];
            const auto& marker = population_.marker_lines[m];
            if (names && (!marker || !marker->alleles ||
                          static_cast<double>(names->size()) != *marker->alleles))
                names.reset();
        }
        // This half-announced pair is not added to `pairs`; the warning is its one trace there.
        if (first_header_)
            warnings_.push_back(
                {file(), first_header_->line,
                 "the file ends inside the header of a pair (the run stopped early?)"});
        return std::move(population_);
    }

  private:
    // A pair's first header, held with its line number until the second one arrives. The line is
    // what messages about the pair point to.
    struct Pending {
        int marker = 0;
        long line = 0;
    };

    const std::string& file() const { return population_.file; }

    [[noreturn]] void fail(long line, const std::string& message) const {
        throw common::Error({file(), line, message});
    }

    // The first header of a pair waits for the second, which starts the pair's report.
    void read_marker_header(int m, long line_number) {
        // Done before the pair is known to be complete, so a lone first header at the end of the
        // file still counts towards the number of markers.
        population_.markers = std::max(population_.markers, m);
        if (!first_header_) {
            // The report of the previous pair ends where a new pair begins, so it has to be closed
            // before this header is stored.
            finish_pair();
            first_header_ = Pending{m, line_number};
            return;
        }
        const int i = first_header_->marker;
        if (i >= m)
            fail(line_number, "pair " + pair_name(i, m) +
                                  ": the first marker of a pair must have the smaller number");
        // emplace leaves an existing entry alone, so on a repeat `at` still holds the line of the
        // pair's first appearance for the message.
        auto [at, fresh] = seen_.emplace(std::make_pair(i, m), first_header_->line);
        if (!fresh)
            fail(first_header_->line, "pair " + pair_name(i, m) +
                                          " appears a second time (first at line " +
                                          std::to_string(at->second) + ")");
        current_ = Pair{i, m, first_header_->line, std::nullopt};
        first_header_.reset();
        // The count is per report and restarts here. Otherwise the second pair's first marker line
        // would be refused as a third one.
        marker_lines_seen_ = 0;
        if (i >= 2)
            went_past_first_row_ = true;
    }

    // `unended`: the file ends inside the line, as when a run was stopped while tandex wrote.
    void read_report_line(std::string_view line, long line_number, bool unended) {
        // Copied, not viewed: the text of a line need not outlast the reading of the next, and
        // finish_pair looks at this one later.
        last_line_ = line;
        last_line_number_ = line_number;
        last_line_unended_ = unended;
        // A settings line cut in the middle could show seed=12 for seed=1234 and look like a
        // contradiction, so an unfinished line is not used for settings.
        if (!unended)
            read_run_settings(line, line_number);
        read_allele_list(line, unended);
        if (line.substr(0, marker_line_prefix.size()) != marker_line_prefix)
            return;
        MarkerLine marker_line;
        int marker = 0;
        try {
            marker = parse_marker_line(line, file(), line_number, current_->marker_1,
                                       current_->marker_2, marker_lines_seen_, marker_line);
        } catch (const common::Error&) {
            // A line that ended properly has no excuse for being malformed. One cut off by the end
            // of the file is passed over.
            if (!unended)
                throw;
            return; // cut short at the end: the pair has no summary line either
        }
        ++marker_lines_seen_;
        keep_marker_line(marker, std::move(marker_line));
    }

    // The pair's report has ended: its last line is its summary line, or its analysis failed.
    void finish_pair() {
        // Does nothing when no report is open, as at the first header of a file or at the end of a
        // file without pairs.
        if (!current_)
            return;
        const std::string pair = "pair " + pair_name(current_->marker_1, current_->marker_2);
        // The summary has to be the last non-blank line. If more text follows it, the pair counts
        // as failed.
        if (last_line_.substr(0, summary_prefix.size()) == summary_prefix) {
            try {
                current_->summary = parse_summary(last_line_, file(), last_line_number_);
            } catch (const common::Error&) {
                // The same leniency as for marker lines: just the line that the file breaks off in
                // may be malformed. The pair is then kept without a summary.
                if (!last_line_unended_)
                    throw;
                warnings_.push_back({file(), last_line_number_,
                                     pair + ": the summary line is cut short at the end of the "
                                            "file (the run stopped early?); NA in the tables"});
            }
            if (current_->summary)
                keep_settings(*current_->summary, last_line_number_);
        } else {
            // A failed pair is still added below, without a summary, so that it is not lost from
            // the tables.
            warnings_.push_back(
                {file(), current_->line,
                 pair + ": no summary line, its analysis failed; NA in the tables"});
        }
        population_.pairs.push_back(std::move(*current_));
        // Moving from an optional leaves it engaged, so without this reset the parser would take
        // the closed pair as still open.
        current_.reset();
        // Otherwise a following pair with an empty report would find this pair's summary line and
        // take it as its own.
        last_line_.clear();
    }

    // The number of keys is compared before the values, so reports of mixed formats get a message
    // about the format and not about a setting.
    void keep_settings(const Summary& summary, long line) {
        const Setting format{std::to_string(summary.keys), line};
        if (!population_.format)
            population_.format = format;
        else if (population_.format->value != format.value)
            fail(line, "the summary line has " + summary_format(format) + ", but the one at " +
                           std::to_string(population_.format->line) + " has " +
                           summary_format(*population_.format) +
                           ": reports of two versions of tandex cannot come from one run");
        std::vector<std::string> values = summary.fields();
        same_setting(population_.seed, field::seed, values[field::seed], line);
        same_setting(population_.min_count, field::min_count, values[field::min_count], line);
    }

    // Every report of one run prints the same settings.
    void keep_settings_line(std::string_view line, long line_number) {
        // The words are joined again with single spaces, so that two lines differing just in their
        // spacing compare as equal.
        std::string values;
        std::size_t k = 0;
        for (std::string_view token : common::split_words(line.substr(settings_prefix.size()))) {
            const std::size_t eq = token.find('=');
            // Refuses words without '=', without a key and without a value. settings_values later
            // splits these words again and relies on the '=' being there.
            if (eq == std::string_view::npos || eq == 0 || eq + 1 == token.size())
                fail(line_number, "settings line: '" + std::string(token) + "' is not KEY=VALUE");
            // The known keys must come first and in order; further keys behind them are accepted
            // as they are.
            if (k < std::size(settings_keys) && token.substr(0, eq) != settings_keys[k])
                fail(line_number, "settings line: field " + std::to_string(k + 1) + " is '" +
                                      std::string(token) + "' where tandex writes " +
                                      settings_keys[k] + "=VALUE");
            values += (k++ ? " " : "") + std::string(token);
        }
        if (!population_.settings) {
            population_.settings = Setting{values, line_number};
            return;
        }
        if (population_.settings->value != values)
            fail(line_number, "the settings line differs from the one at line " +
                                  std::to_string(population_.settings->line) +
                                  ": the reports cannot come from one run, which gives every "
                                  "pair the same settings");
    }

    void same_setting(std::optional<Setting>& first, std::size_t key, const std::string& value,
                      long line) const {
        if (value == "NA")
            return; // a report of an older tandex, which did not print it
        // The first report that shows the value sets it, and later ones are compared with that
        // text, character by character.
        if (!first) {
            first = Setting{value, line};
            return;
        }
        if (first->value != value)
            fail(line, std::string(common::summary_keys[key]) + "=" + value +
                           ", but the summary line at " + std::to_string(first->line) + " has " +
                           common::summary_keys[key] + "=" + first->value +
                           ": the reports cannot come from one run, which gives every pair the "
                           "same settings");
    }

    // "settings: ..." and "exact test: ..., N of L permutations as extreme[ (stopped early)]".
    void read_run_settings(std::string_view line, long line_number) {
        // A settings line is checked strictly, while an "exact test:" line of another shape is
        // simply passed over, because it is prose and not a record.
        if (line.substr(0, settings_prefix.size()) == settings_prefix) {
            keep_settings_line(line, line_number);
            return;
        }
        if (line.substr(0, exact_test_prefix.size()) != exact_test_prefix)
            return;
        const std::size_t end = line.find(" permutations as extreme");
        if (end == std::string_view::npos)
            return;
        // The last three words before the phrase are N, "of" and L. With "10 of 2500 permutations
        // as extreme (stopped early)" they are 10, "of" and 2500.
        const std::vector<std::string_view> words = common::split_words(line.substr(0, end));
        if (words.size() < 3 || words[words.size() - 2] != "of" ||
            !common::all_digits(words[words.size() - 3]) || !common::all_digits(words.back()))
            return;
        // After an early stop N is the threshold that was reached and L just tells how far the
        // test got, so N is compared between pairs. Without a stop it is the other way round: in
        // "37 of 10000" the 37 belongs to the pair and 10000 to the run.
        if (line.substr(end).find("(stopped early)") != std::string_view::npos)
            same_run_setting(population_.stop_after, "the exact test's stopping rule H",
                             std::string(words[words.size() - 3]), line_number);
        else
            same_run_setting(population_.permutations, "the exact test's permutations B",
                             std::string(words.back()), line_number);
    }

    void same_run_setting(std::optional<Setting>& first, const char* what, std::string value,
                          long line) const {
        // Works like same_setting, but names the setting in words, since these values come from
        // prose and have no summary key.
        if (!first) {
            first = Setting{std::move(value), line};
            return;
        }
        if (first->value != value)
            fail(line, std::string(what) + " is " + value + ", but it is " + first->value +
                           " at line " + std::to_string(first->line) +
                           ": the reports cannot come from one run, which gives every pair the "
                           "same settings");
    }

    // "marker I: N typed, k alleles, ...", then indented lines "  A: count (frequency) ..." up to
    // the Hardy-Weinberg test's line: the alleles' names, kept once per marker, for the number of
    // distinct alleles over the populations.
    void read_allele_list(std::string_view line, bool unended) {
        constexpr std::string_view human = "marker ";
        // A list is stored when the first line that does not belong to it arrives. If the file
        // ends inside a list, nothing stores it and the marker has no names.
        if (listing_ != 0) {
            if (!unended && line.size() > 2 && line.substr(0, 2) == "  " &&
                line.substr(0, 16) != "  Hardy-Weinberg") {
                // Words ending in ':' are names, and a lone ':' is not: "  A: 12 (0.30) B: 28
                // (0.70)" adds A and B.
                for (std::string_view token : common::split_words(line))
                    if (token.size() > 1 && token.back() == ':')
                        listed_.emplace_back(token.substr(0, token.size() - 1));
                return;
            }
            if (population_.allele_names.size() < static_cast<std::size_t>(listing_))
                population_.allele_names.resize(listing_);
            // The line that ended the list is not used up. It goes on to the test below, since it
            // may itself open the list of the next marker.
            population_.allele_names[listing_ - 1] = std::move(listed_);
            listed_.clear();
            listing_ = 0;
        }
        if (line.substr(0, human.size()) != human || line.find(" typed, ") == line.npos)
            return;
        const std::string_view rest = line.substr(human.size());
        // A colon at position 9 or less leaves at most nine digits before it, which atoi can hold.
        const std::size_t colon = rest.find(':');
        if (colon == rest.npos || colon == 0 || colon > 9 ||
            !common::all_digits(rest.substr(0, colon)))
            return;
        const int m = std::atoi(std::string(rest.substr(0, colon)).c_str());
        // The report of a later pair prints the list again. As the names are already stored,
        // `listing_` stays 0 and those lines are passed over.
        if (m < 1 || m > MAX_MARKER_NUMBER ||
            (static_cast<std::size_t>(m) <= population_.allele_names.size() &&
             population_.allele_names[m - 1]))
            return;
        listing_ = m;
    }

    // A marker's line is the same in every pair it is part of, in the keys that both lines have;
    // one that is not comes from another run or other data.
    void keep_marker_line(int marker, MarkerLine line) {
        if (population_.marker_lines.size() < static_cast<std::size_t>(marker))
            population_.marker_lines.resize(marker);
        // Slot m - 1 belongs to marker m. The reference is taken after the resize, which may move
        // the elements.
        std::optional<MarkerLine>& kept = population_.marker_lines[marker - 1];
        if (!kept) {
            kept = std::move(line);
            return;
        }
        // Gives the line to point at, or 0 when the two agree. The test's values are compared
        // where both lines carry them, and the message then names the line that the kept test came
        // from, which may be a later one than `line`.
        const long differs_from =
            kept->values != line.values ? kept->line
            : kept->hw_values && line.hw_values &&
                    (*kept->hw_values != *line.hw_values || kept->score_values != line.score_values)
                ? kept->hw_line
                : 0;
        if (differs_from != 0)
            fail(line.line, "the marker line of marker " + std::to_string(marker) +
                                " differs from its line at " + std::to_string(differs_from) +
                                ": the reports cannot come from one run on the same data");
        // The test usually arrives with one pair of the marker, not necessarily the first. Its
        // text, numbers, floor flag and line are taken over together, so they describe the same
        // test.
        if (!kept->hw_values && line.hw_values) {
            kept->hw_values = std::move(line.hw_values);
            kept->hw_line = line.hw_line;
            kept->hw_p = line.hw_p;
            kept->hw_at_floor = line.hw_at_floor;
            kept->score_values = std::move(line.score_values);
            kept->hw_deficit_p = line.hw_deficit_p;
            kept->hw_excess_p = line.hw_excess_p;
        }
    }

    // A marker whose pairs all leave its test to another pair, which the file does not hold.
    void warn_untested_markers() {
        for (std::size_t m = 0; m < population_.marker_lines.size(); ++m) {
            const std::optional<MarkerLine>& kept = population_.marker_lines[m];
            // A marker that has no marker line at all is skipped; this warning needs a line to
            // point to.
            if (kept && !kept->hw_values)
                warnings_.push_back(
                    {file(), kept->line,
                     "marker " + std::to_string(m + 1) +
                         ": no pair of the file reports its Hardy-Weinberg test (the pair that "
                         "carries it failed, or is missing); NA in the tables"});
        }
    }

    // Belongs to the caller; warnings are added to what it already holds.
    std::vector<common::Diagnostic>& warnings_;
    // Filled while reading and moved out by finish().
    PopulationFile population_;
    std::optional<Pending> first_header_; // seen the header of marker I, waiting for J
    std::optional<Pair> current_;         // the pair whose report is being read
    std::string last_line_;               // last non-blank line of its report (a copy: the
                                          // lines are read one at a time)
    long last_line_number_ = 0;
    // Whether the file broke off inside `last_line_`, which turns a malformed summary line from an
    // error into a warning.
    bool last_line_unended_ = false;
    int marker_lines_seen_ = 0; // in the current pair's report
    int listing_ = 0;           // the marker whose allele list is being read, 0 if none
    // Names gathered so far for marker `listing_`; moved into population_ when its list ends.
    std::vector<std::string> listed_;
    // Set by the first pair whose first marker is 2 or more; finish() then trusts the number of
    // markers.
    bool went_past_first_row_ = false;
    std::map<std::pair<int, int>, long> seen_; // pair -> line of its header
};

} // namespace

// The three NA fill the exact test's columns when no line carried the test, so the number of
// columns stays the same. The score tests' values are not included.
std::string MarkerLine::all_values() const {
    return values + '\t' + hw_values.value_or("NA\tNA\tNA");
}

// Gives other files the same strict reading of numbers as the reports get, without hexadecimal,
// "inf" or "nan".
std::optional<double> decimal_value(std::string_view text) {
    return to_real(text);
}

// Why `value` is no count that tandex can have written (a whole number from 0 to `most`); empty
// when it is one. A count beyond a 64-bit value, or a negative one, would weigh a pair by a
// number that no run has.
std::string count_problem(std::string_view value, std::uint64_t most, const char* why) {
    // The minus sign is set aside for the digit test, so that "-5" gets the message about the
    // range and not the one about integers.
    const bool negative = !value.empty() && value.front() == '-';
    if (!common::all_digits(negative ? value.substr(1) : value))
        return "is not an integer";
    std::uint64_t v = 0;
    // from_chars reports a number too large for 64 bits as an error and does not wrap it, so such
    // input ends in the range message as well. `why` is added straight after the limit and
    // therefore brings its own comma or space.
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (negative || ec != std::errc{} || end != value.data() + value.size() || v > most)
        return "is not a whole number from 0 to " + std::to_string(most) + why;
    return {};
}

std::map<std::string, std::string> settings_values(const Setting& settings) {
    std::map<std::string, std::string> values;
    for (std::string_view token : common::split_words(settings.value)) {
        const std::size_t eq = token.find('=');
        // emplace keeps the first value of a key that comes twice.
        values.emplace(std::string(token.substr(0, eq)), std::string(token.substr(eq + 1)));
    }
    return values;
}

// The stored format is the number of keys as text, so it is compared with the older counts as
// text. A current report gets the bare number.
std::string summary_format(const Setting& format) {
    const std::string keys = format.value + " keys";
    if (format.value == std::to_string(field::first_count))
        return keys + " (up to seed, as an older tandex writes)";
    if (format.value == std::to_string(field::composite_count))
        return keys + " (up to rare_pairs, as an older tandex writes)";
    if (format.value == std::to_string(field::haplotype_count))
        return keys + " (up to LRT_permutations, as an older tandex writes)";
    return keys;
}

PopulationFile parse_population(std::string_view text, const std::string& file,
                                std::vector<common::Diagnostic>& warnings) {
    // Without lines the parser would not see a first line, and a missing population header would
    // go unnoticed.
    if (text.empty())
        throw common::Error({file, 0, "not an output of ldpairs: the file is empty"});
    PopulationParser parser(file, warnings);
    common::LineSplitter lines(text);
    for (common::TextLine line; lines.next(line);)
        parser.read(line);
    return parser.finish();
}

// Reads the file piece by piece under limits on the length of a line and of the file, where
// parse_population works on a text already in memory. Both drive the same parser and give the same
// result.
PopulationFile read_population(const std::string& path, std::vector<common::Diagnostic>& warnings) {
    common::LineReader lines(path, population_line_limit, population_file_limit);
    PopulationParser parser(path, warnings);
    common::TextLine line;
    if (!lines.next(line))
        throw common::Error({path, 0, "not an output of ldpairs: the file is empty"});
    // The test for an empty file has already fetched the first line, so it is handed over before
    // the next is asked for.
    do
        parser.read(line);
    while (lines.next(line));
    return parser.finish();
}

} // namespace ldsummary
