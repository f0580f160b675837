// The ldsummary command: options, inputs, and the files it writes.
#pragma once

#include "common/run_record.h"
#include "ldsummary/tables.h"

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ldsummary {

struct Options {
    enum class Action { summarize, help, version } action = Action::summarize;
    // Which test the combined picture shows: the stratified one where its table is there.
    enum class Combined { automatic, stratified, fisher } combined = Combined::automatic;
    std::string outdir = ".";
    std::string loci;                // --loci FILE
    std::string stratified;          // --stratified FILE; else ld_stratified.tsv beside the inputs
    LdTest test = LdTest::exact;     // --test: whose P the q, counts and pictures use
    bool png = true;                 // --no-png: no PNG even where rsvg-convert is there
    bool html = true;                // --no-html: no ld_report.html
    bool partial = false;            // --partial: a run that has not completed, as far as it got
    bool no_stratified = false;      // --no-stratified: no stratified test, neither run nor read
    std::vector<std::string> inputs; // as given: files, or one directory
};

// `args` excludes the program name. A wrong command line throws common::UsageError.
Options parse_options(std::span<const std::string> args);

// The files to read: the inputs as given, or every pop*.out of the one directory given, in name
// order; something else by such a name there (a FIFO, a directory) is left out with a warning into
// `warnings` where given. A directory among other inputs throws common::UsageError; a directory
// that cannot be listed or holds no pop*.out throws common::Error.
std::vector<std::string> gather_inputs(const std::vector<std::string>& inputs,
                                       std::vector<common::Diagnostic>* warnings = nullptr);

// One run's files in a directory: with the run's record there (ldpairs_run.txt), exactly the
// pop*.out files it names, in its order, and a warning for each other pop*.out, which is left
// out; without a record (an older run), every pop*.out. A record that does not read, a run that
// has not completed, or a named file that is missing throws common::Error naming it, unless
// `partial`, which takes the files that are there.
struct RunInputs {
    std::vector<std::string> paths;
    std::string record_file; // empty without a record
    std::optional<common::RunRecord> record;
    std::vector<std::string> missing; // labels of the populations without their file (partial)
};
RunInputs gather_run(const std::string& dir, bool partial,
                     std::vector<common::Diagnostic>* warnings = nullptr);

// What of the run a summary made with --partial lacks, for the top of ld_summary.txt: the
// record's status, the populations without a file and those with fewer pairs than the run has;
// empty for a whole run.
std::string partial_note(const RunInputs& inputs, const std::vector<PopulationFile>& files);
// The folder of the inputs: the directory given, or the one folder that holds the files given;
// none for files from several folders.
std::optional<std::string> inputs_folder(const Options& options,
                                         const std::vector<std::string>& paths);

// The stratified test's table to read: the one given, or ld_stratified.tsv where it stands in the
// folder of the inputs (the directory given, or the one folder that holds the files given);
// empty when there is none.
std::string stratified_input(const Options& options, const std::vector<std::string>& paths);

// Writes the tables, ld_summary.txt and the pictures into `options.outdir`, created if missing,
// and a PNG beside each picture where `renderer` is not empty, each file under a temporary name
// renamed once it is whole. A file that cannot be written throws common::Error naming it; a PNG
// that cannot be made is a warning. Returns how many PNG files were written.
int write_outputs(const RunSummary& run, const Options& options, const std::string& renderer,
                  std::vector<common::Diagnostic>& warnings);

std::string help_text();

// The whole program: the one-line account of what was written goes to `out`, warnings and errors
// to `err`. Returns a common::ExitStatus.
int run_program(std::span<const std::string> args, std::FILE* out, std::FILE* err);

// main() of the ldsummary executable.
int main_entry(int argc, char** argv);

} // namespace ldsummary
