#include "genotypes/reporter.h"

#include <cstdarg>

namespace genotypes {

namespace {

void report(Reporter& to, bool warning, const std::string& file, long line, const char* format,
            va_list args) {
    Diagnostic d;
    d.file = file;
    d.line = line;
    common::vappendf(d.message, format, args);
    d.warning = warning;
    to.diagnostic(d);
}

} // namespace

void report_error(Reporter& to, const std::string& file, long line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    report(to, false, file, line, format, args);
    va_end(args);
}

void report_warning(Reporter& to, const std::string& file, long line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    report(to, true, file, line, format, args);
    va_end(args);
}

void RepeatedWarning::report(Reporter& to, const std::string& file, long line, const char* format,
                             ...) {
    if (++count_ > MAX_SHOWN_WARNINGS)
        return;
    va_list args;
    va_start(args, format);
    genotypes::report(to, true, file, line, format, args);
    va_end(args);
}

void RepeatedWarning::close(Reporter& to, const std::string& file) {
    if (count_ > MAX_SHOWN_WARNINGS)
        report_warning(to, file, 0, "%ld %s: %d shown above, %ld more not shown", count_, what_,
                       MAX_SHOWN_WARNINGS, count_ - MAX_SHOWN_WARNINGS);
    count_ = 0;
}

} // namespace genotypes
