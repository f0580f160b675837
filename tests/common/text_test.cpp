/*
 * Checks two text helpers: format_number, which prints a double to a given number of significant
 * digits, and appendf, which adds printf-style text to a string. The number cases include values
 * that plain printf would show differently, such as negative zero and NaN.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

TEST(Text, NumbersKeepTheirDigitsAndNoNegativeZero) {
    struct Case {
        double value;
        int significant;
        const char* text;
    } cases[] = {
        {0.000123456789, 6, "0.000123457"},
        {20.0 / 37, 6, "0.540541"},
        {1.0 / 100001, 6, "9.9999e-06"},
        {-0.0, 6, "0"},
        {-0.0, 4, "0"},
        {NAN, 6, "NA"},
        {std::numeric_limits<double>::infinity(), 6, "Inf"},
        {-std::numeric_limits<double>::infinity(), 6, "-Inf"},
        {20.0 / 37, 4, "0.5405"},
        {-1e-5, 4, "-1e-05"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(common::format_number(c.value, c.significant), c.text)
            << c.value << " to " << c.significant;
}

TEST(Text, AppendfGrowsThePieceWhateverItsLength) {
    // Either side of the stack buffer, and far beyond it.
    for (std::size_t length : {0u, 1u, 510u, 511u, 512u, 513u, 5000u}) {
        const std::string piece(length, 'x');
        // Starting from a string that is not empty shows that appendf adds to the end and keeps
        // what was there.
        std::string out = "head:";
        common::appendf(out, "%s|%d", piece.c_str(), 42);
        EXPECT_EQ(out, "head:" + piece + "|42") << length;
    }
}
