#include "src/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif
extern char** environ;
#endif

bool executable_path(char* buffer, std::size_t size) {
#if defined(_WIN32)
    DWORD n = GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(size));
    return n > 0 && n < size;
#elif defined(__APPLE__)
    char raw[4096];
    uint32_t raw_size = sizeof raw;
    char resolved[PATH_MAX];
    if (_NSGetExecutablePath(raw, &raw_size) != 0 || realpath(raw, resolved) == nullptr ||
        std::strlen(resolved) >= size)
        return false;
    std::strcpy(buffer, resolved);
    return true;
#else
    ssize_t n = readlink("/proc/self/exe", buffer, size - 1);
    if (n <= 0 || static_cast<std::size_t>(n) >= size - 1)
        return false;
    buffer[n] = '\0';
    return true;
#endif
}

namespace {

volatile std::sig_atomic_t pending_signal = 0;
#ifndef _WIN32
volatile pid_t running_child = 0;
volatile pid_t workers[MAX_WORKERS]; // 0: a free slot

extern "C" void on_interrupt(int sig) {
    pending_signal = sig;
    // The child runs in a process group of its own; end all of it, not just the shell.
    if (running_child > 0)
        kill(-running_child, sig);
    // Each worker passes it on to its own command and dies of it.
    for (int i = 0; i < MAX_WORKERS; ++i)
        if (workers[i] > 0)
            kill(workers[i], sig);
}

constexpr int caught_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// Holds the caught signals back while the worker table changes, so that the handler never sees
// a worker that is not in it yet or one already reaped.
void block_caught_signals(sigset_t* old) {
    sigset_t caught;
    sigemptyset(&caught);
    for (int sig : caught_signals)
        sigaddset(&caught, sig);
    sigprocmask(SIG_BLOCK, &caught, old);
}
#else
extern "C" void on_interrupt(int sig) {
    pending_signal = sig;
}
#endif

#ifdef _WIN32
// cmd.exe's metacharacters outside double quotes; ^ makes the next one literal. Inside a file
// name its delimiters ; , = end the name too, so names are quoted instead.
constexpr const char* text_specials = "&|<>^()!";
constexpr const char* name_specials = "&|<>^()!;,=";
#else
constexpr const char* shell_specials = ";|&$'\"<>()*?[]#~!{}`\\^";
#endif

} // namespace

const char* describe_signal(int sig) {
#ifdef _WIN32
    return sig == SIGINT ? "interrupt" : sig == SIGTERM ? "termination" : "signal";
#else
    const char* text = strsignal(sig);
    return text != nullptr ? text : "unknown signal";
#endif
}

int signal_in_exit_status(int status) {
#ifdef _WIN32
    (void)status; // cmd.exe passes the program's own exit code on
    return 0;
#else
    return status > 128 && status <= 128 + 64 ? status - 128 : 0;
#endif
}

FolderLock lock_folder(const char* name, long* holder) {
    *holder = 0;
#ifdef _WIN32
    // A handle that shares nothing: a second open fails until this process ends.
    HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        return FolderLock::taken;
    return GetLastError() == ERROR_SHARING_VIOLATION ? FolderLock::held_by_another
                                                     : FolderLock::failed;
#else
    // Kept open (and not closed on exec only for the commands): the lock lives as long as the
    // driver and its workers do.
    int fd = open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return FolderLock::failed;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        char text[32] = {};
        if (error == EWOULDBLOCK && read(fd, text, sizeof text - 1) > 0)
            *holder = std::strtol(text, nullptr, 10);
        close(fd);
        errno = error;
        return error == EWOULDBLOCK ? FolderLock::held_by_another : FolderLock::failed;
    }
    // Who holds it, for the message of a second run; the lock holds without this note too.
    char text[32];
    int length = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
    if (ftruncate(fd, 0) == 0 && write(fd, text, static_cast<std::size_t>(length)) < 0)
        errno = 0;
    return FolderLock::taken;
#endif
}

bool is_symbolic_link(const char* name) {
#ifdef _WIN32
    (void)name; // links need privileges there, and fopen does not follow them differently
    return false;
#else
    struct stat status;
    return lstat(name, &status) == 0 && S_ISLNK(status.st_mode);
#endif
}

std::FILE* open_for_writing_here(const char* name) {
#ifdef _WIN32
    return std::fopen(name, "w");
#else
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    std::FILE* file = fdopen(fd, "w");
    if (file == nullptr)
        close(fd);
    return file;
#endif
}

namespace {

// Appends text to out[*used], keeping room for the terminating NUL; false when it does not fit.
bool put(char* out, std::size_t size, std::size_t* used, const char* text, std::size_t length) {
    if (*used + length >= size)
        return false;
    std::memcpy(out + *used, text, length);
    *used += length;
    out[*used] = '\0';
    return true;
}

} // namespace

bool quote_for_interpreter(const char* text, Quoting how, char* out, std::size_t size) {
    std::size_t used = 0;
    if (size == 0)
        return false;
    out[0] = '\0';
#ifdef _WIN32
    if (how == Quoting::file_name_part && std::strpbrk(text, name_specials) != nullptr)
        return put(out, size, &used, "\"", 1) && put(out, size, &used, text, std::strlen(text)) &&
               put(out, size, &used, "\"", 1);
    for (const char* p = text; *p; ++p)
        if ((std::strchr(text_specials, *p) && !put(out, size, &used, "^", 1)) ||
            !put(out, size, &used, p, 1))
            return false;
    return true;
#else
    (void)how; // one quoting serves both: the shell removes it wherever it stands
    if (std::strpbrk(text, shell_specials) == nullptr)
        return put(out, size, &used, text, std::strlen(text));
    if (!put(out, size, &used, "'", 1))
        return false;
    for (const char* p = text; *p; ++p) {
        bool fits = *p == '\'' ? put(out, size, &used, "'\\''", 4) : put(out, size, &used, p, 1);
        if (!fits)
            return false;
    }
    return put(out, size, &used, "'", 1);
#endif
}

