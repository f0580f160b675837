#include "common/chisquare.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

using namespace common;

namespace {

// log of the chi-square tail for even df from the closed form
// exp(-x/2) sum_{i < df/2} (x/2)^i / i!, summed in log space so that far-tail
// values do not underflow before they are compared.
double log_tail_even_df(double x, int df) {
    const double h = x / 2;
    std::vector<double> logs;
    for (int i = 0; i < df / 2; ++i)
        logs.push_back(i * std::log(h) - std::lgamma(i + 1.0) - h);
    double top = logs[0];
    for (double l : logs)
        top = std::max(top, l);
    double sum = 0;
    for (double l : logs)
        sum += std::exp(l - top);
    return top + std::log(sum);
}

// The tail for odd df from df = 1, erfc(sqrt(x/2)), by the recurrence
// Q(a + 1, h) = Q(a, h) + h^a e^-h / Gamma(a + 1).
double tail_odd_df(double x, int df) {
    const double h = x / 2;
    double q = std::erfc(std::sqrt(h));
    for (double a = 0.5; a + 0.5 < df / 2.0; a += 1.0)
        q += std::exp(a * std::log(h) - h - std::lgamma(a + 1.0));
    return q;
}

void expect_relative(double got, double want, double tolerance, const std::string& what) {
    EXPECT_NEAR(got / want, 1.0, tolerance) << what << ": got " << got << ", want " << want;
}

} // namespace

TEST(ChiSquare, EvenDfMatchClosedFormIntoTheFarTail) {
    struct Case {
        int df;
        double x;
        double tolerance;
    } cases[] = {
        {2, 0.001, 1e-13},      {2, 3.0, 1e-13},        {2, 1400.0, 1e-12},
        {4, 0.5, 1e-13},        {4, 9.0, 1e-13},        {6, 600.0, 1e-12},
        {10, 2.0, 1e-13},       {10, 18.3, 1e-13},      {20, 21.998, 1e-12},
        {20, 22.002, 1e-12}, // either side of the series / fraction switch
        {20, 100.0, 1e-12},     {40, 10.0, 1e-12},      {40, 300.0, 1e-12},
        {100, 80.0, 1e-12},     {100, 124.3, 1e-12},    {100, 1000.0, 1e-11},
        {1000, 900.0, 1e-10},   {1000, 1000.0, 1e-10},  {1000, 1150.0, 1e-10},
        {1000, 2500.0, 1e-10},  {10000, 9700.0, 1e-9},  {10000, 10000.0, 1e-9},
        {10000, 10400.0, 1e-9}, {10000, 13000.0, 1e-9},
    };
    for (const Case& c : cases) {
        const std::string what = "df " + std::to_string(c.df) + ", x " + std::to_string(c.x);
        double want = std::exp(log_tail_even_df(c.x, c.df));
        ASSERT_GT(want, DBL_MIN) << what;
        expect_relative(chi2_tail(c.x, c.df), want, c.tolerance, what);
    }
}

TEST(ChiSquare, OddDfMatchTheRecurrenceFromOneDf) {
    for (int df : {1, 3, 5, 9, 21, 51}) {
        for (double x : {0.01, 0.7, 2.5, 8.0, 30.0, 120.0, 600.0}) {
            const std::string what = "df " + std::to_string(df) + ", x " + std::to_string(x);
            double want = tail_odd_df(x, df);
            ASSERT_GT(want, 1e-300) << what;
            expect_relative(chi2_tail(x, df), want, 1e-12, what);
            // the incomplete gamma itself, without the erfc shortcut of df = 1
            expect_relative(gamma_q(df / 2.0, x / 2.0), want, 1e-12, what);
        }
    }
}

TEST(ChiSquare, OneDfFarTailKeepsItsRelativeAccuracy) {
    for (double x : {50.0, 200.0, 1000.0, 1300.0}) {
        double want = std::erfc(std::sqrt(x / 2));
        ASSERT_GT(want, 1e-300);
        expect_relative(gamma_q(0.5, x / 2), want, 1e-12, "x " + std::to_string(x));
    }
}

