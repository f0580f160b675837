// Reading text input as users' files come: a byte-order mark, CR LF or LF line ends, trailing
// blanks, tabs, quoted spreadsheet cells.
#pragma once

#include "common/lines.h"

#include <string>
#include <vector>

namespace ldconvert {

struct Line {
    long number = 0;
    std::string text; // without its line end and trailing blanks
};

// The lines of text, numbered from 1 (common::LineSplitter): a UTF-8 byte-order mark dropped, CR
// LF and LF line ends alike, white space at the ends of lines dropped. Blank lines are kept (as
// empty text).
std::vector<Line> split_lines(const std::string& bytes);

std::string trim(const std::string& text);
// The items parted by ", ", for the summary's lists.
std::string join(const std::vector<std::string>& items);
bool iequals(const std::string& a, const std::string& b);
std::string lowercase(std::string text);

// Fields of a line: with ' ' runs of blanks and tabs part them (no empty fields); with any other
// delimiter each one parts two fields, which are trimmed. In every style a field may be
// double-quoted ("a, b", "Big Tree"), with "" for a quote inside, as spreadsheets and R write
// them (and \" too between blanks, as R's write.table escapes a quote).
std::vector<std::string> split_fields(const std::string& line, char delimiter);

// The delimiter of a spreadsheet or table line: tab, ';' or ',' when the line holds one (the more
// frequent of ';' and ','), else ' '.
char guess_delimiter(const std::string& line);

} // namespace ldconvert
