#include "common/diagnostic.h"

#include <utility>

namespace common {

std::string format_diagnostic(const char* program, const Diagnostic& d, bool warning) {
    std::string out = program;
    out += ": ";
    if (!d.file.empty()) {
        out += d.file;
        if (d.line > 0) {
            out += ':';
            out += std::to_string(d.line);
        }
        out += ": ";
    }
    if (warning)
        out += "warning: ";
    return out + d.message;
}

void print_diagnostic(std::FILE* err, const char* program, const Diagnostic& d, bool warning) {
    std::fprintf(err, "%s\n", format_diagnostic(program, d, warning).c_str());
}

Error::Error(Diagnostic d)
    : std::runtime_error(d.file.empty() ? d.message : d.file + ": " + d.message),
      diagnostic_(std::move(d)) {}

void print_usage_error(std::FILE* err, const char* program, const std::string& message) {
    std::fprintf(err, "%s: %s\nTry '%s --help' for more information.\n", program, message.c_str(),
                 program);
}

} // namespace common
