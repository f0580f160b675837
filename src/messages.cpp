#include "src/messages.h"

#include <cstdarg>
#include <cstdio>

namespace {

void report(const char* kind, const char* file, long line, const char* format, va_list args) {
    std::fputs("ldpairs: ", stderr);
    if (file != nullptr && line > 0)
        std::fprintf(stderr, "%s:%ld: ", file, line);
    else if (file != nullptr)
        std::fprintf(stderr, "%s: ", file);
    std::fputs(kind, stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

} // namespace

void report_error(const char* file, long line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    report("", file, line, format, args);
    va_end(args);
}

void report_warning(const char* file, long line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    report("warning: ", file, line, format, args);
    va_end(args);
}

void report_repeated_warning(RepeatedWarning& kind, const char* file, long line, const char* format,
                             ...) {
    if (++kind.count > MAX_SHOWN_WARNINGS)
        return;
    va_list args;
    va_start(args, format);
    report("warning: ", file, line, format, args);
    va_end(args);
}

void close_repeated_warning(RepeatedWarning& kind, const char* file) {
    if (kind.count > MAX_SHOWN_WARNINGS)
        report_warning(file, 0, "%ld %s: %d shown above, %ld more not shown", kind.count, kind.what,
                       MAX_SHOWN_WARNINGS, kind.count - MAX_SHOWN_WARNINGS);
    kind.count = 0;
}
