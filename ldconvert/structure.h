// STRUCTURE: one or two rows per individual, an optional row of locus names, the label, an
// optional population column and extra columns before the genotypes.
#pragma once

#include "ldconvert/dataset.h"
#include "ldconvert/options.h"
#include "ldconvert/text.h"

namespace ldconvert {

Dataset read_structure(const std::string& file, const std::vector<Line>& lines,
                       const Options& options, Warnings& warnings);

} // namespace ldconvert
