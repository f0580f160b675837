#include "ldsummary/cli.h"

#include "ldsummary/parse.h"
#include "ldsummary/svg.h"
#include "ldsummary/tables.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifndef LDSUMMARY_VERSION
#define LDSUMMARY_VERSION "unknown"
#endif

namespace fs = std::filesystem;

namespace ldsummary {

namespace {

constexpr int exit_ok = 0;
constexpr int exit_data = 1;
constexpr int exit_usage = 2;

constexpr const char* usage_line = "usage: ldsummary [-o OUTDIR] (FILE... | DIR)\n";

constexpr const char* help_text =
    "Summarizes an ldpairs run: reads its pop*.out files (those named, or every pop*.out in DIR)\n"
    "and writes to OUTDIR (default: the current directory):\n"
    "\n"
    "  ld_pairs.tsv     one row per population and marker pair:\n"
    "                   population marker_1 marker_2, the values of tandex's summary line\n"
    "                   (n genotypes P SE permutations G df T2 T2_df T2_P r2max alleles seed)\n"
    "                   and q, the Benjamini-Hochberg adjusted P over the population's testable\n"
    "                   pairs\n"
    "  ld_combined.tsv  one row per marker pair: marker_1 marker_2 populations chi2 df P q,\n"
    "                   Fisher's combined test over the populations where the pair was testable\n"
    "                   and its Benjamini-Hochberg q over all pairs\n"
    "  popLABEL_ld.svg  each population's pairs, coloured by -log10 P\n"
    "  combined_ld.svg  the combined test, on the same scale\n"
    "\n"
    "Values that do not exist are NA. A failed or missing pair gets NA and a warning.\n"
    "\n"
    "Options:\n"
    "  -o, --output OUTDIR  where to write (created if missing)\n"
    "  -h, --help           show this help\n"
    "      --version        show the version\n"
    "\n"
    "Exit status: 0 done (warnings allowed), 1 a data or file error, 2 a usage error.\n";

int usage_error(const std::string& what) {
    std::fprintf(stderr, "ldsummary: %s\n%sTry 'ldsummary --help' for more.\n", what.c_str(),
                 usage_line);
    return exit_usage;
}

void print(const Diagnostic& d, bool warning) {
    std::fprintf(stderr, "%s\n", format_diagnostic(d, warning).c_str());
}

// An output file; any failure, the final flush included, names it.
class OutputFile {
  public:
    explicit OutputFile(fs::path path) : path_(std::move(path)) {
        file_ = std::fopen(path_.string().c_str(), "wb");
        if (file_ == nullptr)
            fail(errno);
    }
    ~OutputFile() {
        if (file_ != nullptr)
            std::fclose(file_);
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const std::string& text) {
        if (std::fwrite(text.data(), 1, text.size(), file_) != text.size())
            fail(errno);
    }
    void close() {
        std::FILE* f = file_;
        file_ = nullptr;
        if (std::fclose(f) != 0)
            fail(errno);
    }

  private:
    [[noreturn]] void fail(int error) {
        throw DataError({path_.string(), 0, std::string("cannot write: ") + std::strerror(error)});
    }
    fs::path path_;
    std::FILE* file_ = nullptr;
};

void write_file(const fs::path& path, const std::string& content) {
    OutputFile out(path);
    out.write(content);
    out.close();
}

// The pop*.out files of a directory, sorted by name.
std::vector<std::string> outputs_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() > 7 && name.compare(0, 3, "pop") == 0 &&
            name.compare(name.size() - 4, 4, ".out") == 0 && it->is_regular_file())
            names.push_back(name);
    }
    if (ec)
        throw DataError({dir.string(), 0, "cannot list the directory: " + ec.message()});
    std::sort(names.begin(), names.end());
    std::vector<std::string> paths;
    for (const std::string& name : names)
        paths.push_back(dir == "." ? name : (dir / name).string());
    if (paths.empty())
        throw DataError({dir.string(), 0, "no pop*.out file in this directory"});
    return paths;
}

} // namespace

