// The ldconvert command: arguments in, files and summary out, exit status back.
#pragma once

#include <cstdio>
#include <span>
#include <string>

namespace ldconvert {

// The summary goes to `out`, messages and warnings to `err`; returns a common::ExitStatus.
int run_program(std::span<const std::string> args, std::FILE* out, std::FILE* err);

// main() of the ldconvert executable.
int main_entry(int argc, char** argv);

} // namespace ldconvert
