#include "src/messages.h"

#include "src/progress.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

bool continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 character at p, or 0 where none starts.
int utf8_length(const unsigned char* p) {
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    // The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    int length = 0;
    if (c >= 0xC2 && c <= 0xDF)
        length = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        length = 3, low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4)
        length = 4, low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
    else
        return 0;
    if (p[1] < low || p[1] > high)
        return 0;
    for (int i = 2; i < length; ++i)
        if (!continuation(p[i]))
            return 0;
    return length;
}

} // namespace

const char* printable_label(char* text, std::size_t size, const char* label) {
    std::size_t used = 0;
    put_escaped(text, size, &used, label);
    text[used] = '\0';
    return text;
}

void put_escaped(char* line, std::size_t size, std::size_t* used, const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
        // A control byte as \xHH: C0 and DEL; a C1 byte that stands alone (0x80 to 0x9F outside
        // a UTF-8 character, which an 8-bit terminal takes as CSI and the like), and U+0080 to
        // U+009F in UTF-8, which a UTF-8 terminal takes so.
        int length = utf8_length(p);
        bool control = length == 1   ? (*p < 0x20 && *p != '\t') || *p == 0x7F
                       : length == 2 ? p[0] == 0xC2 && p[1] <= 0x9F
                                     : length == 0 && *p <= 0x9F;
        if (length == 0)
            length = 1; // a byte that starts no character goes alone
        char escaped[4 * 4 + 1];
        std::size_t n = 0;
        for (int i = 0; i < length; ++i) {
            if (control)
                n += static_cast<std::size_t>(
                    std::snprintf(escaped + n, sizeof escaped - n, "\\x%02x", p[i]));
            else
                escaped[n++] = static_cast<char>(p[i]);
        }
        if (*used + n + 1 >= size)
            return;
        std::memcpy(line + *used, escaped, n);
        *used += n;
        p += length;
    }
}

namespace {

// One write for the whole line, so that messages from parallel populations do not mix, and each
// erases the progress line before it (the eraser is the one control sequence let through).
void write_line(const char* prefix, const char* file, long line, const char* kind,
                const char* format, va_list args) {
    char message[4096];
    if (std::vsnprintf(message, sizeof message, format, args) < 0)
        std::snprintf(message, sizeof message, "(the message cannot be formatted)");
    char where[32];
    where[0] = '\0';
    if (file != nullptr && line > 0)
        std::snprintf(where, sizeof where, ":%ld", line);

    char text[4 * sizeof message + 512];
    const char* eraser = progress_eraser();
    std::size_t used = std::strlen(eraser);
    std::memcpy(text, eraser, used);
    put_escaped(text, sizeof text, &used, prefix);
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
    write_line("ldpairs: ", file, line, "", format, args);
    va_end(args);
}

void report_warning(const char* file, long line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_line("ldpairs: ", file, line, "warning: ", format, args);
    va_end(args);
}

void report_line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_line("", nullptr, 0, "", format, args);
    va_end(args);
}
