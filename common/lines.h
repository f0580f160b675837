// Text input as the programs read it: lines, the words and fields in them, and what a token is.
// Every reader of the project splits its lines here, so that CR LF, a missing last line end and
// blank lines mean the same to all of them.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace common {

struct TextLine {
    std::string_view text; // without its LF and the CRs before it
    long number = 0;       // from 1
    bool ended = false;    // false for a last line that stops without a line end
};

// The lines of a text, one at a time. A line ends at LF; CRs before the LF (Windows' CR LF) are
// not part of it. A text that ends with a line end has no empty line after it.
class LineSplitter {
  public:
    explicit LineSplitter(std::string_view text) : rest_(text) {}
    // The next line into `line`; false once there is none.
    bool next(TextLine& line);

  private:
    std::string_view rest_;
    long number_ = 0;
};

std::vector<TextLine> split_lines(std::string_view text);

// The text without the UTF-8 byte order mark that some editors put first.
std::string_view without_byte_order_mark(std::string_view text);

// What parts the words of a line: a blank or a tab (as C's isblank).
inline bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// White space as the C locale's isspace: blank, tab, CR, LF, vertical tab, form feed.
inline bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The text without the white space at its end (the blank that cmd's echo leaves, a CR).
std::string_view trim_end(std::string_view text);

// The words of a line: the runs of characters between blanks and tabs. Any other character,
// a CR within the line among them, belongs to a word.
std::vector<std::string_view> split_words(std::string_view line);

// The fields of a line that `separator` parts: n separators give n + 1 fields, empty ones kept.
std::vector<std::string_view> split_fields_at(std::string_view line, char separator);

// At least one character, and every one of them 0 to 9.
bool all_digits(std::string_view text);

// An integer as a person writes one: an optional + or -, then digits.
bool is_integer(std::string_view text);

// The value of such an integer; none for other text or one beyond a long long (20 digits, say).
std::optional<long long> integer_value(std::string_view text);

// An integer as printf writes one: an optional -, then 1 to 20 digits (a 64-bit value's most).
bool is_printed_integer(std::string_view text);

} // namespace common
