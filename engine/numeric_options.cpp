/*
 * Registers numeric settings with an option parser from one table, whose rows tie an option and
 * its variable to a range and a Settings field. The accepted mask selects rows by position. When
 * the parser hands over a value, the row's callback checks it and only then stores it, so a
 * rejected value leaves the field unchanged.
 */
#include "engine/numeric_options.h"

#include "common/diagnostic.h"

#include <charconv>
#include <cstdint>
#include <iterator>
#include <string>

namespace tandex {

using common::UsageError;

namespace {

constexpr std::uint64_t max_permutations = 1000000000000ull; // keeps B + 1 exact in a double

struct NumericOption {
    const char* long_name;
    char short_name; // 0: none
    const char* variable;
    std::uint64_t min, max;
    std::uint64_t Settings::*field;
};

// In the order of the bits of numeric_option.
const NumericOption numeric_options[] = {
    {"--permutations", 'n', "TANDEX_PERMUTATIONS", 1, max_permutations, &Settings::permutations},
    {"--stop-after", 0, "TANDEX_STOP_AFTER", 0, max_permutations, &Settings::stop_after},
    {"--seed", 0, "TANDEX_SEED", 0, UINT64_MAX, &Settings::seed},
    {"--min-count", 0, "TANDEX_MIN_COUNT", 1, 1000000, &Settings::min_count},
    {"--lrt-permutations", 0, "TANDEX_LRT_PERMUTATIONS", 0, max_permutations,
     &Settings::lrt_permutations},
    {"--lrt-stop-after", 0, "TANDEX_LRT_STOP_AFTER", 0, max_permutations,
     &Settings::lrt_stop_after},
    {"--threads", 0, "TANDEX_THREADS", 1, 4096, &Settings::threads},
    {"--hw-permutations", 0, "TANDEX_HW_PERMUTATIONS", 0, max_permutations,
     &Settings::hw_permutations},
    {"--hw-stop-after", 0, "TANDEX_HW_STOP_AFTER", 0, max_permutations, &Settings::hw_stop_after},
};

// The fixed text assumes a minimum of 0, so a row with this maximum needs min 0, as the seed's
// has.
std::string range_words(const NumericOption& o) {
    if (o.max == UINT64_MAX)
        return "a whole number from 0 to 18446744073709551615";
    return "a whole number from " + std::to_string(o.min) + " to " + std::to_string(o.max);
}

std::uint64_t parse_value(const NumericOption& o, const std::string& text,
                          const std::string& source) {
    std::uint64_t value = 0;
    // For an unsigned type from_chars takes no sign or leading space, and reports overflow in ec.
    // It stops at the first non-digit without an error, so "12k" gives 12 and only the end check
    // rejects it.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value < o.min ||
        value > o.max)
        throw UsageError(source + ": '" + text + "' is not " + range_words(o));
    return value;
}

} // namespace

void add_numeric_options(common::OptionParser& parser, Settings& settings, unsigned accepted) {
    for (std::size_t k = 0; k < std::size(numeric_options); ++k) {
        const NumericOption& o = numeric_options[k];
        // Row k answers to bit k: row 3, --min-count, to 1 << 3 = 8. A row inserted midway would
        // shift the bits of those after it.
        if ((accepted & (1u << k)) == 0)
            continue;
        // The callback holds references: the row is static, but settings must outlive the parser's
        // use of it.
        parser
            .value(o.long_name, o.short_name,
                   [&settings, &o](const common::OptionValue& v) {
                       settings.*o.field = parse_value(o, v.value, v.source());
                   })
            .environment(o.variable);
    }
}

} // namespace tandex
