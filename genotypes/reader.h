// Reading the individuals of a genotype file: one a line, its label, its population's label and
// two alleles per marker, separated by blanks or tabs.
#pragma once

#include "common/labels.h"
#include "genotypes/records.h"
#include "genotypes/reporter.h"
#include "genotypes/text_lines.h"

#include <cstdio>

namespace genotypes {

// The longest line read whole; a longer one is refused, never split.
inline constexpr int LINE_SIZE = 65536;

// How the platform treats files; tests read the other way too.
struct ReadOptions {
    bool eof_byte_ends_text = eof_byte_ends_text_here;
    bool file_names_ignore_case = common::file_names_ignore_case;
};

// Reads `stream` into file.individuals, in file order, and file.shape, with file.markers pairs
// per record; file.path names it in the diagnostics. The data end at the first line with fewer
// than three fields. A field that is not an integer where an allele is due reads as a missing
// allele (0), with a warning. False, after an error, when the file breaks a limit or cannot be
// read.
bool read_records(std::FILE* stream, GenotypeFile& file, Reporter& to,
                  const ReadOptions& options = {});

} // namespace genotypes
