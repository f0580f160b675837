/*
 * Checks the file of locus names, one name a line, in both directions: parse_loci and read_loci
 * turn text into names, and loci_text turns names back into text. Input that cannot be used is
 * refused with a common::Error, whose file, line and message are compared. The two directions have
 * to agree, so locus_name_problem must object to a name that would not survive being written and
 * read again.
 */
#include "common/loci.h"

#include "common/diagnostic.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The name "x.loci" is just passed in for the message; no such file is opened.
common::Diagnostic error_of(const std::string& text) {
    try {
        common::parse_loci(text, "x.loci");
    } catch (const common::Error& e) {
        return e.diagnostic();
    }
    return {"", 0, "(no error)"};
}

} // namespace

TEST(Loci, OneNameALineAsUsersEditorsWriteThem) {
    using Names = std::vector<std::string>;
    // Blanks are dropped at the end of a line but kept at its start and inside, so "a b \r\n"
    // gives "a b" while " a" keeps its space.
    struct Case {
        const char* what;
        std::string text;
        Names names;
    } cases[] = {
        {"as ldconvert writes them", "Fca8\nFca23\nFca43\n", {"Fca8", "Fca23", "Fca43"}},
        {"no last line end", "a\nb", {"a", "b"}},
        {"CR LF and blanks at the end of a line", "a b \r\nc\t\r\n", {"a b", "c"}},
        {"a byte order mark",
         "\xEF\xBB\xBF"
         "a\nb\n",
         {"a", "b"}},
        {"empty lines after the last name", "a\nb\n\n\r\n  \n", {"a", "b"}},
        {"blanks before a name are part of it", " a\n", {" a"}},
        {"any other byte", "Fca\xc3\xa9\n", {"Fca\xc3\xa9"}},
    };
    for (const Case& c : cases) {
        const common::Loci loci = common::parse_loci(c.text, "f.loci");
        EXPECT_EQ(loci.names, c.names) << c.what;
        // The name passed in is kept with the names.
        EXPECT_EQ(loci.file, "f.loci");
    }
}

TEST(Loci, WhatCannotBeANameIsRefusedWithItsLine) {
    struct Case {
        std::string text;
        long line;
        const char* message;
    } cases[] = {
        {"a\n\nb\n", 2, "the line is blank; each line names one locus, in marker order"},
        {"a\n \r\n\nb\n", 2, "the line is blank; each line names one locus, in marker order"},
        {"\nb\n", 1, "the line is blank; each line names one locus, in marker order"},
        {"a\tb\n", 1, "the locus name holds a tab, which would split its column of the table"},
        {"a\nb\x1b[31m\n", 2, "the locus name holds a control character"},
        {"", 0, "no locus names: the file is empty"},
        {"\n\r\n", 0, "no locus names: the file holds blank lines only"},
        {"\xEF\xBB\xBF", 0, "no locus names: the file holds blank lines only"},
    };
    for (const Case& c : cases) {
        const common::Diagnostic d = error_of(c.text);
        EXPECT_EQ(d.file, "x.loci") << c.message;
        EXPECT_EQ(d.line, c.line) << c.message;
        EXPECT_EQ(d.message, c.message);
    }
}

TEST(Loci, WhatIsWrittenReadsBackAsItWas) {
    const std::vector<std::string> names = {"Fca8", "two words", " lead", "x/y:z"};
    // An empty string means there is no problem; otherwise the result is a description.
    for (const std::string& name : names)
        EXPECT_EQ(common::locus_name_problem(name), "") << name;
    // " lead" comes back with its space, whereas "trailing " is refused below because parsing
    // would cut its last blank.
    EXPECT_EQ(common::parse_loci(common::loci_text(names), "f").names, names);
    // A byte order mark first would be dropped where the name is the first of the file.
    for (const char* name : {"", "tab\there", "bell\a", "trailing ",
                             "\xEF\xBB\xBF"
                             "Fca8"})
        EXPECT_NE(common::locus_name_problem(name), "") << name;
}

TEST(Loci, AFileThatCannotBeReadIsNamed) {
    testsupport::TempDir dir;
    dir.write("a.loci", "m1\r\nm2\r\n");
    EXPECT_EQ(common::read_loci((dir / "a.loci").string()).names,
              (std::vector<std::string>{"m1", "m2"}));
    try {
        common::read_loci((dir / "none.loci").string());
        // Without this the test would pass if the read returned normally, since the check sits in
        // the handler.
        ADD_FAILURE() << "no error";
    } catch (const common::Error& e) {
        EXPECT_EQ(e.diagnostic().file, (dir / "none.loci").string());
    }
}
