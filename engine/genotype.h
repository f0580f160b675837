// One individual's genotypes at the two markers of a pair, and the hash of a
// pair's genotypes that seeds its streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tandex {

// An unordered diploid genotype, kept as lo <= hi so that "152 148" and
// "148 152" compare equal. A missing allele is stored as 0.
struct Genotype {
    std::int16_t lo = 0;
    std::int16_t hi = 0;

    bool typed() const { return lo > 0; }
    // One allele present, the other missing: counted as untyped.
    bool half_typed() const { return lo == 0 && hi > 0; }
    bool heterozygous() const { return lo != hi; }
    int copies(std::int16_t allele) const { return (lo == allele) + (hi == allele); }
    std::int32_t key() const { return std::int32_t{lo} * 65536 + hi; }

    friend bool operator==(Genotype, Genotype) = default;
};

// Codes of 0 or below (0 from the driver, -9 in other formats) mean missing.
Genotype make_genotype(int first, int second);

struct Individual {
    std::string label;
    Genotype marker[2];
};

// A hash of the genotypes, in file order. It is taken over the normalized
// genotypes rather than the raw bytes, so that CR LF and LF files, tabs or
// blanks, -9 or 0 for missing and either allele order all give the same
// permutation stream; the labels are left out, so that renaming individuals
// changes no result.
std::uint64_t hash_genotypes(const std::vector<Individual>& individuals);

// FNV-1a over genotypes in a fixed little-endian layout, for the stream seeds.
class GenotypeHash {
  public:
    static constexpr std::uint64_t fnv_offset = 14695981039346656037ull;
    explicit GenotypeHash(std::uint64_t start = fnv_offset) : h_(start) {}
    void feed(const Genotype& g) {
        feed16(g.lo);
        feed16(g.hi);
    }
    std::uint64_t value() const { return h_; }

  private:
    void feed16(std::int16_t v) {
        const auto u = static_cast<std::uint16_t>(v);
        for (const unsigned byte : {u & 0xffu, unsigned(u >> 8)}) {
            h_ ^= byte;
            h_ *= 1099511628211ull;
        }
    }
    std::uint64_t h_;
};

} // namespace tandex
