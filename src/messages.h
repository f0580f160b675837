// One way to report problems: "ldpairs: FILE:LINE: what is wrong" on the standard error stream.
#pragma once

#include <cstdio>

// file may be null and line 0 where there is none.
[[gnu::format(printf, 3, 4)]] void report_error(const char* file, long line, const char* format,
                                                ...);
[[gnu::format(printf, 3, 4)]] void report_warning(const char* file, long line, const char* format,
                                                  ...);
