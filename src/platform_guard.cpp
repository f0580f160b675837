#include "src/platform.h"
#include "src/platform_forwarding.h"

#include <atomic>
#include <cerrno>
#include <new>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#endif

#ifdef _WIN32

bool guard_against_orphans() {
    // Every process started from here on is in the job; the system closes its last handle when
    // the driver ends, however it ends, and then ends them all.
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job != nullptr &&
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) &&
        AssignProcessToJobObject(job, GetCurrentProcess()))
        return true;
    // A job that ldpairs was started in may refuse another (before Windows 8).
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EPERM;
    if (job != nullptr)
        CloseHandle(job);
    return false;
}

#else

namespace {

// Shared between the driver, its workers and the guard. Slot 0 of `commands` is the driver's own
// command, slot 1 + w that of the worker in slot w.
struct GuardTable {
    std::atomic<pid_t> commands[MAX_WORKERS + 1];
    std::atomic<pid_t> workers[MAX_WORKERS];
};
static_assert(std::atomic<pid_t>::is_always_lock_free);

GuardTable* table = nullptr;
int command_slot = 0;
int driver_alive = -1; // the write end of the pipe whose end tells the guard the driver is gone

// Kills every worker and every command's process group in the table; whether there were workers.
bool end_all() {
    bool any_worker = false;
    for (std::atomic<pid_t>& worker : table->workers)
        if (pid_t pid = worker.load(); pid > 0)
            any_worker = kill(pid, SIGKILL) == 0 || any_worker;
    for (std::atomic<pid_t>& group : table->commands)
        if (pid_t pgid = group.load(); pgid > 0)
            kill(-pgid, SIGKILL);
    return any_worker;
}

[[noreturn]] void run_guard(int driver_gone) {
    close(driver_alive);
    close_folder_lock(); // the next run may start as soon as the driver and its commands are gone
    setpgid(0, 0);       // a Ctrl-C meant for the driver does not end the guard
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2 && null >= 0; ++fd)
        dup2(null, fd); // no pipe of the caller's is kept open
    if (null > 2)
        close(null);
    char byte;
    while (read(driver_gone, &byte, 1) < 0 && errno == EINTR) {
    }
    // The driver has ended. After a normal end or an interruption the table is empty. A worker
    // killed here may still have started a command as it died: a second look finds that one.
    if (end_all()) {
        timespec pause{0, 50 * 1000000L};
        nanosleep(&pause, nullptr);
        end_all();
    }
    _exit(0);
}

} // namespace

bool guard_against_orphans() {
    void* memory = mmap(nullptr, sizeof(GuardTable), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return false;
    int ends[2];
    if (pipe(ends) != 0) {
        int error = errno;
        munmap(memory, sizeof(GuardTable));
        errno = error;
        return false;
    }
    // The commands must not hold the pipe, or the guard would wait for them instead.
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    driver_alive = ends[1];
    table = new (memory) GuardTable{};
    pid_t pid = fork();
    if (pid == 0)
        run_guard(ends[0]);
    int error = errno;
    close(ends[0]);
    if (pid < 0) {
        close(ends[1]);
        driver_alive = -1;
        table = nullptr;
        munmap(memory, sizeof(GuardTable));
        errno = error;
        return false;
    }
    return true;
}

void guard_command(pid_t group) {
    if (table != nullptr)
        table->commands[command_slot] = group;
}

void guard_worker(int slot, pid_t worker) {
    if (table != nullptr)
        table->workers[slot] = worker;
}

void enter_worker(int slot, pid_t driver) {
    command_slot = slot + 1;
    guard_worker(slot, getpid()); // before the driver may have noted it
    if (driver_alive >= 0)
        close(driver_alive);
    driver_alive = -1;
#ifdef __linux__
    // Also where the guard could not start; a driver gone before this line is caught below.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    if (getppid() != driver)
        _exit(1);
}

void end_command_left_by_worker(int slot) {
    if (table == nullptr)
        return;
    if (pid_t group = table->commands[slot + 1].exchange(0); group > 0)
        kill(-group, SIGKILL);
}

#endif
