// Whole jobs with the analyses in ldpairs' own process (LDPAIRS_ANALYSIS=builtin) against the run
// of a command per pair, one thread and every core, and against the analyses' own time: every
// pair's analysis and report, one after another in this process.
//
// usage: builtin_job_bench [--job microsatellites|snp|both] [--runs R] [--builtin-only] [--quick]
//   microsatellites: whole_job_bench's default data (15 populations of 50 at 30 markers, 6525
//   pairs); snp: one population of 500 individuals at 150 biallelic markers (11175 pairs).
//   R runs of the builtin rows and of the analyses' own time, in turn (default 1; the median is
//   shown); --builtin-only leaves the command runs out.
//   --quick, or any --benchmark_* option (as CI passes to every benchmark), runs small versions.
#include "report/pair.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sched.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so an adjustment of the system time during a long job cannot distort a
// measured duration.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One population of biallelic markers with some linkage disequilibrium between neighbours: each
// haplotype copies its allele at the marker before with probability 0.5.
std::string make_snp_panel(int individuals, int markers) {
    // The seed is fixed, so repeated runs of one build time the same panel.
    std::mt19937 gen(20261224);
    std::vector<double> frequency(markers);
    // Each marker gets its own frequency of allele 2, between 0.05 and 0.5; all of them are drawn
    // before the first individual.
    for (double& f : frequency)
        f = std::uniform_real_distribution<double>(0.05, 0.5)(gen);
    std::ostringstream text;
    for (int i = 0; i < individuals; ++i) {
        text << "s" << i << " Panel";
        int previous[2] = {1, 1};
        for (int m = 0; m < markers; ++m) {
            int allele[2];
            for (int h = 0; h < 2; ++h) {
                // The first marker has nothing to copy: the test of m comes first, so the initial
                // values of previous are never used and no random number is spent there.
                const bool copy = m > 0 && gen() % 2 == 0;
                allele[h] =
                    copy ? previous[h]
                         : (std::uniform_real_distribution<double>(0, 1)(gen) < frequency[m] ? 2
                                                                                             : 1);
                // Kept even when the genotype is then written as missing, so a gap in the data
                // does not break the chain of association along the haplotype.
                previous[h] = allele[h];
            }
            // About one genotype in a hundred is missing, with both of its alleles written as 0.
            if (gen() % 100 == 0)
                text << " 0 0";
            else
                text << ' ' << allele[0] << ' ' << allele[1];
        }
        text << '\n';
    }
    return text.str();
}

struct Genotypes {
    std::vector<std::string> order; // populations in the order of their first individual
    std::map<std::string, std::vector<std::vector<int>>> alleles; // per individual, 2 per marker
};

// Lines with fewer than two words are skipped, and a row ends at the first word that is not an
// integer. analyses_own_time indexes the rows by marker number without a check, so each individual
// needs two alleles for every marker.
Genotypes read_genotypes(const fs::path& file) {
    Genotypes g;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string id, population;
        if (!(words >> id >> population))
            continue;
        // This test has to come before the row is stored, because operator[] below creates the
        // population's entry.
        if (!g.alleles.count(population))
            g.order.push_back(population);
        std::vector<int> row;
        for (int a; words >> a;)
            row.push_back(a);
        g.alleles[population].push_back(std::move(row));
    }
    return g;
}

