/*
 * Builds each message in one buffer, escaping control bytes on the way, and sends it to standard
 * error. The three report functions differ only in the prefix, location and kind that they give
 * write_line. put_escaped does the escaping both there and in printable_label, whose result the
 * caller prints itself.
 */
#include "src/messages.h"

#include "common/diagnostic.h"
#include "src/progress.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

const char* printable_label(char* text, std::size_t size, const char* label) {
    std::size_t used = 0;
    put_escaped(text, size, &used, label);
    // put_escaped stops short of the end, so the NUL fits; size must be at least 1.
    text[used] = '\0';
    return text;
}

void put_escaped(char* line, std::size_t size, std::size_t* used, const char* text) {
    const std::string_view rest(text);
    for (std::size_t at = 0; at < rest.size();) {
        // Controls as \xHH, by the rule every program escapes by; a tab stays.
        const common::TerminalUnit unit = common::terminal_unit(rest, at);
        const bool control = unit.control && rest[at] != '\t';
        // Room for a character of four bytes, each written as four characters, and the NUL of
        // snprintf. The two-byte control C2 9B becomes \xc2\x9b, eight characters.
        char escaped[4 * 4 + 1];
        std::size_t n = 0;
        for (std::size_t k = 0; k < unit.length; ++k) {
            const auto byte = static_cast<unsigned char>(rest[at + k]);
            if (control)
                n += static_cast<std::size_t>(
                    std::snprintf(escaped + n, sizeof escaped - n, "\\x%02x", byte));
            else
                escaped[n++] = static_cast<char>(byte);
        }
        // A unit goes in whole or not at all. With size 10 and 6 used, two more bytes fit and
        // leave two free, but three end the copy.
        if (*used + n + 1 >= size)
            return;
        std::memcpy(line + *used, escaped, n);
        *used += n;
        at += unit.length;
    }
}

namespace {

// One write for the whole line, so that messages from parallel populations do not mix, and each
// erases the progress line before it (the eraser is the one control sequence let through).
void write_line(const char* prefix, const char* file, long line, const char* kind,
                const char* format, va_list args) {
    // Longer messages are cut here by vsnprintf, before any escaping.
    char message[4096];
    if (std::vsnprintf(message, sizeof message, format, args) < 0)
        std::snprintf(message, sizeof message, "(the message cannot be formatted)");
    char where[32];
    where[0] = '\0';
    if (file != nullptr && line > 0)
        std::snprintf(where, sizeof where, ":%ld", line);

    // Sized for a message in which each byte is escaped to four; the 512 are for the eraser,
    // prefix, location and kind.
    char text[4 * sizeof message + 512];
    const char* eraser = progress_eraser();
    std::size_t used = std::strlen(eraser);
    // Copied directly, since put_escaped would spell out its control bytes.
    std::memcpy(text, eraser, used);
    put_escaped(text, sizeof text, &used, prefix);
    if (file != nullptr) {
        put_escaped(text, sizeof text, &used, file);
        put_escaped(text, sizeof text, &used, where);
        put_escaped(text, sizeof text, &used, ": ");
    }
    put_escaped(text, sizeof text, &used, kind);
    put_escaped(text, sizeof text, &used, message);
    // Fits even when the text was cut, thanks to the two bytes put_escaped leaves.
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

// Without a file, write_line adds neither location nor colon, so only the formatted text follows
// the eraser.
void report_line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_line("", nullptr, 0, "", format, args);
    va_end(args);
}
