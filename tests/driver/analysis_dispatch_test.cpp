/*
 * Checks the enumeration of marker subsets and the population run that is built on it. The
 * enumeration keeps its state in a MarkerSubsets, which first_subset fills and next_subset
 * advances until it returns false; walk() follows it to the end and gathers the subsets. The later
 * tests run run_population in a temporary directory, with a small script in place of tandex, and
 * compare the trace, the files left behind and the command count.
 */
#include "src/analysis_dispatch.h"
#include "tests/driver/driver_fixture.h"
#include "tests/support/process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

using Subset = std::vector<int>;

// Walks the whole enumeration, checking the state invariants at every subset.
std::vector<Subset> walk(int n, int k) {
    std::vector<Subset> seen;
    MarkerSubsets s;
    for (bool more = first_subset(s, n, k); more; more = next_subset(s)) {
        // The k chosen markers stand at the end of the first n positions, after n - k zeros. For n
        // = 4 and k = 2 the pair (1,3) is 0 0 1 3, so the subset starts at index 2.
        Subset subset(s.positions + (n - k), s.positions + n);
        for (int j = 0; j < n - k; ++j)
            EXPECT_EQ(s.positions[j], 0);
        int flags = 0;
        for (int m = 1; m <= n; ++m) {
            bool in = std::find(subset.begin(), subset.end(), m) != subset.end();
            // Markers are numbered from 1 but their flags are indexed from 0, hence m - 1.
            EXPECT_EQ(s.selected[m - 1], in ? 1 : 0);
            flags += s.selected[m - 1];
        }
        EXPECT_EQ(flags, k);
        seen.push_back(subset);
    }
    // Some callers pass a negative n, which max() turns into no checks. The loop also runs when
    // first_subset refused the sizes, so the flags must be clear in that case too.
    for (int m = 0; m < std::max(n, 0); ++m)
        EXPECT_EQ(s.selected[m], 0) << "flags are cleared at the end";
    return seen;
}

TEST(MarkerSubsets, PairsComeInLexicographicOrder) {
    EXPECT_EQ(walk(2, 2), (std::vector<Subset>{{1, 2}}));
    EXPECT_EQ(walk(3, 2), (std::vector<Subset>{{1, 2}, {1, 3}, {2, 3}}));
    EXPECT_EQ(walk(4, 2), (std::vector<Subset>{{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}));
}

TEST(MarkerSubsets, AllPairsOfTheLargestPanel) {
    std::vector<Subset> pairs = walk(MAX_MARKERS, 2);
    // 150 markers give 150 * 149 / 2 = 11175 pairs.
    ASSERT_EQ(pairs.size(), 11175u);
    std::vector<Subset> expected;
    for (int a = 1; a <= MAX_MARKERS; ++a)
        for (int b = a + 1; b <= MAX_MARKERS; ++b)
            expected.push_back({a, b});
    EXPECT_EQ(pairs, expected);
    EXPECT_EQ(pairs.back(), (Subset{149, 150}));
}

TEST(MarkerSubsets, SizesOtherThanPairs) {
    EXPECT_EQ(walk(4, 3), (std::vector<Subset>{{1, 2, 3}, {1, 2, 4}, {1, 3, 4}, {2, 3, 4}}));
    EXPECT_EQ(walk(5, 5), (std::vector<Subset>{{1, 2, 3, 4, 5}}));
    EXPECT_EQ(walk(4, 1), (std::vector<Subset>{{1}, {2}, {3}, {4}}));
}

TEST(MarkerSubsets, NoSubsetWhenThereAreTooFewMarkers) {
    // Covers no markers, a negative count, subsets larger than the panel, and subset sizes of zero
    // and below.
    const std::pair<int, int> cases[] = {{0, 2}, {-3, 2}, {1, 2}, {3, 4}, {3, 0}, {3, -1}};
    for (auto [n, k] : cases)
        EXPECT_TRUE(walk(n, k).empty()) << "n=" << n << " k=" << k;
}

TEST(MarkerSubsets, RestartsFromTheFirstPair) {
    MarkerSubsets s;
    ASSERT_TRUE(first_subset(s, 4, 2));
    ASSERT_TRUE(next_subset(s));
    ASSERT_TRUE(next_subset(s)); // (1,4)
    // Starting again on a state left at (1,4) must also clear the flag of marker 4, or three
    // markers would be flagged.
    ASSERT_TRUE(first_subset(s, 4, 2));
    EXPECT_EQ(s.positions[2], 1);
    EXPECT_EQ(s.positions[3], 2);
    EXPECT_EQ((std::vector<int>(s.selected, s.selected + 4)), (std::vector<int>{1, 1, 0, 0}));
}

TEST(MarkerSubsets, TraceListing) {
    struct Case {
        int n;
        int steps;
        const char* listing;
    };
    // The first row shows the positions with their leading zeros, the second one flag for each
    // marker. With n = 4, one step leads from (1,2) to (1,3), which gives 0 0 1 3 above 1 0 1 0.
    const Case cases[] = {
        {2, 0, " 1 2\n 1 1\n"},
        {3, 2, " 0 2 3\n 0 1 1\n"},
        {4, 1, " 0 0 1 3\n 1 0 1 0\n"},
    };
    for (const Case& c : cases) {
        MarkerSubsets s;
        ASSERT_TRUE(first_subset(s, c.n, 2));
        for (int i = 0; i < c.steps; ++i)
            ASSERT_TRUE(next_subset(s));
        char buffer[256] = {};
        std::FILE* out = fmemopen(buffer, sizeof buffer, "w");
        print_subset(s, out);
        // Closing the stream flushes it into the buffer, so this has to come before the
        // comparison.
        std::fclose(out);
        EXPECT_STREQ(buffer, c.listing) << "n=" << c.n;
    }
}

} // namespace

