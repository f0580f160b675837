#include "common/diagnostic.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string printed(void (*print)(std::FILE*)) {
    std::FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    print(f);
    std::rewind(f);
    std::string text;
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

TEST(Diagnostic, UsageErrorsPointToHelp) {
    EXPECT_EQ(printed([](std::FILE* f) {
                  common::print_usage_error(f, "tandex", "unknown option '-x'");
              }),
              "tandex: unknown option '-x'\nTry 'tandex --help' for more information.\n");
}

TEST(Diagnostic, ErrorKeepsItsParts) {
    common::Error e({"pop.out", 4, "summary line: bad"});
    EXPECT_EQ(e.diagnostic().file, "pop.out");
    EXPECT_EQ(e.diagnostic().line, 4);
    EXPECT_EQ(e.diagnostic().message, "summary line: bad");
    EXPECT_STREQ(e.what(), "pop.out:4: summary line: bad");
}
