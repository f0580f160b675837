/*
 * Checks how many permutations a run gets for its number of populations and pairs.
 */
#include "src/run_record.h"

#include <gtest/gtest.h>

namespace {

TEST(RunPermutations, FortyPerTestOfTheRunAndNeverBelowTandexsDefault) {
    struct Case {
        std::int64_t populations, pairs, permutations;
    };
    // 2 * 1250 * 40 is exactly the minimum of 100000; one pair more gives 2 * 1251 * 40 = 100080,
    // the first value above it.
    const Case cases[] = {
        {0, 0, 100000},    {4, 45, 100000},   {2, 1250, 100000},     {2, 1251, 100080},
        {17, 435, 295800}, {34, 435, 591600}, {50, 11175, 22350000}, // the driver's limits
    };
    for (const Case& c : cases)
        EXPECT_EQ(run_permutations(c.populations, c.pairs), c.permutations)
            << c.populations << " x " << c.pairs;
}

} // namespace
