/*
 * Cuts text into lines, words and fields and tests tokens for integers. The pieces are
 * string_views into the caller's text, so that text must outlive them. LineSplitter keeps the
 * uncut rest and a line count between calls; the number tests rest on all_digits, which
 * integer_value reaches through is_integer before it converts.
 */
#include "common/lines.h"

#include <charconv>

namespace common {

bool LineSplitter::next(TextLine& line) {
    if (rest_.empty())
        return false;
    const std::size_t end = rest_.find('\n');
    line.ended = end != std::string_view::npos;
    line.text = rest_.substr(0, end);
    // The LF goes with its line: "a\n" leaves an empty rest, so the next call returns false rather
    // than a second, empty line.
    rest_.remove_prefix(line.ended ? end + 1 : rest_.size());
    while (!line.text.empty() && line.text.back() == '\r')
        line.text.remove_suffix(1);
    line.number = ++number_;
    return true;
}

std::vector<TextLine> split_lines(std::string_view text) {
    std::vector<TextLine> lines;
    LineSplitter splitter(text);
    for (TextLine line; splitter.next(line);)
        lines.push_back(line);
    return lines;
}

std::string_view without_byte_order_mark(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    return text;
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (true) {
        while (at < line.size() && is_blank(line[at]))
            ++at;
        if (at == line.size())
            return words;
        const std::size_t start = at;
        while (at < line.size() && !is_blank(line[at]))
            ++at;
        words.push_back(line.substr(start, at - start));
    }
}

std::vector<std::string_view> split_fields_at(std::string_view line, char separator) {
    std::vector<std::string_view> fields;
    while (true) {
        const std::size_t at = line.find(separator);
        fields.push_back(line.substr(0, at));
        if (at == std::string_view::npos)
            return fields;
        // A separator at the very end leaves an empty rest, and the next turn still pushes that as
        // the last field: "a," gives "a" and "".
        line.remove_prefix(at + 1);
    }
}

bool all_digits(std::string_view text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool is_integer(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
        text.remove_prefix(1);
    return all_digits(text);
}

std::optional<long long> integer_value(std::string_view text) {
    if (!is_integer(text))
        return std::nullopt;
    // from_chars takes a leading '-' but refuses a '+'. front() has a character to read because
    // is_integer refuses empty text.
    if (text.front() == '+')
        text.remove_prefix(1);
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool is_printed_integer(std::string_view text) {
    if (!text.empty() && text.front() == '-')
        text.remove_prefix(1);
    // The sign is already gone here, so 20 digits may follow a '-'. Digits are counted, values are
    // not compared.
    return all_digits(text) && text.size() <= 20;
}

} // namespace common
