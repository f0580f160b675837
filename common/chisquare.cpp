#include "common/chisquare.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace common {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double eps = DBL_EPSILON;
constexpr double tiny = DBL_MIN / DBL_EPSILON; // keeps Lentz's method off zero
// Both expansions need on the order of sqrt(a) terms; this bound is never
// reached for a below 1e12.
constexpr int max_iterations = 10000000;

// x^a e^-x / Gamma(a), in log space so that large a and x do not overflow.
double prefactor(double a, double x) {
    return std::exp(a * std::log(x) - x - std::lgamma(a));
}

// P(a, x) by its power series; converges fast for x < a + 1.
double series_p(double a, double x) {
    double ap = a;
    double term = 1.0 / a;
    double sum = term;
    for (int i = 0; i < max_iterations; ++i) {
        ap += 1.0;
        term *= x / ap;
        sum += term;
        if (std::fabs(term) < std::fabs(sum) * eps)
            break;
    }
    return sum * prefactor(a, x);
}

// Q(a, x) by its continued fraction (modified Lentz); converges fast for x >= a + 1.
double continued_fraction_q(double a, double x) {
    double b = x + 1.0 - a;
    double c = 1.0 / tiny;
    double d = 1.0 / b;
    double h = d;
    for (int i = 1; i < max_iterations; ++i) {
        double an = -i * (i - a);
        b += 2.0;
        d = an * d + b;
        if (std::fabs(d) < tiny)
            d = tiny;
        c = b + an / c;
        if (std::fabs(c) < tiny)
            c = tiny;
        d = 1.0 / d;
        double delta = d * c;
        h *= delta;
        if (std::fabs(delta - 1.0) < eps)
            break;
    }
    return h * prefactor(a, x);
}

} // namespace

double gamma_p(double a, double x) {
    if (!(a > 0.0) || !(x >= 0.0))
        return nan;
    if (x == 0.0)
        return 0.0;
    if (std::isinf(x))
        return 1.0;
    if (x < a + 1.0)
        return series_p(a, x);
    return 1.0 - continued_fraction_q(a, x);
}

double gamma_q(double a, double x) {
    if (!(a > 0.0) || !(x >= 0.0))
        return nan;
    if (x == 0.0)
        return 1.0;
    if (std::isinf(x))
        return 0.0;
    if (x < a + 1.0)
        return 1.0 - series_p(a, x);
    return continued_fraction_q(a, x);
}

double chi2_tail(double x, double df) {
    if (!(df > 0.0) || std::isnan(x))
        return nan;
    if (x <= 0.0)
        return 1.0;
    // One df is by far the most common case (every allele pair); erfc is both
    // faster and accurate to the last bit there.
    if (df == 1.0)
        return std::erfc(std::sqrt(0.5 * x));
    // Two df (Fisher's method over one population, T2 of a 2 x 3 table): the tail is exp(-x/2),
    // a few ulps closer than the incomplete gamma.
    if (df == 2.0)
        return std::exp(-0.5 * x);
    return gamma_q(0.5 * df, 0.5 * x);
}

} // namespace common
