// The stratified test against Fisher's method over the populations' own exact tests, on simulated
// cat-like data (17 populations of 9 to 23): its level under the null, its power under a weak
// association present in every population.
#include "combine/stratified.h"
#include "common/p_values.h"
#include "tests/ldcombine/simulate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

using namespace combine;

namespace {

// Few permutations keep the run short; the P stay valid, and 1/2001 resolves 0.05 well.
constexpr std::uint64_t permutations = 2000;
// The stratified test and the single-population tests run with the same two limits, so neither
// method gains from more permutations.
constexpr std::uint64_t stop_after = 50;
constexpr double level = 0.05;

// Totals that test_once adds up over the replicates. The two rates divide by replicates, so at
// least one must have been counted; population_tests is a separate denominator that grows by up to
// 17 per replicate of the cat data.
struct Rejections {
    int replicates = 0;
    int stratified = 0;
    int fisher = 0;
    long population_tests = 0;
    long population_p_one = 0; // population P exactly 1
    double stratified_rate() const { return double(stratified) / replicates; }
    double fisher_rate() const { return double(fisher) / replicates; }
};

// Tests markers 1 and 2 of one dataset with both methods and adds the outcome to r. All runs draw
// from the one rng in turn, so changing their order changes the results that follow.
void test_once(const Dataset& d, tandex::Xoshiro256& rng, Rejections& r) {
    ++r.replicates;
    const PairData all = d.pair(1, 2);
    StratifiedTest stratified(all);
    // With no testable population nothing is run, yet the replicate still counts, as one that does
    // not reject.
    if (stratified.testable_populations() > 0 &&
        stratified.run(permutations, stop_after, rng).p <= level)
        ++r.stratified;

    // Each population's own exact test: tandex's, as ldpairs runs it.
    std::vector<double> p;
    std::size_t begin = 0;
    for (std::size_t size : d.population_sizes) {
        const std::size_t sizes[] = {size};
        StratifiedTest one(
            PairData{all.marker1.subspan(begin, size), all.marker2.subspan(begin, size), sizes});
        // The start moves on before the continue below; otherwise one untestable population would
        // shift the slices of all later ones.
        begin += size;
        if (one.testable_populations() == 0)
            continue;
        p.push_back(one.run(permutations, stop_after, rng).p);
        ++r.population_tests;
        r.population_p_one += p.back() == 1.0;
    }
    // When there is no combined P to give, the replicate counts as not rejected by Fisher's
    // method.
    if (auto fisher = common::fisher_combined(p); fisher && fisher->p <= level)
        ++r.fisher;
}

void print(const char* what, const Rejections& r) {
    std::printf("%s: %d replicates, P <= %.2f: stratified %.4f, Fisher %.4f; %ld population "
                "tests, %.1f%% with P = 1\n",
                what, r.replicates, level, r.stratified_rate(), r.fisher_rate(), r.population_tests,
                100.0 * double(r.population_p_one) / r.population_tests);
}

ldcombine_sim::Design cats(double association) {
    ldcombine_sim::Design design;
    design.population_sizes = ldcombine_sim::cat_populations();
    design.association = association;
    return design;
}

} // namespace

TEST(Simulation, UnderTheNullTheStratifiedTestKeepsItsLevelAndFishersMethodFallsFarBelow) {
    Dataset d = ldcombine_sim::simulate(cats(0), 20240518);
    // Separate generators keep the sequence of shuffled datasets the same however many numbers the
    // tests draw.
    tandex::Xoshiro256 shuffle(7), rng(11);
    Rejections r;
    for (int k = 0; k < 800; ++k) {
        // Each shuffle starts from the last one's result, which is as random as starting from the
        // original data. Only the pairing changes: each population keeps its genotype counts and
        // its untyped ones.
        ldcombine_sim::permute_marker2(d, shuffle);
        test_once(d, rng, r);
    }
    print("null", r);
    // The binomial standard error of the rate: sqrt(0.05 * 0.95 / 800) is about 0.0077, so the
    // rate may lie between about 0.027 and 0.073.
    const double se = std::sqrt(level * (1 - level) / r.replicates);
    EXPECT_NEAR(r.stratified_rate(), level, 3 * se);
    EXPECT_LT(r.fisher_rate(), level / 3) << "Fisher's method is far too conservative here";
    EXPECT_GT(double(r.population_p_one) / r.population_tests, 0.1) << "the tables are sparse";
}

TEST(Simulation, UnderAWeakAssociationInEveryPopulationTheStratifiedTestRejectsMoreOften) {
    Rejections r;
    tandex::Xoshiro256 rng(13);
    for (int k = 0; k < 300; ++k)
        test_once(ldcombine_sim::simulate(cats(0.3), 1000 + k), rng, r);
    print("association", r);
    // 0.25 is the largest value of p * (1 - p), so this bounds the standard error of either rate.
    // With 300 replicates it is about 0.029, and the lead must exceed about 0.087.
    const double se = std::sqrt(0.25 / r.replicates);
    EXPECT_GT(r.stratified_rate(), r.fisher_rate() + 3 * se);
}