bool find_unrunnable_on_path(const char* name, char* where, std::size_t size) {
#ifdef _WIN32
    (void)name, (void)where, (void)size; // cmd.exe runs no file by its permissions
    return false;
#else
    const char* path = std::getenv("PATH");
    for (const char* dir = path; dir != nullptr && *dir != '\0';) {
        const char* end = std::strchr(dir, ':');
        int length = static_cast<int>(end != nullptr ? end - dir : std::strlen(dir));
        int n = length == 0 ? std::snprintf(where, size, "%s", name) // an empty entry is "."
                            : std::snprintf(where, size, "%.*s/%s", length, dir, name);
        if (n > 0 && static_cast<std::size_t>(n) < size && access(where, F_OK) == 0 &&
            access(where, X_OK) != 0)
            return true;
        dir = end != nullptr ? end + 1 : nullptr;
    }
    return false;
#endif
}

bool add_own_directory_to_path() {
    char self[4096];
    if (!executable_path(self, sizeof self))
        return false;
#ifdef _WIN32
    const char separator = ';';
    char* slash = std::strrchr(self, '\\');
#else
    const char separator = ':';
    char* slash = std::strrchr(self, '/');
#endif
    if (slash == nullptr)
        return false;
    *slash = '\0';
    // Static: the environment may keep pointing into it (putenv semantics on some systems).
    static char path[65536];
    const char* old = std::getenv("PATH");
    int length = old != nullptr && *old
                     ? std::snprintf(path, sizeof path, "%s%c%s", old, separator, self)
                     : std::snprintf(path, sizeof path, "%s", self);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof path)
        return false;
#ifdef _WIN32
    return _putenv_s("PATH", path) == 0;
#else
    return setenv("PATH", path, 1) == 0;
#endif
}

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

#ifdef _WIN32

CommandResult run_command(const char* command_line) {
    if (pending_signal != 0)
        return {CommandResult::interrupted, pending_signal};
    const char* comspec = std::getenv("COMSPEC");
    if (comspec == nullptr || *comspec == '\0')
        comspec = "cmd.exe";
    // _spawnl joins its arguments with blanks; cmd takes everything after /c as the command.
    intptr_t status = _spawnl(_P_WAIT, comspec, comspec, "/c", command_line, nullptr);
    if (status == -1)
        return {CommandResult::not_started, errno};
    if (pending_signal != 0)
        return {CommandResult::interrupted, pending_signal};
    return {CommandResult::exited, static_cast<int>(status)};
}

#else

CommandResult run_command(const char* command_line) {
    if (pending_signal != 0)
        return {CommandResult::interrupted, pending_signal};

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own lets an interruption end the shell and whatever it started. Our
    // handlers fall back to the default at exec; signals the user had ignored stay ignored.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);

    char shell[] = "/bin/sh";
    char no_globbing[] = "-f";
    char command_flag[] = "-c";
    // posix_spawn does not write to its argument strings; the type is historical.
    char* argv[] = {shell, no_globbing, command_flag, const_cast<char*>(command_line), nullptr};
    pid_t pid = 0;
    int error = posix_spawn(&pid, shell, nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return {CommandResult::not_started, error};

    running_child = pid;
    if (pending_signal != 0) // arrived before the handler could see the child
        kill(-pid, pending_signal);
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    running_child = 0;
    if (pending_signal != 0)
        return {CommandResult::interrupted, pending_signal};
    if (waited < 0)
        return {CommandResult::not_started, errno};
    if (WIFSIGNALED(status))
        return {CommandResult::signalled, WTERMSIG(status)};
    return {CommandResult::exited, WEXITSTATUS(status)};
}

#endif

bool set_environment(const char* name, const char* value) {
#ifdef _WIN32
    return _putenv_s(name, value) == 0;
#else
    return setenv(name, value, 1) == 0;
#endif
}

bool stderr_is_terminal() {
#ifdef _WIN32
    if (!_isatty(_fileno(stderr)))
        return false;
    HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return GetConsoleMode(console, &mode) &&
           SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#else
    return isatty(STDERR_FILENO) == 1;
#endif
}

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

bool workers_supported() {
    return true;
}

void* map_shared_memory(std::size_t size) {
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

long start_worker() {
    std::fflush(nullptr);
    sigset_t old;
    block_caught_signals(&old);
    int slot = 0;
    while (slot < MAX_WORKERS && workers[slot] != 0)
        ++slot;
    pid_t pid = -1;
    int error = EAGAIN;
    if (slot < MAX_WORKERS) {
        pid = fork();
        error = errno;
    }
    if (pid == 0) {
        // The worker's signals are its own: its siblings are the driver's to stop.
        for (volatile pid_t& worker : workers)
            worker = 0;
    } else if (pid > 0) {
        workers[slot] = pid;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr); // what arrived meanwhile is handled now
    errno = error;
    return pid;
}

void end_worker(int status) {
    std::fflush(nullptr);
    _exit(status);
}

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
            workers[slot] = 0;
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
