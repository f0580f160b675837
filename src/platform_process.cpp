/*
 * Finds the running program's own path, puts its directory on PATH for the commands started later,
 * sets environment variables and tells whether stderr is a terminal. add_own_directory_to_path
 * builds on executable_path and set_environment, and leaves PATH alone when the path is unknown or
 * the result too long.
 */
#include "src/platform.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#ifdef __APPLE__
#include <climits>
#include <cstdint>
#include <mach-o/dyld.h>
#endif
#endif

bool executable_path(char* buffer, std::size_t size) {
#if defined(_WIN32)
    DWORD n = GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(size));
    // A path that was cut short is reported as n equal to size.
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
    // readlink cuts a long path silently and adds no NUL. A result that fills the room given may
    // be cut, so it is refused: with size 16, at most 14 characters pass.
    if (n <= 0 || static_cast<std::size_t>(n) >= size - 1)
        return false;
    buffer[n] = '\0';
    return true;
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
    // Placed last, so programs already found on PATH keep precedence. "/bin" and "/opt/x" give
    // "/bin:/opt/x". An unset or empty PATH becomes the directory alone, as a leading colon would
    // add the current directory.
    int length = old != nullptr && *old
                     ? std::snprintf(path, sizeof path, "%s%c%s", old, separator, self)
                     : std::snprintf(path, sizeof path, "%s", self);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof path)
        return false;
    return set_environment("PATH", path);
}

bool set_environment(const char* name, const char* value) {
#ifdef _WIN32
    // The C runtime takes a variable set to nothing out of the environment; the system keeps it
    // empty, and the commands inherit the system's copy.
    if (*value == '\0')
        return _putenv_s(name, value) == 0 && SetEnvironmentVariableA(name, value) != 0;
    return _putenv_s(name, value) == 0;
#else
    return setenv(name, value, 1) == 0;
#endif
}

// On Windows a console counts only if it also accepts escape sequences, which this call switches
// on.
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
