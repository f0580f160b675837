// The whole read of a genotype file, in the order every program that reads one keeps: open it,
// take the number of markers, read, sort, group, and the checks that follow the report.
#pragma once

#include "genotypes/reader.h"
#include "genotypes/records.h"
#include "genotypes/reporter.h"

#include <string>

namespace genotypes {

struct ReadResult {
    enum Outcome {
        read,        // file holds the individuals, sorted and grouped
        cannot_open, // nothing said yet: the caller says it its own way
        refused,     // after an error
    } outcome = refused;
    int open_error = 0; // errno of the failed open
    GenotypeFile file;
};

// `typed_markers` as the user typed it. The reporter hears the diagnostics and each stage as it
// ends: file_read, file_sorted, file_grouped, then the checks.
ReadResult read_genotype_file(const std::string& path, const char* typed_markers, Reporter& to,
                              const ReadOptions& options = {});

} // namespace genotypes
