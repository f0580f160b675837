/*
 * Formats printf-style text into strings: appendf and format wrap their arguments for vappendf,
 * which does the work, while format_number prints a double by itself.
 */
#include "common/text.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace common {

void vappendf(std::string& out, const char* format, va_list args) {
    // Most pieces fit the buffer: one formatting pass, no allocation beyond `out`'s own.
    char buffer[512];
    va_list again;
    // The first pass uses up args, so a second pass needs this copy, taken beforehand.
    va_copy(again, args);
    int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    // The NUL takes a byte, so 511 characters is the longest text that fits; 512 goes to the
    // second pass. A formatting error, which gives a negative length, appends nothing.
    if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer) {
        out.append(buffer, static_cast<std::size_t>(length));
    } else if (length > 0) {
        const std::size_t start = out.size();
        out.resize(start + static_cast<std::size_t>(length));
        // Writes the terminating NUL onto the string's own.
        std::vsnprintf(out.data() + start, static_cast<std::size_t>(length) + 1, format, again);
    }
    va_end(again);
}

void appendf(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vappendf(out, format, args);
    va_end(args);
}

std::string format(const char* format, ...) {
    std::string out;
    va_list args;
    va_start(args, format);
    vappendf(out, format, args);
    va_end(args);
    return out;
}

std::string format_number(double value, int significant) {
    if (std::isnan(value))
        return "NA";
    if (std::isinf(value))
        return value > 0 ? "Inf" : "-Inf";
    // Negative zero compares equal to 0 too.
    if (value == 0)
        value = 0; // no "-0"
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*g", significant, value);
    return buffer;
}

} // namespace common
