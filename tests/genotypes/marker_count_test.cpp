/*
 * Checks how the typed number of markers becomes an integer, and which typed texts then bring a
 * refusal or a warning when it is stored in a GenotypeFile.
 */
#include "genotypes/marker_count.h"
#include "tests/genotypes/support.h"

#include <gmock/gmock.h>

namespace {

TEST(ConvertMarkerCount, ReadsLikeThePlainTextToIntegerConversion) {
    struct Case {
        const char* text;
        int value;
        const char* rest; // what follows the digits, which a warning names
    };
    // Leading white space and one sign are skipped, then digits are read. Without a digit the
    // value is 0 and rest is the whole text, sign included, as for "- 3". Values too large stop at
    // 2147483647 in either direction, so the negative end is -2147483647, with the digits still
    // consumed.
    const Case cases[] = {
        {"3", 3, ""},
        {"  12", 12, ""},
        {"\t\n\v\f\r 7", 7, ""},
        {"+4", 4, ""},
        {"-2", -2, ""},
        {"5abc", 5, "abc"},
        {"8 9", 8, " 9"},
        {"abc", 0, "abc"},
        {"", 0, ""},
        {"- 3", 0, "- 3"},
        {"+-3", 0, "+-3"},
        {"007", 7, ""},
        {"99999999999999999999", 2147483647, ""},
        {"-99999999999999999999", -2147483647, ""},
    };
    for (const Case& c : cases) {
        // EXPECT_STREQ tells a null pointer from "", so the conversion has to set rest even when
        // nothing is left.
        const char* rest = nullptr;
        EXPECT_EQ(genotypes::convert_marker_count(c.text, &rest), c.value) << '"' << c.text << '"';
        EXPECT_STREQ(rest, c.rest) << '"' << c.text << '"';
    }
}

TEST(SetMarkerCount, RefusesMoreThanTheLimitAndWarnsOfTextAfterTheDigits) {
    struct Case {
        const char* typed;
        bool ok;
        int markers;
        std::vector<std::string> diagnostics;
    };
    // A refused count is stored all the same: "151" leaves markers at 151. White space after the
    // digits brings no warning.
    const Case cases[] = {
        {"150", true, 150, {}},
        {"151", false, 151, {"genotypes.txt: 151 markers asked for; at most 150 are supported"}},
        {"3 \t\n", true, 3, {}},
        {"2x",
         true,
         2,
         {"warning: the number of markers '2x' has text after its digits; it is read as 2"}},
        // Below 2 it is refused later, by a message that names it in full.
        {"1x", true, 1, {}},
    };
    for (const Case& c : cases) {
        genotypes::GenotypeFile file;
        file.path = "genotypes.txt";
        genotypes_test::Lines lines;
        EXPECT_EQ(genotypes::set_marker_count(file, c.typed, lines), c.ok) << c.typed;
        EXPECT_EQ(file.markers, c.markers) << c.typed;
        EXPECT_EQ(lines.lines, c.diagnostics) << c.typed;
    }
}

} // namespace
