/*
 * Runs the ldsummary command from its arguments to its exit status. parse_options fills an
 * Options, gather_run or gather_inputs settles which pop*.out files count, and read_inputs loads
 * them all before anything is written. summarize_and_write then computes the RunSummary, adds the
 * stratified test and hands the result to write_outputs for the tables, pictures and report.
 * Warnings collect in one Messages object that the steps append to, and it has to be flushed at
 * the points where the user should see them. Errors are thrown as exceptions and left to
 * common::run_main, except unreadable inputs, which are reported one by one first.
 */
#include "ldsummary/cli.h"

#include "common/atomic_file.h"
#include "common/cores.h"
#include "common/diagnostic.h"
#include "common/formats.h"
#include "common/loci.h"
#include "common/options.h"
#include "common/run_main.h"
#include "common/text.h"
#include "ldsummary/html.h"
#include "ldsummary/inputs.h"
#include "ldsummary/pairs.h"
#include "ldsummary/parse.h"
#include "ldsummary/png.h"
#include "ldsummary/report.h"
#include "ldsummary/stratified.h"
#include "ldsummary/svg.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <io.h>
// The two platforms spell these calls differently. The comparison with 0 makes the answer a plain
// bool, since the C functions promise no more than a nonzero value for a terminal.
#define LDSUMMARY_ISATTY(fd) (_isatty(fd) != 0)
#define LDSUMMARY_FILENO(f) _fileno(f)
#else
#include <unistd.h>
#define LDSUMMARY_ISATTY(fd) (isatty(fd) != 0)
#define LDSUMMARY_FILENO(f) fileno(f)
#endif

#ifndef LDSUMMARY_VERSION
// The build normally defines the version; without it the code still compiles and --version prints
// this word.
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
    // Callees append to this vector directly and nothing is printed until flush. Entries may only
    // be added at the end: erasing or inserting would shift those that printed_ already counts, so
    // a warning would be repeated or lost.
    std::vector<common::Diagnostic>& warnings() { return warnings_; }
    void flush() {
        for (; printed_ < warnings_.size(); ++printed_)
            common::print_diagnostic(err_, program, warnings_[printed_], true);
    }
    // Pending warnings go first, so that the error stays the last thing said about its file.
    void error(const common::Diagnostic& d) {
        flush();
        common::print_diagnostic(err_, program, d);
    }

  private:
    std::FILE* err_;
    std::vector<common::Diagnostic> warnings_;
    // How many entries of warnings_ are already out. With 3 warnings and printed_ at 2, flush
    // prints only the one at index 2 and leaves printed_ at 3, so a second flush prints nothing.
    std::size_t printed_ = 0;
};

// For the current directory the name stays bare, so messages and paths say pop1.out rather than
// ./pop1.out. The comparison is on the text of the path, not on the folder it leads to.
std::string in_folder(const fs::path& dir, const std::string& name) {
    return dir == "." ? name : (dir / name).string();
}

// Words for the warning about an entry that is not a regular file. The status follows links, so a
// link to a directory is called a directory; the error code is there to keep the call from
// throwing and is not read.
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

// The pop*.out files of a directory, sorted by name; none where it holds none.
std::vector<std::string> outputs_listed(const fs::path& dir,
                                        std::vector<common::Diagnostic>* warnings) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms do not throw. A failed step ends the loop, and the test of ec after it
    // turns a listing cut short into an error instead of a list that silently lacks files.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // "pop" and ".out" take 7 characters together, so the label between them must have at
        // least one: pop.out (7) is passed over, popA.out (8) is taken. The length test comes
        // first because the suffix comparison needs a name of at least 4 characters.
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
    // Directory order is unspecified, so sorting makes runs repeatable. The order is by character,
    // not by number: pop10.out comes before pop2.out.
    std::sort(names.begin(), names.end());
    std::vector<std::string> paths;
    for (const std::string& name : names)
        paths.push_back(in_folder(dir, name));
    return paths;
}

// The same listing for callers that need at least one file. gather_run looks for stray files
// through outputs_listed instead, where finding none is no error.
std::vector<std::string> outputs_in(const fs::path& dir,
                                    std::vector<common::Diagnostic>* warnings) {
    std::vector<std::string> paths = outputs_listed(dir, warnings);
    if (paths.empty())
        throw common::Error({dir.string(), 0, "no pop*.out file in this directory"});
    return paths;
}

