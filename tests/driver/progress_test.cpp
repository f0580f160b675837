/*
 * Checks the progress line built from counts and elapsed seconds, in which an estimate appears
 * only once some pairs, but not all, are done.
 */
#include "src/progress.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(FormatProgress, ShowsTheCountsTheTimeGoneAndTheTimeLeftAtTheRateSoFar) {
    struct Case {
        int pairs_done, total_pairs, populations_done, populations;
        double elapsed;
        const char* line;
    };
    // The estimate is elapsed time times pairs left over pairs done: 30 s * 135 / 45 is 90 s,
    // shown as 1:30. The last row would need over 1500 hours and stops at 99:59:59.
    const Case cases[] = {
        {0, 180, 0, 4, 0.2, "ldpairs: 0 of 180 pairs, 0 of 4 populations, 0:00 elapsed"},
        {45, 180, 1, 4, 30,
         "ldpairs: 45 of 180 pairs, 1 of 4 populations, 0:30 elapsed, about 1:30 left"},
        {1, 6525, 0, 15, 4.6,
         "ldpairs: 1 of 6525 pairs, 0 of 15 populations, 0:05 elapsed, about 8:20:10 left"},
        {180, 180, 4, 4, 125, "ldpairs: 180 of 180 pairs, 4 of 4 populations, 2:05 elapsed"},
        {1, 558750, 0, 50, 10,
         "ldpairs: 1 of 558750 pairs, 0 of 50 populations, 0:10 elapsed, about 99:59:59 left"},
    };
    for (const Case& c : cases) {
        char line[160];
        format_progress(line, sizeof line, c.pairs_done, c.total_pairs, c.populations_done,
                        c.populations, c.elapsed);
        EXPECT_STREQ(line, c.line);
    }
}

} // namespace
