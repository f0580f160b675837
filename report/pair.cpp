/*
 * Turns two environment strings into the marker numbers and Hardy-Weinberg flags of a Settings,
 * and joins analysis and rendering into one call. The parsers treat bad input differently: a
 * malformed pair of numbers becomes {0, 0}, while a malformed test list throws UsageError.
 * name_pair must read the numbers first, because the list is checked against them.
 */
#include "report/pair.h"

#include "common/diagnostic.h"
#include "engine/numeric_options.h"
#include "report/report.h"

#include <charconv>
#include <string_view>

namespace tandex {

using common::UsageError;

std::array<int, 2> parse_marker_numbers(const char* text) {
    std::array<int, 2> numbers = {0, 0};
    if (text == nullptr)
        return numbers;
    std::string_view rest = text;
    for (int& number : numbers) {
        // from_chars skips no leading blanks, so they go first: "3 7" yields 3, leaves " 7", and
        // the second round drops the blank.
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
        // A missing second number ends here too, since from_chars reports invalid_argument for an
        // empty range.
        if (ec != std::errc{} || number < 1 || number > 999999)
            return {0, 0};
        rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    }
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
    // "3 7 9" still has "9" left and "3 3" names one marker twice; both give {0, 0}.
    if (!rest.empty() || numbers[0] == numbers[1])
        return {0, 0};
    return numbers;
}

std::array<bool, 2> parse_hw_markers(const char* text, std::array<int, 2> numbers) {
    if (text == nullptr)
        return {true, true};
    std::array<bool, 2> tested = {false, false};
    auto refuse = [&](const std::string& why) {
        throw UsageError("LDPAIRS_HW_MARKERS: '" + std::string(text) + "' " + why);
    };
    std::string_view rest = text;
    for (;;) {
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
        if (rest.empty())
            return tested;
        int number = 0;
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
        // The end of the text is tested before *end is read. In "3,7" the number stops at the
        // comma, so the list is refused.
        const bool separated = end == rest.data() + rest.size() || *end == ' ' || *end == '\t';
        if (ec != std::errc{} || !separated || number < 1)
            refuse("is not a list of marker numbers");
        if (number != numbers[0] && number != numbers[1]) {
            // Unknown markers are {0, 0}, and a number of at least 1 matches neither, so a
            // nonempty list is refused with this message.
            if (numbers[0] == 0)
                refuse("names marker " + std::to_string(number) +
                       " but LDPAIRS_MARKERS does not give the pair's markers");
            refuse("names marker " + std::to_string(number) + ", not one of the pair's markers " +
                   std::to_string(numbers[0]) + " and " + std::to_string(numbers[1]));
        }
        // With the pair 3 and 7, "7" gives {false, true}; repeating a number sets the same flag
        // again.
        tested[number == numbers[0] ? 0 : 1] = true;
        rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    }
}

Settings settings_from_environment(const common::EnvironmentLookup& env) {
    Settings settings;
    common::OptionParser parser;
    add_numeric_options(parser, settings);
    parser.read_environment(env);
    return settings;
}

void name_pair(Settings& settings, const common::EnvironmentLookup& env) {
    // Set by ldpairs; anything else in it is not worth a failed run, so the
    // report then says "first marker" and "second marker".
    settings.marker_numbers = parse_marker_numbers(env("LDPAIRS_MARKERS"));
    // Its marker numbers are the driver's word on which tests it carries: wrong is refused.
    settings.hw_tested = parse_hw_markers(env("LDPAIRS_HW_MARKERS"), settings.marker_numbers);
}

std::string pair_report(const std::vector<Individual>& individuals, const Settings& settings) {
    return render_report(analyze(individuals, settings));
}

} // namespace tandex