// Why ldsummary does not take a run of this status as it is.
const char* not_completed(common::RunStatus status) {
    // These texts are the first half of a sentence that gather_run finishes with its advice on
    // --partial, so they end without a full stop. A completed run gets the empty text, and
    // gather_run does not ask for it; a status added to the enum needs its own case here, or its
    // message would have no reason in it.
    switch (status) {
    case common::RunStatus::running:
        return "the run is still going, or ldpairs was killed (status=running): summarize it once "
               "it has ended";
    case common::RunStatus::failed:
        return "the run failed (status=failed), so its outputs may lack pairs or populations: run "
               "ldpairs again";
    case common::RunStatus::interrupted:
        return "the run was interrupted (status=interrupted), so its outputs lack pairs or "
               "populations: run ldpairs again";
    case common::RunStatus::completed:
        break;
    }
    return "";
}

// Every file is read before anything is written, so that a bad file leaves no partial summary
// behind; each bad file is named, not just the first. Nothing when any of them is bad.
std::optional<std::vector<PopulationFile>> read_inputs(const std::vector<std::string>& paths,
                                                       Messages& messages) {
    std::vector<PopulationFile> files;
    bool failed = false;
    for (const std::string& path : paths) {
        try {
            // The reader appends its warnings even when it then throws, and error() prints those
            // before the error itself. After a failure the loop goes on, so one run names all the
            // bad files.
            files.push_back(read_population(path, messages.warnings()));
        } catch (const common::Error& e) {
            messages.error(e.diagnostic());
            failed = true;
        } catch (const std::bad_alloc&) {
            // Caught for each file, so that one file too large for memory is named and the ones
            // after it are still tried.
            messages.error({path, 0, "out of memory while reading the file"});
            failed = true;
        }
        messages.flush();
    }
    // The files that did load are dropped too: a summary of a part of them would look like one of
    // the whole set.
    if (failed)
        return std::nullopt;
    return files;
}

