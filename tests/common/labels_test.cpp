/*
 * Checks the rules for labels: which bytes separate fields, which can stand in a file name, how
 * two labels compare when case is ignored, and in what order populations are listed. Each rule is
 * a function without state, called on small tables of bytes or strings. The order of populations
 * comes back as indices into the labels given, not as sorted labels.
 */
#include "common/labels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Labels, FieldsAreSeparatedByWhiteSpaceOnly) {
    for (char c : {' ', '\t', '\n', '\v', '\f', '\r'})
        EXPECT_TRUE(common::separates_fields(c)) << int(c);
    // NUL, 0x1A and the Latin-1 no-break space 0xA0 count as part of a field. Where char is
    // signed, 0xA0 arrives as a negative value.
    for (char c : {'_', ',', ';', '\0', '\x1a', '\xa0'})
        EXPECT_FALSE(common::separates_fields(c)) << int(c);
}

TEST(Labels, FileNamesHoldNoPathSeparatorNorControlByte) {
    struct Case {
        unsigned char c;
        bool usable;
    };
    // The last four characters are refused on Windows and accepted elsewhere, so the expected
    // values depend on the platform.
    const Case cases[] = {
        {'a', true},   {'_', true},   {' ', true},   {0xC3, true},  {'/', false},
        {'\\', false}, {0x01, false}, {0x1F, false}, {0x7F, false}, {'\t', false},
#ifdef _WIN32
        {'%', false},  {':', false},  {'*', false},  {'"', false},
#else
        {'%', true},   {':', true},   {'*', true},   {'"', true},
#endif
    };
    for (const Case& c : cases)
        EXPECT_EQ(common::usable_in_file_name(c.c), c.usable) << int(c.c);
    // The result is the index of the first unusable byte, here the slash after "ab", and npos when
    // there is none.
    EXPECT_EQ(common::unusable_in_file_name("ab/c/"), 2u);
    EXPECT_EQ(common::unusable_in_file_name("abc"), std::string_view::npos);
}

TEST(Labels, CaseOnlyComparisonFoldsAsciiLetters) {
    EXPECT_TRUE(common::same_ignoring_case("North", "nORTH"));
    EXPECT_TRUE(common::same_ignoring_case("", ""));
    EXPECT_FALSE(common::same_ignoring_case("North", "Nort"));
    EXPECT_FALSE(common::same_ignoring_case("a_1", "a-1"));
    EXPECT_FALSE(common::same_ignoring_case("\xc3\xa9", "\xc3\x89")) << "no folding beyond ASCII";
}

TEST(Labels, IntegerPopulationsAreListedByValueAndOthersAsGiven) {
    using Labels = std::vector<std::string>;
    using Order = std::vector<std::size_t>;
    // Each order lists indices: for "1", "10", "11", "2", "9" the values ascend as 1, 2, 9, 10,
    // 11, which sit at 0, 3, 4, 1, 2. Equal values fall back to byte order, so "-0" comes before
    // "0", and "+1" before "01" before "1". One label that is no integer leaves the whole list as
    // given.
    const struct {
        const char* what;
        Labels labels;
        Order order;
    } cases[] = {
        {"numbers in the driver's byte order", {"1", "10", "11", "2", "9"}, {0, 3, 4, 1, 2}},
        {"signs and leading zeros", {"+3", "-12", "007", "-2", "0", "-0"}, {1, 3, 5, 4, 0, 2}},
        {"one value written two ways, by bytes", {"01", "1", "+1"}, {2, 0, 1}},
        {"beyond 64 bits", {"123456789012345678901234567", "99999999999999999999", "5"}, {2, 1, 0}},
        {"a label that is no integer keeps the order given", {"10", "2", "North"}, {0, 1, 2}},
        {"a sign alone is no integer", {"2", "-"}, {0, 1}},
        {"names", {"Valley", "Coast"}, {0, 1}},
        {"none", {}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(common::population_order(c.labels), c.order) << c.what;
}

} // namespace
