// The program as a whole: arguments in, report or error message out, exit status back.
#pragma once

#include "tandex/options.h"

#include <cstdio>
#include <span>
#include <string>

namespace tandex {

enum ExitStatus { exit_ok = 0, exit_data_error = 1, exit_usage_error = 2 };

// Writes the report to `out` only once it is complete, so that on any error
// nothing reaches `out` and the message goes to `err`.
int run_program(std::span<const std::string> args, std::FILE* out, std::FILE* err,
                const EnvironmentLookup& env);

// main() of the tandex executable.
int main_entry(int argc, char** argv);

} // namespace tandex
