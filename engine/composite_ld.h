// Composite linkage disequilibrium between the alleles of two markers, for
// unphased genotypes and without assuming Hardy-Weinberg equilibrium (Weir 1996,
// Genetic Data Analysis II, pp. 126-128), and the multi-allelic test T2
// (Zaykin, Pudovkin & Weir 2008).
#pragma once

#include "engine/genotype.h"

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
    std::vector<int> copies1; // copies of each allele among the n individuals
    std::vector<int> copies2;
    // Each allele's rank in its AlleleOrder over the n individuals: ties in a listing
    // go by them, not by the codes.
    std::vector<std::uint32_t> ranks1;
    std::vector<std::uint32_t> ranks2;
    std::vector<AllelePairLd> pairs; // all k m pairs, marker-1 allele major
    std::size_t defined_pairs = 0;
    // T2, its P and the mean r^2 are NaN (df 0) when no allele pair has a defined r,
    // which covers fewer than two alleles at a marker and fewer than two individuals.
    double t2 = 0;
    long long t2_df = 0;
    double t2_p = 0; // from the chi-square distribution: an approximation
    // The mean r^2 over all k m pairs, T2 / (n (k - 1)(m - 1)), between 0 and 1; its
    // exact mean over all pairings of the marker-2 genotypes with the individuals
    // (each defined r^2 averages 1 / (n - 1) there); and the excess over that mean.
    double r2_mean = 0;
    double r2_null = 0;
    double r2_excess = 0;
};

// m1[i] and m2[i] are the genotypes of individual i, typed at both markers.
CompositeLd composite_ld(std::span<const Genotype> m1, std::span<const Genotype> m2);

// Whether both alleles of the pair have at least `min_count` copies among the n.
bool common_enough(const CompositeLd& ld, const AllelePairLd& pair, int min_count);

// The pairs with a defined r whose alleles both reach `min_count` copies, largest
// r^2 first (ties by the alleles' ranks), at most `limit`.
std::vector<AllelePairLd> strongest_pairs(const CompositeLd& ld, std::size_t limit,
                                          int min_count = 1);

// The pairs with a defined r left out of strongest_pairs for a rare allele.
std::size_t rare_pairs(const CompositeLd& ld, int min_count);

} // namespace tandex
