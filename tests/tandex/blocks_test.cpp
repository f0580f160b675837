/*
 * Checks that permutations drawn in blocks, on any tested number of threads, give the same counts
 * as a plain loop on one thread. pair_data makes a random sample with its plan; sequential feeds
 * blocks one by one to a StoppingCount, threaded does so through run_blocks, and expect_same
 * compares the two outcomes. Both take block b's random numbers from block_stream(99, b) and start
 * it from the observed pairing, so the bits of a block depend on b alone and not on the worker or
 * on earlier blocks. The last two tests drive a BlockRunner with small callbacks, for exceptions,
 * order and allocation.
 */
#include "engine/blocks.h"

#include "engine/permutation.h"
#include "tests/tandex/allocation_counter.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tandex;

namespace {

// A pair whose marker-2 genotype follows marker 1 in a share `linked` of the
// individuals.
struct Pair {
    GenotypeTable table;
    CompositeLd ld;
    PermutationPlan plan;
};

// Marker 1 has alleles 1 to 4 and marker 2 has 11 to 14, so a tied individual 2/3 gets 12/13. The
// same n, linked and seed give the same sample within a build, which lets a test run one sample
// through several loops.
Pair pair_data(int n, double linked, std::uint64_t seed) {
    std::mt19937_64 gen(seed);
    std::uniform_int_distribution<int> allele(1, 4);
    std::bernoulli_distribution tie(linked);
    std::vector<Genotype> m1, m2;
    for (int i = 0; i < n; ++i) {
        const int a = allele(gen), b = allele(gen);
        m1.push_back(make_genotype(a, b));
        m2.push_back(tie(gen) ? make_genotype(10 + a, 10 + b)
                              : make_genotype(10 + allele(gen), 10 + allele(gen)));
    }
    Pair p{tabulate(m1, m2), composite_ld(m1, m2), {}};
    p.plan.exact = true;
    p.plan.t2 = true;
    const std::size_t m = p.ld.alleles2.size();
    // The index ab runs with the marker-2 allele fastest, so with m = 4 the pair at ab = 6 is
    // split into the allele indices (1, 2). Pairs without a defined r are left out of the plan.
    for (std::size_t ab = 0; ab < p.ld.pairs.size(); ++ab)
        if (p.ld.pairs[ab].r_defined()) {
            // All defined pairs become eligible, but only the first three get a statistic of their
            // own.
            p.plan.eligible.emplace_back(ab / m, ab % m);
            if (p.plan.pairs.size() < 3)
                p.plan.pairs.emplace_back(ab / m, ab % m);
        }
    return p;
}

// The exact and T2 bits are set unconditionally, which fits the plans of pair_data. A pair's bit
// goes by its place j in plan.pairs, not by its allele indices.
std::uint32_t statistics_of(const PermutationPlan& plan) {
    std::uint32_t bits = PairPermutation::exact_bit | PairPermutation::t2_bit;
    for (std::size_t j = 0; j < plan.pairs.size(); ++j)
        bits |= PairPermutation::pair_bit(j);
    return bits;
}

// The results stand in the order exact test, T2, then the pairs of the plan; the expected list
// built from PairPermutation::run has to follow the same order.
struct Outcome {
    std::uint64_t drawn;
    std::vector<ExactResult> results;
};

Outcome outcome_of(const StoppingCount& count, const PermutationPlan& plan) {
    Outcome o{count.drawn(), {}};
    for (int s = 0; s < 2 + int(plan.pairs.size()); ++s)
        o.results.push_back(count.result(s));
    return o;
}

void expect_same(const Outcome& got, const Outcome& want, const std::string& what) {
    EXPECT_EQ(got.drawn, want.drawn) << what;
    // A fatal assertion leaves only this helper, not the calling test, and keeps the loop below
    // from indexing past the shorter list.
    ASSERT_EQ(got.results.size(), want.results.size());
    for (std::size_t s = 0; s < want.results.size(); ++s) {
        EXPECT_EQ(got.results[s].permutations, want.results[s].permutations) << what << " " << s;
        EXPECT_EQ(got.results[s].extreme, want.results[s].extreme) << what << " " << s;
        EXPECT_EQ(got.results[s].stopped_early, want.results[s].stopped_early) << what << " " << s;
    }
}

// The pair's permutations on `threads` threads, each with its own copy of the
// loop, from block `first_block` on; the blocks before it drawn here by hand.
// The loop shuffles the pairing in place, so a block starts from the observed
// one (a copy assignment reuses the copy's storage).
Outcome threaded(const Pair& p, unsigned threads, std::uint64_t max, std::uint64_t stop_after,
                 std::uint64_t first_block = 0) {
    // Has to equal the 99 written out in sequential, or the two would draw different streams.
    const std::uint64_t seed = 99;
    const PairPermutation observed(p.table, p.ld, p.plan);
    // One loop per worker, because permute changes the pairing in place and workers run at the
    // same time.
    std::vector<PairPermutation> loops(threads, observed);
    StoppingCount count(statistics_of(p.plan), stop_after, max);
    std::vector<std::uint32_t> bits(permutation_block_size);
    // The count may be done before first_block is reached: the case that stops early needs less
    // than one block, so the second is not drawn. run_blocks then gets a finished count and must
    // leave it as it is.
    for (std::uint64_t b = 0; b < first_block && !count.done(); ++b) {
        Xoshiro256 rng = block_stream(seed, b);
        loops[0] = observed;
        for (std::uint32_t& x : bits)
            x = loops[0].permute(rng);
        count.add(bits);
    }
    BlockRunner runner(threads);
    run_blocks(runner, seed, first_block, count, max,
               [&](unsigned worker, Xoshiro256& rng, std::uint32_t, std::span<std::uint32_t> out) {
                   // Without this reset a block would go on from whatever pairing this worker's
                   // previous block left, and the result would depend on how the blocks were
                   // shared out.
                   loops[worker] = observed;
                   for (std::uint32_t& x : out)
                       x = loops[worker].permute(rng);
               });
    return outcome_of(count, p.plan);
}

// The same blocks one after another, with no runner.
Outcome sequential(const Pair& p, std::uint64_t max, std::uint64_t stop_after) {
    const PairPermutation observed(p.table, p.ld, p.plan);
    StoppingCount count(statistics_of(p.plan), stop_after, max);
    std::vector<std::uint32_t> bits(permutation_block_size);
    // No bound on b is needed, since the count itself is done at max draws or earlier. The last
    // block is still drawn and added whole, and the count has to ignore the bits after its end.
    for (std::uint64_t b = 0; !count.done(); ++b) {
        Xoshiro256 rng = block_stream(99, b);
        PairPermutation loop = observed;
        for (std::uint32_t& x : bits)
            x = loop.permute(rng);
        count.add(bits);
    }
    return outcome_of(count, p.plan);
}

} // namespace

