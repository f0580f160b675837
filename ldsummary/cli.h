// The ldsummary command: options, inputs, and the files it writes.
#pragma once

#include "ldsummary/tables.h"

#include <cstdio>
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
    bool png = true;                 // --no-png: no PNG even where rsvg-convert is there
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
