#include "ldsummary/cli.h"

#include "common/atomic_file.h"
#include "common/diagnostic.h"
#include "common/formats.h"
#include "common/loci.h"
#include "common/options.h"
#include "common/run_main.h"
#include "ldsummary/inputs.h"
#include "ldsummary/parse.h"
#include "ldsummary/png.h"
#include "ldsummary/report.h"
#include "ldsummary/svg.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#ifndef LDSUMMARY_VERSION
#define LDSUMMARY_VERSION "unknown"
#endif

namespace fs = std::filesystem;

namespace ldsummary {

namespace {

constexpr const char* program = "ldsummary";

// Warnings go out as they come, each before the error that may follow it.
class Messages {
  public:
    explicit Messages(std::FILE* err) : err_(err) {}
    std::vector<common::Diagnostic>& warnings() { return warnings_; }
    void flush() {
        for (; printed_ < warnings_.size(); ++printed_)
            common::print_diagnostic(err_, program, warnings_[printed_], true);
    }
    void error(const common::Diagnostic& d) {
        flush();
        common::print_diagnostic(err_, program, d);
    }

  private:
    std::FILE* err_;
    std::vector<common::Diagnostic> warnings_;
    std::size_t printed_ = 0;
};

const char* kind_of(const fs::directory_entry& entry) {
    std::error_code ec;
    switch (entry.status(ec).type()) {
    case fs::file_type::directory:
        return "a directory";
    case fs::file_type::fifo:
        return "a FIFO";
    case fs::file_type::not_found:
        return "a link to nothing";
    default:
        return "a special file";
    }
}

// The pop*.out files of a directory, sorted by name.
std::vector<std::string> outputs_in(const fs::path& dir,
                                    std::vector<common::Diagnostic>* warnings) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() <= 7 || name.compare(0, 3, "pop") != 0 ||
            name.compare(name.size() - 4, 4, ".out") != 0)
            continue;
        // A link that leads nowhere, or to itself, is named rather than skipped unseen.
        std::error_code kind;
        const bool regular = it->is_regular_file(kind);
        if (kind)
            throw common::Error({it->path().string(), 0, "cannot examine: " + kind.message()});
        if (regular)
            names.push_back(name);
        else if (warnings != nullptr)
            warnings->push_back({it->path().string(), 0,
                                 std::string("not a regular file (") + kind_of(*it) +
                                     "), so no output of ldpairs; left out"});
    }
    if (ec)
        throw common::Error({dir.string(), 0, "cannot list the directory: " + ec.message()});
    std::sort(names.begin(), names.end());
    std::vector<std::string> paths;
    for (const std::string& name : names)
        paths.push_back(dir == "." ? name : (dir / name).string());
    if (paths.empty())
        throw common::Error({dir.string(), 0, "no pop*.out file in this directory"});
    return paths;
}

// Every file is read before anything is written, so that a bad file leaves no partial summary
// behind; each bad file is named, not just the first. Nothing when any of them is bad.
std::optional<std::vector<PopulationFile>> read_inputs(const std::vector<std::string>& paths,
                                                       Messages& messages) {
    std::vector<PopulationFile> files;
    bool failed = false;
    for (const std::string& path : paths) {
        try {
            files.push_back(read_population(path, messages.warnings()));
        } catch (const common::Error& e) {
            messages.error(e.diagnostic());
            failed = true;
        } catch (const std::bad_alloc&) {
            messages.error({path, 0, "out of memory while reading the file"});
            failed = true;
        }
        messages.flush();
    }
    if (failed)
        return std::nullopt;
    return files;
}

// A PNG beside the picture, made under a temporary name and renamed once the renderer is done;
// false (and a warning) when it cannot be made, which never ends the run.
bool write_png(const std::string& renderer, const std::string& svg, const std::string& png,
               std::vector<common::Diagnostic>& warnings) {
    try {
        common::AtomicFile file(png);
        file.close();
        if (!render_png(renderer, svg, file.temporary(), warnings))
            return false;
        file.commit();
        return true;
    } catch (const common::Error& e) {
        warnings.push_back(e.diagnostic());
        return false;
    }
}

void summarize_and_write(std::vector<PopulationFile> files, const Options& options,
                         const std::string& stratified, Messages& messages, std::FILE* out) {
    std::optional<common::Loci> loci;
    if (!options.loci.empty())
        loci = common::read_loci(options.loci);
    RunSummary run = summarize(std::move(files), messages.warnings(), loci ? &*loci : nullptr);
    if (!stratified.empty())
        attach_stratified(run, read_stratified(stratified));
    messages.flush();
    const std::string renderer = options.png ? find_renderer() : std::string();
    const int png = write_outputs(run, options, renderer, messages.warnings());
    messages.flush();
    // Labels and locus names reach the terminal here: their control bytes are shown, not sent.
    std::fputs(common::escape_control_bytes(summary_text(run), true).c_str(), out);
    const std::size_t pictures = run.populations.size() + 1;
    const std::string how =
        !options.png                        ? " (SVG only: --no-png)"
        : renderer.empty()                  ? " (SVG only: rsvg-convert is not on PATH, so no PNG)"
        : png == static_cast<int>(pictures) ? " (SVG and PNG)"
                                            : " (SVG; PNG for " + std::to_string(png) + ")";
    std::fprintf(out,
                 "\nldsummary: %zu population%s, %d markers: wrote ld_pairs.tsv, "
                 "ld_combined.tsv, ld_markers.tsv, ld_summary.txt and %zu pictures%s to %s\n",
                 run.populations.size(), run.populations.size() == 1 ? "" : "s", run.markers,
                 pictures, how.c_str(), common::escape_control_bytes(options.outdir).c_str());
}

} // namespace

