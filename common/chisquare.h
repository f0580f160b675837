// The chi-square upper tail and the regularized incomplete gamma function behind it: tandex's
// tests on 1 and more df, and Fisher's method in ldsummary (2k df for k populations).
#pragma once

namespace common {

// P(a, x) and Q(a, x) = 1 - P(a, x) for a > 0, x >= 0; NaN outside that domain.
// Q is computed directly where it is small, so far-tail values keep their
// relative accuracy instead of being lost in 1 - P.
double gamma_p(double a, double x);
double gamma_q(double a, double x);

// Pr(X >= x) for X ~ chi-square with df > 0 degrees of freedom; NaN for other df or a NaN x.
double chi2_tail(double x, double df);

} // namespace common
