// Between the platform files only: where the interrupt handler passes a signal on, each kept by
// the file that starts those processes, and the mask that keeps the worker table and the handler
// in step. Each forward is safe in a signal handler.
#pragma once

#ifndef _WIN32
#include <signal.h>

// To the running command's process group (platform_commands.cpp).
void forward_interrupt_to_command(int sig);
// To every running worker (platform_workers.cpp).
void forward_interrupt_to_workers(int sig);

// Holds the caught signals back while the worker table changes, so that the handler never sees
// a worker that is not in it yet or one already reaped (platform_signals.cpp).
void block_caught_signals(sigset_t* old);
#endif
