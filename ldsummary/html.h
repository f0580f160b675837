// ld_report.html: the whole run on one page that needs nothing else (styles and pictures inline,
// no script), from the same data and with the same number formats as the tables.
#pragma once

#include "ldsummary/tables.h"

#include <string>
#include <string_view>
#include <vector>

namespace ldsummary {

inline constexpr char REPORT_FILE[] = "ld_report.html";

struct Picture {
    std::string file;  // its name in the output folder, e.g. popCoast_ld.svg
    std::string title; // the caption
    std::string svg;   // the document
};

std::string html_report(const RunSummary& run, const std::vector<Picture>& pictures);

// Text made safe inside an element or an attribute value.
std::string html_escape(std::string_view text);

// The bytes as base64, for a data: URI.
std::string base64(std::string_view bytes);

} // namespace ldsummary
