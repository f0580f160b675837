// The numeric settings of an analysis as options and as the TANDEX_* variables that stand in for
// them: tandex reads them all, and programs that run its tests in-process (ldcombine) the ones
// they use, with the same names, ranges and messages.
#pragma once

#include "common/options.h"
#include "engine/analysis.h"

namespace tandex {

// The numeric options and the TANDEX_* variables that stand in for them, for tandex and for the
// programs that run its tests in-process. An option given wins over its variable.
namespace numeric_option {
enum : unsigned {
    permutations = 1,
    stop_after = 2,
    seed = 4,
    min_count = 8,
    lrt_permutations = 16,
    lrt_stop_after = 32,
    threads = 64,
    hw_permutations = 128,
    hw_stop_after = 256,
    all = 511
};
} // namespace numeric_option

// Adds the `accepted` numeric options to `parser`, each setting its field of `settings`; a wrong
// value throws common::UsageError naming the option or the variable.
void add_numeric_options(common::OptionParser& parser, Settings& settings,
                         unsigned accepted = numeric_option::all);

} // namespace tandex
