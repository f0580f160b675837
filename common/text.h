// Text that the programs print: printf into a growing string, and numbers as the reports and
// the tables print them.
#pragma once

#include <cstdarg>
#include <string>

#if defined(__MINGW_PRINTF_FORMAT) // MinGW's C99 printf, not msvcrt's
#define COMMON_PRINTF_LIKE(string_index, first_to_check)                                           \
    __attribute__((format(__MINGW_PRINTF_FORMAT, string_index, first_to_check)))
#elif defined(__GNUC__)
#define COMMON_PRINTF_LIKE(string_index, first_to_check)                                           \
    __attribute__((format(printf, string_index, first_to_check)))
#else
#define COMMON_PRINTF_LIKE(string_index, first_to_check)
#endif

namespace common {

// Appends the printf-formatted text to `out`, however long it is.
COMMON_PRINTF_LIKE(2, 3) void appendf(std::string& out, const char* format, ...);
void vappendf(std::string& out, const char* format, va_list args);

// The printf-formatted text as a string of its own.
COMMON_PRINTF_LIKE(1, 2) std::string format(const char* format, ...);

// `significant` digits of %g; "NA" for NaN, "Inf" and "-Inf" as R reads them, and never "-0".
std::string format_number(double value, int significant = 6);

} // namespace common
