// The two engines of long permutation runs. Run bench/sampler_bench from the
// build directory.
//
// - Shuffle/R/C/N and Patefield/R/C/N: one permuted genotype table of R x C
//   genotypes over N individuals and the exact test's decision on it, by
//   PairPermutation's shuffle and count (the exact test alone) and by
//   TableSampler with TableExactTest. prefer_table_sampler() encodes where each
//   wins; `chosen` says which it picks there.
// - FullPlanShuffle/R/C/N and FullPlanTables/R/C/N: one permutation of the
//   whole loop (exact test, T2, ten allele pairs' maxT) by either sampler, which
//   prefer_table_sampler() chooses between.
// - Threads/T: PairPermutation::run (exact test, T2, the three strongest allele
//   pairs' maxT) of an associated pair of n = 300, 8 x 8 alleles, over B = 1e6
//   permutations: the first 16384 on the caller's stream, the rest in blocks on
//   T threads; Threads/0 is the plain stream throughout, for reference.
#include "engine/composite_ld.h"
#include "engine/permutation.h"
#include "engine/table_sampler.h"

#include "bench/timed_permutations.h"
#include "tests/tandex/reference_tests.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace tandex;

// A table of individuals with uneven genotype counts, every genotype at least once.
GenotypeTable uneven_table(std::size_t rows, std::size_t cols, std::size_t n) {
    std::mt19937_64 gen(rows * 7919 + cols * 31 + n);
    std::geometric_distribution<int> pick(0.15);
    std::vector<std::uint32_t> row_totals(rows, 1), col_totals(cols, 1);
    for (std::size_t k = rows; k < n; ++k)
        ++row_totals[std::size_t(pick(gen)) % rows];
    for (std::size_t k = cols; k < n; ++k)
        ++col_totals[std::size_t(pick(gen)) % cols];
    std::vector<Genotype> m1, m2;
    for (std::size_t r = 0; r < rows; ++r)
        m1.insert(m1.end(), row_totals[r], make_genotype(1 + int(r / 40), 1 + int(r % 40)));
    for (std::size_t c = 0; c < cols; ++c)
        m2.insert(m2.end(), col_totals[c], make_genotype(101 + int(c / 40), 101 + int(c % 40)));
    std::shuffle(m2.begin(), m2.end(), gen);
    return tabulate(m1, m2);
}

void counters(benchmark::State& state, std::size_t rows, std::size_t cols, std::size_t n,
              long allocated) {
    state.counters["rows"] = double(rows);
    state.counters["cols"] = double(cols);
    state.counters["n"] = double(n);
    state.counters["chosen_patefield"] = prefer_table_sampler(n, rows, cols);
    state.counters["allocs_per_table"] = double(allocated) / double(state.iterations());
}

void Shuffle(benchmark::State& state) {
    const auto rows = std::size_t(state.range(0)), cols = std::size_t(state.range(1)),
               n = std::size_t(state.range(2));
    const GenotypeTable table = uneven_table(rows, cols, n);
    PairPermutation loop(table, composite_ld({}, {}), exact_test_plan());
    const long allocated =
        timed_permutations(state, [&loop](Xoshiro256& rng) { return loop.permute(rng); });
    counters(state, rows, cols, n, allocated);
}

void Patefield(benchmark::State& state) {
    const auto rows = std::size_t(state.range(0)), cols = std::size_t(state.range(1)),
               n = std::size_t(state.range(2));
    const GenotypeTable table = uneven_table(rows, cols, n);
    TableSampler sampler(table.row_totals, table.col_totals);
    const TableExactTest test(table);
    std::vector<std::uint32_t> cells(rows * cols);
    const long allocated = timed_permutations(state, [&](Xoshiro256& rng) {
        sampler.draw(rng, cells);
        return test.extreme(cells);
    });
    counters(state, rows, cols, n, allocated);
}

