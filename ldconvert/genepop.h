// GENEPOP: a title line, locus names, Pop lines, individuals as 'name , genotypes'.
#pragma once

#include "ldconvert/dataset.h"
#include "ldconvert/options.h"
#include "ldconvert/text.h"

namespace ldconvert {

Dataset read_genepop(const std::string& file, const std::vector<Line>& lines,
                     const Options& options, Warnings& warnings);

} // namespace ldconvert
