// The whole job with the real tandex against the same job with an analysis that does nothing,
// one population at a time and one per processor (LDPAIRS_JOBS), on generated data of 15
// populations of 50 individuals at 30 markers, or on a genotype file given.
//
// usage: whole_job_bench [--runs R] [--markers M] [--data microsatellites|uniform]
//                        [--genotypes FILE] [--write-genotypes FILE] [--quick]
//   R runs of each (default 3; the median is shown), M markers (default 30, 435 pairs per
//   population). microsatellites (the default) behave like real ones: 4 to 15 alleles of unequal
//   frequencies, a null allele in some populations at a third of the markers, a few associated
//   pairs; uniform draws every marker's 4 to 8 alleles at even-ish frequencies. --genotypes runs
//   a file of M markers instead (the example: examples/genotypes.txt, 10). --quick, or any
//   --benchmark_* option (as CI passes to every benchmark), makes one run of each at 6 markers.
//   --write-genotypes writes the generated data to FILE and runs nothing (for profiling).
//
// Besides the times it counts the Hardy-Weinberg permutations of the real run: the sum of
// HW_permutations over the marker lines that carry the test, against markers x populations x B.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int POPULATIONS = 15;
constexpr int INDIVIDUALS = 50;

// Each population draws its alleles from frequencies of its own, with one individual in ten
// missing a genotype.
std::string make_genotypes(int markers) {
    std::mt19937 gen(20011025);
    std::ostringstream text;
    for (int p = 0; p < POPULATIONS; ++p) {
        std::vector<std::discrete_distribution<int>> alleles;
        for (int m = 0; m < markers; ++m) {
            std::vector<double> weights(4 + (m + p) % 5);
            for (double& w : weights)
                w = std::uniform_real_distribution<double>(0.05, 1.0)(gen);
            alleles.emplace_back(weights.begin(), weights.end());
        }
        for (int i = 0; i < INDIVIDUALS; ++i) {
            text << "i" << p << "_" << i << " P" << p;
            for (int m = 0; m < markers; ++m) {
                if (gen() % 10 == 0)
                    text << " 0 0";
                else
                    text << ' ' << 100 + 2 * alleles[m](gen) << ' ' << 100 + 2 * alleles[m](gen);
            }
            text << '\n';
        }
    }
    return text.str();
}

// Frequencies of k alleles as microsatellites have them: a few common sizes and a tail of rare
// ones (broken-stick weights, drawn again for each population around the marker's own).
std::vector<double> unequal_frequencies(const std::vector<double>& base, double concentration,
                                        std::mt19937& gen) {
    std::vector<double> f(base.size());
    double sum = 0;
    for (std::size_t a = 0; a < base.size(); ++a) {
        f[a] = std::gamma_distribution<double>(concentration * base[a], 1.0)(gen) + 1e-12;
        sum += f[a];
    }
    for (double& x : f)
        x /= sum;
    return f;
}

// Genotypes like real microsatellites: each marker has 4 to 15 alleles whose frequencies fall
// away from a few common ones, every population its own frequencies around them; a third of the
// markers carry a null allele (frequency 0.1 to 0.3) in some populations, which reads as a
// homozygote of the other allele, or as missing when both are null: a deficit of
// heterozygotes, as in real data. Three pairs of neighbouring markers are associated in every
// population (the second allele follows the first in 60% of the haplotypes), and 3% of the
// genotypes are missing.
std::string make_microsatellites(int markers) {
    std::mt19937 gen(19950501);
    std::vector<std::vector<double>> base(markers);
    for (int m = 0; m < markers; ++m) {
        const int k = 4 + static_cast<int>(gen() % 12);
        double rest = 1;
        for (int a = 0; a < k; ++a) {
            const double share =
                a + 1 == k ? 1 : std::uniform_real_distribution<double>(0.2, 0.6)(gen);
            base[m].push_back(rest * share);
            rest -= rest * share;
        }
        std::shuffle(base[m].begin(), base[m].end(), gen);
    }
    auto has_null = [&](int m, int p) { return m % 3 == 2 && (m + p) % 2 == 0; };
    auto associated = [&](int m) { return m + 1 < markers && (m == 0 || m == 9 || m == 19); };
    std::ostringstream text;
    for (int p = 0; p < POPULATIONS; ++p) {
        std::vector<std::discrete_distribution<int>> alleles;
        std::vector<double> null_frequency(markers, 0);
        for (int m = 0; m < markers; ++m) {
            std::vector<double> f = unequal_frequencies(base[m], 20, gen);
            alleles.emplace_back(f.begin(), f.end());
            if (has_null(m, p))
                null_frequency[m] = std::uniform_real_distribution<double>(0.1, 0.3)(gen);
        }
        for (int i = 0; i < INDIVIDUALS; ++i) {
            // Two haplotypes of allele indexes, -1 for a null allele.
            int haplotype[2][150];
            for (int h = 0; h < 2; ++h)
                for (int m = 0; m < markers; ++m) {
                    const int k = static_cast<int>(base[m].size());
                    if (m > 0 && associated(m - 1) && haplotype[h][m - 1] >= 0 && gen() % 10 < 6)
                        haplotype[h][m] = haplotype[h][m - 1] % k;
                    else
                        haplotype[h][m] = alleles[m](gen);
                    if (std::uniform_real_distribution<double>(0, 1)(gen) < null_frequency[m])
                        haplotype[h][m] = -1;
                }
            text << "i" << p << "_" << i << " P" << p;
            for (int m = 0; m < markers; ++m) {
                int a = haplotype[0][m], b = haplotype[1][m];
                if (a < 0)
                    a = b;
                if (b < 0)
                    b = a;
                if (a < 0 || gen() % 100 < 3)
                    text << " 0 0";
                else
                    text << ' ' << 100 + 2 * a << ' ' << 100 + 2 * b;
            }
            text << '\n';
        }
    }
    return text.str();
}