TEST(Blocks, StoppingCountCountsAsThePermutationLoop) {
    // The same stream through PairPermutation::run and through StoppingCount.
    for (double linked : {0.0, 0.3}) {
        const Pair p = pair_data(60, linked, 8);
        PairPermutation loop(p.table, p.ld, p.plan);
        Xoshiro256 rng(5), same(5);
        // Runs on a temporary copy, so that loop still holds the observed pairing when the second
        // pass starts from it with an equally seeded generator.
        const PermutationResults want = PairPermutation(loop).run(30000, 40, rng);
        StoppingCount count(statistics_of(p.plan), 40, 30000);
        // Blocks of one draw let done() be asked after each permutation, as in a loop that stops
        // at once.
        std::uint32_t bits[1];
        while (!count.done()) {
            bits[0] = loop.permute(same);
            count.add(bits);
        }
        EXPECT_EQ(count.drawn(), want.drawn);
        std::vector<ExactResult> got = outcome_of(count, p.plan).results;
        std::vector<ExactResult> expected = {want.exact, want.t2};
        expected.insert(expected.end(), want.pairs.begin(), want.pairs.end());
        expect_same({count.drawn(), got}, {want.drawn, expected},
                    "linked " + std::to_string(linked));
    }
}

TEST(Blocks, TheSameResultForAnyNumberOfThreads) {
    // Stops within the first block; stops late, in the middle of a block some
    // blocks on; runs all B, which ends within a block.
    struct Case {
        const char* what;
        double linked;
        std::uint64_t max, stop_after;
    };
    const Case cases[] = {
        {"stops early", 0.0, 100000, 20},
        {"stops late", 0.22, 100000, 30},
        {"runs all B", 0.5, 50001, 20},
    };
    for (const Case& c : cases) {
        const Pair p = pair_data(80, c.linked, 3);
        const Outcome want = sequential(p, c.max, c.stop_after);
        // These checks keep the cases true to their names: if other data or another block size
        // moved the stopping point, the test would fail here instead of quietly covering less.
        // More than three full blocks means that the stop falls in the fourth or later. The names
        // are compared as std::string because == on two char pointers compares addresses.
        if (std::string(c.what) == "stops early")
            EXPECT_LT(want.drawn, permutation_block_size);
        else if (std::string(c.what) == "stops late")
            EXPECT_GT(want.drawn, 3 * permutation_block_size);
        else
            EXPECT_EQ(want.drawn, c.max);
        for (unsigned threads : {1u, 2u, 3u, 8u})
            expect_same(threaded(p, threads, c.max, c.stop_after), want,
                        std::string(c.what) + ", " + std::to_string(threads) + " threads");
        // A first stretch of two blocks before the threads start.
        expect_same(threaded(p, 3, c.max, c.stop_after, 2), want,
                    std::string(c.what) + ", after a first stretch");
    }
}

