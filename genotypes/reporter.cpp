/*
 * Turns printf-style arguments into Diagnostic objects for a Reporter; the public functions only
 * open and close their variable arguments around one shared helper, which RepeatedWarning uses as
 * well.
 */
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
    // The counter is called for the warnings that are held back too, so that close() can give the
    // total.
    if (!count_.count())
        return;
    va_list args;
    va_start(args, format);
    genotypes::report(to, true, file, line, format, args);
    va_end(args);
}

void RepeatedWarning::close(Reporter& to, const std::string& file) {
    // After 25 warnings, with ten passed on, the closing line gives 25, 10 and 15.
    if (count_.not_shown() > 0)
        report_warning(to, file, 0, "%ld %s: %ld shown above, %ld more not shown", count_.total(),
                       what_, common::shown_warnings, count_.not_shown());
    // Starts again from zero, so the object can serve another file.
    count_ = {};
}

} // namespace genotypes
