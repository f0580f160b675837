// What a whole ldcombine job costs, in-process from the genotype file to ld_stratified.tsv, at the
// default settings (at most 100000 permutations, stopping after 200 extreme ones). Run
// bench/ldcombine_bench from the build directory.
//
// - CatsJob/THREADS: 17 colonies of 9 to 23 (271 individuals), 9 markers, 36 pairs.
// - CattleJob/THREADS: 15 breeds of 50 (750 individuals), 30 markers, 435 pairs.
// THREADS is 1 or every core. The data are simulated, markers 1 and 2 associated in every
// population and the others not, so most pairs stop early and one runs all permutations.
#include "ldcombine/cli.h"
#include "tests/ldcombine/simulate.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class Job {
  public:
    Job(const char* name, const ldcombine_sim::Design& design) {
        dir_ = fs::temp_directory_path() / (std::string("ldcombine-bench-") + name);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "g.txt")
            << ldcombine_sim::genotype_file(ldcombine_sim::simulate(design, 5));
        markers_ = std::to_string(design.markers);
    }
    ~Job() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    void run(benchmark::State& state) const {
        const std::vector<std::string> args = {
            (dir_ / "g.txt").string(),     markers_, "-o", dir_.string(), "--threads",
            std::to_string(state.range(0))};
        std::FILE* sink = std::tmpfile();
        for (auto _ : state)
            if (ldcombine::run_program(args, sink, stderr, [](const char*) { return nullptr; }) !=
                0)
                state.SkipWithError("ldcombine failed");
        std::fclose(sink);
    }

  private:
    fs::path dir_;
    std::string markers_;
};

ldcombine_sim::Design cats() {
    ldcombine_sim::Design d;
    d.population_sizes = ldcombine_sim::cat_populations();
    d.markers = 9;
    d.association = 0.3;
    return d;
}

ldcombine_sim::Design cattle() {
    ldcombine_sim::Design d;
    d.population_sizes.assign(15, 50);
    d.markers = 30;
    d.min_alleles = 4;
    d.max_alleles = 12;
    d.association = 0.3;
    return d;
}

void CatsJob(benchmark::State& state) {
    static const Job job("cats", cats());
    job.run(state);
}

void CattleJob(benchmark::State& state) {
    static const Job job("cattle", cattle());
    job.run(state);
}

const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

} // namespace

BENCHMARK(CatsJob)->Arg(1)->Arg(cores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CattleJob)->Arg(1)->Arg(cores)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
