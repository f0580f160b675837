#include "common/p_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace common;

namespace {
constexpr std::optional<double> NA = std::nullopt;

std::string format_number_6g(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", v);
    return buffer;
}
} // namespace

TEST(BenjaminiHochberg, WorkedExamples) {
    struct Case {
        const char* name;
        std::vector<std::optional<double>> p, q;
    } cases[] = {
        // R: p.adjust(c(0.01, 0.04, 0.03, 0.005), "BH")
        {"unsorted input", {0.01, 0.04, 0.03, 0.005}, {0.02, 0.04, 0.04, 0.02}},
        // 3 * 0.010 / 1 = 0.03 exceeds 3 * 0.011 / 2 = 0.0165: the step-up minimum takes over.
        {"running minimum", {0.010, 0.011, 0.5}, {0.0165, 0.0165, 0.5}},
        {"ties", {0.03, 0.03, 0.03}, {0.03, 0.03, 0.03}},
        {"capped at 1", {1.0, 0.9}, {1.0, 1.0}},
        // Untestable pairs neither count in m nor get a q.
        {"absent values", {NA, 0.02, NA, 0.04}, {NA, 0.04, NA, 0.04}},
        {"one value", {0.2}, {0.2}},
        {"nothing testable", {NA, NA}, {NA, NA}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::optional<double>> q = benjamini_hochberg(c.p);
        ASSERT_EQ(q.size(), c.q.size());
        for (std::size_t i = 0; i < q.size(); ++i) {
            ASSERT_EQ(q[i].has_value(), c.q[i].has_value()) << i;
            if (q[i]) {
                EXPECT_NEAR(*q[i], *c.q[i], 1e-12) << i;
            }
        }
    }
}

TEST(Fisher, WorkedExamples) {
    // One population: the combined P is its own P.
    std::optional<FisherResult> one = fisher_combined({0.0123});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->df, 2);
    EXPECT_NEAR(one->chi2, -2 * std::log(0.0123), 1e-12);
    EXPECT_NEAR(one->p, 0.0123, 1e-15);

    // Two P = 0.05: chi2 = 4 ln 20 on 4 df, P = 0.0025 (1 + ln 400).
    std::optional<FisherResult> two = fisher_combined({0.05, 0.05});
    ASSERT_TRUE(two);
    EXPECT_EQ(two->df, 4);
    EXPECT_NEAR(two->chi2, 11.982929094215964, 1e-12);
    EXPECT_NEAR(two->p, 0.017478661367769955, 1e-15);

    // Product 0.001: chi2 = 2 ln 1000 on 6 df, P = 0.001 (1 + h + h^2 / 2), h = ln 1000.
    std::optional<FisherResult> three = fisher_combined({0.01, 0.2, 0.5});
    ASSERT_TRUE(three);
    EXPECT_EQ(three->df, 6);
    EXPECT_NEAR(three->chi2, 13.815510557964274, 1e-12);
    EXPECT_NEAR(three->p, 0.031766296776134928, 1e-15);
}

TEST(Fisher, EdgeCases) {
    EXPECT_FALSE(fisher_combined({}));

    std::optional<FisherResult> ones = fisher_combined({1, 1, 1});
    ASSERT_TRUE(ones);
    EXPECT_EQ(ones->chi2, 0);
    EXPECT_EQ(ones->p, 1);

    std::optional<FisherResult> zero = fisher_combined({0.5, 0});
    ASSERT_TRUE(zero);
    EXPECT_TRUE(std::isinf(zero->chi2));
    EXPECT_EQ(zero->p, 0);

    // Fifty populations at P = 1e-6, the most the driver runs.
    std::optional<FisherResult> many = fisher_combined(std::vector<double>(50, 1e-6));
    ASSERT_TRUE(many);
    EXPECT_EQ(many->df, 100);
    EXPECT_NEAR(many->p / 2.3730542057057305e-224, 1.0, 1e-10);

    EXPECT_THROW(fisher_combined({1.5}), std::invalid_argument);
    EXPECT_THROW(fisher_combined({std::nan("")}), std::invalid_argument);
}

TEST(PFloor, TheBoundIsNeverBelowTheFloorAndOnlyTheFloorIsMarked) {
    struct Case {
        double permutations;
        const char* bound;
    } cases[] = {
        {100000, "1e-05"}, // 9.9999e-06 rounded up
        {10000, "0.0001"}, // 9.999e-05
        {999, "0.001"},    // exactly 1/1000: not pushed up by rounding noise
        {2, "0.334"},      // 1/3 rounded to nearest would be 0.333, below the floor
        {200, "0.00498"},  // 0.004975...
        {1e12, "1e-12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.permutations);
        EXPECT_EQ(p_floor_bound(c.permutations), c.bound);
        const double floor = 1 / (c.permutations + 1);
        EXPECT_GE(std::stod(c.bound), floor);
        // As tandex prints the floor (%.6g), and the next P up.
        EXPECT_TRUE(p_at_floor(std::stod(format_number_6g(floor)), c.permutations));
        EXPECT_FALSE(p_at_floor(2 * floor, c.permutations));
    }
    EXPECT_EQ(p_floor_text(100000), "P < 1e-05");
    EXPECT_FALSE(p_at_floor(1, 0)); // no permutations: no floor
    EXPECT_FALSE(p_at_floor(0.5, 100000));
}
