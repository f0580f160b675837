// GenAlEx, as its spreadsheet is saved to CSV: three header rows, then one row per individual
// with two columns per locus.
#pragma once

#include "ldconvert/dataset.h"
#include "ldconvert/options.h"
#include "ldconvert/text.h"

namespace ldconvert {

Dataset read_genalex(const std::string& file, const std::vector<Line>& lines,
                     const Options& options, Warnings& warnings);

} // namespace ldconvert
