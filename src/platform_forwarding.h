// Between the platform files only: where the interrupt handler passes a signal on, each kept by
// the file that starts those processes, the mask that keeps the worker table and the handler in
// step, and what the guard against orphans is told. Each forward is safe in a signal handler.
#pragma once

#ifndef _WIN32
#include <signal.h>
#include <sys/types.h>

// To the running command's process group (platform_commands.cpp).
void forward_interrupt_to_command(int sig);
// To every running worker (platform_workers.cpp).
void forward_interrupt_to_workers(int sig);

// Holds the caught signals back while the worker table changes, so that the handler never sees
// a worker that is not in it yet or one already reaped (platform_signals.cpp).
void block_caught_signals(sigset_t* old);

// The lock's descriptor, closed in a process that must not keep the folder (platform_files.cpp).
void close_folder_lock();

// What the guard ends should the driver die (platform_guard.cpp): the process group of the command
// this process runs (0 once it has ended), and each worker by its slot (0 once reaped).
void guard_command(pid_t group);
void guard_worker(int slot, pid_t worker);
// In a new worker, first thing: its commands are guarded under its slot, it no longer keeps the
// guard waiting, and (on Linux) it dies with the driver.
void enter_worker(int slot, pid_t driver);
// After a worker has ended: ends the command it leaves running, if any (it was killed).
void end_command_left_by_worker(int slot);
#endif
