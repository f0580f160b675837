#include "src/platform.h"
#include "src/platform_forwarding.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <process.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

#ifdef _WIN32
// cmd.exe's metacharacters outside double quotes; ^ makes the next one literal. Inside a file
// name its delimiters ; , = end the name too, so names are quoted instead.
constexpr const char* text_specials = "&|<>^()!";
constexpr const char* name_specials = "&|<>^()!;,=";
#else
constexpr const char* shell_specials = ";|&$'\"<>()*?[]#~!{}`\\^";

volatile pid_t running_child = 0;
#endif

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

#ifdef _WIN32

CommandResult run_command(const char* command_line) {
    if (interrupt_signal() != 0)
        return {CommandResult::interrupted, interrupt_signal()};
    const char* comspec = std::getenv("COMSPEC");
    if (comspec == nullptr || *comspec == '\0')
        comspec = "cmd.exe";
    // _spawnl joins its arguments with blanks; cmd takes everything after /c as the command.
    intptr_t status = _spawnl(_P_WAIT, comspec, comspec, "/c", command_line, nullptr);
    if (status == -1)
        return {CommandResult::not_started, errno};
    if (interrupt_signal() != 0)
        return {CommandResult::interrupted, interrupt_signal()};
    return {CommandResult::exited, static_cast<int>(status)};
}

#else

void forward_interrupt_to_command(int sig) {
    if (running_child > 0)
        kill(-running_child, sig);
}

CommandResult run_command(const char* command_line) {
    if (interrupt_signal() != 0)
        return {CommandResult::interrupted, interrupt_signal()};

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
    guard_command(pid);
    if (interrupt_signal() != 0) // arrived before the handler could see the child
        kill(-pid, interrupt_signal());
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    guard_command(0);
    running_child = 0;
    if (interrupt_signal() != 0)
        return {CommandResult::interrupted, interrupt_signal()};
    if (waited < 0)
        return {CommandResult::not_started, errno};
    if (WIFSIGNALED(status))
        return {CommandResult::signalled, WTERMSIG(status)};
    return {CommandResult::exited, WEXITSTATUS(status)};
}

#endif

int signal_in_exit_status(int status) {
#ifdef _WIN32
    (void)status; // cmd.exe passes the program's own exit code on
    return 0;
#else
    return status > 128 && status <= 128 + 64 ? status - 128 : 0;
#endif
}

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