void table_sizes(benchmark::internal::Benchmark* b) {
    const int sizes[][2] = {{2, 2},   {3, 3},   {3, 6},   {6, 6},   {6, 10},
                            {10, 10}, {15, 15}, {21, 21}, {28, 28}, {36, 36}};
    for (int n : {30, 50, 100, 300, 1000, 1500})
        for (auto [r, c] : sizes)
            if (r <= n && c <= n)
                b->Args({r, c, n});
}
BENCHMARK(Shuffle)->Apply(table_sizes);
BENCHMARK(Patefield)->Apply(table_sizes);

// One permutation of the whole loop as tandex plans it (exact test, T2, the ten
// strongest allele pairs' maxT against every pair), by either sampler.
void full_plan(benchmark::State& state, PermutationPlan::Sampler sampler) {
    const auto rows = std::size_t(state.range(0)), cols = std::size_t(state.range(1)),
               n = std::size_t(state.range(2));
    const GenotypeTable table = uneven_table(rows, cols, n);
    std::vector<Genotype> m1, m2;
    for (std::size_t i = 0; i < table.n(); ++i) {
        m1.push_back(table.row_genotypes[table.row_of[i]]);
        m2.push_back(table.col_genotypes[table.col_of[i]]);
    }
    const CompositeLd ld = composite_ld(m1, m2);
    PermutationPlan plan = permutation_plan(ld, strongest_pairs(ld, 10), 1);
    plan.exact = true;
    plan.sampler = sampler;
    PairPermutation loop(table, ld, plan);
    const long allocated =
        timed_permutations(state, [&loop](Xoshiro256& rng) { return loop.permute(rng); });
    counters(state, rows, cols, n, allocated);
}
void FullPlanShuffle(benchmark::State& state) {
    full_plan(state, PermutationPlan::Sampler::shuffle);
}
void FullPlanTables(benchmark::State& state) {
    full_plan(state, PermutationPlan::Sampler::tables);
}
BENCHMARK(FullPlanShuffle)->Apply(table_sizes);
BENCHMARK(FullPlanTables)->Apply(table_sizes);

// An associated pair: a third of the individuals carry a marker-2 genotype
// tied to their marker-1 genotype.
struct AssociatedPair {
    GenotypeTable table;
    CompositeLd ld;
    PermutationPlan plan;
};

const AssociatedPair& associated_pair() {
    static const AssociatedPair pair = [] {
        std::mt19937_64 gen(300);
        std::vector<Genotype> m1, m2;
        for (int i = 0; i < 300; ++i) {
            const int a = 1 + int(gen() % 8), b = 1 + int(gen() % 8);
            int c = 1 + int(gen() % 8), d = 1 + int(gen() % 8);
            if (gen() % 3 == 0) {
                c = a;
                d = b;
            }
            m1.push_back(make_genotype(a, b));
            m2.push_back(make_genotype(100 + c, 100 + d));
        }
        AssociatedPair p{tabulate(m1, m2), composite_ld(m1, m2), {}};
        p.plan = permutation_plan(p.ld, strongest_pairs(p.ld, 3), 1);
        p.plan.exact = true;
        return p;
    }();
    return pair;
}

void Threads(benchmark::State& state) {
    const auto threads = unsigned(state.range(0));
    const std::uint64_t permutations = 1000000, stop_after = 200;
    const AssociatedPair& p = associated_pair();
    const PairPermutation observed(p.table, p.ld, p.plan);
    std::uint64_t drawn = 0;
    for (auto _ : state) {
        PairPermutation loop = observed;
        Xoshiro256 rng(7);
        if (threads == 0)
            drawn = loop.run(permutations, stop_after, rng).drawn;
        else
            drawn = loop.run(permutations, stop_after, rng, PermutationThreads{7, threads}).drawn;
    }
    state.counters["permutations"] = double(drawn);
    state.counters["cores"] = double(std::thread::hardware_concurrency());
}
BENCHMARK(Threads)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

BENCHMARK_MAIN();
