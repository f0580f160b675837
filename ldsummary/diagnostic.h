// How ldsummary tells the user about a problem: "FILE:LINE: what" (no LINE where there is none).
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace ldsummary {

struct Diagnostic {
    std::string file; // empty when the problem belongs to no one file
    long line = 0;    // 0 when there is no line to name
    std::string message;
};

// "ldsummary: FILE:LINE: warning: message", without a line end.
std::string format_diagnostic(const Diagnostic& d, bool warning);

// Input that ldsummary cannot use; the run stops with exit status 1.
class DataError : public std::runtime_error {
  public:
    explicit DataError(Diagnostic d)
        : std::runtime_error(format_diagnostic(d, false)), diagnostic_(std::move(d)) {}
    const Diagnostic& diagnostic() const { return diagnostic_; }

  private:
    Diagnostic diagnostic_;
};

} // namespace ldsummary
