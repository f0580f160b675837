#include "ldcombine/cli.h"

#include "common/cores.h"
#include "common/diagnostic.h"
#include "common/file.h"
#include "common/formats.h"
#include "common/limits.h"
#include "common/text.h"
#include "ldcombine/combine.h"
#include "ldcombine/dataset.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <io.h>
#define LDCOMBINE_ISATTY(fd) _isatty(fd)
#define LDCOMBINE_FILENO(f) _fileno(f)
#else
#include <unistd.h>
#define LDCOMBINE_ISATTY(fd) isatty(fd)
#define LDCOMBINE_FILENO(f) fileno(f)
#endif

#ifndef LDCOMBINE_VERSION
#define LDCOMBINE_VERSION "unknown"
#endif

namespace fs = std::filesystem;

namespace ldcombine {

namespace {

constexpr const char* program = "ldcombine";
constexpr unsigned max_threads = 4096;

using common::UsageError;

// "--name VALUE", "--name=VALUE" or, with a short name, "-xVALUE": the value into `value`.
bool take_value(std::span<const std::string> args, std::size_t& i, const char* long_name,
                const char* short_name, std::string& value) {
    const std::string& arg = args[i];
    const std::string name = long_name;
    if (arg == name || (short_name != nullptr && arg == short_name)) {
        if (i + 1 == args.size())
            throw UsageError("option " + arg + " needs a value");
        value = args[++i];
    } else if (arg.starts_with(name + "=")) {
        value = arg.substr(name.size() + 1);
    } else if (short_name != nullptr && arg.starts_with(short_name)) {
        value = arg.substr(std::strlen(short_name));
    } else {
        return false;
    }
    if (value.empty())
        throw UsageError("option " + arg + " needs a value");
    return true;
}

unsigned parse_threads(const std::string& text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < 1 || value > max_threads)
        throw UsageError("option --threads: '" + text + "' is not a whole number from 1 to " +
                         std::to_string(max_threads));
    return value;
}

// The table under a temporary name beside it, renamed once it is whole, so that a failed write
// never leaves a table cut short in its place.
void write_table(const fs::path& path, const std::string& text) {
    const fs::path part = fs::path(path.string() + ".part");
    auto fail = [&](const std::string& why) {
        std::error_code ignored;
        fs::remove(part, ignored);
        throw common::Error({path.string(), 0, "cannot write: " + why});
    };
    std::FILE* file = std::fopen(part.string().c_str(), "wb");
    if (file == nullptr)
        fail(std::strerror(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const int saved = errno;
    if (std::fclose(file) != 0 || !written)
        fail(std::strerror(written ? errno : saved));
    std::error_code ec;
    fs::rename(part, path, ec);
    if (ec)
        fail(ec.message());
}

void make_folder(const std::string& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec))
        throw common::Error(
            {dir, 0,
             "cannot make the output folder: " +
                 (ec ? ec.message() : std::string("a file of that name is there"))});
}

std::string summary_text(const Options& options, const Dataset& data,
                         const std::vector<PairResult>& results, unsigned threads) {
    std::string out;
    common::appendf(out, "%s: %s: %zu individuals in %zu populations, %d markers, %zu pairs\n",
                    program, options.genotypes.c_str(), data.individuals(),
                    data.population_sizes.size(), data.markers, results.size());
    for (std::size_t p = 0; p < data.population_sizes.size(); ++p)
        common::appendf(out, "%5zu of population %s\n", data.population_sizes[p],
                        common::escape_control_bytes(data.population_labels[p]).c_str());
    const tandex::Settings& s = options.settings;
    common::appendf(out,
                    "permutations within each population: at most %llu, stopping after %llu as "
                    "extreme%s; seed %llu; %u thread%s\n",
                    static_cast<unsigned long long>(s.permutations),
                    static_cast<unsigned long long>(s.stop_after),
                    s.stop_after == 0 ? " (never)" : "", static_cast<unsigned long long>(s.seed),
                    threads, threads == 1 ? "" : "s");
    std::size_t untested = 0, left_out = 0, significant = 0;
    for (const PairResult& r : results) {
        untested += r.exact ? 0 : 1;
        left_out += r.untestable;
        significant += r.q && *r.q <= 0.05 ? 1 : 0;
    }
    common::appendf(out,
                    "%zu pairs tested, %zu testable in no population (NA); %zu of %zu "
                    "population-pairs not testable, left out of their pair's test\n",
                    results.size() - untested, untested, left_out,
                    results.size() * data.population_sizes.size());
    common::appendf(out, "%zu pairs with q <= 0.05\n", significant);
    return out;
}

// A failed write to the standard output (a full disk, a closed pipe) is an error too.
int finish(std::FILE* out, std::FILE* err, const std::string& text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0)
        return common::exit_ok;
    common::print_diagnostic(err, program,
                             {"", 0,
                              std::string("cannot write to the standard output: ") +
                                  (errno ? std::strerror(errno) : "write error")});
    return common::exit_failure;
}

} // namespace

