/*
 * Checks how the text of a jobs setting becomes a number.
 */
#include "src/run_control.h"

#include <gtest/gtest.h>

namespace {

TEST(ConvertJobs, ReadsACountOrAutoAndRefusesTheRest) {
    struct Case {
        const char* text;
        int jobs; // -1: refused
    };
    // 0 and auto take the count passed as second argument, here 12; unset or empty text gives 1,
    // and a number too large becomes the largest int instead of being refused.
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
