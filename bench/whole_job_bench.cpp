// The whole job, one population at a time against one per processor (LDPAIRS_JOBS), on a
// generated data set of 15 populations of 50 individuals at 30 markers, with the real tandex.
//
// usage: whole_job_bench [--runs R] [--markers M] [--quick]
//   R runs of each (default 3; the median is shown), M markers (default 30, 435 pairs per
//   population). --quick, or any --benchmark_* option (as CI passes to every benchmark), makes
//   one run of each at 6 markers.
#include <algorithm>
#include <chrono>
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

// One whole ldpairs run in `folder`; its wall time in seconds, or -1 when it failed.
double run_job(const fs::path& folder, const fs::path& genotypes, int markers, const char* jobs) {
    fs::create_directories(folder);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "PATH=", 5) != 0 && std::strncmp(*e, "LDPAIRS_JOBS=", 13) != 0)
            env.push_back(*e);
    env.push_back("PATH=/usr/bin:/bin"); // the tandex beside ldpairs, no other
    env.push_back(std::string("LDPAIRS_JOBS=") + jobs);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = LDPAIRS_EXE, file = genotypes.string(), count = std::to_string(markers);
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

} // namespace

int main(int argc, char** argv) {
    int runs = 3, markers = 30;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0 ||
            std::strncmp(argv[i], "--benchmark_", 12) == 0) {
            runs = 1;
            markers = 6;
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--markers") == 0 && i + 1 < argc) {
            markers = std::clamp(std::atoi(argv[++i]), 2, 150);
        } else {
            std::fprintf(stderr, "usage: whole_job_bench [--runs R] [--markers M] [--quick]\n");
            return 2;
        }
    }
    cpu_set_t usable;
    const int cores = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 1;
    char pattern[] = "/tmp/whole-job-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("whole_job_bench: mkdtemp");
        return 1;
    }
    const fs::path root = pattern;
    const fs::path genotypes = root / "genotypes.txt";
    std::ofstream(genotypes) << make_genotypes(markers);
    const int pairs = POPULATIONS * markers * (markers - 1) / 2;
    std::printf("whole job: %d populations x %d individuals x %d markers, %d pairs, %d commands\n",
                POPULATIONS, INDIVIDUALS, markers, pairs, POPULATIONS + 3 * pairs);

    double medians[2] = {0, 0};
    const char* settings[2] = {"1", "auto"}; // auto: one per processor
    int status = 0;
    for (int c = 0; c < 2 && status == 0; ++c) {
        std::vector<double> times;
        for (int r = 0; r < runs && status == 0; ++r) {
            fs::path folder = root / settings[c] / std::to_string(r);
            double t = run_job(folder, genotypes, markers, settings[c]);
            if (t < 0)
                status = 1;
            times.push_back(t);
        }
        if (status != 0)
            break;
        std::sort(times.begin(), times.end());
        medians[c] = times[times.size() / 2];
        std::printf("LDPAIRS_JOBS=%-4s wall %8.3f s (median of %d; min %.3f, max %.3f)\n",
                    settings[c], medians[c], runs, times.front(), times.back());
    }
    if (status == 0) {
        // The parallel run must have written what the serial one did.
        for (int p = 0; p < POPULATIONS && status == 0; ++p) {
            std::string name = "popP" + std::to_string(p) + ".out";
            if (read_all(root / "1" / "0" / name) != read_all(root / "auto" / "0" / name)) {
                std::fprintf(stderr, "whole_job_bench: %s differs between the runs\n",
                             name.c_str());
                status = 1;
            }
        }
    }
    if (status == 0)
        std::printf("ratio: %.2f times faster with one job per processor (%d) than with 1\n",
                    medians[0] / medians[1], cores);
    std::error_code ec;
    fs::remove_all(root, ec);
    return status;
}
