#include "src/platform.h"
#include "src/platform_forwarding.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

volatile std::sig_atomic_t pending_signal = 0;

#ifndef _WIN32
constexpr int caught_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
#endif

extern "C" void on_interrupt(int sig) {
    pending_signal = sig;
#ifndef _WIN32
    // The command runs in a process group of its own; end all of it, not just the shell.
    forward_interrupt_to_command(sig);
    // Each worker passes it on to its own command and dies of it.
    forward_interrupt_to_workers(sig);
#endif
}

} // namespace

#ifndef _WIN32
void block_caught_signals(sigset_t* old) {
    sigset_t caught;
    sigemptyset(&caught);
    for (int sig : caught_signals)
        sigaddset(&caught, sig);
    sigprocmask(SIG_BLOCK, &caught, old);
}
#endif

void catch_interrupts() {
#ifdef _WIN32
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
#else
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: the wait for a child must see the interruption
    // A hang-up, a quit key or a closed output pipe reaches the driver but not the command,
    // which runs in a group of its own: each must stop both, or the command runs on orphaned.
    for (int sig : caught_signals) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler != SIG_IGN) // a run started with nohup or in the background stays so
            sigaction(sig, &action, nullptr);
    }
#endif
}

int interrupt_signal() {
    return pending_signal;
}

void die_of_interrupt() {
    int sig = pending_signal != 0 ? pending_signal : SIGINT;
    std::fflush(nullptr);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    std::_Exit(128 + sig);
}

const char* describe_signal(int sig) {
#ifdef _WIN32
    return sig == SIGINT ? "interrupt" : sig == SIGTERM ? "termination" : "signal";
#else
    const char* text = strsignal(sig);
    return text != nullptr ? text : "unknown signal";
#endif
}
