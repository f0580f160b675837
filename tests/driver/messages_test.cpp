/*
 * Feeds byte strings to put_escaped through one helper and compares what lands in the buffer. The
 * first test is a table of control bytes and UTF-8 sequences with the text expected for each; the
 * second names a smaller room to see where writing stops. The tests share no state, as the helper
 * starts each call with a fresh buffer.
 */
#include "src/messages.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// `size` is the room put_escaped is told of and must not exceed the 256 bytes of `line`. The
// result is cut by `used`, not by a closing null.
std::string escaped(const std::string& text, std::size_t size = 256) {
    char line[256];
    std::size_t used = 0;
    put_escaped(line, size, &used, text.c_str());
    return std::string(line, used);
}

TEST(Messages, ControlBytesReachTheTerminalEscapedAndUtf8Untouched) {
    struct Case {
        const char* name;
        std::string text, shown;
    };
    const Case cases[] = {
        {"plain", "North", "North"},
        {"a tab stays", "a\tb", "a\tb"},
        {"ESC, a C0 byte", "P\x1b[31m", "P\\x1b[31m"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"a C1 byte alone, CSI",
         "P\x9b"
         "31m",
         "P\\x9b31m"},
        {"every C1 byte alone", "\x80\x9f", "\\x80\\x9f"},
        {"CSI as UTF-8, U+009B",
         "P\xc2\x9b"
         "31m",
         "P\\xc2\\x9b31m"},
        {"U+00A0 and beyond are characters", "\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},
        {"continuation bytes in the C1 range inside characters", "\xd1\x9b\xe2\x80\x9b",
         "\xd1\x9b\xe2\x80\x9b"},
        {"four bytes", "\xf0\x9f\x90\x88", "\xf0\x9f\x90\x88"},
        {"a character cut short leaves its C1 byte alone", "\xe2\x80", "\xe2\\x80"},
        {"an overlong form is no character", "\xc0\x9b", "\xc0\\x9b"},
        {"a surrogate is no character", "\xed\xa0\x80", "\xed\xa0\\x80"},
        {"Latin-1 text outside the C1 range passes", "Citt\xe0", "Citt\xe0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escaped(c.text), c.shown) << c.name;
}

TEST(Messages, EscapingStopsAtTheEndOfTheRoomAndNeverWithinACharacter) {
    // A buffer of 6 takes 4 bytes: the caller adds its line end, and the room ends with a spare.
    EXPECT_EQ(escaped("abcdefgh", 6), "abcd");
    // Two of the four bytes are left after "ab", while the escape needs four.
    EXPECT_EQ(escaped("ab\x1b", 6), "ab") << "\\x1b does not fit, nor a part of it";
    EXPECT_EQ(escaped("abc\xc3\xa9", 6), "abc");
}

} // namespace
