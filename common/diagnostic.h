// How every program tells the user about a problem: "PROGRAM: FILE:LINE: message" on the standard
// error stream (FILE: and LINE: left out where there is none), and one set of exit statuses.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace common {

enum ExitStatus {
    exit_ok = 0,      // done; warnings allowed
    exit_failure = 1, // a data, file or system error
    exit_usage = 2,   // the command line is wrong
};

struct Diagnostic {
    std::string file; // empty when the problem belongs to no one file
    long line = 0;    // 0 when there is no line to name
    std::string message;
};

// "PROGRAM: FILE:LINE: [warning: ]message", without a line end.
std::string format_diagnostic(const char* program, const Diagnostic& d, bool warning = false);

// Writes the formatted diagnostic and a line end to `err`.
void print_diagnostic(std::FILE* err, const char* program, const Diagnostic& d,
                      bool warning = false);

// Input or a file that a program cannot use; it ends with exit_failure.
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
