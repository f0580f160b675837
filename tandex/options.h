// The command line and the environment variables that stand in for options
// (the driver passes only the file).
#pragma once

#include "common/options.h"
#include "engine/analysis.h"
#include "engine/numeric_options.h"
#include "report/pair.h"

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

// `args` excludes the program name. A wrong command line or variable throws common::UsageError.
Invocation parse_invocation(std::span<const std::string> args, const EnvironmentLookup& env);

std::string help_text();
std::string version_text();

} // namespace tandex
