/*
 * Builds the text of a problem in two stages: located() joins file, line and message as they are,
 * and escape_control_bytes() rewrites control bytes when the text is formatted for printing. The
 * escaping walks the text one terminal_unit() at a time, which relies on utf8_sequence() to tell a
 * real multi-byte character from stray bytes. An Error carries the unescaped text in what() along
 * with its Diagnostic, so escaping is left to the printing side.
 */
#include "common/diagnostic.h"

#include <utility>

namespace common {

namespace {

// "FILE:LINE: message", or as much of it as there is.
std::string located(const Diagnostic& d, const char* kind) {
    std::string out;
    if (!d.file.empty()) {
        out += d.file;
        if (d.line > 0) {
            out += ':';
            out += std::to_string(d.line);
        }
        out += ": ";
    }
    return out + kind + d.message;
}

} // namespace

namespace {

// The length of the valid UTF-8 sequence at text[at] (2 to 4), 0 where there is none: no overlong
// form, no surrogate, nothing above U+10FFFF.
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test must come first, since it keeps byte(1) and the loop below inside the text:
    // a lead 0xE2 as the last byte gives 0.
    if (at + length > text.size() || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(k) < 0x80 || byte(k) > 0xBF)
            return 0;
    return length;
}

void append_escaped(std::string& out, unsigned char byte) {
    static const char hex[] = "0123456789abcdef";
    out += "\\x";
    out += hex[byte >> 4];
    out += hex[byte & 0xF];
}

} // namespace

TerminalUnit terminal_unit(std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80)
        return {1, byte < 0x20 || byte == 0x7F};
    const std::size_t length = utf8_sequence(text, at);
    if (length == 0)
        return {1, byte <= 0x9F}; // not UTF-8: a C1 byte alone, or Latin-1's letters
    // U+0080 to U+009F: C1 controls, in UTF-8.
    return {length,
            length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F};
}

std::string escape_control_bytes(std::string_view text, bool keep_line_ends) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const TerminalUnit unit = terminal_unit(text, at);
        const char c = text[at];
        // A control of two bytes is escaped whole: U+009B, stored as C2 9B, becomes \xc2\x9b.
        if (unit.control && !(c == '\t' || (keep_line_ends && c == '\n')))
            for (std::size_t k = 0; k < unit.length; ++k)
                append_escaped(out, static_cast<unsigned char>(text[at + k]));
        else
            out.append(text.substr(at, unit.length));
        at += unit.length;
    }
    return out;
}

std::string format_diagnostic(const char* program, const Diagnostic& d, bool warning) {
    return escape_control_bytes(std::string(program) + ": " +
                                located(d, warning ? "warning: " : ""));
}

void print_diagnostic(std::FILE* err, const char* program, const Diagnostic& d, bool warning) {
    std::fprintf(err, "%s\n", format_diagnostic(program, d, warning).c_str());
}

// The base class is initialized before diagnostic_, so located() reads d before it is moved from.
Error::Error(Diagnostic d) : std::runtime_error(located(d, "")), diagnostic_(std::move(d)) {}

void print_usage_error(std::FILE* err, const char* program, const std::string& message) {
    std::fprintf(err, "%s: %s\nTry '%s --help' for more information.\n", program,
                 escape_control_bytes(message).c_str(), program);
}

} // namespace common
