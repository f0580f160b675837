// What the caller of a read hears: every warning and error as it arises, and the file after each
// stage, so that each program prints the diagnostics under its own name and its own report
// between the stages, in the order they happen.
#pragma once

#include "common/diagnostic.h"
#include "common/text.h"
#include "common/warnings.h"
#include "genotypes/records.h"

#include <string>
#include <vector>

namespace genotypes {

struct Diagnostic : common::Diagnostic {
    bool warning = false; // else an error: the read stops after it
};

class Reporter {
  public:
    virtual ~Reporter() = default;
    virtual void diagnostic(const Diagnostic& d) = 0;
    // Each record once it is read, in file order.
    virtual void record_read(const GenotypeFile&, const Individual&) {}
    // The file once all of it is read, once sorted, and once grouped into populations.
    virtual void file_read(const GenotypeFile&) {}
    virtual void file_sorted(const GenotypeFile&) {}
    virtual void file_grouped(const GenotypeFile&) {}
};

// Keeps the diagnostics, in order, for a caller that looks at them afterwards.
class DiagnosticList : public Reporter {
  public:
    void diagnostic(const Diagnostic& d) override { diagnostics.push_back(d); }
    std::vector<Diagnostic> diagnostics;
};

// file may be empty and line 0 where there is none.
COMMON_PRINTF_LIKE(4, 5)
void report_error(Reporter& to, const std::string& file, long line, const char* format, ...);
COMMON_PRINTF_LIKE(4, 5)
void report_warning(Reporter& to, const std::string& file, long line, const char* format, ...);

// A warning that can come once per line of a file: the first ten of a kind are passed on
// (common::WarningCount), the rest only counted, and close() sums them up in one warning.
class RepeatedWarning {
  public:
    // `what` is the closing warning's subject, plural: "lines give fewer alleles than ...".
    explicit RepeatedWarning(const char* what) : what_(what) {}
    COMMON_PRINTF_LIKE(5, 6)
    void report(Reporter& to, const std::string& file, long line, const char* format, ...);
    // The closing warning, when more came than were shown.
    void close(Reporter& to, const std::string& file);

  private:
    const char* what_;
    common::WarningCount count_;
};

} // namespace genotypes
