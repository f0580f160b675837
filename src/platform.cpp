#include "src/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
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

LineStatus read_text_line(TextReader& reader, char* buffer, std::size_t size, std::size_t* length) {
    std::size_t n = 0;
    bool overflow = false;
    bool any = false;
    while (!reader.ended) {
        int c = std::getc(reader.file);
        if (c == EOF || c == 0x1A) {
            reader.ended = true;
            if (c == EOF && std::ferror(reader.file))
                return LineStatus::read_error;
            break;
        }
        any = true;
        if (c == '\r')
            continue;
        if (c == '\n')
            break;
        if (n + 1 < size)
            buffer[n++] = static_cast<char>(c);
        else
            overflow = true;
    }
    buffer[n] = '\0';
    *length = n;
    if (!any)
        return LineStatus::end;
    return overflow ? LineStatus::too_long : LineStatus::line;
}

namespace {

volatile std::sig_atomic_t pending_signal = 0;
#ifndef _WIN32
volatile pid_t running_child = 0;
#endif

extern "C" void on_interrupt(int sig) {
    pending_signal = sig;
#ifndef _WIN32
    // The child runs in a process group of its own; end all of it, not just the shell.
    if (running_child > 0)
        kill(-running_child, sig);
#endif
}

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

bool usable_in_file_name(unsigned char c) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
        return false;
#ifdef _WIN32
    // Windows file names cannot hold these, and cmd.exe expands %...% even inside quotes.
    return std::strchr("<>:\"|?*%", c) == nullptr;
#else
    return true;
#endif
}

bool quote_for_interpreter(const char* text, Quoting how, char* out, std::size_t size) {
    std::string word;
#ifdef _WIN32
    if (how == Quoting::file_name_part && std::strpbrk(text, name_specials) != nullptr) {
        word = std::string("\"") + text + "\"";
    } else {
        for (const char* p = text; *p; ++p) {
            if (std::strchr(text_specials, *p))
                word += '^';
            word += *p;
        }
    }
#else
    (void)how; // one quoting serves both: the shell removes it wherever it stands
    if (std::strpbrk(text, shell_specials) == nullptr) {
        word = text;
    } else {
        word = "'";
        for (const char* p = text; *p; ++p)
            word += *p == '\'' ? std::string("'\\''") : std::string(1, *p);
        word += "'";
    }
#endif
    if (word.size() + 1 > size)
        return false;
    std::memcpy(out, word.c_str(), word.size() + 1);
    return true;
}

void add_own_directory_to_path() {
    char self[4096];
    if (!executable_path(self, sizeof self))
        return;
#ifdef _WIN32
    const char separator = ';';
    char* slash = std::strrchr(self, '\\');
#else
    const char separator = ':';
    char* slash = std::strrchr(self, '/');
#endif
    if (slash == nullptr)
        return;
    *slash = '\0';
    const char* old = std::getenv("PATH");
    std::string path = old != nullptr && *old ? std::string(old) + separator + self : self;
#ifdef _WIN32
    _putenv_s("PATH", path.c_str());
#else
    setenv("PATH", path.c_str(), 1);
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
    for (int sig : {SIGINT, SIGTERM}) {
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
    std::string line = command_line;
    char* argv[] = {shell, no_globbing, command_flag, line.data(), nullptr};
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
