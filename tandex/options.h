// The command line and the environment variables that stand in for options
// (the driver passes only the file).
#pragma once

#include "common/options.h"
#include "engine/analysis.h"

#include <array>
#include <span>
#include <string>

namespace tandex {

struct Invocation {
    enum class Action { analyze, help, version } action = Action::analyze;
    Settings settings;
    std::string file;
};

using EnvironmentLookup = common::EnvironmentLookup;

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
    all = 127
};
} // namespace numeric_option

// Adds the `accepted` numeric options to `parser`, each setting its field of `settings`; a wrong
// value throws common::UsageError naming the option or the variable.
void add_numeric_options(common::OptionParser& parser, Settings& settings,
                         unsigned accepted = numeric_option::all);

// `args` excludes the program name. A wrong command line or variable throws common::UsageError.
Invocation parse_invocation(std::span<const std::string> args, const EnvironmentLookup& env);

// "3 7": the two marker numbers of LDPAIRS_MARKERS; {0, 0} when unset or malformed.
std::array<int, 2> parse_marker_numbers(const char* text);

std::string help_text();
std::string version_text();

} // namespace tandex
