/*
 * Tallies one marker's typed genotypes into allele counts, frequencies and heterozygosities, or
 * into a sorted list of distinct alleles.
 */
#include "engine/markers.h"

#include <algorithm>
#include <limits>
#include <map>

namespace tandex {

MarkerSummary summarize_marker(std::span<const Genotype> genotypes) {
    MarkerSummary s;
    std::map<std::int16_t, int> counts;
    int heterozygotes = 0;
    for (const Genotype& g : genotypes) {
        if (g.half_typed())
            ++s.half_typed;
        if (!g.typed())
            continue;
        ++s.typed;
        ++counts[g.lo];
        ++counts[g.hi];
        heterozygotes += g.heterozygous();
    }
    // Without this exit the expected heterozygosity would come out as zero (0 / -1 times 1)
    // instead of NaN.
    if (s.typed == 0) {
        s.observed_heterozygosity = std::numeric_limits<double>::quiet_NaN();
        s.expected_heterozygosity = std::numeric_limits<double>::quiet_NaN();
        return s;
    }
    const double copies = 2.0 * s.typed;
    double homozygosity = 0;
    // The map iterates in ascending key order, which is what puts the alleles in code order.
    for (auto [allele, count] : counts) {
        double p = count / copies;
        s.alleles.push_back({allele, count, p});
        homozygosity += p * p;
    }
    s.observed_heterozygosity = heterozygotes / static_cast<double>(s.typed);
    // At least one typed individual makes copies 2 or more, so the divisor stays positive.
    // Genotypes 1/1 and 1/2: p = 0.75 and 0.25, homozygosity 0.625, result 4/3 * 0.375 = 0.5.
    s.expected_heterozygosity = copies / (copies - 1.0) * (1.0 - homozygosity);
    return s;
}

std::vector<std::int16_t> alleles_of(std::span<const Genotype> genotypes) {
    std::vector<std::int16_t> alleles;
    for (const Genotype& g : genotypes) {
        if (g.typed()) {
            alleles.push_back(g.lo);
            alleles.push_back(g.hi);
        }
    }
    std::sort(alleles.begin(), alleles.end());
    alleles.erase(std::unique(alleles.begin(), alleles.end()), alleles.end());
    return alleles;
}

} // namespace tandex