int run_command_line(int argc, char** argv) {
    std::string outdir = ".";
    bool outdir_given = false;
    std::vector<std::string> inputs;
    bool options_done = false;
    for (int a = 1; a < argc; ++a) {
        std::string arg = argv[a];
        if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
            inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(usage_line, stdout);
            std::fputs(help_text, stdout);
            return std::fflush(stdout) == 0 ? exit_ok : exit_data;
        } else if (arg == "--version") {
            std::printf("ldsummary (ldpairs) %s\n", LDSUMMARY_VERSION);
            return std::fflush(stdout) == 0 ? exit_ok : exit_data;
        } else if (arg == "-o" || arg == "--output" || arg.rfind("--output=", 0) == 0 ||
                   arg.rfind("-o", 0) == 0) {
            std::string value;
            if (arg == "-o" || arg == "--output") {
                if (a + 1 >= argc)
                    return usage_error("option " + arg + " needs a directory");
                value = argv[++a];
            } else {
                value = arg.substr(arg[1] == '-' ? 9 : 2);
            }
            if (value.empty())
                return usage_error("option " + arg + " needs a directory");
            if (outdir_given)
                return usage_error("the output directory is given twice");
            outdir = value;
            outdir_given = true;
        } else {
            return usage_error("unknown option '" + arg + "'");
        }
    }
    if (inputs.empty())
        return usage_error("no input: name pop*.out files or the directory that holds them");

    std::error_code ec;
    if (inputs.size() == 1 && fs::is_directory(inputs[0], ec)) {
        try {
            inputs = outputs_in(inputs[0]);
        } catch (const DataError& e) {
            print(e.diagnostic(), false);
            return exit_data;
        }
    } else {
        for (const std::string& input : inputs)
            if (fs::is_directory(input, ec))
                return usage_error(input + ": a directory must be the only input");
    }

    std::vector<Diagnostic> warnings;
    std::size_t warned = 0;
    auto flush_warnings = [&]() {
        for (; warned < warnings.size(); ++warned)
            print(warnings[warned], true);
    };

    // Every file is read before anything is written, so that a bad file leaves no partial
    // summary behind; each bad file is named, not just the first.
    std::vector<PopulationFile> files;
    bool failed = false;
    for (const std::string& input : inputs) {
        try {
            files.push_back(read_population(input, warnings));
        } catch (const DataError& e) {
            flush_warnings();
            print(e.diagnostic(), false);
            failed = true;
        }
        flush_warnings();
    }
    if (failed)
        return exit_data;

    try {
        RunSummary run = summarize(std::move(files), warnings);
        flush_warnings();

        fs::path out(outdir);
        fs::create_directories(out, ec);
        if (ec || !fs::is_directory(out))
            throw DataError({outdir, 0,
                             "cannot create the output directory" +
                                 (ec ? ": " + ec.message() : std::string(": not a directory"))});
        OutputFile pairs(out / "ld_pairs.tsv");
        pairs.write(pairs_table_header());
        for (std::size_t p = 0; p < run.populations.size(); ++p)
            pairs.write(pairs_table_rows(run, p));
        pairs.close();
        write_file(out / "ld_combined.tsv", combined_table(run));
        for (std::size_t p = 0; p < run.populations.size(); ++p) {
            const std::string& label = run.files[run.populations[p].file].label;
            write_file(out / ("pop" + label + "_ld.svg"), render_svg(population_heatmap(run, p)));
        }
        write_file(out / "combined_ld.svg", render_svg(combined_heatmap(run)));

        std::printf("ldsummary: %zu population%s, %d markers: wrote ld_pairs.tsv, "
                    "ld_combined.tsv and %zu pictures to %s\n",
                    run.populations.size(), run.populations.size() == 1 ? "" : "s", run.markers,
                    run.populations.size() + 1, outdir.c_str());
    } catch (const DataError& e) {
        flush_warnings();
        print(e.diagnostic(), false);
        return exit_data;
    }
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "ldsummary: cannot write to the standard output: %s\n",
                     std::strerror(errno));
        return exit_data;
    }
    return exit_ok;
}

} // namespace ldsummary
