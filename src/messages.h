// One way to report problems: "ldpairs: FILE:LINE: what is wrong" on the standard error stream.
#pragma once

#include <cstdio>

// Another program that links the driver's reader names itself in the messages and may send them
// elsewhere; null keeps "ldpairs" and the standard error stream.
void set_message_program(const char* program, std::FILE* stream = nullptr);

// file may be null and line 0 where there is none.
[[gnu::format(printf, 3, 4)]] void report_error(const char* file, long line, const char* format,
                                                ...);
[[gnu::format(printf, 3, 4)]] void report_warning(const char* file, long line, const char* format,
                                                  ...);

// A warning that can recur once per line of a file: the first MAX_SHOWN_WARNINGS are shown, the
// rest only counted, and close_repeated_warning sums them up in one line. Each kind is a static
// of its own, zeroed apart from `what` before the file is read.
inline constexpr int MAX_SHOWN_WARNINGS = 10;

struct RepeatedWarning {
    const char* what; // the closing line's subject, plural: "lines give fewer alleles than ..."
    long count;
};

[[gnu::format(printf, 4, 5)]] void report_repeated_warning(RepeatedWarning& kind, const char* file,
                                                           long line, const char* format, ...);
// The closing line, when more than MAX_SHOWN_WARNINGS came; the count starts again at 0.
void close_repeated_warning(RepeatedWarning& kind, const char* file);
