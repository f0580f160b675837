#include "src/run_control.h"

#include <gtest/gtest.h>

namespace {

TEST(ConvertMarkerCount, ReadsLikeThePlainTextToIntegerConversion) {
    struct Case {
        const char* text;
        int value;
        const char* rest; // what follows the digits, which a warning names
    };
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
        const char* rest = nullptr;
        EXPECT_EQ(convert_marker_count(c.text, &rest), c.value) << '"' << c.text << '"';
        EXPECT_STREQ(rest, c.rest) << '"' << c.text << '"';
    }
}

TEST(ConvertJobs, ReadsACountOrAutoAndRefusesTheRest) {
    struct Case {
        const char* text;
        int jobs; // -1: refused
    };
    const Case cases[] = {
        {nullptr, 1},
        {"", 1},
        {"1", 1},
        {"4", 4},
        {"0", 12},
        {"auto", 12},
        {"007", 7},
        {"-1", -1},
        {"+2", -1},
        {" 2", -1},
        {"2 ", -1},
        {"2x", -1},
        {"1.5", -1},
        {"x", -1},
        {"AUTO", -1},
        {"auto ", -1},
        {"99999999999999999999", 2147483647},
    };
    for (const Case& c : cases)
        EXPECT_EQ(convert_jobs(c.text, 12), c.jobs) << (c.text ? c.text : "(unset)");
}

} // namespace