Options parse_options(std::span<const std::string> args) {
    Options options;
    common::OptionParser parser;
    parser.flag("--help", 'h', [&] { options.action = Options::Action::help; }).stops();
    parser.flag("--version", 0, [&] { options.action = Options::Action::version; }).stops();
    parser.flag("--no-png", 0, [&] { options.png = false; });
    parser.value("--output", 'o', [&](const common::OptionValue& v) { options.outdir = v.value; })
        .value_name("a directory")
        .refuse_empty()
        .given_twice("the output directory is given twice");
    parser.value("--loci", 0, [&](const common::OptionValue& v) { options.loci = v.value; })
        .value_name("a file")
        .refuse_empty();
    parser
        .value("--stratified", 0,
               [&](const common::OptionValue& v) { options.stratified = v.value; })
        .value_name("a file")
        .refuse_empty();
    parser
        .value("--combined", 0,
               [&](const common::OptionValue& v) {
                   if (v.value == "stratified")
                       options.combined = Options::Combined::stratified;
                   else if (v.value == "fisher")
                       options.combined = Options::Combined::fisher;
                   else
                       throw common::UsageError(
                           "option --combined takes stratified or fisher, not '" + v.value + "'");
               })
        .value_name("stratified or fisher")
        .refuse_empty();
    options.inputs = parser.parse(args);
    if (!parser.stopped() && options.inputs.empty())
        throw common::UsageError("no input: name pop*.out files or the directory that holds them");
    return options;
}

std::vector<std::string> gather_inputs(const std::vector<std::string>& inputs,
                                       std::vector<common::Diagnostic>* warnings) {
    std::error_code ec;
    if (inputs.size() == 1 && fs::is_directory(inputs[0], ec))
        return outputs_in(inputs[0], warnings);
    for (const std::string& input : inputs)
        if (fs::is_directory(input, ec))
            throw common::UsageError(input + ": a directory must be the only input");
    return inputs;
}

std::string stratified_input(const Options& options, const std::vector<std::string>& paths) {
    if (!options.stratified.empty())
        return options.stratified;
    std::error_code ec;
    fs::path folder;
    if (options.inputs.size() == 1 && fs::is_directory(options.inputs[0], ec)) {
        folder = options.inputs[0];
    } else {
        for (std::size_t k = 0; k < paths.size(); ++k) {
            fs::path parent = fs::path(paths[k]).parent_path().lexically_normal();
            if (k > 0 && parent != folder)
                return {}; // files from several folders: no folder is theirs
            folder = parent;
        }
    }
    const fs::path candidate = folder / common::stratified_file_name;
    if (!fs::exists(fs::symlink_status(candidate, ec)))
        return {};
    return folder.empty() || folder == "." ? common::stratified_file_name : candidate.string();
}

int write_outputs(const RunSummary& run, const Options& options, const std::string& renderer,
                  std::vector<common::Diagnostic>& warnings) {
    std::error_code ec;
    fs::path out(options.outdir);
    fs::create_directories(out, ec);
    if (ec || !fs::is_directory(out))
        throw common::Error({options.outdir, 0,
                             "cannot create the output directory" +
                                 (ec ? ": " + ec.message() : std::string(": not a directory"))});
    common::AtomicFile pairs((out / "ld_pairs.tsv").string());
    pairs.write(pairs_table_header(run));
    for (std::size_t p = 0; p < run.populations.size(); ++p)
        pairs.write(pairs_table_rows(run, p));
    pairs.commit();
    common::write_file_atomically((out / "ld_combined.tsv").string(), combined_table(run));
    common::write_file_atomically((out / "ld_markers.tsv").string(), markers_table(run));
    common::write_file_atomically((out / "ld_summary.txt").string(), summary_text(run));
    std::vector<fs::path> pictures;
    for (std::size_t p = 0; p < run.populations.size(); ++p) {
        const std::string& label = run.files[run.populations[p].file].label;
        pictures.push_back(out / ("pop" + label + "_ld.svg"));
        common::write_file_atomically(pictures.back().string(),
                                      render_svg(population_heatmap(run, p)));
    }
    pictures.push_back(out / "combined_ld.svg");
    common::write_file_atomically(
        pictures.back().string(),
        render_svg(combined_heatmap(run, options.combined != Options::Combined::fisher)));
    int png = 0;
    if (!renderer.empty())
        for (const fs::path& svg : pictures) {
            fs::path target = svg;
            target.replace_extension(".png");
            png += write_png(renderer, svg.string(), target.string(), warnings);
        }
    return png;
}

