#include "ldconvert/text.h"

#include "ldconvert/dataset.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace ldconvert {

std::vector<Line> split_lines(const std::string& bytes) {
    std::vector<Line> lines;
    std::size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    long number = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        std::string text = bytes.substr(start, end - start);
        text.erase(std::find_if(text.rbegin(), text.rend(),
                                [](char c) { return c != ' ' && c != '\t' && c != '\r'; })
                       .base(),
                   text.end());
        lines.push_back({++number, std::move(text)});
        start = end + 1;
    }
    return lines;
}

std::string trim(const std::string& text) {
    std::size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return "";
    std::size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

bool iequals(const std::string& a, const std::string& b) {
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

bool is_integer(const std::string& text) {
    std::size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

std::vector<std::string> split_fields(const std::string& line, char delimiter) {
    std::vector<std::string> fields;
    if (delimiter == ' ') {
        std::size_t i = 0;
        while (true) {
            i = line.find_first_not_of(" \t\r", i);
            if (i == std::string::npos)
                break;
            std::size_t end = line.find_first_of(" \t\r", i);
            if (end == std::string::npos)
                end = line.size();
            fields.push_back(line.substr(i, end - i));
            i = end;
        }
        return fields;
    }
    std::string field;
    bool quoted = false;
    bool was_quoted = false;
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
            quoted = true;
            was_quoted = true;
            field.clear();
        } else if (c == delimiter || i == line.size()) {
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
    return semicolons > commas ? ';' : ',';
}

} // namespace ldconvert
