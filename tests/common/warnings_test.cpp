/*
 * Checks the limit on repeated warnings, first for a single counter and then for counters kept
 * apart by kind. count() both records a warning and tells whether to show it, so it must be called
 * once for each warning.
 */
#include "common/warnings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

TEST(Warnings, TenOfAKindAreShownThenCounted) {
    common::WarningCount one;
    int shown = 0;
    for (int k = 0; k < 10; ++k)
        shown += one.count();
    EXPECT_EQ(shown, 10);
    EXPECT_EQ(one.not_shown(), 0);
    EXPECT_FALSE(one.count());
    EXPECT_FALSE(one.count());
    EXPECT_EQ(one.total(), 12);
    EXPECT_EQ(one.not_shown(), 2);
}

TEST(Warnings, KindsAreCountedApartInTheOrderTheyCame) {
    common::WarningCounts counts;
    std::vector<std::string> shown;
    // 12 of "late" (its first after "early"), 11 of "early", 3 of "rare", interleaved.
    for (int k = 0; k < 12; ++k)
        for (const char* kind : {"early", "late", "rare"}) {
            if ((kind[0] == 'e' && k == 11) || (kind[0] == 'r' && k >= 3))
                continue;
            if (counts.count(kind))
                shown.emplace_back(kind);
        }
    // Ten of "early", ten of "late" and the three of "rare" are shown: 10 + 10 + 3 = 23.
    EXPECT_EQ(shown.size(), 23u);
    using Hidden = std::vector<std::pair<std::string, long>>;
    // Of 11 and 12 warnings, 1 and 2 stay hidden. "rare" has none hidden and so is not listed.
    EXPECT_EQ(counts.not_shown(), (Hidden{{"early", 1}, {"late", 2}}));
    EXPECT_EQ(common::WarningCounts().not_shown(), Hidden{});
}
