// ld_summary.txt: the counts and lists of a results section, in sentences a reader can paste.
#pragma once

#include "ldsummary/tables.h"

#include <string>

namespace ldsummary {

std::string summary_text(const RunSummary& run);

} // namespace ldsummary
