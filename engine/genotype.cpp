#include "engine/genotype.h"

namespace tandex {

Genotype make_genotype(int first, int second) {
    auto code = [](int a) { return static_cast<std::int16_t>(a > 0 ? a : 0); };
    std::int16_t a = code(first), b = code(second);
    return a <= b ? Genotype{a, b} : Genotype{b, a};
}

std::uint64_t hash_genotypes(const std::vector<Individual>& individuals) {
    GenotypeHash h;
    for (const Individual& ind : individuals)
        for (const Genotype& g : ind.marker)
            h.feed(g);
    return h.value();
}

} // namespace tandex
