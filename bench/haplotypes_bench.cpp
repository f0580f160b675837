// What the haplotype EM and its likelihood-ratio test cost. Run
// bench/haplotypes_bench from the build directory.
//
// - EmEstimate/N: the haplotype estimate of one pair (every start) at n = N,
//   10 x 10 alleles, with the iterations of the best start.
// - EmPairs/k/m/n: the haplotype estimate over 16 pairs of k x m alleles (4 to 400
//   allele combinations) at n individuals (10 to 1500), half with LD and half
//   without: the time per pair, and per pair the starts it ran, its double
//   heterozygotes and the iterations of all its starts.
// - LrtPermutation/N: one permutation of the LRT as the test runs it (shuffle
//   included, the starts stopped once the pairing is known to be extreme), at
//   n = N, 10 x 10 alleles, with the best start's EM iterations, the starts run
//   and allocations. LrtStatistic/N: the statistic run to the end.
// - ExactTestNullPair50, LrtTestNullPair50: the permutation tests alone, with
//   sequential stopping as tandex runs them, over 200 pairs of n = 50 and 4 x 5
//   alleles without association: what the LRT adds to a null pair.
#include "engine/exact_test.h"
#include "engine/genotype.h"
#include "engine/haplotypes.h"
#include "engine/permutation.h"
#include "engine/rng.h"

#include "tests/tandex/allocation_counter.h"
#include "tests/tandex/reference_tests.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using namespace tandex;

struct Pair {
    std::vector<Genotype> m1, m2;
};

std::size_t draw(Xoshiro256& rng, const std::vector<double>& weights, double total) {
    double u = double(rng.next() >> 11) * 0x1p-53 * total;
    for (std::size_t i = 0; i + 1 < weights.size(); ++i) {
        if (u < weights[i])
            return i;
        u -= weights[i];
    }
    return weights.size() - 1;
}

// Haplotypes of k x m alleles drawn from a table with some LD along the
// diagonal, or with none.
Pair make_pair(Xoshiro256& rng, int n, std::size_t k, std::size_t m, bool linked) {
    std::vector<double> h(k * m);
    double total = 0;
    for (std::size_t i = 0; i < k; ++i)
        for (std::size_t j = 0; j < m; ++j)
            total += h[i * m + j] =
                (1.0 + double(i % 3)) * (1.0 + double(j % 4)) + (linked && i == j ? 6.0 : 0.0);
    Pair p;
    for (int i = 0; i < n; ++i) {
        const std::size_t u = draw(rng, h, total), v = draw(rng, h, total);
        p.m1.push_back(make_genotype(int(u / m) + 100, int(v / m) + 100));
        p.m2.push_back(make_genotype(int(u % m) + 200, int(v % m) + 200));
    }
    return p;
}

const std::vector<GenotypeTable>& null_tables() {
    static const std::vector<GenotypeTable> tables = [] {
        Xoshiro256 rng(50);
        std::vector<GenotypeTable> v;
        for (int i = 0; i < 200; ++i) {
            Pair p = make_pair(rng, 50, 4, 5, false);
            v.push_back(tabulate(p.m1, p.m2));
        }
        return v;
    }();
    return tables;
}

void EmEstimate(benchmark::State& state) {
    Xoshiro256 rng(std::uint64_t(state.range(0)));
    const Pair p = make_pair(rng, int(state.range(0)), 10, 10, true);
    const GenotypeTable table = tabulate(p.m1, p.m2);
    int iterations = 0;
    std::size_t double_hets = 0;
    for (auto _ : state) {
        HaplotypeEstimate e = estimate_haplotypes(table);
        benchmark::DoNotOptimize(e.lrt);
        iterations = e.iterations();
        double_hets = e.double_heterozygotes;
    }
    state.counters["best_iterations"] = iterations;
    state.counters["double_hets"] = double(double_hets);
}
BENCHMARK(EmEstimate)->Arg(50)->Arg(1500)->Unit(benchmark::kMicrosecond);

