/*
 * Guards a folder with a lock, opens or holds output files without following a link at the name,
 * and compares files by device and inode instead of by name. open_for_writing_here and
 * hold_file_here apply the same refusals first, through refusal_at on Windows and open_regular
 * elsewhere. A hold stores the file's identity in a HeldFile; check_held_name later compares it
 * with what stands at the name, and release_held_file ends the hold. Outside Windows the lock's
 * descriptor stays in lock_descriptor, so that close_folder_lock can drop it in a process that
 * must not keep the folder.
 */
#include "src/platform.h"
#include "src/platform_forwarding.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
// -1 while this process holds no lock; set only once flock has succeeded.
int lock_descriptor = -1;
#endif

} // namespace

FolderLock lock_folder(const char* name, long* holder) {
    *holder = 0;
#ifdef _WIN32
    // A handle that shares nothing: a second open fails until this process and the commands that
    // inherit the handle have ended.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, &inherited, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // The handle is stored nowhere and not closed here: it stays open, and the folder locked,
    // until the process ends.
    if (file != INVALID_HANDLE_VALUE)
        return FolderLock::taken;
    return GetLastError() == ERROR_SHARING_VIOLATION ? FolderLock::held_by_another
                                                     : FolderLock::failed;
#else
    // Not closed on exec: the commands hold the lock too, so that none of them outlives the run
    // with the folder free for the next one. The lock lives until the last of them has ended.
    int fd = open(name, O_RDWR | O_CREAT | O_NOFOLLOW, 0666);
    if (fd < 0)
        return FolderLock::failed;
    // LOCK_NB makes a second run fail at once with EWOULDBLOCK instead of waiting for the first to
    // end.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // read and close below may change errno, and the caller is to see why the lock failed.
        int error = errno;
        char text[32] = {};
        // One byte less than the buffer is read, so the zeroed last byte ends the text for strtol.
        // "4711\n" gives 4711; a file still without a note leaves *holder at 0.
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
    lock_descriptor = fd;
    return FolderLock::taken;
#endif
}

#ifndef _WIN32
// After a fork both processes share one lock, and it lasts until every copy of the descriptor is
// closed. Closing the copy here therefore does not unlock the folder for the others. A second call
// does nothing.
void close_folder_lock() {
    if (lock_descriptor >= 0)
        close(lock_descriptor);
    lock_descriptor = -1;
}
#endif

bool process_exists(long pid) {
#ifdef _WIN32
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr)
        return false;
    // An ended process can still be opened while somebody holds a handle to it. The wait of zero
    // milliseconds tells the two apart: it times out only while the process runs.
    bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
#else
    // Signal 0 delivers nothing and only checks the target. EPERM means that the process exists
    // but belongs to another user. Zero and negative numbers would address process groups, so they
    // are ruled out first.
    return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
#endif
}

// False where nothing stands. On Windows any reparse point counts, so a junction does too.
bool is_symbolic_link(const char* name) {
#ifdef _WIN32
    DWORD attributes = GetFileAttributesA(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    struct stat status;
    return lstat(name, &status) == 0 && S_ISLNK(status.st_mode);
#endif
}

// Looks at the name itself, not at what a link leads to: a link to a missing file is "a symbolic
// link", not "nothing". A name that cannot be examined also counts as "nothing". The texts are
// literals and must not be freed.
const char* what_stands_at(const char* name) {
#ifdef _WIN32
    DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return "nothing";
    // Asked before the directory attribute, because a link to a directory carries both.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return "a symbolic link";
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? "a directory" : "a file";
#else
    struct stat status;
    if (lstat(name, &status) != 0)
        return "nothing";
    if (S_ISLNK(status.st_mode))
        return "a symbolic link";
    if (S_ISDIR(status.st_mode))
        return "a directory";
    if (S_ISFIFO(status.st_mode))
        return "a FIFO";
    if (S_ISSOCK(status.st_mode))
        return "a socket";
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return "a device";
    return "a file";
#endif
}

namespace {

#ifdef _WIN32

// Links need privileges there and named pipes do not live in folders; what remains to refuse is
// a directory or a reparse point at the name.
WriteOpen refusal_at(const char* name) {
    DWORD attributes = GetFileAttributesA(name);
    // Nothing at the name is no refusal, as the caller creates the file. Here "opened" only means
    // that there is no objection; no file has been opened yet.
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return WriteOpen::opened;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return WriteOpen::symbolic_link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return WriteOpen::directory;
    return WriteOpen::opened;
}

// The volume's serial number and the 64-bit file index, joined from two halves, stand in for
// device and inode.
bool identify(HANDLE file, unsigned long long* device, unsigned long long* inode) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file, &information))
        return false;
    *device = information.dwVolumeSerialNumber;
    *inode = (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
             information.nFileIndexLow;
    return true;
}

