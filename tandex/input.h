// Reading the per-pair data file: one individual per line, a label and two
// alleles at each of the two markers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// `file_name` is used only in error messages. Bad data, or a file that cannot be read, throws
// common::Error naming the file and the line.
std::vector<Individual> parse_data(std::string_view text, const std::string& file_name);
std::vector<Individual> read_data_file(const std::string& path);

// A hash of the genotypes, in file order. It is taken over the normalized
// genotypes rather than the raw bytes, so that CR LF and LF files, tabs or
// blanks, -9 or 0 for missing and either allele order all give the same
// permutation stream; the labels are left out, so that renaming individuals
// changes no result.
std::uint64_t hash_genotypes(const std::vector<Individual>& individuals);

} // namespace tandex
