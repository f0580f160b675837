#include "src/platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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
