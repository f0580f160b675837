// What one tandex run costs. Run bench/tandex_bench from the build directory.
//
// - Permutation/N: one permutation of the pair's loop at n = N with every
//   permuted statistic (exact test, T2, the largest r^2 of all allele pairs
//   against the ten strongest pairs' r^2), with the
//   individual-permutations per second it implies and the allocations it makes;
//   PermutationExactTestOnly/N the same with the exact test alone.
// - HardyWeinbergPermutation/N: one shuffle of a marker's 2N alleles.
// - AnalysisNullPair50/lrt_P:1: the whole analysis in-process (parse, every test,
//   Hardy-Weinberg at both markers, report) of a pair with n = 50 and no
//   association, over 200 such pairs, with the default settings (the haplotype
//   EM and its likelihood-ratio test included), and how long each P ran;
//   lrt_P:0 without the LRT's permutation P. HardyWeinbergNullPair50: the two
//   Hardy-Weinberg tests of the same pairs alone.
// - AnalysisAssociated/n:N/threads:T: the whole analysis of an associated pair,
//   every P running to its B, on T threads (0: the cores).
// - AnalysisLong/lrt:L/threads:T: an associated pair of n = 300 whose markers are far
//   from Hardy-Weinberg proportions, every P (the Hardy-Weinberg tests' too) running to
//   -n 10^6, the LRT's to L; one thread against all cores is the speedup the threads give.
// - ProcessNoop, ProcessTandexStart, ProcessTandexThroughInterpreter and
//   ProcessTandex: starting a program that does nothing, starting tandex with
//   nothing to analyse (directly, and through /bin/sh as ldpairs runs each
//   analysis), and running tandex on the same 200 files, each a whole process.
#include "common/cores.h"
#include "engine/analysis.h"
#include "engine/exact_test.h"
#include "engine/hardy_weinberg.h"
#include "engine/permutation.h"
#include "report/report.h"
#include "tandex/input.h"

#include "bench/timed_permutations.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace tandex;

// A data file as the driver writes it. With `linked`, a third of the
// individuals carry a marker-2 genotype tied to their marker-1 genotype.
std::string make_pair_file(std::mt19937_64& gen, int n, int alleles1, int alleles2, bool linked) {
    std::string text;
    char line[96];
    for (int i = 0; i < n; ++i) {
        int a = 100 + 2 * int(gen() % alleles1), b = 100 + 2 * int(gen() % alleles1);
        int c = 200 + 3 * int(gen() % alleles2), d = 200 + 3 * int(gen() % alleles2);
        if (linked && gen() % 3 == 0) {
            c = 200 + 3 * ((a / 2) % alleles2);
            d = 200 + 3 * ((b / 2) % alleles2);
        }
        std::snprintf(line, sizeof line, "ind%d %2d %2d %2d %2d\n", i + 1, a, b, c, d);
        text += line;
    }
    return text;
}

const std::vector<std::string>& null_pairs() {
    static const std::vector<std::string> files = [] {
        std::mt19937_64 gen(50);
        std::vector<std::string> v;
        for (int i = 0; i < 200; ++i)
            v.push_back(make_pair_file(gen, 50, 4, 5, false));
        return v;
    }();
    return files;
}

// The statistics of the pair's permutation loop: the exact test alone, or with T2
// and the r^2 of the ten strongest allele pairs, as tandex runs it.
void run_permutations(benchmark::State& state, bool every_statistic) {
    const int n = int(state.range(0));
    std::mt19937_64 gen(n);
    std::vector<Individual> inds = parse_data(make_pair_file(gen, n, 8, 8, true), "bench");
    std::vector<Genotype> m1, m2;
    for (const Individual& ind : inds) {
        m1.push_back(ind.marker[0]);
        m2.push_back(ind.marker[1]);
    }
    GenotypeTable table = tabulate(m1, m2);
    CompositeLd ld = composite_ld(m1, m2);
    PermutationPlan plan;
    if (every_statistic)
        plan = permutation_plan(ld, strongest_pairs(ld, listed_pairs), 1);
    plan.exact = true;
    PairPermutation permutation(table, ld, plan);
    const long allocated = timed_permutations(
        state, [&permutation](Xoshiro256& rng) { return permutation.permute(rng); });
    state.SetItemsProcessed(state.iterations());
    state.counters["individual_perms_per_s"] =
        benchmark::Counter(double(state.iterations()) * n, benchmark::Counter::kIsRate);
    state.counters["allocs_per_perm"] = double(allocated) / double(state.iterations());
    state.counters["rows"] = double(table.rows());
    state.counters["cols"] = double(table.cols());
    state.counters["allele_pairs"] = double(ld.pairs.size());
}

void Permutation(benchmark::State& state) {
    run_permutations(state, true);
}
BENCHMARK(Permutation)->Arg(30)->Arg(300)->Arg(1500);