TEST(Blocks, AnExceptionEndsTheRun) {
    for (unsigned threads : {1u, 4u}) {
        BlockRunner runner(threads);
        EXPECT_THROW(runner.run(
                         0, 1000,
                         [](unsigned, std::uint64_t block, std::size_t) {
                             // The consumer always returns true, so only this exception can end
                             // the run before block 1000. It is thrown in the evaluating callback
                             // and has to come out of run in the calling thread.
                             if (block == 7)
                                 throw std::runtime_error("block 7");
                         },
                         [](std::uint64_t, std::size_t) { return true; }),
                     std::runtime_error);
        // The runner still works after it.
        std::uint64_t consumed = runner.run(
            0, 50, [](unsigned, std::uint64_t, std::size_t) {},
            [](std::uint64_t block, std::size_t) { return block < 20; });
        EXPECT_EQ(consumed, 21u);
    }
}

TEST(Blocks, BlocksComeBackInOrderAndAllocateNothing) {
    BlockRunner runner(4);
    // Evaluation leaves the block's number in its slot and consumption reads it back, so a slot
    // reused before its block was consumed would show up as a wrong number.
    std::vector<std::uint64_t> slot_block(runner.slots());
    std::uint64_t expected = 3;
    bool in_order = true;
    const BlockRunner::Evaluate evaluate = [&](unsigned, std::uint64_t block, std::size_t slot) {
        // Later blocks finish sooner, so they are often ready first.
        volatile std::uint64_t spin = 0;
        // Block 4 spins 80000 times and block 5 not at all, so 5 tends to finish first. The
        // volatile counter keeps the loop from being optimised away.
        for (std::uint64_t k = 0; k < (block % 5) * 20000; ++k)
            spin = spin + k;
        slot_block[slot] = block;
    };
    const BlockRunner::Consume consume = [&](std::uint64_t block, std::size_t slot) {
        // A single mismatch keeps the flag false for the rest of the run; it is tested once, after
        // the allocations have been compared.
        in_order = in_order && block == expected && slot_block[slot] == block;
        ++expected;
        return true;
    };
    // Read after the runner, the slots and both callbacks exist, so only what run itself allocates
    // would change the count.
    const long before = allocation_count();
    // The end is exclusive: blocks 3 to 399 make 397.
    EXPECT_EQ(runner.run(3, 400, evaluate, consume), 397u);
    EXPECT_EQ(allocation_count(), before);
    EXPECT_TRUE(in_order);
}
