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

std::string escape_control_bytes(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += c;
        }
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

Error::Error(Diagnostic d) : std::runtime_error(located(d, "")), diagnostic_(std::move(d)) {}

void print_usage_error(std::FILE* err, const char* program, const std::string& message) {
    std::fprintf(err, "%s: %s\nTry '%s --help' for more information.\n", program,
                 escape_control_bytes(message).c_str(), program);
}

} // namespace common
