// One individual's genotypes at the two markers of a pair, and the hash of a
// pair's genotypes that seeds its streams.
#pragma once

#include <cstdint>
#include <span>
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

// The alleles of one marker in an order that follows the data, not the codes,
// so that renumbering a marker's alleles by a bijection (another laboratory's
// calls, ldconvert's 1, 2, 3 for a VCF) changes no result: most copies first;
// between alleles of as many copies, the one whose copies come first in the
// genotypes' order (their positions compared in turn). Only alleles that occur
// in exactly the same genotypes, always together, are told apart by their codes;
// nothing in the data tells them apart.
class AlleleOrder {
  public:
    // Every allele present (the one allele of a half-typed genotype too).
    explicit AlleleOrder(std::span<const Genotype> genotypes);

    std::size_t size() const { return codes_.size(); }
    // The codes, rank 0 first.
    const std::vector<std::int16_t>& codes() const { return codes_; }
    // The rank of an allele present.
    std::uint32_t rank(std::int16_t code) const;
    // The genotype with each allele coded by its rank + 1 (lo <= hi again), 0
    // staying missing.
    Genotype recode(Genotype g) const;

  private:
    std::vector<std::int16_t> sorted_; // the codes, ascending
    std::vector<std::uint32_t> ranks_; // of sorted_
    std::vector<std::int16_t> codes_;  // by rank
};

// A hash of the genotypes, in file order. It is taken over the normalized
// genotypes rather than the raw bytes, so that CR LF and LF files, tabs or
// blanks, -9 or 0 for missing and either allele order all give the same
// permutation stream, and over each marker's alleles by their AlleleOrder
// rather than their codes, so that renumbered alleles give it too; the labels
// are left out, so that renaming individuals changes no result.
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
