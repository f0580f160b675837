// The timed loop of the permutation benchmarks: one step per iteration, on a
// stream of a fixed seed, with what the steps allocated.
#pragma once

#include "engine/rng.h"
#include "tests/tandex/allocation_counter.h"

#include <benchmark/benchmark.h>

#include <cstdint>

// step(rng) draws one permutation and returns whether (or which bits) it was
// extreme. Returns the allocations made inside the timed loop.
template <class Step> long timed_permutations(benchmark::State& state, Step step) {
    tandex::Xoshiro256 rng(1);
    std::uint64_t extreme = 0;
    const long before = allocation_count();
    for (auto _ : state)
        extreme += step(rng);
    const long allocated = allocation_count() - before;
    benchmark::DoNotOptimize(extreme);
    return allocated;
}
