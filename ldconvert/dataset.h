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

// A --population-names file: one name a line (blank lines skipped), in order.
struct PopulationName {
    std::string name;
    long line = 0;
};
std::vector<PopulationName> read_population_names(const std::string& path);

// --population-names for a format that numbers its populations (STRUCTURE's population column,
// a table's, VCF's population file): line k of the file names population k. Without a file,
// labels stay as they are.
class NumberedPopulations {
  public:
    explicit NumberedPopulations(const std::string& names_path);
    // The name of the population numbered `label` of the individual at `line` of `file`; a label
    // that is no number from 1 to the number of names is an error naming that line.
    std::string name(const std::string& label, const std::string& file, long line);
    // A name without an individual means names and numbers do not line up: an error naming the
    // line of the first one. The summary's note otherwise.
    void check_all_used(const std::string& file, Dataset& data) const;

  private:
    std::string path_;
    std::vector<PopulationName> names_;
    std::vector<bool> used_;
};

// Where file names ignore case, two population labels that differ only in case would name the
// same files of ldpairs' run: refused at the first individual of the later one, naming the other.
void check_population_labels(const Dataset& data, const std::string& file,
                             bool file_names_ignore_case);

} // namespace ldconvert
