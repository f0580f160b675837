/*
 * Turns a command line into one run: parse_options checks the arguments, then run_program reads
 * the dataset, tests its pairs, writes the table and prints the summary. The order matters,
 * because locus names can be checked only against the number of markers the dataset gives, and the
 * output folder is made before the tests start. Problems found here leave as common::UsageError or
 * common::Error, while a dataset that cannot be read ends the run with a failure status. The
 * shorter run_program and main_entry only supply the process's environment, arguments and streams.
 */
#include "ldcombine/cli.h"

#include "combine/combine.h"
#include "combine/dataset.h"
#include "common/atomic_file.h"
#include "common/cores.h"
#include "common/diagnostic.h"
#include "common/formats.h"
#include "common/labels.h"
#include "common/limits.h"
#include "common/loci.h"
#include "common/options.h"
#include "common/run_main.h"
#include "common/text.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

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
// Stands in when the build defines no version.
#define LDCOMBINE_VERSION "unknown"
#endif

namespace fs = std::filesystem;

namespace ldcombine {

using combine::Dataset;
using combine::PairResult;
using combine::Progress;

namespace {

constexpr const char* program = "ldcombine";
// One bound for both the check in parse_threads and the text of --help.
constexpr unsigned max_threads = 4096;

using common::UsageError;

// std::from_chars skips no blanks and takes no plus sign, and an end pointer short of the text's
// end means trailing characters: "8x" converts to 8 but leaves the x, so it is refused. A number
// too large for unsigned comes back as an error code. Zero is refused as well, so a 0 in
// Options::threads can only mean that the option was not given.
unsigned parse_threads(const std::string& text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < 1 || value > max_threads)
        throw UsageError("option --threads: '" + text + "' is not a whole number from 1 to " +
                         std::to_string(max_threads));
    return value;
}

void make_folder(const std::string& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // A folder that already exists is no error to create_directories. The error code then chooses
    // the message: the system's own text when there is one, else that something other than a
    // folder has the name.
    if (ec || !fs::is_directory(dir, ec))
        throw common::Error(
            {dir, 0,
             "cannot make the output folder: " +
                 (ec ? ec.message() : std::string("a file of that name is there"))});
}

// `threads` is the number the run used; options.threads may still be 0 here.
std::string summary_text(const Options& options, const Dataset& data,
                         const std::vector<PairResult>& results, unsigned threads) {
    std::string out;
    common::appendf(out, "%s: %s: %zu individuals in %zu populations, %d markers, %zu pairs\n",
                    program, options.genotypes.c_str(), data.individuals(),
                    data.population_sizes.size(), data.markers, results.size());
    // In the tables' order (numbered populations by number), as ldsummary lists them.
    for (std::size_t p : common::population_order(data.population_labels))
        common::appendf(out, "%5zu of population %s\n", data.population_sizes[p],
                        data.population_labels[p].c_str());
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
        // A pair without an `exact` result was testable in no population and is counted as NA.
        untested += r.exact ? 0 : 1;
        // This counts populations within a pair, so its total is set against pairs times
        // populations: 3 markers make 3 pairs, and with 4 populations the summary says "of 12".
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

} // namespace

// The handlers write into `options` by reference while parse() runs, so every option has to be
// registered before that call.
Options parse_options(std::span<const std::string> args, const common::EnvironmentLookup& env) {
    Options options;
    common::OptionParser parser;
    parser.flag("--help", 'h', [&] { options.action = Options::Action::help; }).stops();
    parser.flag("--version", 0, [&] { options.action = Options::Action::version; }).stops();
    parser.value("--output", 'o', [&](const common::OptionValue& v) { options.outdir = v.value; })
        .refuse_empty()
        .given_twice("the output folder is given twice");
    parser.value("--loci", 0, [&](const common::OptionValue& v) { options.loci = v.value; })
        .refuse_empty()
        .given_twice("the locus file is given twice");
    parser
        .value("--threads", 0,
               [&](const common::OptionValue& v) { options.threads = parse_threads(v.value); })
        .refuse_empty()
        .given_twice("the number of threads is given twice");
    tandex::add_numeric_options(parser, options.settings,
                                tandex::numeric_option::permutations |
                                    tandex::numeric_option::stop_after |
                                    tandex::numeric_option::seed);
    // "-3" is a number of markers, which the reader refuses with its own message.
    parser.take_negative_numbers_as_operands();
    const std::vector<std::string> positional = parser.parse(args);
    // Leaves before the operands are counted, so --help and --version work with no genotype file
    // named, and before the environment is read, so a wrong variable cannot get in their way.
    if (parser.stopped())
        return options;
    if (positional.size() < 2)
        throw UsageError(positional.empty()
                             ? "no genotype file given: ldcombine [options] GENOTYPES K"
                             : "no number of markers given: ldcombine [options] GENOTYPES K");
    if (positional.size() > 2)
        throw UsageError("one genotype file and one number of markers, but '" + positional[2] +
                         "' follows them");
    options.genotypes = positional[0];
    options.markers = positional[1];
    // Comes after parse(), when it is known which options the command line gave; the variables
    // fill in only for the others.
    parser.read_environment(env);
    return options;
}

std::vector<std::string> read_loci(const std::string& path, int markers) {
    common::Loci loci = common::read_loci(path);
    if (loci.names.size() != static_cast<std::size_t>(markers))
        throw common::Error(
            {path, 0,
             common::format("%zu locus name%s for %d markers: the file needs one name a line, "
                            "in marker order",
                            loci.names.size(), loci.names.size() == 1 ? "" : "s", markers)});
    // A plain return does not move a member out of a local object, so without std::move the names
    // would be copied.
    return std::move(loci.names);
}

// The whole text is one printf format. The arguments after it must keep the order of the
// conversions: the marker limit, the default seed, the thread limit, then the table's name twice.
// A literal percent sign in the text would have to be doubled.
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
                const common::EnvironmentLookup& env) {
    return common::run_main(program, out, err, [&](std::string& file) {
        const Options options = parse_options(args, env);
        if (options.action == Options::Action::help) {
            std::fputs(help_text().c_str(), out);
            return int(common::exit_ok);
        }
        if (options.action == Options::Action::version) {
            std::fprintf(out, "%s %s\n", program, LDCOMBINE_VERSION);
            return int(common::exit_ok);
        }
        // Until the options are parsed no genotype file is known, so `file` is set only from here
        // on.
        file = options.genotypes;
        Dataset data;
        // The reader is given `err` and the program's name for its messages, so nothing more is
        // printed here.
        if (!combine::read_dataset(options.genotypes, options.markers, program, err, data))
            return int(common::exit_failure);
        std::vector<std::string> loci;
        // Needs data.markers, the number converted from the typed text, so it has to follow
        // read_dataset.
        if (!options.loci.empty())
            loci = read_loci(options.loci, data.markers);
        // Done before the tests, so that a folder that cannot be made stops the run before any
        // permutation rather than after the last.
        make_folder(options.outdir);

        unsigned threads = options.threads;
        // The number is settled here, and not in parse_options, so that the tests and the summary
        // use the same value.
        if (threads == 0)
            threads = static_cast<unsigned>(common::usable_cores());
        const bool terminal = LDCOMBINE_ISATTY(LDCOMBINE_FILENO(err)) != 0;
        Progress progress;
        // Without a terminal `progress` stays empty, which keeps carriage returns out of a
        // redirected message file.
        if (terminal)
            progress = [err](std::size_t done, std::size_t total) {
                // The carriage return goes back to the start of the line, so each count overwrites
                // the one before; as no newline follows, the stream is flushed by hand.
                std::fprintf(err, "\r%s: %zu of %zu pairs tested", program, done, total);
                std::fflush(err);
            };
        const std::vector<PairResult> results =
            combine::test_all_pairs(data, options.settings, threads, progress);
        // Ends the progress line, so that later output starts on a line of its own.
        if (terminal && !results.empty())
            std::fprintf(err, "\n");

        // For the default folder the bare name is used, so the summary says "wrote
        // ld_stratified.tsv" without a leading "./".
        const fs::path table = options.outdir == "."
                                   ? fs::path(common::stratified_file_name)
                                   : fs::path(options.outdir) / common::stratified_file_name;
        // The null pointer stands for no --loci option, and the table then has no locus columns.
        common::write_file_atomically(
            table.string(),
            combine::stratified_table(results, options.loci.empty() ? nullptr : &loci));
        // Built after the table is written, so an exception from the write leaves no summary
        // behind.
        std::string summary = summary_text(options, data, results, threads);
        common::appendf(summary, "wrote %s\n", table.string().c_str());
        // Labels and file names reach the terminal here: their control bytes are shown, not sent.
        std::fputs(common::escape_control_bytes(summary, true).c_str(), out);
        return int(common::exit_ok);
    });
}

// The lookup is a parameter of the other overload, so a caller can pass its own variables in place
// of the process's.
int run_program(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
    return run_program(args, out, err, [](const char* name) { return std::getenv(name); });
}

int main_entry(int argc, char** argv) {
    return run_program(common::arguments(argc, argv), stdout, stderr);
}

} // namespace ldcombine
