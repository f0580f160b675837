#include "engine/rng.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace tandex;

TEST(Rng, Xoshiro256StarStarMatchesTheReferenceOutput) {
    // The reference implementation's first outputs from the state {1, 2, 3, 4}.
    Xoshiro256 rng(std::array<std::uint64_t, 4>{1, 2, 3, 4});
    const std::uint64_t expected[] = {11520u,
                                      0u,
                                      1509978240u,
                                      1215971899390074240u,
                                      1216172134540287360u,
                                      607988272756665600u,
                                      16172922978634559625u,
                                      8476171486693032832u,
                                      10595114339597558777u,
                                      2904607092377533576u};
    for (std::uint64_t want : expected)
        EXPECT_EQ(rng.next(), want);
}

TEST(Rng, SplitMix64MatchesTheReferenceOutput) {
    std::uint64_t state = 1234567;
    const std::uint64_t expected[] = {6457827717110365317u, 3203168211198807973u,
                                      9817491932198370423u, 4593380528125082431u,
                                      16408922859458223821u};
    for (std::uint64_t want : expected)
        EXPECT_EQ(splitmix64(state), want);
}

TEST(Rng, BoundedDrawsAreUniform) {
    Xoshiro256 rng(42);
    for (std::uint32_t bound : {1u, 2u, 7u, 100u}) {
        const int draws = 20000 * static_cast<int>(bound);
        std::vector<int> counts(bound, 0);
        for (int i = 0; i < draws; ++i) {
            std::uint32_t v = rng.below(bound);
            ASSERT_LT(v, bound);
            ++counts[v];
        }
        // Pearson chi-square on bound - 1 df: far above 3 df * bound would mean a bias.
        double expected = double(draws) / bound, chi2 = 0;
        for (int c : counts)
            chi2 += (c - expected) * (c - expected) / expected;
        EXPECT_LT(chi2, 3.0 * bound + 20) << "bound " << bound;
    }
}

TEST(Rng, BoundedDrawsRejectTheBiasedRange) {
    // With bound 3 * 2^30 a plain multiply-and-shift maps two 32-bit inputs to every
    // value divisible by 3 and one to the others, so such values would come up half
    // of the time instead of a third.
    // Both halves of a paired draw are checked the same way.
    const std::uint32_t bound = 3u << 30;
    Xoshiro256 rng(7);
    const int draws = 60000;
    int divisible = 0, first_divisible = 0, second_divisible = 0;
    for (int i = 0; i < draws; ++i) {
        std::uint32_t v = rng.below(bound);
        ASSERT_LT(v, bound);
        divisible += v % 3 == 0;
        std::uint32_t first, second;
        rng.below_pair(bound, bound, first, second);
        ASSERT_LT(first, bound);
        ASSERT_LT(second, bound);
        first_divisible += first % 3 == 0;
        second_divisible += second % 3 == 0;
    }
    EXPECT_NEAR(double(divisible) / draws, 1.0 / 3, 0.01);
    EXPECT_NEAR(double(first_divisible) / draws, 1.0 / 3, 0.01);
    EXPECT_NEAR(double(second_divisible) / draws, 1.0 / 3, 0.01);
}

TEST(Rng, StreamsDependOnSeedAndData) {
    auto first = [](std::uint64_t seed, std::uint64_t hash) {
        return Xoshiro256(stream_seed(seed, hash)).next();
    };
    EXPECT_EQ(first(1, 99), first(1, 99));
    EXPECT_NE(first(1, 99), first(2, 99));
    EXPECT_NE(first(1, 99), first(1, 98));
}
