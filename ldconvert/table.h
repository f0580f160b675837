// Tables with a header row, as R, pandas or a spreadsheet write them.
#pragma once

#include "ldconvert/dataset.h"
#include "ldconvert/options.h"
#include "ldconvert/text.h"

namespace ldconvert {

Dataset read_table(const std::string& file, const std::vector<Line>& lines, const Options& options,
                   Warnings& warnings);

} // namespace ldconvert