Options parse_options(std::span<const std::string> args, const tandex::EnvironmentLookup& env) {
    Options options;
    tandex::NumericOptions numeric(tandex::NumericOptions::permutations |
                                   tandex::NumericOptions::stop_after |
                                   tandex::NumericOptions::seed);
    std::vector<std::string> positional;
    bool options_done = false, outdir_given = false, loci_given = false, threads_given = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // "-3" is a number of markers, which the reader refuses with its own message.
        const bool number = arg.size() > 1 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
        if (options_done || arg.empty() || arg[0] != '-' || arg == "-" || number) {
            positional.push_back(arg);
            continue;
        }
        std::string value;
        if (arg == "--") {
            options_done = true;
        } else if (arg == "-h" || arg == "--help") {
            options.action = Options::Action::help;
            return options;
        } else if (arg == "--version") {
            options.action = Options::Action::version;
            return options;
        } else if (take_value(args, i, "--output", "-o", value)) {
            if (outdir_given)
                throw UsageError("the output folder is given twice");
            options.outdir = value;
            outdir_given = true;
        } else if (take_value(args, i, "--loci", nullptr, value)) {
            if (loci_given)
                throw UsageError("the locus file is given twice");
            options.loci = value;
            loci_given = true;
        } else if (take_value(args, i, "--threads", nullptr, value)) {
            if (threads_given)
                throw UsageError("the number of threads is given twice");
            options.threads = parse_threads(value);
            threads_given = true;
        } else if (!numeric.take(args, i, options.settings)) {
            throw UsageError("unknown option '" + arg + "'");
        }
    }
    if (positional.size() < 2)
        throw UsageError(positional.empty()
                             ? "no genotype file given: ldcombine [options] GENOTYPES K"
                             : "no number of markers given: ldcombine [options] GENOTYPES K");
    if (positional.size() > 2)
        throw UsageError("one genotype file and one number of markers, but '" + positional[2] +
                         "' follows them");
    options.genotypes = positional[0];
    options.markers = positional[1];
    numeric.read_environment(options.settings, env);
    return options;
}

std::vector<std::string> read_loci(const std::string& path, int markers) {
    std::string text = common::read_file(path);
    if (text.starts_with("\xEF\xBB\xBF"))
        text.erase(0, 3);
    std::vector<std::string> names;
    std::size_t blank_from = 0; // the first of the blank lines that end the file, 0: none
    long line = 0;
    for (std::size_t at = 0; at < text.size();) {
        ++line;
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string name = text.substr(at, end - at);
        at = end + 1;
        while (!name.empty() && (name.back() == '\r' || name.back() == ' '))
            name.pop_back();
        if (name.empty()) {
            if (blank_from == 0)
                blank_from = static_cast<std::size_t>(line);
            continue;
        }
        if (blank_from != 0)
            throw common::Error({path, static_cast<long>(blank_from),
                                 "the line is blank; each line names one locus, in marker order"});
        for (char c : name)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                throw common::Error({path, line,
                                     c == '\t' ? "the locus name holds a tab, which would split "
                                                 "its column of the table"
                                               : "the locus name holds a control character"});
        names.push_back(std::move(name));
    }
    if (names.size() != static_cast<std::size_t>(markers))
        throw common::Error(
            {path, 0,
             common::format("%zu locus name%s for %d markers: the file needs one name a line, "
                            "in marker order",
                            names.size(), names.size() == 1 ? "" : "s", markers)});
    return names;
}

