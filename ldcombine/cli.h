// The ldcombine command: options, the run, the summary and the table it writes.
#pragma once

#include "common/options.h"
#include "engine/analysis.h"
#include "engine/numeric_options.h"

#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace ldcombine {

struct Options {
    enum class Action { combine, help, version } action = Action::combine;
    tandex::Settings settings; // permutations, stop_after and seed
    unsigned threads = 0;      // 0: one per core
    std::string outdir = ".";
    std::string loci; // empty: no locus names
    std::string genotypes;
    std::string markers; // as typed; the driver's reader reads it
};

// `args` excludes the program name; the TANDEX_* variables stand in for the numeric options not
// given. A wrong command line throws common::UsageError.
Options parse_options(std::span<const std::string> args, const common::EnvironmentLookup& env);

// The locus names of a .loci file as common::read_loci reads them; a number of names other than
// `markers` throws common::Error naming the file, as do the reader's refusals.
std::vector<std::string> read_loci(const std::string& path, int markers);

std::string help_text();

// The whole program: the summary goes to `out`, messages (and, on a terminal, a progress line)
// to `err`; ld_stratified.tsv into the output folder. Returns a common::ExitStatus.
int run_program(std::span<const std::string> args, std::FILE* out, std::FILE* err,
                const common::EnvironmentLookup& env);
// The same with the process environment.
int run_program(std::span<const std::string> args, std::FILE* out, std::FILE* err);

// main() of the ldcombine executable.
int main_entry(int argc, char** argv);

} // namespace ldcombine
