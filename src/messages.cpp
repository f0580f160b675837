#include "src/messages.h"

#include "src/progress.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Appends text to line[*used], a control byte as \xHH: a label read from the input may hold an
// ESC, which must not reach the terminal as it is. Stops at the end of the room.
void put_escaped(char* line, std::size_t size, std::size_t* used, const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        char escaped[5];
        const bool control = (*p < 0x20 && *p != '\t') || *p == 0x7F;
        if (control)
            std::snprintf(escaped, sizeof escaped, "\\x%02x", *p);
        else
            escaped[0] = static_cast<char>(*p), escaped[1] = '\0';
        std::size_t length = std::strlen(escaped);
        if (*used + length + 1 >= size)
            return;
        std::memcpy(line + *used, escaped, length);
        *used += length;
    }
}

void report(const char* kind, const char* file, long line, const char* format, va_list args) {
    char message[4096];
    if (std::vsnprintf(message, sizeof message, format, args) < 0)
        std::snprintf(message, sizeof message, "(the message cannot be formatted)");
    char where[32];
    where[0] = '\0';
    if (file != nullptr && line > 0)
        std::snprintf(where, sizeof where, ":%ld", line);

    // One write for the whole line, so that messages from parallel populations do not mix, and
    // each erases the progress line before it (the eraser is the one control sequence let through).
    char text[4 * sizeof message + 512];
    const char* eraser = progress_eraser();
    std::size_t used = std::strlen(eraser);
    std::memcpy(text, eraser, used);
    put_escaped(text, sizeof text, &used, "ldpairs");
    put_escaped(text, sizeof text, &used, ": ");
    if (file != nullptr) {
        put_escaped(text, sizeof text, &used, file);
        put_escaped(text, sizeof text, &used, where);
        put_escaped(text, sizeof text, &used, ": ");
    }
    put_escaped(text, sizeof text, &used, kind);
    put_escaped(text, sizeof text, &used, message);
    text[used++] = '\n';
    std::fwrite(text, 1, used, stderr);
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