// One whole ldpairs run in `folder`, with `path_first` ahead of the system's PATH (where a
// tandex that does nothing stands) and `settings` added to the environment; its wall time in
// seconds, or -1 when it failed.
double run_job(const fs::path& folder, const fs::path& genotypes, int markers, const char* jobs,
               const std::string& path_first, const std::vector<std::string>& settings) {
    fs::create_directories(folder);
    std::vector<std::string> env;
    auto overridden = [&](const char* e) {
        if (std::strncmp(e, "PATH=", 5) == 0 || std::strncmp(e, "LDPAIRS_JOBS=", 13) == 0)
            return true;
        for (const std::string& s : settings)
            if (std::strncmp(e, s.c_str(), s.find('=') + 1) == 0)
                return true;
        return false;
    };
    for (char** e = environ; *e != nullptr; ++e)
        if (!overridden(*e))
            env.push_back(*e);
    // The tandex beside ldpairs, or the one in path_first; no other.
    env.push_back("PATH=" + (path_first.empty() ? "" : path_first + ":") + "/usr/bin:/bin");
    env.push_back(std::string("LDPAIRS_JOBS=") + jobs);
    env.insert(env.end(), settings.begin(), settings.end());
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = LDPAIRS_EXE, file = fs::absolute(genotypes).string(),
                count = std::to_string(markers);
    char* argv[] = {exe.data(), file.data(), count.data(), nullptr};
    std::string log = (folder / "ldpairs.log").string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    auto start = std::chrono::steady_clock::now();
    // ldpairs writes into its working directory: start it from inside the folder.
    fs::path here = fs::current_path();
    fs::current_path(folder);
    pid_t pid = 0;
    int error = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    fs::current_path(here);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "whole_job_bench: cannot start %s: %s\n", exe.c_str(),
                     std::strerror(error));
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "whole_job_bench: ldpairs failed in %s (see ldpairs.log)\n",
                     folder.c_str());
        return -1;
    }
    return seconds;
}

std::string read_all(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The pop*.out files of a run, by name.
std::vector<fs::path> population_files(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("pop", 0) == 0 && name.size() > 7 &&
            name.compare(name.size() - 4, 4, ".out") == 0)
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The value of `key=` among the words of a line; empty when it has none.
std::string value_of(const std::string& line, const std::string& key) {
    std::istringstream words(line);
    for (std::string word; words >> word;)
        if (word.compare(0, key.size() + 1, key + "=") == 0)
            return word.substr(key.size() + 1);
    return {};
}

struct Permutations {
    double hw = 0, pairs = 0;
    long hw_tests = 0, marker_lines = 0;
    double hw_budget = 0; // B of the Hardy-Weinberg test, from the settings line where there is one
};

Permutations count_permutations(const fs::path& folder) {
    Permutations count;
    for (const fs::path& file : population_files(folder)) {
        std::istringstream lines(read_all(file));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("settings: ", 0) == 0 && count.hw_budget == 0)
                count.hw_budget = std::atof(value_of(line, "HW_permutations").c_str());
            if (line.rfind("summary: ", 0) == 0)
                count.pairs += std::atof(value_of(line, "permutations").c_str());
            if (line.rfind("marker: ", 0) != 0)
                continue;
            ++count.marker_lines;
            const std::string hw = value_of(line, "HW_permutations");
            if (hw.empty())
                continue;
            ++count.hw_tests;
            count.hw += std::atof(hw.c_str()); // NA: none ran
        }
    }
    return count;
}

// The B that tandex uses where no settings line says it.
double default_budget() {
    for (const char* name : {"TANDEX_HW_PERMUTATIONS", "TANDEX_PERMUTATIONS"})
        if (const char* v = std::getenv(name); v != nullptr && *v != '\0')
            return std::atof(v);
    return 100000;
}

struct Job {
    const char* name;
    bool real; // tandex, or an analysis that does nothing
    const char* jobs;
    bool one_thread; // TANDEX_THREADS=1
    double median = 0;
};

} // namespace