// Every pair of every population analysed and reported here, one after another, with the run's
// settings (its B, one thread per analysis, each marker's Hardy-Weinberg test in its first pair).
double analyses_own_time(const fs::path& file, int markers) {
    const Genotypes g = read_genotypes(file);
    // Pairs within one population: 30 markers give 30 * 29 / 2 = 435.
    const long long pairs = static_cast<long long>(markers) * (markers - 1) / 2;
    tandex::Settings base =
        tandex::settings_from_environment([](const char* name) { return std::getenv(name); });
    // B grows with the number of pairs in the whole job but never falls below 100000. For 15
    // populations of 435 pairs it is 40 * 6525 = 261000; for the quick job with 6 markers, 40 * 15
    // * 15 = 9000 is raised to 100000.
    base.permutations = static_cast<std::uint64_t>(
        std::max<long long>(100000, 40 * static_cast<long long>(g.order.size()) * pairs));
    base.threads = 1;
    std::size_t bytes = 0;
    // The clock starts after the file is parsed, so the time covers building each pair, its
    // analysis and its report, but no reading of genotypes.
    const auto start = Clock::now();
    for (const std::string& population : g.order) {
        const auto& rows = g.alleles.at(population);
        // One element more than there are markers, because marker numbers start at 1 and index it
        // directly.
        std::vector<bool> tested(markers + 1, false);
        for (int a = 1; a <= markers; ++a)
            for (int b = a + 1; b <= markers; ++b) {
                std::vector<tandex::Individual> pair(rows.size());
                for (std::size_t i = 0; i < rows.size(); ++i) {
                    // Marker numbers start at 1 and columns at 0: marker 3 has its alleles in
                    // columns 4 and 5.
                    pair[i].marker[0] =
                        tandex::make_genotype(rows[i][2 * a - 2], rows[i][2 * a - 1]);
                    pair[i].marker[1] =
                        tandex::make_genotype(rows[i][2 * b - 2], rows[i][2 * b - 1]);
                }
                tandex::Settings settings = base;
                settings.marker_numbers = {a, b};
                // Must be read before the flags are set on the next line. Pair (1, 2) tests both
                // markers, (1, 3) only marker 3, and (2, 3) neither.
                settings.hw_tested = {!tested[a], !tested[b]};
                tested[a] = tested[b] = true;
                // Adding up the sizes puts each report to use and lets the check after the loop
                // notice that nothing was written.
                bytes += tandex::pair_report(pair, settings).size();
            }
    }
    const double t = seconds_since(start);
    if (bytes == 0)
        std::fprintf(stderr, "builtin_job_bench: no report written\n");
    return t;
}

// One whole ldpairs run in `folder`; its wall time in seconds, or -1 when it failed.
double run_job(const fs::path& folder, const fs::path& genotypes, int markers,
               const std::string& settings) {
    fs::create_directories(folder);
    // The run starts inside its own folder, so relative output names and the log land there and
    // the genotype path must be absolute. The caller's own values of the three variables are
    // removed first, which leaves the row's settings alone to decide the mode and threads. Paths
    // stand in single quotes and so must not contain one.
    const std::string command = "cd '" + folder.string() + "' && env -u LDPAIRS_JOBS -u " +
                                "LDPAIRS_ANALYSIS -u TANDEX_THREADS PATH=/usr/bin:/bin " +
                                settings + " '" LDPAIRS_EXE "' '" + genotypes.string() + "' " +
                                std::to_string(markers) + " > ldpairs.log 2>&1";
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    const double t = seconds_since(start);
    if (status != 0) {
        std::fprintf(stderr, "builtin_job_bench: ldpairs failed in %s (see ldpairs.log)\n",
                     folder.c_str());
        return -1;
    }
    return t;
}

// A file that cannot be opened reads as an empty string, so an output absent from the second
// folder differs from any output with content.
std::string read_all(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Walks folder a and compares its pop*.out files byte for byte with those of the same name in b.
// Other files, such as the log, are left out.
bool same_outputs(const fs::path& a, const fs::path& b) {
    int files = 0;
    for (const auto& entry : fs::directory_iterator(a)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("pop", 0) != 0 || entry.path().extension() != ".out")
            continue;
        ++files;
        if (read_all(entry.path()) != read_all(b / name)) {
            std::fprintf(stderr, "builtin_job_bench: %s differs between the runs\n", name.c_str());
            return false;
        }
    }
    // Finding no output at all counts as a failure, since two empty folders would otherwise pass
    // as equal.
    return files > 0;
}

struct Options {
    int runs = 1;
    bool builtin_only = false;
};