void EmPairs(benchmark::State& state) {
    const auto k = std::size_t(state.range(0)), m = std::size_t(state.range(1));
    const int n = int(state.range(2));
    Xoshiro256 rng(std::uint64_t(k * 1000003 + m * 1009 + std::size_t(n)));
    std::vector<GenotypeTable> tables;
    for (int i = 0; i < 16; ++i) {
        const Pair p = make_pair(rng, n, k, m, i % 2 == 0);
        tables.push_back(tabulate(p.m1, p.m2));
    }
    std::size_t next = 0;
    std::uint64_t starts = 0, double_hets = 0, iterations = 0, runs = 0;
    for (auto _ : state) {
        HaplotypeEstimate e = estimate_haplotypes(tables[next]);
        benchmark::DoNotOptimize(e.lrt);
        starts += e.runs.size();
        double_hets += e.double_heterozygotes;
        for (const EmRun& run : e.runs)
            iterations += std::uint64_t(run.iterations);
        ++runs;
        next = (next + 1) % tables.size();
    }
    state.counters["starts"] = double(starts) / double(runs);
    state.counters["double_hets"] = double(double_hets) / double(runs);
    state.counters["iterations"] = double(iterations) / double(runs);
}
BENCHMARK(EmPairs)
    ->ArgNames({"k", "m", "n"})
    ->ArgsProduct({{2}, {2}, {10, 50, 300, 1500}})
    ->ArgsProduct({{4}, {5}, {10, 50, 300, 1500}})
    ->ArgsProduct({{8}, {8}, {10, 50, 300, 1500}})
    ->ArgsProduct({{10}, {10}, {10, 50, 300, 1500}})
    ->ArgsProduct({{20}, {20}, {10, 50, 300, 1500}})
    ->Unit(benchmark::kMicrosecond);

void LrtPermutation(benchmark::State& state) {
    Xoshiro256 rng(std::uint64_t(state.range(0)));
    const Pair p = make_pair(rng, int(state.range(0)), 10, 10, true);
    const GenotypeTable table = tabulate(p.m1, p.m2);
    LrtEvaluator lrt(table);
    PairPermutation shuffle(table, CompositeLd{}, exact_test_plan());
    std::uint64_t iterations = 0, extreme = 0, starts = 0;
    const long before = allocation_count();
    for (auto _ : state) {
        shuffle.permute(rng);
        extreme += lrt.extreme(shuffle.columns());
        iterations += std::uint64_t(lrt.last_run().iterations);
        // The starts of each pairing, where the evaluator runs several.
        starts += [](const auto& e) -> std::uint64_t {
            if constexpr (requires { e.last_starts(); })
                return e.last_starts();
            return 1;
        }(lrt);
    }
    const long allocated = allocation_count() - before;
    benchmark::DoNotOptimize(extreme);
    state.counters["mean_iterations"] = double(iterations) / double(state.iterations());
    state.counters["starts_per_perm"] = double(starts) / double(state.iterations());
    state.counters["allocs_per_perm"] = double(allocated) / double(state.iterations());
}
BENCHMARK(LrtPermutation)->Arg(50)->Arg(1500)->Unit(benchmark::kMicrosecond);

void LrtStatistic(benchmark::State& state) {
    Xoshiro256 rng(std::uint64_t(state.range(0)));
    const Pair p = make_pair(rng, int(state.range(0)), 10, 10, true);
    const GenotypeTable table = tabulate(p.m1, p.m2);
    LrtEvaluator lrt(table);
    PairPermutation shuffle(table, CompositeLd{}, exact_test_plan());
    std::uint64_t iterations = 0, starts = 0;
    double sum = 0;
    for (auto _ : state) {
        shuffle.permute(rng);
        sum += lrt.statistic(shuffle.columns());
        iterations += std::uint64_t(lrt.last_run().iterations);
        starts += [](const auto& e) -> std::uint64_t {
            if constexpr (requires { e.last_starts(); })
                return e.last_starts();
            return 1;
        }(lrt);
    }
    benchmark::DoNotOptimize(sum);
    state.counters["mean_iterations"] = double(iterations) / double(state.iterations());
    state.counters["starts_per_perm"] = double(starts) / double(state.iterations());
}
BENCHMARK(LrtStatistic)->Arg(50)->Arg(1500)->Unit(benchmark::kMicrosecond);

void ExactTestNullPair50(benchmark::State& state) {
    const auto& tables = null_tables();
    std::size_t next = 0;
    std::uint64_t drawn = 0, runs = 0;
    for (auto _ : state) {
        PairPermutation test(tables[next], CompositeLd{}, exact_test_plan());
        Xoshiro256 rng(next);
        drawn += test.run(100000, 20, rng).drawn;
        ++runs;
        next = (next + 1) % tables.size();
    }
    state.counters["mean_permutations"] = double(drawn) / double(runs);
}
BENCHMARK(ExactTestNullPair50)->Unit(benchmark::kMicrosecond);

void LrtTestNullPair50(benchmark::State& state) {
    const auto& tables = null_tables();
    std::size_t next = 0;
    std::uint64_t drawn = 0, runs = 0;
    for (auto _ : state) {
        Xoshiro256 rng(next);
        drawn += lrt_permutation_test(tables[next], 100000, 20, rng).result.permutations;
        ++runs;
        next = (next + 1) % tables.size();
    }
    state.counters["mean_permutations"] = double(drawn) / double(runs);
    // The mean is a few pairs' with small P, which run to B: per permutation.
    state.counters["permutations_per_s"] =
        benchmark::Counter(double(drawn), benchmark::Counter::kIsRate);
}
BENCHMARK(LrtTestNullPair50)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
