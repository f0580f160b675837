// The exact test of genotypic association over several populations at once: the statistic is the
// sum over the populations of the log-probability of each one's genotype table, and a permutation
// pairs the marker-2 genotypes with the individuals at random within each population on its own.
// Under no association within any population the permuted configurations are equally likely
// given the margins, so the test is exact however sparse each table is. With one population it
// is tandex's exact test, permutation for permutation.
#pragma once

#include "engine/exact_test.h"
#include "engine/genotype.h"
#include "engine/rng.h"

#include <cstdint>
#include <span>
#include <vector>

namespace combine {

// One marker pair: both markers' genotypes of every individual, population after population (the
// untyped ones too, as 0 0), and how many individuals each population has.
struct PairData {
    std::span<const tandex::Genotype> marker1;
    std::span<const tandex::Genotype> marker2;
    std::span<const std::size_t> population_sizes;
};

class StratifiedTest {
  public:
    // Each population's table of the individuals typed at both markers; a population where the
    // pair is not testable (tandex's rules) takes no part.
    explicit StratifiedTest(const PairData& data);

    std::size_t testable_populations() const { return segments_.size(); }
    std::size_t untestable_populations() const { return untestable_; }
    // Individuals typed at both markers in the testable populations.
    std::size_t n() const { return col_.size(); }

    // Sum over the testable populations of log prod R! prod C! / (n! prod O!).
    double observed_log_probability() const { return observed_log_p_; }

    // Permutes within each testable population, in table order, each with tandex's shuffle, and
    // tells whether the configuration is at least as extreme as observed: its sum of
    // log-probabilities is no larger (with tandex's tolerance). O(n), no allocation.
    bool permute(tandex::Xoshiro256& rng);

    // Permutations until `stop_after` extreme ones (0: never stop early) or `max_permutations`
    // (at least 1); P and SE as tandex's. Only where some population is testable.
    tandex::ExactResult run(std::uint64_t max_permutations, std::uint64_t stop_after,
                            tandex::Xoshiro256& rng);

  private:
    struct Segment {
        std::uint32_t begin, size;
    };
    std::vector<Segment> segments_;
    std::size_t untestable_ = 0;
    std::vector<std::uint32_t> cell_row_; // per individual: its population's cells + row * columns
    std::vector<std::uint32_t> col_;      // per individual, permuted within its segment
    std::vector<std::uint32_t> cells_;    // every population's table; all zero between passes
    std::vector<std::int64_t> log_next_;  // log(k + 1) in fixed point, as tandex has it
    std::int64_t log_threshold_ = 0;      // a sum of log O! at least this is as extreme
    double observed_log_p_ = 0;

    std::int64_t sum_log_factorials();
};

// A pair's populations in an order that their genotypes alone decide: by the hash of each one's
// genotypes of the pair in file order (tandex's hash of the data file ldpairs writes for it). The
// driver's order follows the labels, so the same data under other labels would otherwise be
// permuted population by population in another order, and give another P.
struct OrderedPair {
    std::vector<tandex::Genotype> marker1, marker2;
    std::vector<std::size_t> population_sizes;
    PairData data() const { return {marker1, marker2, population_sizes}; }
};
OrderedPair order_by_genotypes(const PairData& data);

// The seed of a pair's stream, from the genotypes and never the labels. With one population it
// is tandex's for the data file ldpairs writes for that population and pair: the seed mixed with
// the hash of the genotypes in order. With more, the populations' hashes and sizes in the order of
// their hashes, and the two marker numbers, so that pairs (and populations cut otherwise) get
// streams of their own while the order the populations come in does not matter.
std::uint64_t pair_stream_seed(std::uint64_t seed, const PairData& data, int marker1, int marker2);

} // namespace combine
