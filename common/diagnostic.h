// How every program tells the user about a problem: "PROGRAM: FILE:LINE: message" on the standard
// error stream (FILE: and LINE: left out where there is none), and one set of exit statuses.
#pragma once

#include "common/exit_status.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace common {

struct Diagnostic {
    std::string file; // empty when the problem belongs to no one file
    long line = 0;    // 0 when there is no line to name
    std::string message;
};

// Control bytes as \xHH, so that a label or name from the input (which may hold an ESC) reaches
// the terminal as text: C0 and DEL, a byte 0x80 to 0x9F that is not part of a valid UTF-8
// sequence (a terminal may take it for C1's CSI), and U+0080 to U+009F written in UTF-8. Tabs stay,
// and line ends too where `keep_line_ends` (a multi-line text); valid UTF-8 stays as it is.
std::string escape_control_bytes(std::string_view text, bool keep_line_ends = false);

// What a terminal makes of text[at]: one character of `length` bytes (a byte that starts no valid
// UTF-8 character stands alone), and whether it is a control (C0, DEL, or C1 as above), which
// escape_control_bytes writes as \xHH. The one rule for every program's escaping.
struct TerminalUnit {
    std::size_t length;
    bool control;
};
TerminalUnit terminal_unit(std::string_view text, std::size_t at);

// "PROGRAM: FILE:LINE: [warning: ]message", without a line end, control bytes escaped.
std::string format_diagnostic(const char* program, const Diagnostic& d, bool warning = false);

// Writes the formatted diagnostic and a line end to `err`.
void print_diagnostic(std::FILE* err, const char* program, const Diagnostic& d,
                      bool warning = false);

// Input or a file that a program cannot use; it ends with exit_failure. what() is
// "FILE:LINE: message".
class Error : public std::runtime_error {
  public:
    explicit Error(Diagnostic d);
    const Diagnostic& diagnostic() const { return diagnostic_; }

  private:
    Diagnostic diagnostic_;
};

// A wrong command line; it ends with exit_usage.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "PROGRAM: message" and a line pointing to --help, each with its line end; every program
// answers a wrong command line with this.
void print_usage_error(std::FILE* err, const char* program, const std::string& message);

} // namespace common