void PermutationExactTestOnly(benchmark::State& state) {
    run_permutations(state, false);
}
BENCHMARK(PermutationExactTestOnly)->Arg(30)->Arg(300)->Arg(1500);

// One shuffle of the 2N alleles of a marker with 8 alleles and its genotype table.
void HardyWeinbergPermutation(benchmark::State& state) {
    const int n = int(state.range(0));
    std::mt19937_64 gen(n);
    std::vector<Genotype> genotypes;
    for (const Individual& ind : parse_data(make_pair_file(gen, n, 8, 8, false), "bench"))
        genotypes.push_back(ind.marker[0]);
    HardyWeinbergTest test(genotypes);
    const long allocated =
        timed_permutations(state, [&test](Xoshiro256& rng) { return test.permute(rng); });
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs_per_perm"] = double(allocated) / double(state.iterations());
}
BENCHMARK(HardyWeinbergPermutation)->Arg(30)->Arg(300)->Arg(1500);

void AnalysisNullPair50(benchmark::State& state) {
    const auto& files = null_pairs();
    Settings settings;
    if (state.range(0) == 0)
        settings.lrt_permutations = 0;
    std::size_t next = 0;
    std::uint64_t drawn = 0, hw = 0, runs = 0, exact = 0, t2 = 0, top = 0, lrt = 0;
    for (auto _ : state) {
        PairAnalysis a = analyze(parse_data(files[next], "bench"), settings);
        std::string report = render_report(a);
        benchmark::DoNotOptimize(report.data());
        drawn += a.permutations_drawn;
        hw += a.hw[0].test.permutations + a.hw[1].test.permutations;
        exact += a.exact.permutations;
        t2 += a.t2_permutation.permutations;
        top += a.listed_p.empty() ? 0 : a.listed_p[0].permutations;
        lrt += a.lrt_permuted ? a.lrt.result.permutations : 0;
        ++runs;
        next = (next + 1) % files.size();
    }
    state.counters["mean_permutations"] = double(drawn) / double(runs);
    state.counters["mean_hw_permutations"] = double(hw) / double(runs);
    // Each P's own L: the loop runs to the largest of them.
    state.counters["mean_exact_L"] = double(exact) / double(runs);
    state.counters["mean_T2_L"] = double(t2) / double(runs);
    state.counters["mean_r2max_L"] = double(top) / double(runs);
    state.counters["mean_LRT_L"] = double(lrt) / double(runs);
}
BENCHMARK(AnalysisNullPair50)->ArgName("lrt_P")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// The two Hardy-Weinberg tests of the same pairs, as the analysis runs them.
void HardyWeinbergNullPair50(benchmark::State& state) {
    std::vector<std::vector<Genotype>> markers;
    for (const std::string& file : null_pairs())
        for (int k = 0; k < 2; ++k) {
            markers.emplace_back();
            for (const Individual& ind : parse_data(file, "bench"))
                markers.back().push_back(ind.marker[k]);
        }
    const Settings settings;
    std::size_t next = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k, next = (next + 1) % markers.size())
            benchmark::DoNotOptimize(hardy_weinberg(markers[next], settings.permutations,
                                                    settings.stop_after, settings.seed)
                                         .test.p);
    }
}
BENCHMARK(HardyWeinbergNullPair50)->Unit(benchmark::kMicrosecond);

