// ldsim: forward simulation of microsatellite genotypes; its defaults make
// examples/genotypes.txt.
//
// Recipe:
//  - 10 markers in order on one chromosome. Recombination fractions between neighbours:
//      1-2 0.005 | 2-3 0.5 | 3-4 0.5 | 4-5 0.01 | 5-6 0.5
//      6-7 0.05  | 7-8 0.5 | 8-9 0.5 | 9-10 0.005
//    Crossovers in different intervals are independent (no interference), so every pair that
//    spans a 0.5 interval is unlinked.
//  - Marker m has A_m stepwise alleles of sizes 100 + 2k, k = 0..A_m-1, with
//    A = 6 9 5 11 7 4 8 10 6 9. Ancestral frequencies are triangular about the middle size, each
//    weight scaled by a uniform factor in [0.5, 1.5), then normalised.
//  - The ancestral pool is in linkage equilibrium: a founder haplotype draws each marker
//    independently from the ancestral frequencies.
//  - Each population is founded by F haplotypes from that pool; its first generation of Ne
//    individuals draws both haplotypes of each individual from the founders with replacement
//    (the bottlenecked ones grow at once to Ne):
//      North  F=2000 Ne=1000 n=50
//      Coast  F=1000 Ne=500  n=36
//      Valley F=8    Ne=300  n=45   bottleneck
//      Island F=4    Ne=200  n=40   strong bottleneck
//  - Then G=20 generations of Wright-Fisher random mating at constant Ne: each child has two
//    parents drawn with replacement; each parent passes on a recombinant of its two haplotypes
//    that starts on a random one. Each passed-on allele mutates with probability 2e-4 by one
//    repeat (+2 or -2, equally likely).
//  - n individuals are sampled without replacement from the last generation, and each of their
//    genotypes is made missing ("0 0") with probability 0.03.
//  - Lines come in population order, then total/20 random pairs of lines swap places, as
//    real files are rarely in perfect order.
//
// Few founder haplotypes give strong LD between all markers. G generations halve it G times
// between unlinked markers but keep (1-r)^G of it between linked ones (0.90 for r = 0.005,
// 0.82 for 0.01, 0.36 for 0.05), so the linked pairs of Valley and Island keep a strong signal.
// North and Coast start near linkage equilibrium, and at these Ne the drift of G generations
// builds too little LD to see in a sample of 36-50; so does the drift in Valley and Island
// after their growth.
//
// Every draw is made here from the bits of std::mt19937_64 (whose output the C++ standard fixes)
// with arithmetic only, so a seed gives the same file on every platform; the standard
// distributions differ between library implementations.

#include "common/diagnostic.h"
#include "common/options.h"
#include "common/run_main.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kMarkers = 10;
constexpr double kRecombination[kMarkers - 1] = {0.005, 0.5, 0.5, 0.01, 0.5, 0.05, 0.5, 0.5, 0.005};
constexpr int kAlleles[kMarkers] = {6, 9, 5, 11, 7, 4, 8, 10, 6, 9};
constexpr int kSmallestSize = 100;
constexpr int kRepeat = 2;
constexpr double kMutation = 2e-4;

struct Population {
    const char* name;
    const char* prefix; // individual labels are prefix + number
    int founders;
    int ne;
    int sample;
};

constexpr Population kPopulations[] = {
    {"North", "N", 2000, 1000, 50},
    {"Coast", "C", 1000, 500, 36},
    {"Valley", "V", 8, 300, 45},
    {"Island", "I", 4, 200, 40},
};

constexpr int kSmallestNe = [] {
    int smallest = kPopulations[0].ne;
    for (const Population& pop : kPopulations) {
        smallest = pop.ne < smallest ? pop.ne : smallest;
    }
    return smallest;
}();
// ldpairs reads at most 1500 individuals a file, whatever --sample asks for.
static_assert(sizeof kPopulations / sizeof kPopulations[0] * kSmallestNe <= 1500);

struct Settings {
    std::uint64_t seed = 20240611;
    int generations = 20;
    double missing = 0.03;
    int sample = 0; // 0: each population's own sample size
    std::string out;
};

class Draws {
  public:
    explicit Draws(std::uint64_t seed) : engine_(seed) {}

    // 53 random bits: exact in a double, and the same on every platform.
    double uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

    bool chance(double p) { return uniform() < p; }

    // Uniform on 0..n-1 without modulo bias: 2^64 - (2^64 mod n) values are accepted, a
    // multiple of n.
    std::uint64_t below(std::uint64_t n) {
        const std::uint64_t reject_under = (0 - n) % n;
        for (;;) {
            const std::uint64_t x = engine_();
            if (x >= reject_under) {
                return x % n;
            }
        }
    }

