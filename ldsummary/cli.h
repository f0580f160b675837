// The ldsummary command: options, inputs, and the files it writes.
#pragma once

namespace ldsummary {

// Exit status: 0 done (warnings allowed), 1 a data or file error, 2 a usage error.
int run_command_line(int argc, char** argv);

} // namespace ldsummary
