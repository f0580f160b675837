#include "common/p_values.h"

#include "common/chisquare.h"
#include "common/text.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace common {

std::vector<std::optional<double>> benjamini_hochberg(const std::vector<std::optional<double>>& p) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < p.size(); ++i)
        if (p[i])
            order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return *p[a] < *p[b]; });
    const double m = static_cast<double>(order.size());
    std::vector<std::optional<double>> q(p.size());
    double running = 1.0; // the cap, and the step-up minimum from the largest P down
    for (std::size_t rank = order.size(); rank >= 1; --rank) {
        std::size_t i = order[rank - 1];
        running = std::min(running, *p[i] * m / static_cast<double>(rank));
        q[i] = running;
    }
    return q;
}

std::optional<FisherResult> fisher_combined(const std::vector<double>& p) {
    if (p.empty())
        return std::nullopt;
    double chi2 = 0;
    for (double v : p) {
        if (!(v >= 0 && v <= 1))
            throw std::invalid_argument("Fisher's method takes P values in [0, 1]");
        chi2 -= 2 * std::log(v); // log(0) is -inf: the combined P is 0
    }
    const int k = static_cast<int>(p.size());
    return FisherResult{chi2, 2 * k, chi2_tail(chi2, 2 * k)};
}

bool p_at_floor(double p, double permutations) {
    if (!(permutations >= 1))
        return false;
    // %.6g keeps the relative error below 5e-6; the next P up, 2/(L + 1), is twice the floor.
    return std::fabs(p * (permutations + 1) - 1) < 1e-4;
}

std::string p_floor_bound(double permutations) {
    const double floor = 1 / (permutations + 1);
    const double unit = std::pow(10.0, std::floor(std::log10(floor)) - 2);
    // The small slack keeps 1/1000 at 0.001 where the quotient comes out a hair above 100.
    return format_number(std::ceil(floor / unit - 1e-9) * unit, 3);
}

std::string p_floor_text(double permutations) {
    return "P < " + p_floor_bound(permutations);
}

} // namespace common