    int pick(const std::vector<double>& cumulative) {
        const double u = uniform();
        for (std::size_t k = 0; k + 1 < cumulative.size(); ++k) {
            if (u < cumulative[k]) {
                return static_cast<int>(k);
            }
        }
        return static_cast<int>(cumulative.size() - 1);
    }

  private:
    std::mt19937_64 engine_;
};

// Haplotypes are rows of kMarkers allele sizes; individual i owns rows 2i and 2i+1.
using Haplotypes = std::vector<std::int16_t>;

std::vector<std::vector<double>> ancestral_frequencies(Draws& draws) {
    std::vector<std::vector<double>> cumulative(kMarkers);
    for (int m = 0; m < kMarkers; ++m) {
        const int a = kAlleles[m];
        std::vector<double> weight(a);
        double total = 0;
        for (int k = 0; k < a; ++k) {
            const int tent = (k + 1 < a - k) ? k + 1 : a - k;
            weight[k] = tent * (0.5 + draws.uniform());
            total += weight[k];
        }
        double sum = 0;
        for (int k = 0; k < a; ++k) {
            sum += weight[k] / total;
            cumulative[m].push_back(sum);
        }
    }
    return cumulative;
}

std::int16_t mutate(Draws& draws, std::int16_t size) {
    if (!draws.chance(kMutation)) {
        return size;
    }
    return static_cast<std::int16_t>(draws.chance(0.5) ? size + kRepeat : size - kRepeat);
}

// One gamete of individual `parent`, written into row `row` of `child`.
void transmit(Draws& draws, const Haplotypes& parents, int parent, Haplotypes& child, int row) {
    int strand = static_cast<int>(draws.below(2));
    for (int m = 0; m < kMarkers; ++m) {
        if (m > 0 && draws.chance(kRecombination[m - 1])) {
            strand = 1 - strand;
        }
        const std::int16_t size = parents[(2 * parent + strand) * kMarkers + m];
        child[row * kMarkers + m] = mutate(draws, size);
    }
}

Haplotypes found(Draws& draws, const std::vector<std::vector<double>>& ancestral,
                 const Population& pop) {
    Haplotypes founders(static_cast<std::size_t>(pop.founders) * kMarkers);
    for (int f = 0; f < pop.founders; ++f) {
        for (int m = 0; m < kMarkers; ++m) {
            founders[f * kMarkers + m] =
                static_cast<std::int16_t>(kSmallestSize + kRepeat * draws.pick(ancestral[m]));
        }
    }
    Haplotypes first(static_cast<std::size_t>(pop.ne) * 2 * kMarkers);
    for (int row = 0; row < 2 * pop.ne; ++row) {
        const auto f = static_cast<int>(draws.below(pop.founders));
        for (int m = 0; m < kMarkers; ++m) {
            first[row * kMarkers + m] = founders[f * kMarkers + m];
        }
    }
    return first;
}

Haplotypes next_generation(Draws& draws, const Haplotypes& parents, int ne) {
    Haplotypes children(parents.size());
    for (int i = 0; i < ne; ++i) {
        for (int h = 0; h < 2; ++h) {
            transmit(draws, parents, static_cast<int>(draws.below(ne)), children, 2 * i + h);
        }
    }
    return children;
}

std::vector<std::string> sample_lines(Draws& draws, const Haplotypes& last, const Population& pop,
                                      int sample, double missing) {
    // Partial Fisher-Yates: the first `sample` entries become the sample.
    std::vector<int> order(pop.ne);
    for (int i = 0; i < pop.ne; ++i) {
        order[i] = i;
    }
    std::vector<std::string> lines;
    for (int s = 0; s < sample; ++s) {
        const auto j = s + static_cast<int>(draws.below(pop.ne - s));
        std::swap(order[s], order[j]);
        const int who = order[s];
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s%03d %s", pop.prefix, s + 1, pop.name);
        std::string text = buffer;
        for (int m = 0; m < kMarkers; ++m) {
            int a = last[(2 * who) * kMarkers + m];
            int b = last[(2 * who + 1) * kMarkers + m];
            if (draws.chance(missing)) {
                a = 0;
                b = 0;
            }
            std::snprintf(buffer, sizeof buffer, " %d %d", a, b);
            text += buffer;
        }
        lines.push_back(text);
    }
    return lines;
}

void usage(std::FILE* to) {
    std::fprintf(to, "usage: ldsim [--seed N] [--generations G] [--missing RATE] [--sample N] "
                     "[-o FILE]\n"
                     "Simulates the ldpairs example genotype file (defaults: seed 20240611, 20 "
                     "generations,\nmissing rate 0.03, each population's own sample size, "
                     "standard output).\n");
}

