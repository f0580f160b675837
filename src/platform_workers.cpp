/*
 * Starts worker processes by fork and collects them as they end; on Windows it reports that there
 * are none. The workers table is shared with the signal handler, so start_worker and await_worker
 * change it only while the caught signals are blocked. Both pass each change on to the guard,
 * which kills what is left if the driver dies.
 */
#include "src/platform.h"
#include "src/platform_forwarding.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#ifndef _WIN32
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

#ifdef _WIN32

bool workers_supported() {
    return false;
}

void* map_shared_memory(std::size_t) {
    return nullptr;
}

long start_worker() {
    errno = ENOSYS;
    return -1;
}

void end_worker(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

WorkerEnd await_worker(int) {
    return {0, false, 0};
}

#else

namespace {

volatile pid_t workers[MAX_WORKERS]; // 0: a free slot

} // namespace

void forward_interrupt_to_workers(int sig) {
    for (int i = 0; i < MAX_WORKERS; ++i)
        if (workers[i] > 0)
            kill(workers[i], sig);
}

bool workers_supported() {
    return true;
}

void* map_shared_memory(std::size_t size) {
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

long start_worker() {
    // Output still buffered would be copied by fork and written twice.
    std::fflush(nullptr);
    sigset_t old;
    block_caught_signals(&old);
    int slot = 0;
    while (slot < MAX_WORKERS && workers[slot] != 0)
        ++slot;
    pid_t pid = -1;
    // What the caller finds in errno when all slots are taken and no fork is tried.
    int error = EAGAIN;
    const pid_t driver = getpid();
    if (slot < MAX_WORKERS) {
        pid = fork();
        error = errno;
    }
    if (pid == 0) {
        // The worker's signals are its own: its siblings are the driver's to stop.
        for (volatile pid_t& worker : workers)
            worker = 0;
        enter_worker(slot, driver);
    } else if (pid > 0) {
        workers[slot] = pid;
        guard_worker(slot, pid);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr); // what arrived meanwhile is handled now
    errno = error;
    return pid;
}

void end_worker(int status) {
    std::fflush(nullptr);
    // Unlike exit, this runs no exit handlers, which the worker has inherited from the driver.
    _exit(status);
}

// Looks once, sleeps if nothing has ended, and looks once more. A pid of 0 means that no worker
// has ended.
WorkerEnd await_worker(int milliseconds) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1) {
            // A signal cuts the sleep short, so an interruption is seen at once.
            timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
            nanosleep(&pause, nullptr);
        }
        sigset_t old;
        block_caught_signals(&old);
        int status = 0;
        pid_t pid;
        while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
            int slot = 0;
            while (slot < MAX_WORKERS && workers[slot] != pid)
                ++slot;
            if (slot == MAX_WORKERS)
                continue; // not a worker
            // Cleared before signals are let through: the pid is free for reuse once reaped, and
            // the handler could otherwise signal a stranger.
            workers[slot] = 0;
            guard_worker(slot, 0);
            end_command_left_by_worker(slot);
            sigprocmask(SIG_SETMASK, &old, nullptr);
            if (WIFSIGNALED(status))
                return {pid, true, WTERMSIG(status)};
            return {pid, false, WEXITSTATUS(status)};
        }
        sigprocmask(SIG_SETMASK, &old, nullptr);
    }
    return {0, false, 0};
}

#endif