// Takes a copy, so the caller's order is kept. The list must not be empty; an even count gives the
// upper of the two middle values, so 1, 2, 3, 4 gives 3.
double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Returns an exit status: 1 as soon as a run fails or the outputs differ, otherwise 0. Row r works
// in the folder root/r, which its repeated runs share. The order of the rows matters, as the loops
// and ratios below address them by index: 0 and 1 are command runs, 2 and 3 builtin.
int bench_job(const char* title, const fs::path& root, const fs::path& genotypes, int markers,
              int cores, const Options& options) {
    std::printf("%s, %d markers; %d processors\n", title, markers, cores);
    struct Row {
        const char* name;
        const char* settings;
        double t = 0;
    } rows[] = {
        {"command, LDPAIRS_JOBS=1, TANDEX_THREADS=1", "LDPAIRS_JOBS=1 TANDEX_THREADS=1"},
        {"command, LDPAIRS_JOBS=auto", "LDPAIRS_JOBS=auto"},
        {"builtin, 1 thread", "LDPAIRS_ANALYSIS=builtin LDPAIRS_JOBS=1"},
        {"builtin, every core", "LDPAIRS_ANALYSIS=builtin"},
    };
    // Also the reference for the comparison of outputs. With 2 the command loop does not run and
    // row 3 is compared with row 2; with 0, rows 1 to 3 are compared with row 0.
    const std::size_t first = options.builtin_only ? 2 : 0;
    for (std::size_t r = first; r < 2; ++r) {
        rows[r].t = run_job(root / std::to_string(r), genotypes, markers, rows[r].settings);
        if (rows[r].t < 0)
            return 1;
        std::printf("  %-44s %8.2f s\n", rows[r].name, rows[r].t);
        std::fflush(stdout);
    }
    // The builtin runs and the analyses alone in turn, so that the machine's other work falls on
    // each alike.
    std::vector<double> times[3];
    for (int run = 0; run < options.runs; ++run) {
        for (std::size_t r = 2; r < 4; ++r) {
            const double t =
                run_job(root / std::to_string(r), genotypes, markers, rows[r].settings);
            if (t < 0)
                return 1;
            // Slot 0 holds the one-thread runs, slot 1 those on every core, and slot 2 the
            // analyses' own time.
            times[r - 2].push_back(t);
        }
        times[2].push_back(analyses_own_time(genotypes, markers));
    }
    for (std::size_t r = 2; r < 4; ++r) {
        rows[r].t = median(times[r - 2]);
        std::printf("  %-44s %8.2f s (median of %d)\n", rows[r].name, rows[r].t, options.runs);
    }
    // The speeds are comparable only if the runs gave the same results, so a difference ends the
    // job before any ratio is printed.
    for (std::size_t r = first + 1; r < std::size(rows); ++r)
        if (!same_outputs(root / std::to_string(first), root / std::to_string(r)))
            return 1;
    const double own = median(times[2]);
    std::printf("  %-44s %8.2f s (median of %d)\n", "the analyses' own time, one thread", own,
                options.runs);
    // A builtin run of 10.5 s against 10 s of analyses prints 1.050. The targets are only shown:
    // missing one does not change the exit status.
    std::printf("  builtin on one thread: %.3f x the analyses' own time (target <= 1.1)\n",
                rows[2].t / own);
    std::printf("  builtin on every core: %.2f times faster than on one (target >= 0.6 x %d = "
                "%.1f)\n",
                rows[2].t / rows[3].t, cores, 0.6 * cores);
    // Without the command runs rows[1].t is still 0, and the ratio would mean nothing.
    if (!options.builtin_only)
        std::printf("  builtin on every core: %.2f times faster than the command run on every "
                    "core\n",
                    rows[1].t / rows[3].t);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string job = "both";
    bool quick = false;
    Options options;
    for (int i = 1; i < argc; ++i) {
        // The 12 is the length of the prefix, so whatever follows it is accepted and ignored.
        if (std::strcmp(argv[i], "--quick") == 0 || std::strncmp(argv[i], "--benchmark_", 12) == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--job") == 0 && i + 1 < argc)
            job = argv[++i];
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            options.runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--builtin-only") == 0)
            options.builtin_only = true;
        else {
            // Reached also when --job or --runs is the last argument and has no value.
            std::fputs("usage: builtin_job_bench [--job microsatellites|snp|both] [--runs R] "
                       "[--builtin-only] [--quick]\n",
                       stderr);
            return 2;
        }
    }
    cpu_set_t usable;
    // Counts the processors this process may run on, which can be fewer than the machine has; if
    // the query fails, 1 is assumed.
    const int cores = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 1;
    // A writable array, because mkdtemp puts the name it chose in place of the X characters.
    char pattern[] = "/tmp/builtin-job-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("builtin_job_bench: mkdtemp");
        return 1;
    }
    const fs::path root = pattern;
    int status = 0;
    if (job == "both" || job == "microsatellites") {
        const int markers = quick ? 6 : 30;
        const fs::path file = root / "microsatellites.txt";
        const std::string make = std::string("'" WHOLE_JOB_BENCH_EXE "' --markers ") +
                                 std::to_string(markers) + " --write-genotypes '" + file.string() +
                                 "'";
        status = std::system(make.c_str()) != 0 ? 1
                                                : bench_job("15 x 50 microsatellites", root / "m",
                                                            file, markers, cores, options);
    }
    if (status == 0 && (job == "both" || job == "snp")) {
        const int markers = quick ? 20 : 150;
        const fs::path file = root / "snp.txt";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before bench_job reads it.
        std::ofstream(file) << make_snp_panel(500, markers);
        status = bench_job("1 x 500 SNP panel", root / "s", file, markers, cores, options);
    }
    std::error_code ec;
    // The error_code overload does not throw, so a failed removal leaves the exit status as the
    // jobs set it.
    fs::remove_all(root, ec);
    return status;
}