bool parse_count(const char* text, long long low, long long high, long long& value) {
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) {
        return false;
    }
    value = v;
    return true;
}

std::uint64_t parse_seed(const std::string& text) {
    const char* value = text.c_str();
    errno = 0;
    char* end = nullptr;
    const unsigned long long seed = std::strtoull(value, &end, 10);
    if (errno != 0 || end == value || *end != '\0' || value[0] == '-') {
        throw common::UsageError("--seed '" + text + "' is not a whole number in 0..2^64-1");
    }
    return seed;
}

int parse_generations(const std::string& text) {
    long long count = 0;
    if (!parse_count(text.c_str(), 0, 100000, count)) {
        throw common::UsageError("--generations '" + text + "' is not a whole number in 0..100000");
    }
    return static_cast<int>(count);
}

int parse_sample(const std::string& text) {
    long long count = 0;
    // The smallest population must hold the sample.
    if (!parse_count(text.c_str(), 1, kSmallestNe, count)) {
        throw common::UsageError("--sample '" + text + "' is not a whole number in 1.." +
                                 std::to_string(kSmallestNe));
    }
    return static_cast<int>(count);
}

double parse_missing(const std::string& text) {
    char* end = nullptr;
    const double rate = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !(rate >= 0 && rate <= 1)) {
        throw common::UsageError("--missing '" + text + "' is not a rate in 0..1");
    }
    return rate;
}

// Returns 0 to go on, otherwise the exit status.
int parse_arguments(int argc, char** argv, Settings& settings) {
    using Value = const common::OptionValue&;
    bool help = false;
    common::OptionParser parser;
    parser.flag("--help", 'h', [&] { help = true; }).stops();
    parser.value("--seed", 0, [&](Value v) { settings.seed = parse_seed(v.value); });
    parser.value("--generations", 0,
                 [&](Value v) { settings.generations = parse_generations(v.value); });
    parser.value("--sample", 0, [&](Value v) { settings.sample = parse_sample(v.value); });
    parser.value("--missing", 0, [&](Value v) { settings.missing = parse_missing(v.value); });
    parser.value("--out", 'o', [&](Value v) { settings.out = v.value; });
    try {
        const std::vector<std::string> operands = parser.parse(common::arguments(argc, argv));
        if (!help && !operands.empty()) {
            throw common::UsageError("unknown option '" + operands[0] + "'"); // it takes none
        }
    } catch (const common::UsageError& e) {
        std::fprintf(stderr, "ldsim: %s\n", e.what());
        usage(stderr);
        return 2;
    }
    if (help) {
        usage(stdout);
        return -1;
    }
    return 0;
}

int write_lines(const std::vector<std::string>& lines, const std::string& path) {
    std::FILE* to = path.empty() ? stdout : std::fopen(path.c_str(), "w");
    const char* name = path.empty() ? "standard output" : path.c_str();
    if (to == nullptr) {
        std::fprintf(stderr, "ldsim: cannot open '%s' for writing: %s\n", name,
                     std::strerror(errno));
        return 1;
    }
    for (const std::string& line : lines) {
        std::fputs(line.c_str(), to);
        std::fputc('\n', to);
    }
    const bool failed = std::ferror(to) != 0;
    const int saved = errno;
    const bool closed = path.empty() ? std::fflush(to) == 0 : std::fclose(to) == 0;
    if (failed || !closed) {
        std::fprintf(stderr, "ldsim: cannot write '%s': %s\n", name,
                     std::strerror(failed ? saved : errno));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (const int status = parse_arguments(argc, argv, settings); status != 0) {
        return status < 0 ? 0 : status;
    }

    Draws draws(settings.seed);
    const auto ancestral = ancestral_frequencies(draws);
    std::vector<std::string> lines;
    for (const Population& pop : kPopulations) {
        Haplotypes current = found(draws, ancestral, pop);
        for (int g = 0; g < settings.generations; ++g) {
            current = next_generation(draws, current, pop.ne);
        }
        const int sample = settings.sample > 0 ? settings.sample : pop.sample;
        auto drawn = sample_lines(draws, current, pop, sample, settings.missing);
        lines.insert(lines.end(), drawn.begin(), drawn.end());
    }
    for (std::size_t s = 0; s < lines.size() / 20; ++s) {
        const auto a = draws.below(lines.size());
        const auto b = draws.below(lines.size());
        std::swap(lines[a], lines[b]);
    }
    return write_lines(lines, settings.out);
}
