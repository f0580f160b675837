/*
 * Counts the processors in the process's affinity set where Windows or Linux reports one, and
 * otherwise falls back to the system's own processor count.
 */
#include "common/cores.h"

#ifdef _WIN32
#include <bit>
#include <cstdint>
#include <windows.h>
#else
#include <sched.h>
#include <unistd.h>
#endif

namespace common {

int usable_cores() {
#if defined(_WIN32)
    // The processors of the process's affinity (start /affinity, a job object), not the machine's.
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return std::popcount(static_cast<std::uintptr_t>(process));
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
#else
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
#endif
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 where it cannot tell, so the floor of 1 lets callers divide by the result.
    return n > 0 ? static_cast<int>(n) : 1;
#endif
}

} // namespace common
