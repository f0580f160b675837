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
    std::string outdir = ".";
    std::vector<std::string> inputs; // as given: files, or one directory
};

// `args` excludes the program name. A wrong command line throws common::UsageError.
Options parse_options(std::span<const std::string> args);

// The files to read: the inputs as given, or every pop*.out of the one directory given, in name
// order. A directory among other inputs throws common::UsageError; a directory that cannot be
// listed or holds no pop*.out throws common::Error.
std::vector<std::string> gather_inputs(const std::vector<std::string>& inputs);

// Writes ld_pairs.tsv, ld_combined.tsv and the pictures into `outdir`, created if missing. A file
// that cannot be written throws common::Error naming it.
void write_outputs(const RunSummary& run, const std::string& outdir);

std::string help_text();

// The whole program: the one-line account of what was written goes to `out`, warnings and errors
// to `err`. Returns a common::ExitStatus.
int run_program(std::span<const std::string> args, std::FILE* out, std::FILE* err);

// main() of the ldsummary executable.
int main_entry(int argc, char** argv);

} // namespace ldsummary
