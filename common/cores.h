// How many threads or processes a program can keep busy at once.
#pragma once

namespace common {

// The processors this process may run on (on Linux those of its affinity: taskset, a container's
// cpuset; on Windows those of its affinity mask), not all that the machine has; at least 1.
int usable_cores();

} // namespace common
