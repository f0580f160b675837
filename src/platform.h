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

// Sets an environment variable of this process, and so of the commands it runs (an empty value
// leaves it set, and empty); false if the system refused.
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
// directory. The commands of the run inherit it, so it is held until the driver and every command
// it started have ended, however they end (the system drops it then): an analysis that outlives
// a killed driver still keeps a new run out of the folder. False when another run holds it, with
// that run's process id in *holder (0 if unknown), or when the lock cannot be taken (errno says
// why).
enum class FolderLock { taken, held_by_another, failed };
FolderLock lock_folder(const char* name, long* holder);

// Whether a process with this id exists.
bool process_exists(long pid);

// Starts what ends the run's workers and commands should the driver end without ending them
// itself (kill -KILL, a crash): on POSIX a process that waits for the driver's end and then
// kills every command's process group and every worker it was told of; on Windows a job object
// that the system closes with the driver. False, with errno, when it cannot be started.
bool guard_against_orphans();

// Whether name is a symbolic link (false where it does not exist).
bool is_symbolic_link(const char* name);

// What a name that the run writes turned out to be, when it cannot be opened for writing: a link
// planted there would have the run overwrite another file, and a FIFO would block it for ever.
enum class WriteOpen { opened, symbolic_link, directory, not_regular, failed };

// What stands at name, for messages: "a FIFO", "a directory", "a symbolic link", ...
const char* what_stands_at(const char* name);

// fopen(name, "w"), but only for a regular file or a new one: never through a symbolic link, and
// never waiting on a FIFO. Null on a refusal, *result saying why (failed: errno does).
std::FILE* open_for_writing_here(const char* name, WriteOpen* result);

// A file that commands of the interpreter write by name while the run holds it open, so that the
// run can tell whether the name still leads to it.
struct HeldFile {
    long long handle = -1;
    unsigned long long device = 0, inode = 0;
};
// Opens name as open_for_writing_here does, creating it empty where it is missing, but leaves its
// content alone (the header command empties it).
WriteOpen hold_file_here(const char* name, HeldFile* held);
enum class HeldName { same, removed, replaced };
// Whether name still leads to the held file; replaced when something else stands there now.
HeldName check_held_name(const char* name, const HeldFile& held);
void release_held_file(HeldFile* held);

// The first two of `names` (in the working folder) that are one file, as a folder that ignores
// case or a hard link makes them; a name that does not exist is created for the look-up and
// removed again, so that the folder itself shows how it compares names. one_file with the two
// indexes in *first and *second, or failed with the index in *first (errno says why).
enum class SameFile { none, one_file, failed };
inline constexpr int MAX_COMPARED_NAMES = 128;
SameFile find_one_file_under_two_names(const char* const* names, int count, int* first,
                                       int* second);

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