namespace {

// run_population in a fresh directory, with a stand-in analysis program first on PATH.
class RunPopulation : public DriverTest {
  protected:
    testsupport::TempDir dir;
    std::filesystem::path old_cwd;
    std::string old_path;

    void SetUp() override {
        DriverTest::SetUp();
        dir.write_script("tandex", "echo \"analysed $1\"\n");
        // Copied into a string because the pointer from getenv may not outlive the setenv call
        // that follows.
        old_path = std::getenv("PATH");
        // Putting the directory in front makes the script win over any installed tandex, while the
        // rest of PATH still serves the shell's other commands.
        setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    void TearDown() override {
        // The working directory and PATH belong to the whole process, so later tests would inherit
        // them if they were not put back. This runs while dir still exists, since members are
        // destroyed after TearDown.
        std::filesystem::current_path(old_cwd);
        setenv("PATH", old_path.c_str(), 1);
        DriverTest::TearDown();
    }
};

TEST_F(RunPopulation, TraceListsEachPairAndItsAnalysisCommand) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(read("x Q 1 2 3 4 5 6\ny Q 7 8 9 10 11 12\n", 3));
    ASSERT_EQ(run.number_of_populations, 1);
    trace = 1;
    RunOutcome outcome = run_population(2);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(outcome, RunOutcome::done);
    // Capturing began before read(), so its population summary comes first. Each pair then gives
    // its two listing rows and its command.
    EXPECT_EQ(out, "\nNumber of individuals=2\n    2 of population Q\nNumber of populations=1\n\n"
                   " 0 1 2\n 1 1 0\ntandex popQtmp.dat >>popQ.out\n"
                   " 0 1 3\n 1 0 1\ntandex popQtmp.dat >>popQ.out\n"
                   " 0 2 3\n 0 1 1\ntandex popQtmp.dat >>popQ.out\n");
    // The data file is rewritten for each pair, so what remains is the last one, markers 2 and 3:
    // columns 3 to 6 of each individual's alleles.
    EXPECT_EQ(dir.read("popQtmp.dat"), "x  3  4  5  6\ny  9 10 11 12\n");
    EXPECT_EQ(command_failures->count, 0);
    // One command for the population heading, then three for each of the three pairs: two marker
    // lines and the analysis, 10 in all.
    EXPECT_EQ(command_failures->commands, 1 + 3 * 3);
}

TEST_F(RunPopulation, WithoutTraceItPrintsNothing) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(read("x Q 1 2 3 4\n", 2));
    std::string report = testing::internal::GetCapturedStdout();
    // read() prints its summary even without trace. Taking that output away and capturing afresh
    // leaves just what run_population prints.
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_population(2), RunOutcome::done);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(dir.read("popQ.out"),
              "=== Population Q ===\n*** marker 1\n*** marker 2\nanalysed popQtmp.dat\n");
}

} // namespace
