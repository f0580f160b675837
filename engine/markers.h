// One marker on its own, over the individuals typed at it.
#pragma once

#include "engine/genotype.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tandex {

struct AlleleCount {
    std::int16_t allele;
    int count;        // copies among the typed individuals
    double frequency; // count / 2N
};

struct MarkerSummary {
    int typed = 0;                    // N
    int half_typed = 0;               // one allele missing: not typed
    std::vector<AlleleCount> alleles; // by allele code
    double observed_heterozygosity = 0;
    double expected_heterozygosity = 0; // 2N/(2N-1) (1 - sum p^2), unbiased (Nei 1978)
};

// Heterozygosities are NaN when no individual is typed.
MarkerSummary summarize_marker(std::span<const Genotype> genotypes);

// The distinct allele codes among typed genotypes, ascending.
std::vector<std::int16_t> alleles_of(std::span<const Genotype> genotypes);

} // namespace tandex
