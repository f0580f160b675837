// What every reader produces and the writer takes: loci in marker order, individuals in file
// order, and the messages the conversion has to give on the way.
#pragma once

#include "common/diagnostic.h"
#include "common/text.h"
#include "common/warnings.h"

#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace ldconvert {

struct Individual {
    std::string id;
    std::string population;
    long line = 0;                             // where the individual starts in its file
    std::vector<std::array<int, 2>> genotypes; // one per locus; 0 is a missing allele
};

struct Dataset {
    std::vector<std::string> loci;
    std::vector<Individual> individuals;
    std::vector<std::string> populations; // in order of first appearance
    // Labels that --fix-labels changed: as in the input, as written.
    std::vector<std::pair<std::string, std::string>> renamed;
    std::vector<std::string> notes; // what the reader guessed or left out, for the summary
};

// Throws common::Error naming file and line (0: none).
[[noreturn]] void fail(const std::string& file, long line, const std::string& message);

// Warnings on the error stream: the first ten of each kind, then one line with the count of the
// rest, when finish() is called.
class Warnings {
  public:
    Warnings(std::FILE* err, std::string file) : err_(err), file_(std::move(file)) {}
    void warn(const std::string& kind, long line, const std::string& message);
    void finish();

  private:
    std::FILE* err_;
    std::string file_;
    common::WarningCounts counts_;
};

// The driver's allele range; text that is no integer or lies outside it is an error naming the
// line and the locus. `missing` (if given) reads as 0.
int parse_allele(const std::string& text, const std::string& file, long line,
                 const std::string& locus, const char* missing = nullptr);

// Refuses, at the line that breaks it, whatever the driver would refuse: too many individuals,
// populations or loci, long labels, labels with blanks (unless they are to be fixed), population
// labels that cannot name a file. Readers call these as they go, so the error names the line.
void check_locus_count(std::size_t count, const std::string& file, long line,
                       const std::string& hint);
void add_individual(Dataset& data, Individual individual, const std::string& file, bool fix_labels);

} // namespace ldconvert
