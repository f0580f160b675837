// What every program's main does around its work: the exit statuses, the messages of whatever
// the work throws, and a standard output that must really have been written.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace common {

// Runs `body`, which returns a common::ExitStatus. What it throws ends the program in the usual
// form on `err`: common::UsageError with "PROGRAM: message" and the pointer to --help, status 2;
// common::Error with "PROGRAM: FILE:LINE: message", status 1; anything else (memory running out)
// with status 1 and a message that names `file`, the file the body works on, where it has set
// it. Then `out` is flushed: output that could not be written (a full disk, a closed pipe) makes
// a run that succeeded fail, with a message.
int run_main(const char* program, std::FILE* out, std::FILE* err,
             const std::function<int(std::string& file)>& body);

// The arguments of main() without the program's name.
std::vector<std::string> arguments(int argc, char** argv);

} // namespace common
