/*
 * Turns the typed number of markers into file.markers and refuses one above the limit. The
 * conversion itself never fails: it gives a number and the place where the digits stopped, and
 * set_marker_count judges both.
 */
#include "genotypes/marker_count.h"

#include "genotypes/limits.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace genotypes {

std::int32_t convert_marker_count(const char* text, const char** rest) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    // Saturates, so that a long digit string cannot overflow; any such count is refused later.
    std::int64_t value = 0;
    // Kept to tell whether any digit was read: a lone "+" sends *rest back to the start of the
    // text, not past the sign.
    const char* digits = p;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
        value = std::min<std::int64_t>(value * 10 + (*p - '0'), INT32_MAX);
    if (rest != nullptr)
        *rest = p == digits ? text : p;
    return static_cast<std::int32_t>(negative ? -value : value);
}

bool set_marker_count(GenotypeFile& file, const char* typed, Reporter& to) {
    const char* after_digits = typed;
    file.markers = convert_marker_count(typed, &after_digits);
    if (!markers_fit(file.markers)) {
        report_error(to, file.path, 0, "%d markers asked for; at most %d are supported",
                     file.markers, MAX_MARKERS);
        return false;
    }
    // Trailing white space is no reason to warn: "10 " is silent, "10x" warns. Counts below 2 stay
    // silent because check_marker_count later quotes the typed text in its error.
    if (file.markers >= 2 && *after_digits != '\0' &&
        std::strspn(after_digits, " \t\n\v\f\r") != std::strlen(after_digits))
        report_warning(to, "", 0,
                       "the number of markers '%s' has text after its digits; it is read as %d",
                       typed, file.markers);
    return true;
}

} // namespace genotypes
