/*
 * Checks how a Diagnostic of file, line and message becomes the text a user sees, and how control
 * bytes are escaped on the way. Most checks compare the returned strings directly; the two
 * functions that write to a FILE* go through a temporary file, which is read back and compared.
 * Error is checked at the end, both as a carrier of the three parts and as text.
 */
#include "common/diagnostic.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// The parameter is a plain function pointer, so a lambda passed here must capture nothing.
std::string printed(void (*print)(std::FILE*)) {
    std::FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    print(f);
    // A stream open for update has to be repositioned between writing and reading; this also goes
    // back to the first byte.
    std::rewind(f);
    std::string text;
    // An int keeps EOF apart from a byte 0xFF, which a char could confuse with it.
    for (int c; (c = std::fgetc(f)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(f);
    return text;
}

} // namespace

TEST(Diagnostic, MessagesNameFileAndLineWhereThereAreSome) {
    struct Case {
        common::Diagnostic d;
        bool warning;
        const char* text;
    } cases[] = {
        {{"popA.out", 7, "what"}, false, "ldsummary: popA.out:7: what"},
        {{"popA.out", 0, "what"}, true, "ldsummary: popA.out: warning: what"},
        {{"", 0, "what"}, true, "ldsummary: warning: what"},
        {{"", 3, "what"}, false, "ldsummary: what"}, // a line without a file names nothing
        // Control bytes read from the input are shown, not sent to the terminal.
        {{"pop\x1b.out", 2, "label 'A\x1b[31m\tB\x7f'"},
         false,
         "ldsummary: pop\\x1b.out:2: label 'A\\x1b[31m\tB\\x7f'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(common::format_diagnostic("ldsummary", c.d, c.warning), c.text);
    EXPECT_EQ(printed([](std::FILE* f) {
                  common::print_diagnostic(f, "tandex", {"p.dat", 2, "bad"});
              }),
              "tandex: p.dat:2: bad\n");
}

TEST(Diagnostic, ControlBytesAreEscapedAndUtf8StaysAsItIs) {
    struct Case {
        const char* what;
        // A std::string with an explicit length, 12 in the first case, because a plain literal
        // would end at the NUL.
        std::string text;
        const char* shown;
    } cases[] = {
        {"ESC, NUL, DEL; a tab stays", std::string("a\x1b]0;t\x07\0b\x7f\tc", 12),
         "a\\x1b]0;t\\x07\\x00b\\x7f\tc"},
        {"a line end", "a\nb", "a\\x0ab"},
        {"C1 bytes on their own (CSI, NEL)",
         "\x9b"
         "31m\x85",
         "\\x9b31m\\x85"},
        {"C1 controls written in UTF-8",
         "\xc2\x9b"
         "31m\xc2\x80",
         "\\xc2\\x9b31m\\xc2\\x80"},
        {"UTF-8 names as they are", "\xc3\x98resund \xe2\x80\x94 \xf0\x9f\x90\x9f \xc2\xa0",
         "\xc3\x98resund \xe2\x80\x94 \xf0\x9f\x90\x9f \xc2\xa0"},
        // A continuation byte 0x80..0x9F belongs to the sequence only when the sequence is whole.
        {"a sequence cut short", "\xe2\x80", "\xe2\\x80"},
        {"an overlong form", "\xc0\x9b", "\xc0\\x9b"},
        {"a surrogate", "\xed\xa0\x80", "\xed\xa0\\x80"},
        {"Latin-1 letters stay", "\xe9t\xe9", "\xe9t\xe9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(common::escape_control_bytes(c.text), c.shown) << c.what;
    // With true as second argument line feeds stay, while ESC is still escaped; the default turned
    // "a\nb" into "a\x0ab" above.
    EXPECT_EQ(common::escape_control_bytes("a\x1b\nb\n", true), "a\\x1b\nb\n");
    EXPECT_EQ(common::format_diagnostic("ldsummary", {"f", 0,
                                                      "label 'A\x9b"
                                                      "2J'"}),
              "ldsummary: f: label 'A\\x9b2J'");
}

TEST(Diagnostic, UsageErrorsPointToHelp) {
    EXPECT_EQ(printed([](std::FILE* f) {
                  common::print_usage_error(f, "tandex", "unknown option '-x'");
              }),
              "tandex: unknown option '-x'\nTry 'tandex --help' for more information.\n");
}

TEST(Diagnostic, ErrorKeepsItsParts) {
    // what() has file, line and message but no program name, which format_diagnostic takes as an
    // argument of its own.
    common::Error e({"pop.out", 4, "summary line: bad"});
    EXPECT_EQ(e.diagnostic().file, "pop.out");
    EXPECT_EQ(e.diagnostic().line, 4);
    EXPECT_EQ(e.diagnostic().message, "summary line: bad");
    EXPECT_STREQ(e.what(), "pop.out:4: summary line: bad");
}
