// Every pair in parallel: the same table whatever the number of threads, and its columns.
#include "combine/combine.h"

#include "common/formats.h"
#include "tests/ldcombine/simulate.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace combine;

namespace {

// Runs test_all_pairs on whole datasets and compares the text that stratified_table makes of the
// results, so a change in a printed value shows up as a different string. The first test repeats
// one simulated dataset with other numbers of threads and then with another seed. The second uses
// three hand-made markers, small enough to count the individuals and populations in each row by
// eye. Both take their settings from quick(), whose fixed seed makes the runs repeatable.
tandex::Settings quick() {
    tandex::Settings s;
    s.permutations = 2000;
    s.stop_after = 50;
    s.seed = 12345;
    return s;
}

} // namespace

TEST(Combine, TheSameDataAndSeedGiveTheSameTableWhateverTheNumberOfThreads) {
    ldcombine_sim::Design design;
    design.population_sizes = ldcombine_sim::cat_populations();
    design.markers = 9;
    design.association = 0.4;
    const Dataset d = ldcombine_sim::simulate(design, 31);
    std::size_t calls = 0, last = 0;
    const std::string one = stratified_table(test_all_pairs(d, quick(), 1, [&](auto done, auto) {
        ++calls;
        last = done;
    }));
    EXPECT_GE(calls, 1u);
    // 9 markers give 9 * 8 / 2 = 36 pairs.
    EXPECT_EQ(last, 36u) << "the last call tells that every pair is done";
    // 64 threads are more than the 36 pairs, so this also covers threads that find no pair left to
    // take.
    for (unsigned threads : {2u, 5u, 64u})
        EXPECT_EQ(stratified_table(test_all_pairs(d, quick(), threads)), one) << threads;
    tandex::Settings other = quick();
    other.seed = 54321;
    EXPECT_NE(stratified_table(test_all_pairs(d, other, 4)), one) << "the seed matters";
}

TEST(Combine, TheTableHasOneRowPerPairNAWhereNoPopulationIsTestableAndTheLocusNames) {
    Dataset d;
    d.markers = 3;
    d.population_sizes = {4, 4};
    d.population_labels = {"A", "B"};
    auto g = [](int a, int b) { return tandex::make_genotype(a, b); };
    // Marker 3 shows one genotype in A and is untyped in B: no pair with it is testable.
    d.genotypes = {{g(1, 1), g(1, 2), g(2, 2), g(1, 1), g(1, 1), g(2, 2), g(1, 2), g(1, 1)},
                   {g(5, 5), g(5, 6), g(6, 6), g(5, 5), g(5, 5), g(6, 6), g(0, 0), g(5, 5)},
                   {g(9, 9), g(9, 9), g(9, 9), g(9, 9), g(0, 0), g(0, 0), g(0, 0), g(0, 0)}};
    const std::vector<PairResult> results = test_all_pairs(d, quick(), 2);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].populations, 2u);
    // All four of A count, but only three of B: its third individual is untyped at marker 2, so n
    // is 4 + 3 = 7.
    EXPECT_EQ(results[0].n, 7u);
    EXPECT_EQ(results[1].untestable, 2u);

    const std::vector<std::string> loci = {"fca8", "fca23", "fca45"};
    const auto lines = testsupport::lines_of(stratified_table(results, &loci));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "marker_1\tmarker_2\tlocus_1\tlocus_2\tpopulations\tn\tP\tSE\t"
                        "permutations\tq");
    // Only the start of the row is compared, because P and the columns after it come from random
    // permutations.
    EXPECT_TRUE(lines[1].starts_with("1\t2\tfca8\tfca23\t2\t7\t")) << lines[1];
    // n is 0 although all four individuals of A are typed at both markers: an untestable
    // population adds nothing to n.
    EXPECT_EQ(lines[2], "1\t3\tfca8\tfca45\t0\t0\tNA\tNA\tNA\tNA");
    EXPECT_EQ(lines[3], "2\t3\tfca23\tfca45\t0\t0\tNA\tNA\tNA\tNA");
    // q over the one pair with a P is that P.
    ASSERT_TRUE(results[0].q && results[0].exact);
    EXPECT_EQ(*results[0].q, results[0].exact->p);

    const auto plain = testsupport::lines_of(stratified_table(results));
    EXPECT_EQ(plain[0], "marker_1\tmarker_2\tpopulations\tn\tP\tSE\tpermutations\tq");
    // Without locus names the two locus columns are left out altogether, not printed empty.
    EXPECT_EQ(plain[2], "1\t3\t0\t0\tNA\tNA\tNA\tNA");
}
