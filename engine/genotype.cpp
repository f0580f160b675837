/*
 * Normalizes genotypes and replaces allele codes by ranks taken from the data, so that results and
 * seeds do not hang on the numbering. The AlleleOrder constructor ranks one marker's alleles,
 * recode applies those ranks through make_genotype, and hash_genotypes feeds the recoded pairs
 * into the hash.
 */
#include "engine/genotype.h"

#include <algorithm>

namespace tandex {

Genotype make_genotype(int first, int second) {
    auto code = [](int a) { return static_cast<std::int16_t>(a > 0 ? a : 0); };
    std::int16_t a = code(first), b = code(second);
    // A missing allele is 0 and so lands in lo, which is what typed and half_typed test.
    return a <= b ? Genotype{a, b} : Genotype{b, a};
}

AlleleOrder::AlleleOrder(std::span<const Genotype> genotypes) {
    // The alleles in the order of their first copy, through a table of every
    // code that is left as it was found.
    thread_local std::vector<std::int16_t> index_of(std::size_t{1} << 15, -1);
    std::vector<std::int16_t> seen;
    // Allele a's copies are counted at a + 1, so the running sum turns counts into offsets.
    // Genotypes {148, 152}, {148, 148} give start {0, 3, 4} and positions {0, 1, 1, 0}: a
    // homozygote enters its position twice.
    std::vector<std::uint32_t> start(1, 0); // then each allele's copies, and their offsets
    for (const Genotype& g : genotypes)
        for (std::int16_t a : {g.lo, g.hi})
            if (a > 0) {
                if (index_of[std::size_t(a)] < 0) {
                    index_of[std::size_t(a)] = static_cast<std::int16_t>(seen.size());
                    seen.push_back(a);
                    start.push_back(0);
                }
                ++start[std::size_t(index_of[std::size_t(a)]) + 1];
            }
    for (std::size_t a = 1; a < start.size(); ++a)
        start[a] += start[a - 1];
    // Each allele's copies by position, in the order of the genotypes.
    std::vector<std::uint32_t> positions(start.back()), next(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < genotypes.size(); ++i)
        for (std::int16_t a : {genotypes[i].lo, genotypes[i].hi})
            if (a > 0)
                positions[next[std::size_t(index_of[std::size_t(a)])]++] =
                    static_cast<std::uint32_t>(i);
    // The table outlives this call on its thread, so an entry left set would pass for an allele
    // already seen next time.
    for (std::int16_t a : seen)
        index_of[std::size_t(a)] = -1;

    std::vector<std::uint32_t> order(seen.size());
    for (std::size_t a = 0; a < order.size(); ++a)
        order[a] = static_cast<std::uint32_t>(a);
    // With equal counts, positions {0, 3} come before {1, 2}, since the first difference decides.
    // Codes break full ties, keeping the order strict.
    auto before = [&](std::uint32_t a, std::uint32_t b) {
        const std::uint32_t na = start[a + 1] - start[a], nb = start[b + 1] - start[b];
        if (na != nb)
            return na > nb;
        for (std::uint32_t i = 0; i < na; ++i)
            if (positions[start[a] + i] != positions[start[b] + i])
                return positions[start[a] + i] < positions[start[b] + i];
        return seen[a] < seen[b];
    };
    std::sort(order.begin(), order.end(), before);
    for (std::uint32_t a : order)
        codes_.push_back(seen[a]);
    // sorted_ and ranks_ run in parallel, so rank can search by code.
    sorted_ = codes_;
    std::sort(sorted_.begin(), sorted_.end());
    ranks_.resize(codes_.size());
    for (std::size_t r = 0; r < codes_.size(); ++r)
        ranks_[std::size_t(std::lower_bound(sorted_.begin(), sorted_.end(), codes_[r]) -
                           sorted_.begin())] = static_cast<std::uint32_t>(r);
}

// The code must be one the constructor saw; the search does not check for an exact match.
std::uint32_t AlleleOrder::rank(std::int16_t code) const {
    return ranks_[static_cast<std::size_t>(std::lower_bound(sorted_.begin(), sorted_.end(), code) -
                                           sorted_.begin())];
}

// Ranks can reverse the code order, so make_genotype sorts again: with 152 at rank 0 and 148 at
// rank 1, {148, 152} becomes {1, 2}.
Genotype AlleleOrder::recode(Genotype g) const {
    auto code = [this](std::int16_t a) { return a > 0 ? static_cast<int>(rank(a)) + 1 : 0; };
    return make_genotype(code(g.lo), code(g.hi));
}

// Both orders need the whole sample, so nothing is hashed until every genotype is collected.
std::uint64_t hash_genotypes(const std::vector<Individual>& individuals) {
    std::vector<Genotype> markers[2];
    for (const Individual& ind : individuals)
        for (int k = 0; k < 2; ++k)
            markers[k].push_back(ind.marker[k]);
    const AlleleOrder orders[2] = {AlleleOrder(markers[0]), AlleleOrder(markers[1])};
    GenotypeHash h;
    for (const Individual& ind : individuals)
        for (int k = 0; k < 2; ++k)
            h.feed(orders[k].recode(ind.marker[k]));
    return h.value();
}

} // namespace tandex
