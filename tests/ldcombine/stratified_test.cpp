// The stratified exact test: with one population it is tandex's exact test, populations where the
// pair is not testable take no part, and over several populations its P is the share of
// within-population permutations whose summed log-probability is no larger than observed.
#include "combine/stratified.h"

#include "engine/analysis.h"
#include "engine/genotype.h"
#include "tandex/input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

using namespace combine;

namespace {

// Feeds small hand-written populations to StratifiedTest and checks it against two references:
// tandex::analyze for a single population, and an enumeration of all pairings for two. The texts
// go through tandex's own parser, and their genotypes are laid end to end in two columns, with the
// sizes telling where each population stops. data() hands these out as views, so the columns must
// outlive what it returns. Further tests cover populations that take no part and the seeds that
// keep the random streams apart.
struct Columns {
    std::vector<tandex::Genotype> m1, m2;
    std::vector<std::size_t> sizes;
    PairData data() const { return {m1, m2, sizes}; }
};

// Populations as tandex data files: "label a b c d" per line.
Columns columns(const std::vector<std::string>& populations) {
    Columns c;
    for (const std::string& text : populations) {
        const auto individuals = tandex::parse_data(text, "pop.dat");
        for (const auto& ind : individuals) {
            c.m1.push_back(ind.marker[0]);
            c.m2.push_back(ind.marker[1]);
        }
        // The sizes follow the order of the texts and add up to the length of the columns; nothing
        // else records where one population ends.
        c.sizes.push_back(individuals.size());
    }
    return c;
}

// Twelve individuals with some association.
const std::string associated = "i1 1 1 5 5\ni2 1 2 5 6\ni3 2 2 6 6\ni4 1 2 5 6\ni5 1 1 5 6\n"
                               "i6 2 2 6 7\ni7 1 3 5 7\ni8 3 3 7 7\ni9 2 3 6 7\ni10 1 1 5 5\n"
                               "i11 2 2 5 6\ni12 1 3 6 7\n";
// Sparse and with missing genotypes: most genotypes once, some individuals untyped.
const std::string sparse = "a 3 5 104 108\nb 3 3 104 104\nc 5 5 108 108\nd 3 5 0 0\n"
                           "e 3 7 104 110\nf 5 12 108 112\ng 12 12 112 112\nh 0 0 104 112\n"
                           "i 5 7 -9 -9\nj 3 12 110 112\n";
// Two genotypes per marker: many tables tie in probability.
const std::string ties = "a 1 1 2 2\nb 1 1 2 2\nc 1 1 3 3\nd 4 4 2 2\ne 4 4 3 3\nf 4 4 3 3\n"
                         "g 1 1 2 2\nh 4 4 3 3\n";
// With one genotype at marker 1, every permutation gives the same table, so there is nothing to
// test.
const std::string single_genotype = "a 1 1 2 2\nb 1 1 3 3\nc 1 1 2 3\n";
// Each genotype occurs once at either marker, so every pairing gives three cells of 1 and the same
// probability.
const std::string margins_single = "a 1 1 2 2\nb 1 2 3 3\nc 2 2 2 3\n";
// Each individual lacks one of the two markers, so no one is left for the table.
const std::string untyped = "a 0 0 2 2\nb 1 1 0 0\n";

// One dataset with the settings used for both programs' tests; data points to one of the strings
// above. A stop_after of 0 turns early stopping off.
struct TandexCase {
    const char* name;
    const std::string* data;
    std::uint64_t permutations, stop_after, seed;
};

} // namespace

TEST(Stratified, OnePopulationIsTandexsExactTestPermutationForPermutation) {
    const TandexCase cases[] = {
        {"associated, all permutations", &associated, 100000, 200, 19950501},
        {"associated, never stopping", &associated, 3000, 0, 5},
        {"sparse with missing", &sparse, 100000, 200, 19950501},
        {"sparse, stopping at once", &sparse, 100000, 1, 77},
        {"ties", &ties, 5000, 200, 3},
        {"one permutation", &ties, 1, 200, 3},
        {"single genotype", &single_genotype, 1000, 200, 1},
        {"every genotype once", &margins_single, 1000, 200, 1},
        {"no one typed at both", &untyped, 1000, 200, 1},
    };
    for (const TandexCase& c : cases) {
        SCOPED_TRACE(c.name);
        tandex::Settings settings;
        settings.permutations = c.permutations;
        settings.stop_after = c.stop_after;
        settings.seed = c.seed;
        const tandex::PairAnalysis expected =
            tandex::analyze(tandex::parse_data(*c.data, "pop.dat"), settings);

        const Columns one = columns({*c.data});
        StratifiedTest test(one.data());
        const bool testable = expected.testability.status == tandex::Testability::testable;
        // A mismatch here ends the test at once, since the results compared below would mean
        // nothing.
        ASSERT_EQ(test.testable_populations(), testable ? 1u : 0u);
        EXPECT_EQ(test.untestable_populations(), testable ? 0u : 1u);
        // The last three cases end here: neither side has a P to compare.
        if (!testable)
            continue;
        // Only individuals typed at both markers count; in the sparse data, for example, d lacks
        // marker 2 and h lacks marker 1.
        EXPECT_EQ(test.n(), expected.sample.both);
        // The pair numbers 3 and 7 are arbitrary: with one population they do not enter the seed,
        // which is why the stream can equal tandex's.
        tandex::Xoshiro256 rng(pair_stream_seed(c.seed, one.data(), 3, 7));
        const tandex::ExactResult r = test.run(c.permutations, c.stop_after, rng);
        EXPECT_EQ(r.permutations, expected.exact.permutations);
        EXPECT_EQ(r.extreme, expected.exact.extreme);
        EXPECT_EQ(r.stopped_early, expected.exact.stopped_early);
        // P and SE must be equal to the last bit, not just close: the same stream gives the same
        // permutations and counts, so a tolerance could only hide a difference.
        EXPECT_EQ(r.p, expected.exact.p);
        EXPECT_EQ(r.se, expected.exact.se);
    }
}

