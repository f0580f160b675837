// Formulas the tests hold the programs' results against, written apart from the programs' code.
#pragma once

#include <cmath>
#include <vector>

namespace testsupport {

// Fisher's method over k P values: -2 sum ln P on 2k df, whose upper tail is
// exp(-x/2) sum_{i<k} (x/2)^i / i!.
inline double fisher_combined_p(const std::vector<double>& p) {
    double half = 0;
    for (double v : p)
        half -= std::log(v);
    double term = 1, sum = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        sum += term;
        term *= half / static_cast<double>(i + 1);
    }
    return std::exp(-half) * sum;
}

} // namespace testsupport
