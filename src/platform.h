// What the driver needs of the operating system, so that the stages read the same on Linux, macOS
// and Windows. One file per concern: this process (platform_process.cpp), interruptions
// (platform_signals.cpp), commands (platform_commands.cpp), the files of the run
// (platform_files.cpp) and the workers of parallel populations (platform_workers.cpp).
#pragma once

#include <cstddef>
#include <cstdio>

// This process.

// The full path of the running executable, as the system reports it.
bool executable_path(char* buffer, std::size_t size);

// Appends the running executable's directory to PATH, so that programs installed beside it are
// found last, after the user's own; false when it cannot.
bool add_own_directory_to_path();

// Sets an environment variable of this process, and so of the commands it runs; false if the
// system refused.
bool set_environment(const char* name, const char* value);

// Whether the standard error stream is a terminal that understands "\r" and "\033[K" (on
// Windows: a console that accepts them once asked to).
bool stderr_is_terminal();

// Interruptions.

// From here on SIGINT and SIGTERM (and on POSIX SIGHUP, SIGQUIT and SIGPIPE) stop the run
// between commands and end the running command, instead of killing the driver halfway through a
// file. Signals that the caller had ignored stay ignored.
void catch_interrupts();
int interrupt_signal(); // 0 while none has arrived
// Ends the process by the signal that interrupted it, so the caller's shell sees why.
[[noreturn]] void die_of_interrupt();

const char* describe_signal(int sig);

// Commands.

struct CommandResult {
    enum Kind { exited, signalled, not_started, interrupted } kind;
    int code; // the exit status, the signal number, or the errno of the failed start
};

// Runs one command line through the command interpreter and waits for it: /bin/sh without
// pathname expansion (so "***" stays literal, as under cmd.exe), or COMSPEC /c on Windows.
CommandResult run_command(const char* command_line);

// The signal that killed a command, when the interpreter reports it in its exit status (128 + N
// from /bin/sh); 0 otherwise.
int signal_in_exit_status(int status);

enum class Quoting {
    echo_text,      // a word of the text that echo writes
    file_name_part, // a piece of a file name, the rest of which is plain
};
// text as the interpreter must see it to take it literally; false if out is too small.
[[nodiscard]] bool quote_for_interpreter(const char* text, Quoting how, char* out,
                                         std::size_t size);

// Where a program named `name` stands on PATH without execute permission, for telling "cannot be
// run" from "not found" when the interpreter reports both as not found; false if none does.
bool find_unrunnable_on_path(const char* name, char* where, std::size_t size);

// The files of the run.

// Takes the folder for this run: an exclusive advisory lock on the lock file `name` in the working
// directory, held until the process ends, however it ends (the system drops it). False when
// another run holds it, with that run's process id in *holder (0 if unknown), or when the lock
// cannot be taken (errno says why).
enum class FolderLock { taken, held_by_another, failed };
FolderLock lock_folder(const char* name, long* holder);

// Whether name is a symbolic link (false where it does not exist).
bool is_symbolic_link(const char* name);

// fopen(name, "w"), but failing with ELOOP, rather than following it, where name is a symbolic
// link: a link planted at a name that the run writes would have it overwrite another file.
std::FILE* open_for_writing_here(const char* name);

// Workers: parallel populations each run in a copy of the driver made by fork. Windows has no
// fork, and there the driver runs its populations one at a time.

inline constexpr int MAX_WORKERS = 64;
bool workers_supported();

// Memory that the driver and its workers share, zero-filled; null when there is none.
void* map_shared_memory(std::size_t size);

// Flushes the standard streams (so that no buffered text is written twice) and starts a worker:
// its id (> 0) in the driver, 0 in the worker, -1 when it cannot start (errno says why). An
// interruption from here on is forwarded to every running worker too.
long start_worker();
// Ends a worker with the status given, without running the driver's exit handlers twice.
[[noreturn]] void end_worker(int status);

struct WorkerEnd {
    long worker; // 0 when none ended in time
    bool signalled;
    int code; // the exit status, or the signal that ended it
};
// The next worker to end, waiting up to `milliseconds` (less when a signal arrives).
WorkerEnd await_worker(int milliseconds);
