// The genotype file, read by the genotype library as ldpairs reads it: the same limits, warnings
// and refusals, and the individuals sorted and grouped into populations as ldpairs groups them.
#pragma once

#include "combine/stratified.h"
#include "engine/genotype.h"

#include <cstdio>
#include <string>
#include <vector>

namespace combine {

struct Dataset {
    int markers = 0;
    std::vector<std::string> population_labels; // in the driver's order
    std::vector<std::size_t> population_sizes;
    // genotypes[m][i]: marker m + 1 of individual i, population after population, as tandex
    // reads them from the data file ldpairs writes (a code of 0 or below is missing).
    std::vector<std::vector<tandex::Genotype>> genotypes;

    std::size_t individuals() const { return genotypes.empty() ? 0 : genotypes[0].size(); }
    // Markers numbered from 1.
    PairData pair(int marker1, int marker2) const;
};

// Reads `path` with `typed_markers` markers as ldpairs does, its messages (errors and warnings)
// in the form "PROGRAM: FILE:LINE: ..." on `err`. False after an error message.
bool read_dataset(const std::string& path, const std::string& typed_markers, const char* program,
                  std::FILE* err, Dataset& dataset);

} // namespace combine
