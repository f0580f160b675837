// The program as a whole: arguments in, report or error message out, exit status back.
#pragma once

#include "tandex/options.h"

#include <cstdio>
#include <span>
#include <string>

namespace tandex {

// Writes the report to `out` only once it is complete, so that on any error nothing reaches
// `out` and the message goes to `err`. Returns a common::ExitStatus.
int run_program(std::span<const std::string> args, std::FILE* out, std::FILE* err,
                const EnvironmentLookup& env);

// main() of the tandex executable.
int main_entry(int argc, char** argv);

} // namespace tandex