int main(int argc, char** argv) {
    int runs = 3, markers = 30;
    bool uniform = false;
    std::string given, to_write;
    const char* usage = "usage: whole_job_bench [--runs R] [--markers M] "
                        "[--data microsatellites|uniform] [--genotypes FILE] "
                        "[--write-genotypes FILE] [--quick]\n";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0 ||
            std::strncmp(argv[i], "--benchmark_", 12) == 0) {
            runs = 1;
            markers = 6;
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--markers") == 0 && i + 1 < argc) {
            markers = std::clamp(std::atoi(argv[++i]), 2, 150);
        } else if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc &&
                   (std::strcmp(argv[i + 1], "uniform") == 0 ||
                    std::strcmp(argv[i + 1], "microsatellites") == 0)) {
            uniform = std::strcmp(argv[++i], "uniform") == 0;
        } else if (std::strcmp(argv[i], "--genotypes") == 0 && i + 1 < argc) {
            given = argv[++i];
        } else if (std::strcmp(argv[i], "--write-genotypes") == 0 && i + 1 < argc) {
            to_write = argv[++i];
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    if (!to_write.empty()) {
        std::ofstream out(to_write);
        out << (uniform ? make_genotypes(markers) : make_microsatellites(markers));
        return out.good() ? 0 : 1;
    }
    cpu_set_t usable;
    const int cores = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 1;
    char pattern[] = "/tmp/whole-job-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("whole_job_bench: mkdtemp");
        return 1;
    }
    const fs::path root = pattern;
    fs::path genotypes = root / "genotypes.txt";
    if (!given.empty())
        genotypes = fs::absolute(given);
    else
        std::ofstream(genotypes) << (uniform ? make_genotypes(markers)
                                             : make_microsatellites(markers));
    // A tandex that only exits 0: the three commands per pair and nothing else.
    const fs::path noop_bin = root / "noop-bin";
    fs::create_directories(noop_bin);
    fs::copy_file(NOOP_EXE, noop_bin / "tandex");
    std::printf("whole job: %s, %d markers; %d processors\n",
                given.empty() ? (uniform ? "15 x 50 uniform" : "15 x 50 microsatellites")
                              : given.c_str(),
                markers, cores);

    Job jobs[] = {
        {"do-nothing analysis, LDPAIRS_JOBS=1", false, "1", false},
        {"tandex, LDPAIRS_JOBS=1, TANDEX_THREADS=1", true, "1", true},
        {"tandex, LDPAIRS_JOBS=1", true, "1", false},
        {"do-nothing analysis, LDPAIRS_JOBS=auto", false, "auto", false},
        {"tandex, LDPAIRS_JOBS=auto", true, "auto", false},
    };
    int status = 0;
    for (std::size_t c = 0; c < std::size(jobs) && status == 0; ++c) {
        Job& job = jobs[c];
        std::vector<double> times;
        for (int r = 0; r < runs && status == 0; ++r) {
            fs::path folder = root / std::to_string(c) / std::to_string(r);
            std::vector<std::string> settings;
            if (job.one_thread)
                settings.push_back("TANDEX_THREADS=1");
            double t = run_job(folder, genotypes, markers, job.jobs,
                               job.real ? "" : noop_bin.string(), settings);
            if (t < 0)
                status = 1;
            times.push_back(t);
        }
        if (status != 0)
            break;
        std::sort(times.begin(), times.end());
        job.median = times[times.size() / 2];
        std::printf("%-42s wall %8.3f s (median of %d; min %.3f, max %.3f)\n", job.name, job.median,
                    runs, times.front(), times.back());
    }
    if (status != 0)
        return status;
    // Every real run must have written what the first did, whatever its jobs and threads.
    const std::vector<fs::path> written = population_files(root / "1" / "0");
    for (int c : {2, 4})
        for (const fs::path& file : written)
            if (read_all(file) != read_all(root / std::to_string(c) / "0" / file.filename())) {
                std::fprintf(stderr, "whole_job_bench: %s differs between the runs\n",
                             file.filename().c_str());
                status = 1;
            }
    const int populations = static_cast<int>(written.size());
    const int useful = std::min(cores, populations); // one population is one job
    std::printf("tandex against the do-nothing analysis: %.2f x serial (target <= 1.25), "
                "%.2f x with one job per processor\n",
                jobs[1].median / jobs[0].median, jobs[4].median / jobs[3].median);
    std::printf("one job per processor against serial: %.2f times faster than one thread per "
                "analysis (target >= 0.6 x %d = %.1f), %.2f than all threads\n",
                jobs[1].median / jobs[4].median, useful, 0.6 * useful,
                jobs[2].median / jobs[4].median);
    Permutations count = count_permutations(root / "1" / "0");
    const double budget = count.hw_budget > 0 ? count.hw_budget : default_budget();
    const double bound = static_cast<double>(markers) * populations * budget;
    std::printf("Hardy-Weinberg permutations: %.4g in %ld tests on %ld marker lines, against "
                "markers x populations x B = %d x %d x %.0f = %.4g (%.2f of it); the pairs' "
                "own: %.4g\n",
                count.hw, count.hw_tests, count.marker_lines, markers, populations, budget, bound,
                count.hw / bound, count.pairs);
    std::error_code ec;
    fs::remove_all(root, ec);
    return status;
}
