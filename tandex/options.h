// The command line and the environment variables that stand in for options
// (the driver passes only the file).
#pragma once

#include "engine/analysis.h"

#include <array>
#include <functional>
#include <span>
#include <string>

namespace tandex {

struct Invocation {
    enum class Action { analyze, help, version } action = Action::analyze;
    Settings settings;
    std::string file;
};

// Returns the value of an environment variable, or nullptr when it is unset.
using EnvironmentLookup = std::function<const char*(const char*)>;

// The numeric options and the TANDEX_* variables that stand in for them, for tandex and for the
// programs that run its tests in-process. An option given wins over its variable.
class NumericOptions {
  public:
    enum Name : unsigned {
        permutations = 1,
        stop_after = 2,
        seed = 4,
        min_count = 8,
        lrt_permutations = 16,
        lrt_stop_after = 32,
        threads = 64,
        all = 127
    };
    explicit NumericOptions(unsigned accepted = all) : accepted_(accepted) {}

    // Takes args[i] when it is one of the accepted options, with its value (args[i + 1], which
    // advances i, or after '=' or the short name); false when it is none of them. A wrong value
    // throws common::UsageError.
    bool take(std::span<const std::string> args, std::size_t& i, Settings& settings);

    // The accepted options not given, from their variables.
    void read_environment(Settings& settings, const EnvironmentLookup& env) const;

  private:
    unsigned accepted_;
    unsigned given_ = 0;
};

// `args` excludes the program name. A wrong command line or variable throws common::UsageError.
Invocation parse_invocation(std::span<const std::string> args, const EnvironmentLookup& env);

// "3 7": the two marker numbers of LDPAIRS_MARKERS; {0, 0} when unset or malformed.
std::array<int, 2> parse_marker_numbers(const char* text);

std::string help_text();
std::string version_text();

} // namespace tandex