TEST(Stratified, PopulationsWhereThePairIsNotTestableTakeNoPartAndDrawNothing) {
    const Columns alone = columns({associated});
    const Columns mixed =
        columns({single_genotype, associated, margins_single, untyped, single_genotype});
    StratifiedTest a(alone.data()), m(mixed.data());
    EXPECT_EQ(m.testable_populations(), 1u);
    EXPECT_EQ(m.untestable_populations(), 4u);
    EXPECT_EQ(m.n(), a.n());
    // The population with every genotype once is the telling one: its table has probability 1 / 3!
    // = 1/6, so counting it would shift the sum by log(1/6), about -1.79.
    EXPECT_EQ(m.observed_log_probability(), a.observed_log_probability());
    // Two generators with the same seed. If an untestable population drew even one number, the
    // permutations of the mixed data would part from those of the population alone.
    tandex::Xoshiro256 rng_a(99), rng_m(99);
    const tandex::ExactResult ra = a.run(100000, 200, rng_a), rm = m.run(100000, 200, rng_m);
    EXPECT_EQ(rm.p, ra.p);
    EXPECT_EQ(rm.permutations, ra.permutations);

    const Columns none = columns({single_genotype, untyped});
    StratifiedTest n(none.data());
    EXPECT_EQ(n.testable_populations(), 0u);
    EXPECT_EQ(n.untestable_populations(), 2u);
    EXPECT_EQ(n.n(), 0u);
}

namespace {

// log prod R! prod C! / (n! prod O!) of one population's table, from scratch.
double log_probability(const std::vector<tandex::Genotype>& m1,
                       const std::vector<tandex::Genotype>& m2) {
    auto key = [](tandex::Genotype g) { return g.key(); };
    std::vector<std::int64_t> r, c;
    for (std::size_t i = 0; i < m1.size(); ++i)
        r.push_back(key(m1[i])), c.push_back(key(m2[i]));
    // Sorting the copy puts equal keys side by side, and each run of k adds lgamma(k + 1), which
    // is log k!. Keys 5, 7, 5 give runs of 2 and 1, so the sum is log 2.
    auto log_factorials_of_counts = [](std::vector<std::int64_t> keys) {
        std::sort(keys.begin(), keys.end());
        double s = 0;
        for (std::size_t i = 0; i < keys.size();) {
            std::size_t j = i;
            while (j < keys.size() && keys[j] == keys[i])
                ++j;
            s += std::lgamma(double(j - i) + 1);
            i = j;
        }
        return s;
    };
    std::vector<std::int64_t> cells;
    // Row and column keys are packed into one number, so two individuals share a cell only when
    // both genotypes match, as long as column keys differ by less than 2^32.
    for (std::size_t i = 0; i < r.size(); ++i)
        cells.push_back(r[i] * (std::int64_t{1} << 32) + c[i]);
    // For two individuals with different genotypes at both markers, all counts are 1 and only n! =
    // 2 remains: the result is log(1/2), since either pairing is equally likely.
    return log_factorials_of_counts(r) + log_factorials_of_counts(c) -
           std::lgamma(double(m1.size()) + 1) - log_factorials_of_counts(cells);
}

} // namespace

