/*
 * Pins the numeric limits at their last accepted and first refused value, and the two rules that
 * let a population label become part of a file name.
 */
#include "genotypes/limits.h"

#include <gtest/gtest.h>

namespace {

// The edges of each limit, as the reader and ldconvert both take them.
TEST(Limits, EachTakesItsLimitAndRefusesOneMore) {
    // The numbers are written out instead of taken from the constants, so changing a limit fails
    // here.
    EXPECT_TRUE(genotypes::individuals_fit(1500));
    EXPECT_FALSE(genotypes::individuals_fit(1501));
    EXPECT_TRUE(genotypes::populations_fit(50));
    EXPECT_FALSE(genotypes::populations_fit(51));
    EXPECT_TRUE(genotypes::markers_fit(150));
    EXPECT_FALSE(genotypes::markers_fit(151));
    EXPECT_TRUE(genotypes::label_fits(29));
    EXPECT_FALSE(genotypes::label_fits(30));
    EXPECT_TRUE(genotypes::allele_fits(-32768) && genotypes::allele_fits(32767));
    EXPECT_FALSE(genotypes::allele_fits(-32769) || genotypes::allele_fits(32768));
}

TEST(Limits, APopulationLabelNamesFiles) {
    // The result is the index of the first byte that cannot be used, or npos if there is none.
    EXPECT_EQ(genotypes::unusable_population_byte("North_2"), std::string::npos);
    EXPECT_EQ(genotypes::unusable_population_byte("a/b"), 1u);
    EXPECT_EQ(genotypes::unusable_population_byte("ab\\"), 2u);
    EXPECT_EQ(genotypes::unusable_population_byte("\x7f"), 0u);
#ifdef _WIN32
    // '%' is refused on Windows only; of the two at 1 and 6, the first is reported.
    EXPECT_EQ(genotypes::unusable_population_byte("F%PATH%"), 1u);
#else
    EXPECT_EQ(genotypes::unusable_population_byte("F%PATH%"), std::string::npos);
#endif
}

TEST(Limits, LabelsClashByCaseOnlyWhereFileNamesIgnoreIt) {
    // The last argument says whether file names ignore case. Equal labels are one population and
    // so never clash.
    EXPECT_TRUE(genotypes::labels_clash("North", "NORTH", true));
    EXPECT_FALSE(genotypes::labels_clash("North", "NORTH", false));
    EXPECT_FALSE(genotypes::labels_clash("North", "North", true)) << "the same population";
    EXPECT_FALSE(genotypes::labels_clash("North", "Northe", true));
}

} // namespace
