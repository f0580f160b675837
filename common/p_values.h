// P values over many tests: the Benjamini-Hochberg adjustment (ldsummary's q, ldcombine's q) and
// Fisher's combined test (ldsummary's tests over populations).
#pragma once

#include <optional>
#include <string>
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

// A permutation P with no permutation as extreme, (0 + 1)/(L + 1) of L permutations, is at its
// floor: it says only that P is below that. `p` as printed (%.6g) is enough to tell.
bool p_at_floor(double p, double permutations);

// How the text outputs show a P at its floor: "P < 1e-05" for L = 100000, the bound 1/(L + 1)
// rounded up to three significant figures so that it is never below the P it stands for.
std::string p_floor_bound(double permutations);
std::string p_floor_text(double permutations); // "P < " and the bound

} // namespace common
