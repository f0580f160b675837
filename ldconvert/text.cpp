/*
 * Breaks input text into numbered lines and lines into fields. A caller passes the answer of
 * guess_delimiter on to split_fields, which has one parser for blanks and another for a
 * single-character delimiter. The rest are small string helpers, and no function keeps state
 * between calls.
 */
#include "ldconvert/text.h"

#include <algorithm>
#include <cctype>

namespace ldconvert {

std::vector<Line> split_lines(const std::string& bytes) {
    std::vector<Line> lines;
    common::LineSplitter splitter(common::without_byte_order_mark(bytes));
    for (common::TextLine line; splitter.next(line);)
        lines.push_back({line.number, std::string(common::trim_end(line.text))});
    return lines;
}

std::string trim(const std::string& text) {
    std::size_t begin = text.find_first_not_of(" \t\r");
    // Blank text has no first character to keep, and substr at npos would throw.
    if (begin == std::string::npos)
        return "";
    std::size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

std::string join(const std::vector<std::string>& items) {
    std::string list;
    for (const std::string& item : items)
        list += (list.empty() ? "" : ", ") + item;
    return list;
}

bool iequals(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has. The
    // casts are needed because tolower is undefined for a negative char other than EOF.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string lowercase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::vector<std::string> split_fields(const std::string& line, char delimiter) {
    std::vector<std::string> fields;
    // Only a blank ends a field, so text after a closing quote still belongs to it: "Big Tree"x
    // gives Big Treex. A bare "" gives an empty field, and an empty line gives no fields.
    if (delimiter == ' ') {
        // As R's write.table writes them: a field that starts with a quote runs to its closing
        // quote, blanks and all, and a quote inside it is doubled or escaped (\").
        for (std::size_t i = 0;;) {
            while (i < line.size() && common::is_blank(line[i]))
                ++i;
            if (i == line.size())
                return fields;
            std::string field;
            if (line[i] == '"') {
                for (++i; i < line.size(); ++i) {
                    const bool escape = line[i] == '"' || line[i] == '\\';
                    if (escape && i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        ++i;
                    } else if (line[i] == '"') {
                        ++i;
                        break;
                    } else {
                        field += line[i];
                    }
                }
            }
            while (i < line.size() && !common::is_blank(line[i]))
                field += line[i++];
            fields.push_back(field);
        }
    }
    std::string field;
    bool quoted = false;
    bool was_quoted = false;
    // Goes one step past the end, where the delimiter stands in for a character and closes the
    // last field. An empty line thus gives one empty field, and "a,b," gives three.
    for (std::size_t i = 0; i <= line.size(); ++i) {
        char c = i < line.size() ? line[i] : delimiter;
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else if (i == line.size()) {
                quoted = false; // an unclosed quote ends with the line
                --i;
            } else {
                field += c;
            }
        } else if (c == '"' && trim(field).empty()) {
            // Special only at the start of a field: the quote in 5"a is kept as text.
            quoted = true;
            was_quoted = true;
            field.clear();
        } else if (c == delimiter || i == line.size()) {
            // Quoted text keeps its outer blanks, and what stands between its closing quote and
            // the delimiter is dropped.
            fields.push_back(was_quoted ? field : trim(field));
            field.clear();
            was_quoted = false;
        } else if (!was_quoted) {
            field += c;
        }
    }
    return fields;
}

char guess_delimiter(const std::string& line) {
    if (line.find('\t') != std::string::npos)
        return '\t';
    auto semicolons = std::count(line.begin(), line.end(), ';');
    auto commas = std::count(line.begin(), line.end(), ',');
    if (semicolons == 0 && commas == 0)
        return ' ';
    // a;b;c,d has two semicolons to one comma and gives ';'. Equal counts give ','.
    return semicolons > commas ? ';' : ',';
}

} // namespace ldconvert
