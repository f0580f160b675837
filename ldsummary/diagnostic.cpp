/*
 * Builds the single line of text for a problem; a line number appears only after a file name, and
 * errors carry no mark.
 */
#include "ldsummary/diagnostic.h"

namespace ldsummary {

std::string format_diagnostic(const Diagnostic& d, bool warning) {
    std::string out = "ldsummary: ";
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

} // namespace ldsummary