// The whole analysis of a strongly associated pair (4 x 5 alleles at n = 50, 8 x 8
// above) at the default settings: every P of the pair runs to its B (1e5, the
// LRT's 1e4), the Hardy-Weinberg tests stop early; on
// `threads` threads (0: the cores). The source also builds against tandex before
// it had threads, where everything ran on one.
void AnalysisAssociated(benchmark::State& state) {
    const int n = int(state.range(0));
    std::mt19937_64 gen(n + 1);
    // Three in four individuals' marker-2 genotype follows marker 1: every P is below 1 / B.
    const int alleles1 = n <= 50 ? 4 : 8, alleles2 = n <= 50 ? 5 : 8;
    std::string text;
    for (int i = 0; i < n; ++i) {
        const int a = 1 + int(gen() % alleles1), b = 1 + int(gen() % alleles1);
        int c = 1 + int(gen() % alleles2), d = 1 + int(gen() % alleles2);
        if (i % 4 != 0) {
            c = 1 + (a - 1) % alleles2;
            d = 1 + (b - 1) % alleles2;
        }
        text += "i " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(100 + c) +
                " " + std::to_string(100 + d) + "\n";
    }
    const std::vector<Individual> inds = parse_data(text, "bench");
    Settings settings;
    [threads = state.range(1)](auto& s) {
        if constexpr (requires { s.threads; })
            s.threads = std::uint64_t(threads);
    }(settings);
    std::uint64_t drawn = 0, exact = 0, lrt = 0, hw = 0;
    for (auto _ : state) {
        PairAnalysis a = analyze(inds, settings);
        drawn = a.permutations_drawn;
        exact = a.exact.permutations;
        lrt = a.lrt.result.permutations;
        hw = a.hw[0].test.permutations + a.hw[1].test.permutations;
    }
    state.counters["permutations"] = double(drawn);
    state.counters["exact_L"] = double(exact);
    state.counters["LRT_L"] = double(lrt);
    state.counters["hw_L"] = double(hw);
}
BENCHMARK(AnalysisAssociated)
    ->ArgNames({"n", "threads"})
    ->Args({50, 1})
    ->Args({300, 1})
    ->Args({1500, 1})
    ->Args({300, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// An associated pair of n = 300, 8 x 8 alleles, both markers far from Hardy-Weinberg
// proportions (one individual in three homozygous, as with a null allele), with every P
// running to its B: -n 10^6, no early stop, the Hardy-Weinberg tests' budget that of -n
// and the LRT's `lrt` permutations, on `threads` threads (0: the cores, given by the counter).
// All cores against one thread is the speedup of a long analysis.
void AnalysisLong(benchmark::State& state) {
    std::mt19937_64 gen(300);
    std::string text;
    for (int i = 0; i < 300; ++i) {
        const int a = 1 + int(gen() % 8);
        const int b = i % 3 == 0 ? a : 1 + int(gen() % 8);
        int c = 1 + int(gen() % 8), d = i % 3 == 1 ? c : 1 + int(gen() % 8);
        if (i % 4 != 0) {
            c = a;
            d = b;
        }
        text += "i " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(100 + c) +
                " " + std::to_string(100 + d) + "\n";
    }
    const std::vector<Individual> inds = parse_data(text, "bench");
    Settings settings;
    settings.permutations = 1000000;
    settings.stop_after = 0;
    settings.lrt_permutations = std::uint64_t(state.range(0));
    settings.lrt_stop_after = 0;
    settings.threads = std::uint64_t(state.range(1));
    std::uint64_t exact = 0, lrt = 0, hw = 0;
    double hw_p = 0;
    std::string report;
    for (auto _ : state) {
        PairAnalysis a = analyze(inds, settings);
        report = render_report(a);
        exact = a.exact.permutations;
        lrt = a.lrt.result.permutations;
        hw = a.hw[0].test.permutations + a.hw[1].test.permutations;
        hw_p = std::max(a.hw[0].test.p, a.hw[1].test.p);
    }
    state.counters["exact_L"] = double(exact);
    state.counters["LRT_L"] = double(lrt);
    state.counters["hw_L"] = double(hw);
    state.counters["hw_P_max"] = hw_p;
    state.counters["cores"] = double(common::usable_cores());
    // The same on one thread and on all: the report does not depend on them.
    state.counters["report_hash"] = double(std::hash<std::string>{}(report) % 1000000007u);
}
BENCHMARK(AnalysisLong)
    ->ArgNames({"lrt", "threads"})
    ->Args({100000, 1})
    ->Args({100000, 0})
    ->Args({1000000, 1})
    ->Args({1000000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Runs a program with its output to /dev/null and waits for it, as the shell does.
void run_process(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        std::perror(args[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", args[0]);
        std::exit(1);
    }
}

void ProcessNoop(benchmark::State& state) {
    for (auto _ : state)
        run_process({NOOP_EXE});
}
BENCHMARK(ProcessNoop)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Starting tandex itself with nothing to analyse, and the same as ldpairs starts
// an analysis: through the command interpreter, its output appended to a file.
void ProcessTandexStart(benchmark::State& state) {
    for (auto _ : state)
        run_process({TANDEX_EXE, "--version"});
}
BENCHMARK(ProcessTandexStart)->Unit(benchmark::kMicrosecond)->UseRealTime();

void ProcessTandexThroughInterpreter(benchmark::State& state) {
    const std::string command = std::string(TANDEX_EXE) + " --version >>/dev/null";
    for (auto _ : state)
        run_process({"/bin/sh", "-f", "-c", command});
}
BENCHMARK(ProcessTandexThroughInterpreter)->Unit(benchmark::kMicrosecond)->UseRealTime();

void ProcessTandex(benchmark::State& state) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("tandex-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < null_pairs().size(); ++i) {
        paths.push_back((dir / ("pop" + std::to_string(i) + "tmp.dat")).string());
        std::ofstream(paths.back(), std::ios::binary) << null_pairs()[i];
    }
    std::size_t next = 0;
    for (auto _ : state) {
        run_process({TANDEX_EXE, paths[next]});
        next = (next + 1) % paths.size();
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(ProcessTandex)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
