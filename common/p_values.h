// P values over many tests: the Benjamini-Hochberg adjustment (ldsummary's q, ldcombine's q) and
// Fisher's combined test (ldsummary's tests over populations).
#pragma once

#include <optional>
#include <vector>

namespace common {

// Benjamini-Hochberg adjusted P (q) for each P; absent P values take no part and get no q.
std::vector<std::optional<double>> benjamini_hochberg(const std::vector<std::optional<double>>& p);

struct FisherResult {
    double chi2; // infinite when some P is 0
    int df;
    double p;
};

// Fisher's method over P values in [0, 1]: chi2 = -2 sum ln P on 2k df; none for no P values.
std::optional<FisherResult> fisher_combined(const std::vector<double>& p);

} // namespace common
