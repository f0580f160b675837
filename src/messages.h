// One way to report problems: "ldpairs: FILE:LINE: what is wrong" on the standard error stream.
#pragma once

#include <cstddef>
#include <cstdio>

// file may be null and line 0 where there is none.
[[gnu::format(printf, 3, 4)]] void report_error(const char* file, long line, const char* format,
                                                ...);
[[gnu::format(printf, 3, 4)]] void report_warning(const char* file, long line, const char* format,
                                                  ...);
// A line in a form of its own ("Sorry, I cannot open FILE, exit"), written as the two above are.
[[gnu::format(printf, 1, 2)]] void report_line(const char* format, ...);

// Appends text to line[*used] as a terminal may be sent it: control bytes (C0, DEL, C1 bytes that
// stand alone and the C1 characters of UTF-8) as \xHH, everything else as it is. Keeps two bytes
// of the room free (the caller adds a line end) and stops there, never within a character; line is
// not terminated.
void put_escaped(char* line, std::size_t size, std::size_t* used, const char* text);

// A population label as the report prints it: escaped as put_escaped does, into text (terminated).
// A label with no control byte comes back as it is.
const char* printable_label(char* text, std::size_t size, const char* label);
