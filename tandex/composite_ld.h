// Composite linkage disequilibrium between the alleles of two markers, for
// unphased genotypes and without assuming Hardy-Weinberg equilibrium (Weir 1996,
// Genetic Data Analysis II, pp. 126-128), and the multi-allelic test T2
// (Zaykin, Pudovkin & Weir 2008).
#pragma once

#include "tandex/input.h"

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace tandex {

struct AllelePairLd {
    std::int16_t a = 0; // allele at marker 1
    std::int16_t b = 0; // allele at marker 2
    double delta = 0;   // composite disequilibrium Delta_ab
    // r, r^2, chi2 = n r^2 and its 1-df P are NaN where either dosage does not vary.
    double r = 0;
    double r2 = 0;
    double chi2 = 0;
    double p = 0;

    bool r_defined() const { return !std::isnan(r); }
};

struct CompositeLd {
    std::size_t n = 0;
    std::vector<std::int16_t> alleles1; // among the n individuals, ascending
    std::vector<std::int16_t> alleles2;
    std::vector<AllelePairLd> pairs; // all k m pairs, marker-1 allele major
    std::size_t defined_pairs = 0;
    // T2 and its P are NaN (df 0) when either marker has fewer than two alleles.
    double t2 = 0;
    long long t2_df = 0;
    double t2_p = 0;
};

// m1[i] and m2[i] are the genotypes of individual i, typed at both markers.
CompositeLd composite_ld(std::span<const Genotype> m1, std::span<const Genotype> m2);

// The pairs with a defined r, largest r^2 first (ties by allele codes), at most `limit`.
std::vector<AllelePairLd> strongest_pairs(const CompositeLd& ld, std::size_t limit);

} // namespace tandex
