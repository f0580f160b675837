/*
 * Checks the splitting of text into numbered lines, the splitting of a line into words or fields,
 * and the tests that say whether a token is an integer. The pieces are string views, so two
 * helpers copy them into strings that can be compared with the expected lists. The later cases
 * build on the earlier ones: a line is split first, then its words are judged as tokens and
 * converted to values.
 */
#include "common/lines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// The returned strings own their bytes, so they stay valid whatever happens to the text that was
// split.
std::vector<std::string> texts(std::string_view text) {
    std::vector<std::string> out;
    for (const common::TextLine& line : common::split_lines(text))
        out.emplace_back(line.text);
    return out;
}

std::vector<std::string> strings(const std::vector<std::string_view>& views) {
    return {views.begin(), views.end()};
}

} // namespace

TEST(Lines, LineEndsAsEveryFileWritesThem) {
    using Lines = std::vector<std::string>;
    // A line end closes a line and does not open another, so "a\nb\n" has two lines and empty text
    // has none. In "a\rb\r\r\n\r" the CR inside the line stays, both CRs before the LF go, and the
    // lone CR after it makes a second, empty line.
    struct Case {
        const char* what;
        std::string text;
        Lines lines;
    } cases[] = {
        {"empty", "", {}},
        {"LF", "a\nb\n", {"a", "b"}},
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"no last line end", "a\nb", {"a", "b"}},
        {"blank lines kept", "\na\n\n", {"", "a", ""}},
        {"CRs before LF only", "a\rb\r\r\n\r", {"a\rb", ""}},
        {"blanks are the caller's", " a \t\n", {" a \t"}},
        {"a lone line end", "\n", {""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(texts(c.text), c.lines) << c.what;
}

TEST(Lines, NumbersAndTheLastLineEnd) {
    const std::vector<common::TextLine> lines = common::split_lines("a\r\n\nc");
    ASSERT_EQ(lines.size(), 3u);
    for (long k = 0; k < 3; ++k)
        EXPECT_EQ(lines[k].number, k + 1);
    EXPECT_TRUE(lines[0].ended);
    EXPECT_TRUE(lines[1].ended);
    EXPECT_FALSE(lines[2].ended) << "a file cut short in its last line";
    EXPECT_TRUE(common::split_lines("c\n").back().ended);
}

TEST(Lines, ByteOrderMarkAndTrailingWhiteSpace) {
    // The mark is removed from the very start and as a whole: at the end of the text, or with its
    // third byte missing, it stays.
    EXPECT_EQ(common::without_byte_order_mark("\xEF\xBB\xBFid"), "id");
    EXPECT_EQ(common::without_byte_order_mark("id\xEF\xBB\xBF"), "id\xEF\xBB\xBF");
    EXPECT_EQ(common::without_byte_order_mark("\xEF\xBB"), "\xEF\xBB");
    // White space at the front and between words is left alone.
    EXPECT_EQ(common::trim_end(" a b \t\r\f\v"), " a b");
    EXPECT_EQ(common::trim_end(" \t"), "");
}

TEST(Lines, WordsAndFields) {
    struct Case {
        std::string line;
        std::vector<std::string> words;
    } words[] = {
        {"", {}},
        {" \t ", {}},
        {"a 1  2\t3", {"a", "1", "2", "3"}},
        {"\ta ", {"a"}},
        {"x\ry\fz", {"x\ry\fz"}}, // lines joined by a lone CR stay one word, and fail as one
    };
    // Runs of blanks count as one separator and blanks at either end give no word, so a blank line
    // has none.
    for (const Case& c : words)
        EXPECT_EQ(strings(common::split_words(c.line)), c.words) << c.line;
    // Here each separator counts: the three tabs in "a\t\tb\t" make four fields, two of them
    // empty, and an empty line is one empty field. A space does not split when the separator is a
    // tab.
    struct Fields {
        std::string line;
        std::vector<std::string> fields;
    } fields[] = {
        {"", {""}},
        {"a\tb", {"a", "b"}},
        {"a\t\tb\t", {"a", "", "b", ""}},
        {"a b", {"a b"}},
    };
    for (const Fields& c : fields)
        EXPECT_EQ(strings(common::split_fields_at(c.line, '\t')), c.fields) << c.line;
}

TEST(Lines, WhatATokenIs) {
    struct Case {
        const char* text;
        // From loose to strict: integer allows one sign before the digits, digits allows no sign,
        // and printed accepts what printf could have written for a 64-bit value. So printed
        // refuses a plus sign and a number of 21 digits, yet takes "0042".
        bool digits, integer, printed;
    } cases[] = {
        {"0", true, true, true},
        {"0042", true, true, true},
        {"", false, false, false},
        {"-", false, false, false},
        {"+", false, false, false},
        {"-7", false, true, true},
        {"+7", false, true, false}, // printf writes no plus
        {"1.5", false, false, false},
        {"12a", false, false, false},
        {" 1", false, false, false},
        {"--1", false, false, false},
        {"18446744073709551615", true, true, true}, // 20 digits, a 64-bit value's most
        {"-18446744073709551615", false, true, true},
        {"184467440737095516150", true, true, false},
        {"\xd9\xa3", false, false, false}, // an Arabic-Indic digit is no digit here
    };
    for (const Case& c : cases) {
        EXPECT_EQ(common::all_digits(c.text), c.digits) << c.text;
        EXPECT_EQ(common::is_integer(c.text), c.integer) << c.text;
        EXPECT_EQ(common::is_printed_integer(c.text), c.printed) << c.text;
    }
    // Values: a number beyond a long long is none, never a wrapped or clamped one.
    const struct {
        const char* text;
        // The limit is exact: 9223372036854775807 is the largest long long, and one more gives no
        // value. Leading zeros do not mean octal, so "-0042" is -42.
        std::optional<long long> value;
    } values[] = {
        {"+7", 7},
        {"-0042", -42},
        {"9223372036854775807", 9223372036854775807LL},
        {"9223372036854775808", std::nullopt},
        {"12345678901234567890", std::nullopt},
        {"-99999999999999999999", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const auto& v : values)
        EXPECT_EQ(common::integer_value(v.text), v.value) << v.text;
    for (char c : std::string(" \t\r\n\v\f"))
        EXPECT_TRUE(common::is_space(c)) << int(c);
    // 0x08 and 0x0E lie just outside the range 0x09 to 0x0D that holds tab to CR, so a range test
    // that is off by one fails here.
    for (char c : std::string("a_\x1b\x08\x0e\xa0"))
        EXPECT_FALSE(common::is_space(c)) << int(c);
    for (char c : std::string(" \t"))
        EXPECT_TRUE(common::is_blank(c)) << int(c);
    // Blank is narrower than space: line ends, vertical tab and form feed are spaces but not
    // blanks.
    for (char c : std::string("\r\n\v\fa"))
        EXPECT_FALSE(common::is_blank(c)) << int(c);
}