std::string help_text() {
    // The keys in parentheses, wrapped under the description's indent.
    const std::string indent(19, ' ');
    std::string keys, line = "(";
    for (std::size_t k = 0; k < std::size(common::summary_keys); ++k) {
        std::string word = std::string(common::summary_keys[k]) +
                           (k + 1 == std::size(common::summary_keys) ? ")" : "");
        if (line.size() > 1 && indent.size() + line.size() + 1 + word.size() > 92) {
            keys += line + "\n" + indent;
            line.clear();
        } else if (line.size() > 1) {
            line += ' ';
        }
        line += word;
    }
    keys += line;
    return "usage: ldsummary [options] (FILE... | DIR)\n"
           "Summarizes an ldpairs run: reads its pop*.out files (those named, or every pop*.out "
           "in DIR)\n"
           "and writes to OUTDIR (default: the current directory):\n"
           "\n"
           "  ld_pairs.tsv     one row per population and marker pair:\n"
           "                   population marker_1 marker_2 [locus_1 locus_2], the values of "
           "tandex's\n"
           "                   summary line " +
           keys +
           "\n"
           "                   and three Benjamini-Hochberg q: q and q_population (the same) over "
           "the\n"
           "                   population's testable pairs, q_run over every population's\n"
           "  ld_combined.tsv  one row per marker pair: marker_1 marker_2 [locus_1 locus_2] "
           "populations\n"
           "                   chi2 df P q R2_excess [stratified_P stratified_q]: Fisher's "
           "combined test,\n"
           "                   its q over all pairs, the mean R2_excess weighted by n, and the\n"
           "                   stratified test's P and q where its table was found\n"
           "  ld_markers.tsv   one row per population and marker from tandex's marker lines, "
           "with HW_q;\n"
           "                   then one per marker over all populations (Fisher's method, F_IS "
           "weighted\n"
           "                   by N)\n"
           "  ld_summary.txt   the counts and lists of a results section, also printed here\n"
           "  popLABEL_ld.svg  each population's pairs: -log10 P below the diagonal, R2_excess "
           "above,\n"
           "                   q_population <= 0.05 marked; a PNG beside it where rsvg-convert "
           "is on PATH\n"
           "  combined_ld.svg  the combined test, on the same scales\n"
           "\n"
           "Values that do not exist are NA. A failed or missing pair gets NA and a warning.\n"
           "Files that cannot come from one run are refused.\n"
           "\n"
           "Options:\n"
           "  -o, --output OUTDIR  where to write (created if missing)\n"
           "      --loci FILE      locus names, one a line in marker order (ldconvert's .loci "
           "file)\n"
           "      --stratified FILE\n"
           "                       the stratified test's table (default: ld_stratified.tsv "
           "beside the\n"
           "                       inputs, where there is one)\n"
           "      --combined stratified|fisher\n"
           "                       the test of the combined picture (default: stratified where "
           "its\n"
           "                       table is there)\n"
           "      --no-png         no PNG beside the pictures\n"
           "  -h, --help           show this help\n"
           "      --version        show the version\n"
           "\n"
           "Exit status: 0 done (warnings allowed), 1 a data or file error, 2 a usage error.\n";
}

int run_program(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
    return common::run_main(program, out, err, [&](std::string&) {
        const Options options = parse_options(args);
        if (options.action == Options::Action::help) {
            std::fputs(help_text().c_str(), out);
            return int(common::exit_ok);
        }
        if (options.action == Options::Action::version) {
            std::fprintf(out, "ldsummary (ldpairs) %s\n", LDSUMMARY_VERSION);
            return int(common::exit_ok);
        }
        Messages messages(err);
        const std::vector<std::string> paths = gather_inputs(options.inputs, &messages.warnings());
        messages.flush();
        const std::string stratified = stratified_input(options, paths);
        if (options.combined == Options::Combined::stratified && stratified.empty())
            throw common::UsageError("--combined stratified needs the stratified test's table: "
                                     "no ld_stratified.tsv beside the inputs and no --stratified "
                                     "FILE");

        std::optional<std::vector<PopulationFile>> files = read_inputs(paths, messages);
        if (!files)
            return int(common::exit_failure);
        try {
            summarize_and_write(std::move(*files), options, stratified, messages, out);
        } catch (...) {
            messages.flush(); // the warnings before the error that ends the run
            throw;
        }
        return int(common::exit_ok);
    });
}

int main_entry(int argc, char** argv) {
    return run_program(common::arguments(argc, argv), stdout, stderr);
}

} // namespace ldsummary