TEST(ChiSquare, PublishedTableValues) {
    // Upper and lower percentage points of the chi-square distribution, as printed.
    struct Case {
        int df;
        double x, tail;
    } cases[] = {
        {1, 3.841459, 0.05},     {1, 6.634897, 0.01},    {1, 10.827566, 0.001},
        {1, 0.00393214, 0.95},   {5, 1.145476, 0.95},    {5, 11.070498, 0.05},
        {5, 15.086272, 0.01},    {10, 3.940299, 0.95},   {10, 18.307038, 0.05},
        {10, 23.209251, 0.01},   {30, 18.492661, 0.95},  {30, 43.772972, 0.05},
        {30, 50.892181, 0.01},   {100, 77.929465, 0.95}, {100, 124.342113, 0.05},
        {100, 135.806723, 0.01},
    };
    for (const Case& c : cases)
        expect_relative(chi2_tail(c.x, c.df), c.tail, 2e-6,
                        "df " + std::to_string(c.df) + ", x " + std::to_string(c.x));
}

TEST(ChiSquare, LowerAndUpperAddToOne) {
    for (double a : {0.5, 1.0, 3.5, 50.0, 2000.0})
        for (double ratio : {0.01, 0.5, 0.99, 1.01, 2.0, 5.0})
            EXPECT_NEAR(gamma_p(a, a * ratio) + gamma_q(a, a * ratio), 1.0, 1e-14)
                << "a " << a << ", x " << a * ratio;
}

TEST(ChiSquare, EdgesOfTheDomain) {
    EXPECT_EQ(chi2_tail(0.0, 3), 1.0);
    EXPECT_EQ(chi2_tail(-2.0, 3), 1.0);
    EXPECT_EQ(chi2_tail(INFINITY, 3), 0.0);
    EXPECT_EQ(gamma_p(2.0, 0.0), 0.0);
    EXPECT_EQ(gamma_q(2.0, 0.0), 1.0);
    EXPECT_TRUE(std::isnan(chi2_tail(1.0, 0)));
    EXPECT_TRUE(std::isnan(chi2_tail(NAN, 2)));
    EXPECT_TRUE(std::isnan(gamma_q(0.0, 1.0)));
    EXPECT_TRUE(std::isnan(gamma_q(1.0, -1.0)));
    // Beyond the range of doubles the tail is 0, not NaN.
    EXPECT_EQ(chi2_tail(1e6, 4), 0.0);
}

TEST(ChiSquare, FisherRangeMatchesReferenceValues) {
    // 2k df for Fisher's method over k populations. Reference values from the regularized upper
    // incomplete gamma Q(k, x/2), at 40 digits.
    struct Case {
        double x;
        int k;
        double expected;
    } cases[] = {
        {2, 1, 0.36787944117144232},
        {10, 5, 0.44049328506521241},
        {100, 50, 0.48119168452795672},
        {60, 50, 0.99948110853745197},
        // exp(-750) underflows, the answer does not.
        {1500, 50, 2.5254320288863703e-248},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x=" << c.x << " k=" << c.k);
        double got = chi2_tail(c.x, 2 * c.k);
        EXPECT_NEAR(got / c.expected, 1.0, 1e-10) << got;
    }
}

TEST(ChiSquare, FisherRangeExtremes) {
    EXPECT_EQ(chi2_tail(0, 6), 1.0);
    EXPECT_EQ(chi2_tail(1e-300, 100), 1.0);
    // (x/2)^49 overflows a double here; the true value is below the smallest one.
    EXPECT_EQ(chi2_tail(1e7, 100), 0.0);
    EXPECT_EQ(chi2_tail(1e308, 100), 0.0);
    EXPECT_EQ(chi2_tail(std::numeric_limits<double>::infinity(), 2), 0.0);
    for (double x : {0.5, 5.0, 50.0, 500.0, 5000.0})
        for (int k : {1, 2, 10, 50}) {
            double p = chi2_tail(x, 2 * k);
            EXPECT_TRUE(p >= 0 && p <= 1) << x << " " << k << " " << p;
        }
}