// The identity of the file at name, opened without following a reparse point.
bool identify_name(const char* name, unsigned long long* device, unsigned long long* inode) {
    // Asks for attributes only and shares everything, so the look does not get in the way of
    // others using the file. Without FILE_FLAG_BACKUP_SEMANTICS a directory could not be opened.
    HANDLE file = CreateFileA(
        name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool known = identify(file, device, inode);
    CloseHandle(file);
    return known;
}

#else

// Opens name for writing within the rules of open_for_writing_here; -1 on a refusal.
int open_regular(const char* name, WriteOpen* result, struct stat* status) {
    // Not blocking: a FIFO without a reader fails at once (ENXIO) instead of waiting for one.
    int fd = open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        int error = errno;
        struct stat found;
        *result = WriteOpen::failed;
        // ELOOP is the usual answer of O_NOFOLLOW to a link, but systems differ, so lstat is asked
        // as well. A regular file that could not be opened, for want of permission say, stays
        // "failed".
        if (error == ELOOP || (lstat(name, &found) == 0 && S_ISLNK(found.st_mode)))
            *result = WriteOpen::symbolic_link;
        else if (error == EISDIR)
            *result = WriteOpen::directory;
        else if (lstat(name, &found) == 0 && !S_ISREG(found.st_mode))
            *result = S_ISDIR(found.st_mode) ? WriteOpen::directory : WriteOpen::not_regular;
        errno = error;
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    // A device, or a FIFO that has a reader, opens without an error and is refused only here. The
    // descriptor is examined, not the name, so the file checked is the one written. O_NONBLOCK has
    // then served its purpose and is taken off again.
    if (fstat(fd, status) != 0 || !S_ISREG(status->st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int error = errno;
        *result = S_ISREG(status->st_mode) ? WriteOpen::failed : WriteOpen::not_regular;
        close(fd);
        errno = error;
        return -1;
    }
    *result = WriteOpen::opened;
    return fd;
}

#endif

} // namespace

// The caller closes the returned stream. On null, *result tells the reason.
std::FILE* open_for_writing_here(const char* name, WriteOpen* result) {
#ifdef _WIN32
    if ((*result = refusal_at(name)) != WriteOpen::opened)
        return nullptr;
    std::FILE* file = std::fopen(name, "w");
    *result = file != nullptr ? WriteOpen::opened : WriteOpen::failed;
    return file;
#else
    struct stat status;
    int fd = open_regular(name, result, &status);
    if (fd < 0)
        return nullptr;
    // Emptied only once it is known to be a regular file of its own.
    std::FILE* file = ftruncate(fd, 0) == 0 ? fdopen(fd, "w") : nullptr;
    // fdopen takes the descriptor over only when it succeeds; after a failure there, or in
    // ftruncate, it is still ours to close.
    if (file == nullptr) {
        int error = errno;
        close(fd);
        errno = error;
        *result = WriteOpen::failed;
    }
    return file;
#endif
}

// Creates a missing file but leaves the contents of an existing one alone. On any result but
// "opened" held->handle is unchanged and there is nothing to release.
WriteOpen hold_file_here(const char* name, HeldFile* held) {
#ifdef _WIN32
    WriteOpen result = refusal_at(name);
    if (result != WriteOpen::opened)
        return result;
    // Created where missing, then held without FILE_SHARE_DELETE: while the run holds it, the
    // name can be neither removed nor renamed over, and the commands still write it.
    HANDLE file =
        CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return WriteOpen::failed;
    // The first handle has created the file where needed and shown that it can be written. The one
    // kept asks only to read attributes.
    CloseHandle(file);
    file = CreateFileA(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return WriteOpen::failed;
    // A device name such as NUL can be opened like a file, but is not of the disk type.
    if (GetFileType(file) != FILE_TYPE_DISK || !identify(file, &held->device, &held->inode)) {
        CloseHandle(file);
        return WriteOpen::not_regular;
    }
    held->handle = reinterpret_cast<long long>(file);
    return WriteOpen::opened;
#else
    struct stat status;
    WriteOpen result;
    int fd = open_regular(name, &result, &status);
    if (fd < 0)
        return result;
    held->handle = fd;
    held->device = static_cast<unsigned long long>(status.st_dev);
    held->inode = static_cast<unsigned long long>(status.st_ino);
    return WriteOpen::opened;
#endif
}

// An open descriptor keeps the inode number from being given to another file, so an equal pair
// means the very file held. If inode 100 is held and a program renames a new file with inode 101
// over the name, the answer is "replaced".
HeldName check_held_name(const char* name, const HeldFile& held) {
    unsigned long long device = 0, inode = 0;
#ifdef _WIN32
    if (GetFileAttributesA(name) == INVALID_FILE_ATTRIBUTES)
        return HeldName::removed;
    if (is_symbolic_link(name) || !identify_name(name, &device, &inode))
        return HeldName::replaced;
#else
    struct stat status;
    // Only ENOENT proves that the name is gone. After any other error the file cannot be confirmed
    // as the one held, so it counts as replaced.
    if (lstat(name, &status) != 0)
        return errno == ENOENT ? HeldName::removed : HeldName::replaced;
    if (!S_ISREG(status.st_mode))
        return HeldName::replaced;
    device = static_cast<unsigned long long>(status.st_dev);
    inode = static_cast<unsigned long long>(status.st_ino);
#endif
    return device == held.device && inode == held.inode ? HeldName::same : HeldName::replaced;
}

void release_held_file(HeldFile* held) {
    // A negative handle means nothing is held, which makes a second release harmless.
    if (held->handle < 0)
        return;
#ifdef _WIN32
    CloseHandle(reinterpret_cast<HANDLE>(held->handle));
#else
    close(static_cast<int>(held->handle));
#endif
    held->handle = -1;
}

namespace {

// created marks the files that find_one_file_under_two_names has to delete again.
struct Identity {
    unsigned long long device = 0, inode = 0;
    bool created = false;
};

// The identity of the file at name, which is created (exclusively, through no link) where
// nothing stands: a folder that ignores case then shows the new file under another name too.
bool identify_or_create(const char* name, Identity* identity) {
#ifdef _WIN32
    if (identify_name(name, &identity->device, &identity->inode))
        return true;
    HANDLE file = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Another process may have created the file since the first look. Its identity is then used,
    // and created stays false so that it is not deleted.
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_EXISTS &&
               identify_name(name, &identity->device, &identity->inode);
    identity->created = true;
    bool known = identify(file, &identity->device, &identity->inode);
    CloseHandle(file);
    return known;
#else
    struct stat status;
    bool found = lstat(name, &status) == 0;
    if (!found && errno == ENOENT) {
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // Set before fstat, so that the new file is removed even if its identity cannot be
            // read.
            identity->created = true;
            found = fstat(fd, &status) == 0;
            close(fd);
        } else {
            found = errno == EEXIST && lstat(name, &status) == 0;
        }
    }
    if (found) {
        identity->device = static_cast<unsigned long long>(status.st_dev);
        identity->inode = static_cast<unsigned long long>(status.st_ino);
    }
    return found;
#endif
}

} // namespace

// Looks the names up in turn and compares each with those before it. Given "out", "log" and "OUT"
// in a folder that ignores case, the first lookup creates the file and the third finds it again:
// *first is 0 and *second is 2. On "failed", *first is the index of the name at fault and *second
// is not written.
SameFile find_one_file_under_two_names(const char* const* names, int count, int* first,
                                       int* second) {
    if (count > MAX_COMPARED_NAMES) {
        *first = MAX_COMPARED_NAMES;
        errno = EINVAL;
        return SameFile::failed;
    }
    Identity identities[MAX_COMPARED_NAMES];
    SameFile result = SameFile::none;
    int looked_up = 0;
    int error = 0;
    while (looked_up < count && result == SameFile::none) {
        const int i = looked_up++;
        if (!identify_or_create(names[i], &identities[i])) {
            error = errno;
            *first = i;
            result = SameFile::failed;
        }
        // Skipped after a failed lookup, whose identity holds nothing to compare.
        for (int j = 0; j < i && result == SameFile::none; ++j)
            if (identities[j].device == identities[i].device &&
                identities[j].inode == identities[i].inode) {
                *first = j;
                *second = i;
                result = SameFile::one_file;
            }
    }
    // Deleting waits until the comparisons are over: an inode freed earlier could be given to the
    // next new file and make two different names look like one. A file found under two names is
    // marked created only once, so it is deleted once.
    for (int i = looked_up; i-- > 0;)
        if (identities[i].created) {
#ifdef _WIN32
            DeleteFileA(names[i]);
#else
            unlink(names[i]);
#endif
        }
    errno = error;
    return result;
}
