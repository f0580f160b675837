// The exit statuses of every program of the project.
#pragma once

namespace common {

enum ExitStatus {
    exit_ok = 0,      // done; warnings allowed
    exit_failure = 1, // a data, file or system error
    exit_usage = 2,   // the command line is wrong
};

} // namespace common