TEST(Stratified, PIsTheShareOfWithinPopulationPermutationsWithASumOfLogProbabilitiesNoLarger) {
    // Two populations of 6, every pairing of each enumerated: 720 x 720 configurations.
    const std::string first = "a 1 1 5 5\nb 1 2 5 6\nc 2 2 6 6\nd 1 2 5 6\ne 1 1 5 5\nf 2 2 6 6\n";
    const std::string second = "a 3 3 7 7\nb 3 3 7 8\nc 4 4 8 8\nd 3 4 7 7\ne 4 4 8 8\nf 3 4 7 8\n";
    const Columns c = columns({first, second});
    std::vector<double> log_p[2];
    double observed = 0;
    for (int p = 0; p < 2; ++p) {
        // Population p takes the six places from 6 * p on: 0 to 5, then 6 to 11.
        const std::vector<tandex::Genotype> m1(c.m1.begin() + 6 * p, c.m1.begin() + 6 * p + 6);
        std::vector<tandex::Genotype> m2(c.m2.begin() + 6 * p, c.m2.begin() + 6 * p + 6);
        observed += log_probability(m1, m2);
        // Positions are permuted, not genotypes. next_permutation would skip arrangements that
        // look alike because genotypes repeat, while six distinct positions give all 720, each
        // with equal weight.
        std::vector<int> order(6);
        std::iota(order.begin(), order.end(), 0);
        do {
            std::vector<tandex::Genotype> permuted;
            for (int i : order)
                permuted.push_back(m2[static_cast<std::size_t>(i)]);
            log_p[p].push_back(log_probability(m1, permuted));
        } while (std::next_permutation(order.begin(), order.end()));
    }
    // Tables with equal probability can differ in the last bits after summing lgamma values in
    // another order. The margin keeps such ties counted as no larger than observed.
    const double tolerance = tandex::relative_tolerance * std::max(1.0, std::fabs(observed));
    double extreme = 0;
    // The populations are permuted independently, so every result of one is combined with every
    // result of the other: 518400 sums.
    for (double x : log_p[0])
        for (double y : log_p[1])
            extreme += x + y <= observed + tolerance;
    const double exact_p = extreme / double(log_p[0].size() * log_p[1].size());

    StratifiedTest test(c.data());
    EXPECT_NEAR(test.observed_log_probability(), observed, 1e-9);
    tandex::Xoshiro256 rng(2024);
    const std::uint64_t b = 200000;
    // A stop_after of 0 makes all 200000 permutations run, so the count of extreme ones is a plain
    // binomial draw that the standard error below describes.
    const tandex::ExactResult r = test.run(b, 0, rng);
    const double se = std::sqrt(exact_p * (1 - exact_p) / double(b));
    EXPECT_GT(exact_p, 0.01) << "the case must not be trivial";
    EXPECT_LT(exact_p, 0.5);
    // The raw share is compared, not r.p. With exact_p below 0.5, four standard errors are less
    // than 0.0045.
    EXPECT_NEAR(double(r.extreme) / double(b), exact_p, 4 * se);
}

TEST(Stratified, TheStreamOfOnePopulationIsTandexsAndOtherwiseTakesInTheCutAndThePair) {
    const Columns one = columns({sparse});
    const std::vector<tandex::Individual> individuals = tandex::parse_data(sparse, "pop.dat");
    EXPECT_EQ(pair_stream_seed(42, one.data(), 1, 2),
              tandex::stream_seed(42, tandex::hash_genotypes(individuals)));
    EXPECT_EQ(pair_stream_seed(42, one.data(), 1, 2), pair_stream_seed(42, one.data(), 4, 9));

    Columns cut = columns({associated});
    // The same twelve genotypes are now cut into populations of 5 and 7. With more than one
    // population the pair numbers do matter, and so does their order.
    cut.sizes = {5, 7};
    const std::uint64_t base = pair_stream_seed(42, cut.data(), 1, 2);
    EXPECT_NE(base, pair_stream_seed(43, cut.data(), 1, 2));
    EXPECT_NE(base, pair_stream_seed(42, cut.data(), 1, 3));
    EXPECT_NE(base, pair_stream_seed(42, cut.data(), 2, 1));
    // The columns stay as they were and only the cut moves, so a seed made from the genotypes
    // alone would fail here.
    cut.sizes = {7, 5};
    EXPECT_NE(base, pair_stream_seed(42, cut.data(), 1, 2));

    // The populations in any order: the same stream, and the same order to permute them in.
    const Columns forth = columns({associated, sparse, ties}),
                  back = columns({ties, associated, sparse});
    EXPECT_EQ(pair_stream_seed(42, forth.data(), 1, 2), pair_stream_seed(42, back.data(), 1, 2));
    const OrderedPair a = order_by_genotypes(forth.data()), b = order_by_genotypes(back.data());
    // The sizes go in as 12, 10, 8 and as 8, 12, 10, and must come out in one common order.
    EXPECT_EQ(a.population_sizes, b.population_sizes);
    EXPECT_TRUE(a.marker1 == b.marker1 && a.marker2 == b.marker2);
    // Guards against both results agreeing only because they are empty.
    EXPECT_EQ(a.population_sizes.size(), 3u);
}
