// Simulated genotype data for ldcombine's tests and benchmarks: many small populations at
// microsatellite-like markers, each population with allele frequencies of its own, and an optional
// association between markers 1 and 2 in every population. Draws come from tandex's generator, so
// the data are the same on every platform.
#pragma once

#include "combine/dataset.h"
#include "engine/genotype.h"
#include "engine/rng.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ldcombine_sim {

struct Design {
    std::vector<std::size_t> population_sizes;
    int markers = 2;
    int min_alleles = 3, max_alleles = 7; // per marker and population, at least 2
    double missing = 0.05;                // a genotype untyped
    // Markers 1 and 2: with this chance a gamete's marker-2 allele follows its marker-1 allele
    // (allele a brings allele a modulo the marker-2 alleles) instead of being drawn on its own.
    double association = 0;
};

// The cats: 17 colonies of 9 to 23.
inline std::vector<std::size_t> cat_populations() {
    return {9, 23, 12, 17, 10, 21, 14, 9, 19, 11, 16, 23, 13, 10, 18, 15, 12};
}

inline double uniform(tandex::Xoshiro256& rng) {
    return double(rng.next() >> 11) * 0x1.0p-53;
}

// Frequencies falling off with the allele's rank, shuffled among the alleles, as at a
// microsatellite with one or two common alleles and a tail of rare ones.
inline std::vector<double> frequencies(int alleles, tandex::Xoshiro256& rng) {
    std::vector<double> f(static_cast<std::size_t>(alleles));
    double sum = 0;
    for (int a = 0; a < alleles; ++a)
        sum += f[static_cast<std::size_t>(a)] = (0.3 + uniform(rng)) / (1.0 + a);
    for (double& x : f)
        x /= sum;
    for (std::size_t i = f.size(); i > 1; --i)
        std::swap(f[i - 1], f[rng.below(static_cast<std::uint32_t>(i))]);
    return f;
}

inline int draw(const std::vector<double>& f, tandex::Xoshiro256& rng) {
    double u = uniform(rng);
    for (std::size_t a = 0; a + 1 < f.size(); ++a)
        if ((u -= f[a]) < 0)
            return static_cast<int>(a);
    return static_cast<int>(f.size() - 1);
}

inline combine::Dataset simulate(const Design& design, std::uint64_t seed) {
    tandex::Xoshiro256 rng(seed);
    combine::Dataset d;
    d.markers = design.markers;
    d.population_sizes = design.population_sizes;
    d.genotypes.resize(static_cast<std::size_t>(design.markers));
    const int spread = design.max_alleles - design.min_alleles + 1;
    for (std::size_t p = 0; p < design.population_sizes.size(); ++p) {
        // Two digits, so that the driver's order of labels is this order.
        d.population_labels.push_back((p < 9 ? "P0" : "P") + std::to_string(p + 1));
        std::vector<std::vector<double>> f;
        for (int m = 0; m < design.markers; ++m)
            f.push_back(frequencies(design.min_alleles + static_cast<int>(rng.below(
                                                             static_cast<std::uint32_t>(spread))),
                                    rng));
        for (std::size_t i = 0; i < design.population_sizes[p]; ++i) {
            int first[2] = {0, 0};
            for (int m = 0; m < design.markers; ++m) {
                int allele[2];
                for (int g = 0; g < 2; ++g) {
                    const auto& fm = f[static_cast<std::size_t>(m)];
                    allele[g] = m == 1 && uniform(rng) < design.association
                                    ? first[g] % static_cast<int>(fm.size())
                                    : draw(fm, rng);
                    if (m == 0)
                        first[g] = allele[g];
                }
                const bool missing = uniform(rng) < design.missing;
                // Microsatellite sizes: 100, 102, ...
                d.genotypes[static_cast<std::size_t>(m)].push_back(
                    missing ? tandex::make_genotype(0, 0)
                            : tandex::make_genotype(100 + 2 * allele[0], 100 + 2 * allele[1]));
            }
        }
    }
    return d;
}

// Marker 2 paired with the individuals at random within each population: the null of no
// association within any population, on the same data.
inline void permute_marker2(combine::Dataset& d, tandex::Xoshiro256& rng) {
    auto& g = d.genotypes[1];
    std::size_t begin = 0;
    for (std::size_t size : d.population_sizes) {
        for (std::size_t i = size; i > 1; --i)
            std::swap(g[begin + i - 1], g[begin + rng.below(static_cast<std::uint32_t>(i))]);
        begin += size;
    }
}

// The data as a genotype file for ldpairs and ldcombine.
inline std::string genotype_file(const combine::Dataset& d) {
    std::string text;
    std::size_t i = 0;
    for (std::size_t p = 0; p < d.population_sizes.size(); ++p)
        for (std::size_t k = 0; k < d.population_sizes[p]; ++k, ++i) {
            text += "i" + std::to_string(i + 1) + " " + d.population_labels[p];
            for (const auto& marker : d.genotypes)
                text += " " + std::to_string(marker[i].lo) + " " + std::to_string(marker[i].hi);
            text += "\n";
        }
    return text;
}

} // namespace ldcombine_sim