// A PNG beside the picture, made under a temporary name and renamed once the renderer is done;
// false (and a warning) when it cannot be made, which never ends the run.
bool write_png(const std::string& renderer, const std::string& svg, const std::string& png,
               std::vector<common::Diagnostic>& warnings) {
    try {
        // The AtomicFile only supplies the temporary name. It is closed before the renderer
        // starts, because the renderer opens and fills that file itself, and commit gives it the
        // final name only after success; a return before that leaves the final name as it was.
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

// The stratified test: the table given; else run here where the run record names the genotype
// file as it was; else, for a folder without a record, ldcombine's table beside the reports;
// else a note why there is none. A record whose genotype file has changed or gone leaves a table
// beside the reports unread: nothing ties it to this run's data.
void add_stratified(RunSummary& run, const Options& options, const std::string& table,
                    const std::optional<common::RunRecord>& record, const std::string& record_file,
                    std::FILE* err) {
    // The order of these tests is the order of precedence. Each way out either attaches a table or
    // sets stratified_note, which the check for --combined stratified in summarize_and_write
    // quotes as its reason.
    if (options.no_stratified) {
        run.stratified_note = "--no-stratified";
        return;
    }
    if (!options.stratified.empty()) {
        attach_stratified(run, read_stratified(options.stratified));
        return;
    }
    if (record) {
        // The settings come from run.methods, so summarize_and_write has to store the methods in
        // the run before it calls this function.
        const StratifiedSettings settings =
            stratified_settings(run.methods, static_cast<unsigned>(common::usable_cores()));
        StratifiedOutcome outcome = run_stratified(*record, record_file, run, settings, err,
                                                   LDSUMMARY_ISATTY(LDSUMMARY_FILENO(err)));
        if (outcome.table) {
            attach_stratified(run, *outcome.table);
            // Kept only when the test ran here. A table read from a file leaves the field unset,
            // since this run did not choose the settings behind it.
            run.stratified_settings = settings;
            return;
        }
        // With a record, a test that gives no table ends here with its note and does not fall
        // through to the table beside the reports. That table is mentioned only if
        // stratified_input found one.
        run.stratified_note = outcome.note;
        if (!table.empty())
            run.stratified_note += std::string("; ") + common::stratified_file_name +
                                   " beside the reports was not read, since it may come from "
                                   "other data (give it with --stratified to use it)";
        return;
    }
    if (!table.empty()) {
        attach_stratified(run, read_stratified(table));
        return;
    }
    run.stratified_note = std::string("no run record (") + common::run_record_file_name +
                          ") beside the reports names the genotype file; ldcombine runs the test "
                          "alone";
}

// Does the work once the inputs are read and agree. The order matters: the locus file, the summary
// and the stratified test can all still fail or refuse before write_outputs creates the first
// file.
void summarize_and_write(std::vector<PopulationFile> files, const Options& options,
                         const std::string& stratified, const std::string& gathering,
                         const std::optional<common::RunRecord>& record,
                         const std::string& record_file, Messages& messages, std::FILE* out,
                         std::FILE* err) {
    std::optional<common::Loci> loci;
    if (!options.loci.empty())
        loci = common::read_loci(options.loci);
    // Has to come before summarize, which takes the files by move and leaves this vector with
    // nothing to rely on.
    Methods methods = gather_methods(files, record);
    RunSummary run =
        summarize(std::move(files), messages.warnings(), loci ? &*loci : nullptr, options.test);
    run.gathering = gathering;
    run.methods = std::move(methods);
    messages.flush();
    add_stratified(run, options, stratified, record, record_file, err);
    // Known only after add_stratified has tried, yet still before any output. Asking for the
    // stratified picture outright is an error when the test is not there, while the default
    // setting passes.
    if (options.combined == Options::Combined::stratified && !run.stratified)
        throw common::UsageError("--combined stratified needs the stratified test: " +
                                 run.stratified_note);
    messages.flush();
    // An empty name covers both --no-png and no renderer found; write_outputs then makes no PNG
    // and returns 0. The message below tells the two apart by looking at options.png first.
    const std::string renderer = options.png ? find_renderer() : std::string();
    const int png = write_outputs(run, options, renderer, messages.warnings());
    messages.flush();
    // One picture for each population and one for the combined test. With 3 populations that is 4:
    // a count of 4 PNGs reads "SVG and PNG", a count of 3 reads "SVG; PNG for 3", the failed one
    // having left a warning.
    const std::size_t pictures = run.populations.size() + 1;
    const std::string how =
        !options.png                        ? " (SVG only: --no-png)"
        : renderer.empty()                  ? " (SVG only: rsvg-convert is not on PATH, so no PNG)"
        : png == static_cast<int>(pictures) ? " (SVG and PNG)"
                                            : " (SVG; PNG for " + std::to_string(png) + ")";
    // Labels and locus names reach the terminal here: their control bytes are shown, not sent.
    std::string text = common::escape_control_bytes(run.gathering + summary_text(run), true);
    // The directory name is added after the text was escaped, so it needs escaping of its own.
    common::appendf(text,
                    "\nldsummary: %zu population%s, %d markers: wrote ld_pairs.tsv, "
                    "ld_combined.tsv, ld_markers.tsv, ld_summary.txt%s and %zu pictures%s to %s\n",
                    run.populations.size(), run.populations.size() == 1 ? "" : "s", run.markers,
                    options.html ? ", ld_report.html" : "", pictures, how.c_str(),
                    common::escape_control_bytes(options.outdir).c_str());
    // Longer than the stream's buffer: a write that fails is named while errno still says why.
    errno = 0;
    // A failure may show only when the buffer is emptied, so the flush is part of the test. If
    // errno is still 0 after a failure, no cause was recorded and the message falls back to "write
    // error".
    if (std::fputs(text.c_str(), out) == EOF || std::fflush(out) != 0 || std::ferror(out))
        throw common::Error({"", 0,
                             std::string("cannot write to the standard output: ") +
                                 (errno != 0 ? std::strerror(errno) : "write error")});
}

} // namespace

// The handlers write into options through a reference while parse runs. Rules that involve two
// options are checked after parsing, so the order on the command line does not change the outcome.
Options parse_options(std::span<const std::string> args) {
    Options options;
    common::OptionParser parser;
    // Help and version end the parsing, which the last check relies on: a stopped parser is
    // excused from naming an input.
    parser.flag("--help", 'h', [&] { options.action = Options::Action::help; }).stops();
    parser.flag("--version", 0, [&] { options.action = Options::Action::version; }).stops();
    parser.flag("--no-png", 0, [&] { options.png = false; });
    parser.flag("--no-html", 0, [&] { options.html = false; });
    parser
        .value("--test", 0,
               [&](const common::OptionValue& v) {
                   const std::optional<LdTest> test = test_named(v.value);
                   if (!test)
                       throw common::UsageError("option --test takes exact, T2 or LRT, not '" +
                                                v.value + "'");
                   options.test = *test;
               })
        .value_name("exact, T2 or LRT")
        .refuse_empty();
    parser.flag("--partial", 0, [&] { options.partial = true; });
    parser.flag("--no-stratified", 0, [&] { options.no_stratified = true; });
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
    // What is left after the options are the inputs, in the order given. They are not looked at on
    // disk here.
    options.inputs = parser.parse(args);
    if (options.no_stratified && !options.stratified.empty())
        throw common::UsageError("--no-stratified and --stratified FILE: choose one");
    if (options.no_stratified && options.combined == Options::Combined::stratified)
        throw common::UsageError("--no-stratified and --combined stratified: choose one");
    if (!parser.stopped() && options.inputs.empty())
        throw common::UsageError("no input: name pop*.out files or the directory that holds them");
    return options;
}

// A lone directory is listed; otherwise the names are returned as given, and whether they can be
// read shows in read_inputs. run_program sends a lone directory to gather_run, so from there only
// file lists and mixtures arrive, and a mixture with a directory is refused.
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

// Settles the inputs of a directory. With a run record, the record decides and the files keep its
// order; without one, every pop*.out file there counts, sorted by name.
RunInputs gather_run(const std::string& dir, bool partial,
                     std::vector<common::Diagnostic>* warnings) {
    RunInputs inputs;
    inputs.record_file = in_folder(dir, common::run_record_file_name);
    std::error_code ec;
    // Asks about the entry itself, not what a link leads to. A record that is a broken link
    // therefore counts as present and goes to the reader, instead of the directory being treated
    // as one without a record.
    if (!fs::exists(fs::symlink_status(inputs.record_file, ec))) {
        // An empty record_file goes with an empty record: callers see that there was none, and no
        // message names a file that does not exist.
        inputs.record_file.clear();
        inputs.paths = outputs_in(dir, warnings);
        return inputs;
    }
    // A reference into inputs.record, so that optional must not be reset or filled again while
    // this function runs.
    const common::RunRecord& record =
        inputs.record.emplace(common::read_run_record(inputs.record_file));
    if (record.status != common::RunStatus::completed && !partial)
        throw common::Error({inputs.record_file, 0,
                             std::string(not_completed(record.status)) +
                                 ", or give --partial to summarize what it has written"});
    std::vector<std::string> named;
    for (const common::RunRecordPopulation& population : record.populations) {
        const std::string path = in_folder(dir, population.output);
        // Normalized so that it can be compared with the bare names of the listing further down:
        // an output recorded as ./pop1.out becomes pop1.out and is not reported as a stray file.
        named.push_back(fs::path(population.output).lexically_normal().string());
        if (fs::is_regular_file(path, ec)) {
            inputs.paths.push_back(path);
            continue;
        }
        // Only chooses the wording: an entry that exists but is no regular file, such as a
        // directory or a broken link, is not called missing.
        const bool there = fs::exists(fs::symlink_status(path, ec));
        if (!partial)
            throw common::Error({path, 0,
                                 std::string(there ? "not a regular file" : "missing") +
                                     ", but the run's record " + inputs.record_file +
                                     " names it as the output of population " + population.label +
                                     " (give --partial to summarize the files that are there)"});
        // Reached only under --partial. The label is kept for partial_note, so that the summary
        // says who is absent.
        inputs.missing.push_back(population.label);
    }
    // A second pass over the directory, only for warnings: files the record does not name are
    // reported but not added to the paths.
    for (const std::string& path : outputs_listed(dir, warnings)) {
        const std::string name = fs::path(path).filename().string();
        if (std::find(named.begin(), named.end(), name) == named.end() && warnings != nullptr)
            warnings->push_back({path, 0,
                                 "not named by the run's record " + inputs.record_file +
                                     " (an output of another run?); left out"});
    }
    // Even --partial needs one file to summarize.
    if (inputs.paths.empty())
        throw common::Error({inputs.record_file, 0,
                             "none of the output files that the run's record names is there"});
    return inputs;
}

// The text placed ahead of the summary when the record and the files do not add up to a whole run.
// It counts the pairs in the files themselves, so it has to be called while they are still in
// place, before they are moved into the summary.
std::string partial_note(const RunInputs& inputs, const std::vector<PopulationFile>& files) {
    if (!inputs.record)
        return {};
    const common::RunRecord& record = *inputs.record;
    const long pairs = pair_count(record.markers);
    std::string incomplete;
    for (const PopulationFile& file : files) {
        long done = 0;
        // has_value counts as 0 or 1, so done is the number of pairs with a result. A pair that is
        // listed without one does not count: 8 results out of 10 pairs give "(8 of 10 pairs)"
        // after the label.
        for (const Pair& pair : file.pairs)
            done += pair.summary.has_value();
        if (done < pairs)
            incomplete += (incomplete.empty() ? "" : ", ") + file.label + " (" +
                          std::to_string(done) + " of " + std::to_string(pairs) + " pairs)";
    }
    // Nothing to say when the run completed, no population is missing and each file has a result
    // for all its pairs, even if --partial was given.
    if (record.status == common::RunStatus::completed && inputs.missing.empty() &&
        incomplete.empty())
        return {};
    std::string note = "Partial run (--partial): " + inputs.record_file +
                       " says status=" + common::run_status_name(record.status) +
                       "; this summary holds " + std::to_string(files.size()) + " of its " +
                       std::to_string(record.populations.size()) + " populations.\n";
    if (!inputs.missing.empty()) {
        note += "  Missing populations (no output file):";
        for (std::size_t k = 0; k < inputs.missing.size(); ++k)
            note += (k == 0 ? " " : ", ") + inputs.missing[k];
        note += "\n";
    }
    if (!incomplete.empty())
        note += "  Incomplete populations (pairs with a result): " + incomplete + "\n";
    // The extra line end leaves a blank line before the summary text that is appended directly to
    // this note.
    return note + "\n";
}

std::optional<std::string> inputs_folder(const Options& options,
                                         const std::vector<std::string>& paths) {
    std::error_code ec;
    if (options.inputs.size() == 1 && fs::is_directory(options.inputs[0], ec))
        return options.inputs[0];
    fs::path folder;
    for (std::size_t k = 0; k < paths.size(); ++k) {
        fs::path parent = fs::path(paths[k]).parent_path().lexically_normal();
        // The first path has nothing to be compared with; it only sets the folder.
        if (k > 0 && parent != folder)
            return std::nullopt; // files from several folders: no folder is theirs
        folder = parent;
    }
    return folder.string();
}

// The table to consider: the one given by option, else one found beside the inputs, else an empty
// string. Finding one does not mean it is used, since add_stratified sets it aside when a run
// record exists.
std::string stratified_input(const Options& options, const std::vector<std::string>& paths) {
    if (!options.stratified.empty())
        return options.stratified;
    const std::optional<std::string> where = inputs_folder(options, paths);
    if (!where)
        return {};
    std::error_code ec;
    const fs::path folder = *where;
    const fs::path candidate = folder / common::stratified_file_name;
    // A link counts even if it leads nowhere, so a broken one is found here and not silently
    // passed over.
    if (!fs::exists(fs::symlink_status(candidate, ec)))
        return {};
    return folder.empty() || folder == "." ? common::stratified_file_name : candidate.string();
}

// Writes the whole set and returns the number of PNG files made. Each file appears under its name
// only when complete, but the set is not one unit: a failure midway leaves the files already
// finished in place.
int write_outputs(const RunSummary& run, const Options& options, const std::string& renderer,
                  std::vector<common::Diagnostic>& warnings) {
    std::error_code ec;
    fs::path out(options.outdir);
    fs::create_directories(out, ec);
    // create_directories reports no error for a directory that already exists, so existing output
    // folders pass. The second test refuses a path that is something else.
    if (ec || !fs::is_directory(out))
        throw common::Error({options.outdir, 0,
                             "cannot create the output directory" +
                                 (ec ? ": " + ec.message() : std::string(": not a directory"))});
    common::AtomicFile pairs((out / "ld_pairs.tsv").string());
    pairs.write(pairs_table_header(run));
    // Written one population at a time, so the text of the largest table never has to be in memory
    // as a whole.
    for (std::size_t p = 0; p < run.populations.size(); ++p)
        pairs.write(pairs_table_rows(run, p));
    pairs.commit();
    common::write_file_atomically((out / "ld_combined.tsv").string(), combined_table(run));
    common::write_file_atomically((out / "ld_markers.tsv").string(), markers_table(run));
    common::write_file_atomically((out / "ld_summary.txt").string(),
                                  run.gathering + summary_text(run));
    std::vector<fs::path> pictures;
    std::vector<Picture> shown; // for the report, kept only where it is written
    // Writes one picture and records its path for the PNG pass. The SVG text is moved into shown
    // only after it is written, and only if the report will need it; otherwise it is freed at
    // once.
    auto picture = [&](const std::string& name, const Heatmap& heatmap) {
        pictures.push_back(out / name);
        std::string svg = render_svg(heatmap);
        common::write_file_atomically(pictures.back().string(), svg);
        if (options.html)
            shown.push_back({name, heatmap.title, std::move(svg)});
    };
    // The file name takes the label from run.files through the population's file index; the
    // position in run.populations is not used as an index into the files.
    for (std::size_t p = 0; p < run.populations.size(); ++p)
        picture("pop" + run.files[run.populations[p].file].label + "_ld.svg",
                population_heatmap(run, p));
    // True unless fisher was asked for, so the default setting passes true as well. An explicit
    // stratified without its test was already refused by summarize_and_write.
    picture("combined_ld.svg",
            combined_heatmap(run, options.combined != Options::Combined::fisher));
    // Comes after all the pictures, because the report is built from the SVG texts collected in
    // shown.
    if (options.html)
        common::write_file_atomically((out / REPORT_FILE).string(), html_report(run, shown));
    int png = 0;
    if (!renderer.empty())
        for (const fs::path& svg : pictures) {
            fs::path target = svg;
            target.replace_extension(".png");
            // Adds 1 or 0. A picture that cannot be converted leaves a warning and its SVG, and
            // the loop goes on to the next.
            png += write_png(renderer, svg.string(), target.string(), warnings);
        }
    return png;
}

std::string help_text() {
    // The keys in parentheses, wrapped under the description's indent.
    const std::string indent(19, ' ');
    std::string keys, line = "(";
    for (std::size_t k = 0; k < std::size(common::summary_keys); ++k) {
        // The closing parenthesis is part of the last word, so the width test counts it.
        std::string word = std::string(common::summary_keys[k]) +
                           (k + 1 == std::size(common::summary_keys) ? ")" : "");
        // The sum is indent, line so far, a space and the word. On a wrapped line of 60 characters
        // a word of 12 gives 19 + 60 + 1 + 12 = 92 and stays; one of 13 starts a new line. A line
        // holding only the opening parenthesis, or nothing after a wrap, takes its word without a
        // space.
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
           "                   population's testable pairs, q_run over every population's; "
           "P_at_floor:\n"
           "                   1 where no permutation was as extreme (P = 1/(B+1)); "
           "T2_q_population,\n"
           "                   T2_q_run, LRT_q_population, LRT_q_run: the same q of T2_perm_P "
           "and LRT_P\n"
           "  ld_combined.tsv  one row per marker pair: marker_1 marker_2 [locus_1 locus_2] "
           "populations\n"
           "                   chi2 df P q R2_excess significant_populations [stratified_P "
           "stratified_q\n"
           "                   stratified_P_at_floor]: Fisher's combined test, its q over all "
           "pairs, the\n"
           "                   mean R2_excess weighted by n, the populations with q_population "
           "<= 0.05,\n"
           "                   and the stratified exact test where it was run or its table "
           "found\n"
           "  ld_markers.tsv   Table 1: one row per population and marker from tandex's marker "
           "lines,\n"
           "                   with HW_q and HW_P_at_floor, and a row 'all markers' per "
           "population\n"
           "                   (means; F_IS = 1 - mean Ho / mean Hs; HW by Fisher's method over "
           "the\n"
           "                   markers); then one row per marker over all populations (N summed, "
           "the\n"
           "                   distinct alleles, means, F_IS = 1 - mean Ho / mean Hs, HW by "
           "Fisher);\n"
           "                   the heterozygote deficit and excess P and q close each row\n"
           "  ld_summary.txt   a methods paragraph, then the counts and lists of a results "
           "section,\n"
           "                   also printed here\n"
           "  popLABEL_ld.svg  each population's pairs: -log10 P below the diagonal, R2_excess "
           "above,\n"
           "                   q_population <= 0.05 marked; a PNG beside it where rsvg-convert "
           "is on PATH\n"
           "  combined_ld.svg  the combined test, on the same scales\n"
           "  ld_report.html   all of it on one self-contained page (no script, nothing from "
           "the\n"
           "                   network) that prints well; not with --no-html\n"
           "\n"
           "Values that do not exist are NA. A failed or missing pair gets NA and a warning.\n"
           "With DIR, the run's record there (ldpairs_run.txt) names its pop*.out files: only\n"
           "those are read, other pop*.out files are left out with a warning, and a run that\n"
           "has not completed is refused (see --partial). Files that cannot come from one run\n"
           "(other settings, other data) are refused.\n"
           "\n"
           "The stratified exact test over the populations runs here, on all cores, where the "
           "run's\n"
           "record (ldpairs_run.txt) names a genotype file that is still there unchanged (size "
           "and\n"
           "SHA-256), with the run's permutations, stopping rule and seed; else ld_stratified.tsv "
           "beside\n"
           "the inputs is read where there is one.\n"
           "\n"
           "Options:\n"
           "  -o, --output OUTDIR  where to write (created if missing)\n"
           "      --loci FILE      locus names, one a line in marker order (ldconvert's .loci "
           "file)\n"
           "      --test exact|T2|LRT\n"
           "                       the test whose P the q, counts, significant pairs, Fisher's "
           "combined\n"
           "                       test and the pictures use (default: exact, the field's "
           "reference; T2\n"
           "                       and LRT are more powerful on sparse tables). ld_pairs.tsv "
           "keeps every\n"
           "                       test's P and q; the stratified test is the exact test's\n"
           "      --stratified FILE\n"
           "                       the stratified test's table (default: the test run here "
           "where the\n"
           "                       run record names the genotype file unchanged; without a "
           "record,\n"
           "                       ld_stratified.tsv beside the inputs, where there is one)\n"
           "      --combined stratified|fisher\n"
           "                       the test of the combined picture (default: stratified where "
           "its\n"
           "                       test is there)\n"
           "      --no-stratified  no stratified test: Fisher's method alone\n"
           "      --no-png         no PNG beside the pictures\n"
           "      --no-html        no ld_report.html\n"
           "      --partial        summarize a run that has not completed (its record says\n"
           "                       running, failed or interrupted) from the files there; the\n"
           "                       summary names the populations missing or incomplete\n"
           "  -h, --help           show this help\n"
           "      --version        show the version\n"
           "\n"
           "Exit status: 0 done (warnings allowed), 1 a data or file error, 2 a usage error.\n";
}

// The streams are parameters, so the whole program can run on others than the standard ones.
// Exceptions leave the body and are handled in common::run_main.
int run_program(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
    return common::run_main(program, out, err, [&](std::string&) {
        const Options options = parse_options(args);
        if (options.action == Options::Action::help) {
            // Longer than the stream's buffer: a write that fails is named while errno says why.
            errno = 0;
            if (std::fputs(help_text().c_str(), out) == EOF || std::fflush(out) != 0)
                throw common::Error({"", 0,
                                     std::string("cannot write to the standard output: ") +
                                         (errno != 0 ? std::strerror(errno) : "write error")});
            return int(common::exit_ok);
        }
        if (options.action == Options::Action::version) {
            std::fprintf(out, "ldsummary (ldpairs) %s\n", LDSUMMARY_VERSION);
            return int(common::exit_ok);
        }
        Messages messages(err);
        std::error_code ec;
        RunInputs run_inputs;
        // Only a directory can bring a run record. Files named one by one leave record empty, so
        // the stratified test is not run from a genotype file for them.
        if (options.inputs.size() == 1 && fs::is_directory(options.inputs[0], ec))
            run_inputs = gather_run(options.inputs[0], options.partial, &messages.warnings());
        else
            run_inputs.paths = gather_inputs(options.inputs, &messages.warnings());
        const std::vector<std::string>& paths = run_inputs.paths;
        messages.flush();
        const std::string stratified = stratified_input(options, paths);

        std::optional<std::vector<PopulationFile>> files = read_inputs(paths, messages);
        // Each bad file has already been named, so the failure status is returned without another
        // message.
        if (!files)
            return int(common::exit_failure);
        check_same_settings(*files);
        // Must come before the files are moved into summarize_and_write.
        const std::string gathering = partial_note(run_inputs, *files);
        // messages belongs to this body and is gone once the exception leaves it, so warnings
        // still waiting have to be printed here. Those already out are not repeated, because flush
        // starts at printed_.
        try {
            summarize_and_write(std::move(*files), options, stratified, gathering,
                                run_inputs.record, run_inputs.record_file, messages, out, err);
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
