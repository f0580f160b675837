// The command line and the environment variables that stand in for options
// (the driver passes only the file).
#pragma once

#include "tandex/analysis.h"

#include <array>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>

namespace tandex {

// A usage problem; the message is complete apart from the "tandex: " prefix.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Invocation {
    enum class Action { analyze, help, version } action = Action::analyze;
    Settings settings;
    std::string file;
};

// Returns the value of an environment variable, or nullptr when it is unset.
using EnvironmentLookup = std::function<const char*(const char*)>;

// `args` excludes the program name.
Invocation parse_invocation(std::span<const std::string> args, const EnvironmentLookup& env);

// "3 7": the two marker numbers of LDPAIRS_MARKERS; {0, 0} when unset or malformed.
std::array<int, 2> parse_marker_numbers(const char* text);

std::string help_text();
std::string version_text();

} // namespace tandex
