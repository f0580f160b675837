/*
 * Checks the summary of one marker's genotypes against hand-worked numbers: which genotypes count,
 * and what the heterozygosities are when no genotype is typed.
 */
#include "engine/markers.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tandex;

TEST(Markers, CountsFrequenciesAndHeterozygosities) {
    // Three typed individuals: 148/152, 148/148, 152/156; one untyped, one half typed.
    const Genotype genotypes[] = {make_genotype(152, 148), make_genotype(148, 148),
                                  make_genotype(156, 152), make_genotype(0, 0),
                                  make_genotype(-9, 152)};
    // Only the three typed genotypes supply copies, six in all: 148 three times, 152 twice, 156
    // once, listed by ascending code. Counting the half-typed 152 would give it three.
    MarkerSummary s = summarize_marker(genotypes);
    EXPECT_EQ(s.typed, 3);
    EXPECT_EQ(s.half_typed, 1);
    ASSERT_EQ(s.alleles.size(), 3u);
    EXPECT_EQ(s.alleles[0].allele, 148);
    EXPECT_EQ(s.alleles[0].count, 3);
    EXPECT_DOUBLE_EQ(s.alleles[0].frequency, 0.5);
    EXPECT_EQ(s.alleles[1].allele, 152);
    EXPECT_EQ(s.alleles[1].count, 2);
    EXPECT_EQ(s.alleles[2].allele, 156);
    EXPECT_EQ(s.alleles[2].count, 1);
    EXPECT_DOUBLE_EQ(s.observed_heterozygosity, 2.0 / 3);
    // 2N/(2N-1) (1 - sum p^2) = 6/5 (1 - (9 + 4 + 1)/36)
    EXPECT_DOUBLE_EQ(s.expected_heterozygosity, 6.0 / 5 * 22.0 / 36);
}

TEST(Markers, MonomorphicAndUntypedMarkers) {
    const Genotype mono[] = {make_genotype(7, 7), make_genotype(7, 7)};
    MarkerSummary s = summarize_marker(mono);
    EXPECT_EQ(s.alleles.size(), 1u);
    EXPECT_EQ(s.observed_heterozygosity, 0.0);
    // With a single allele p is 1, so the formula gives 4/3 (1 - 1) = 0.
    EXPECT_EQ(s.expected_heterozygosity, 0.0);

    const Genotype none[] = {make_genotype(0, 0), make_genotype(0, 3)};
    MarkerSummary u = summarize_marker(none);
    EXPECT_EQ(u.typed, 0);
    EXPECT_TRUE(u.alleles.empty());
    // With no typed genotype there is nothing to divide by, so both values are NaN. NaN equals
    // nothing, itself included, so EXPECT_EQ could not test for it.
    EXPECT_TRUE(std::isnan(u.observed_heterozygosity));
    EXPECT_TRUE(std::isnan(u.expected_heterozygosity));
}

TEST(Markers, AllelesOfTypedGenotypesOnly) {
    const Genotype genotypes[] = {make_genotype(9, 3), make_genotype(0, 5), make_genotype(3, 3)};
    EXPECT_EQ(alleles_of(genotypes), (std::vector<std::int16_t>{3, 9}));
}
