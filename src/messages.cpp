#include "src/messages.h"

#include "src/progress.h"

#include <cstdarg>
#include <cstdio>

namespace {

constexpr int MESSAGE_SIZE = 8192;

// Appends to text[*used]; false once it no longer fits.
[[gnu::format(printf, 3, 0)]] bool append(char* text, int* used, const char* format, va_list args) {
    if (*used < 0 || *used >= MESSAGE_SIZE)
        return false;
    int n = std::vsnprintf(text + *used, MESSAGE_SIZE - *used, format, args);
    *used = n < 0 ? -1 : *used + n;
    return n >= 0 && *used < MESSAGE_SIZE;
}

[[gnu::format(printf, 3, 4)]] bool append(char* text, int* used, const char* format, ...) {
    va_list args;
    va_start(args, format);
    bool fits = append(text, used, format, args);
    va_end(args);
    return fits;
}

void report(const char* kind, const char* file, long line, const char* format, va_list args) {
    // The whole message in one write, so that messages from parallel populations do not mix
    // and each one erases the progress line before it.
    char text[MESSAGE_SIZE];
    int used = 0;
    va_list again;
    va_copy(again, args);
    const char* eraser = progress_eraser();
    bool fits = append(text, &used, "%sldpairs: ", eraser);
    if (fits && file != nullptr && line > 0)
        fits = append(text, &used, "%s:%ld: ", file, line);
    else if (fits && file != nullptr)
        fits = append(text, &used, "%s: ", file);
    fits = fits && append(text, &used, "%s", kind) && append(text, &used, format, again) &&
           append(text, &used, "\n");
    va_end(again);
    if (fits) {
        std::fputs(text, stderr);
        return;
    }
    // Too long for one piece: written in several, cut nowhere.
    std::fputs(eraser, stderr);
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