std::string help_text() {
    return common::format(
        "usage: ldcombine [options] GENOTYPES K\n"
        "\n"
        "Tests every pair of the K markers for genotypic association (linkage disequilibrium\n"
        "without known phase) over all populations at once: one exact test whose statistic\n"
        "is the sum of the populations' log table probabilities, with the marker-2 genotypes\n"
        "permuted within each population. Unlike Fisher's method over the populations' P, it\n"
        "keeps its level and its power when each population's table is sparse.\n"
        "\n"
        "GENOTYPES is read as ldpairs reads it (its format, limits and messages); K is the\n"
        "number of markers per individual, 2 to %d.\n"
        "\n"
        "options (the first three also read from the variable shown when not given):\n"
        "  -n, --permutations N  at most N permutations (1 to 10^12; default 100000)\n"
        "                        TANDEX_PERMUTATIONS\n"
        "  --stop-after H        stop once H permutations were at least as extreme\n"
        "                        (0 never stops early; default 200)  TANDEX_STOP_AFTER\n"
        "  --seed S              64-bit seed (default %llu); the same data and seed give\n"
        "                        the same table, whatever the threads  TANDEX_SEED\n"
        "  --threads N           pairs tested at once (1 to %u; default: one per core)\n"
        "  -o, --output DIR      write %s into DIR (made if missing; default .)\n"
        "  --loci FILE           the locus names, one a line in marker order (ldconvert's\n"
        "                        .loci file), as columns locus_1 and locus_2\n"
        "  -h, --help            show this help\n"
        "  --version             show the version\n"
        "\n"
        "%s: marker_1 marker_2 [locus_1 locus_2] populations n P SE permutations q,\n"
        "tab-separated, one row per pair; populations and n count the populations where\n"
        "the pair is testable and their individuals typed at both markers; q is the\n"
        "Benjamini-Hochberg adjusted P over the pairs; NA where no population is testable.\n"
        "\n"
        "exit status: 0 done, 1 data or file error, 2 usage error\n",
        MAX_MARKERS, static_cast<unsigned long long>(tandex::Settings::default_seed), max_threads,
        common::stratified_file_name, common::stratified_file_name);
}

int run_program(std::span<const std::string> args, std::FILE* out, std::FILE* err,
                const tandex::EnvironmentLookup& env) {
    Options options;
    try {
        options = parse_options(args, env);
    } catch (const UsageError& e) {
        common::print_usage_error(err, program, e.what());
        return common::exit_usage;
    }
    if (options.action == Options::Action::help)
        return finish(out, err, help_text());
    if (options.action == Options::Action::version)
        return finish(out, err, std::string(program) + " " LDCOMBINE_VERSION "\n");

    try {
        Dataset data;
        if (!read_dataset(options.genotypes, options.markers, program, err, data))
            return common::exit_failure;
        std::vector<std::string> loci;
        if (!options.loci.empty())
            loci = read_loci(options.loci, data.markers);
        make_folder(options.outdir);

        unsigned threads = options.threads;
        if (threads == 0)
            threads = static_cast<unsigned>(common::usable_cores());
        const bool terminal = LDCOMBINE_ISATTY(LDCOMBINE_FILENO(err)) != 0;
        Progress progress;
        if (terminal)
            progress = [err](std::size_t done, std::size_t total) {
                std::fprintf(err, "\r%s: %zu of %zu pairs tested", program, done, total);
                std::fflush(err);
            };
        const std::vector<PairResult> results =
            test_all_pairs(data, options.settings, threads, progress);
        if (terminal && !results.empty())
            std::fprintf(err, "\n");

        const fs::path table = options.outdir == "."
                                   ? fs::path(common::stratified_file_name)
                                   : fs::path(options.outdir) / common::stratified_file_name;
        write_table(table, stratified_table(results, options.loci.empty() ? nullptr : &loci));
        std::string summary = summary_text(options, data, results, threads);
        common::appendf(summary, "wrote %s\n", table.string().c_str());
        return finish(out, err, summary);
    } catch (const common::Error& e) {
        common::print_diagnostic(err, program, e.diagnostic());
    } catch (const std::bad_alloc&) {
        common::print_diagnostic(err, program, {options.genotypes, 0, "out of memory"});
    } catch (const std::exception& e) {
        common::print_diagnostic(err, program, {options.genotypes, 0, e.what()});
    }
    return common::exit_failure;
}

int run_program(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
    return run_program(args, out, err, [](const char* name) { return std::getenv(name); });
}

int main_entry(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : argc), argv + argc);
    return run_program(args, stdout, stderr);
}

} // namespace ldcombine
