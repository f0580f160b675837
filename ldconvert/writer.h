// The driver's genotype file, the locus names beside it and, after --fix-labels, the label
// mapping: written under temporary names in OUTPUT's folder and renamed only once all are whole.
#pragma once

#include "ldconvert/dataset.h"

#include <string>

namespace ldconvert {

struct OutputFiles {
    std::string genotypes; // OUTPUT
    std::string loci;      // OUTPUT with its extension replaced by .loci
    std::string labels;    // and by .labels: the labels --fix-labels changed
};

OutputFiles output_files(const std::string& output);

// Throws common::UsageError when an output would replace INPUT or another output.
void check_output_names(const std::string& input, const OutputFiles& files);

// One line per individual, in input order: label, population, two alleles per locus.
std::string genotype_text(const Dataset& data);

// Throws common::Error naming the file that could not be written; then no output is left.
void write_outputs(const Dataset& data, const OutputFiles& files);

} // namespace ldconvert
