#include "common/atomic_file.h"

#include "common/diagnostic.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace common {

namespace {

constexpr int most_attempts = 100;

long process_number() {
#ifdef _WIN32
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(getpid());
#endif
}

// Drawn once per process, so that no other program can tell the names before it sees one. The
// names need not be secret: each is created exclusively, and one that is taken is passed by.
std::uint32_t name_token() {
    static const std::uint32_t token = [] {
        std::uint64_t seed =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        try {
            std::random_device device;
            seed ^= (std::uint64_t{device()} << 32) ^ device();
        } catch (...) {
            // No random device: the clock alone still varies from run to run.
        }
        seed ^= seed >> 33;
        seed *= 0xff51afd7ed558ccdULL;
        seed ^= seed >> 33;
        return static_cast<std::uint32_t>(seed);
    }();
    return token;
}

// Why the target cannot be replaced by a file (a directory or a FIFO is in its place), empty when
// it can: nothing is there, a file is, or a link is (the link itself is replaced, never followed).
std::string unreplaceable(const std::string& target) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(target, ec);
    switch (status.type()) {
    case fs::file_type::not_found:
    case fs::file_type::regular:
    case fs::file_type::symlink:
        return {};
    case fs::file_type::directory:
        return "a directory is in its place";
    case fs::file_type::fifo:
        return "a FIFO is in its place";
    default:
        return ec ? ec.message() : "something other than a file is in its place";
    }
}

// A new file, never one that is there (nor a link's target); -1 and errno when it cannot be made.
int create_exclusively(const std::string& path) {
#ifdef _WIN32
    return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
#else
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
#endif
}

std::FILE* stream_of(int fd) {
#ifdef _WIN32
    std::FILE* file = _fdopen(fd, "wb");
#else
    std::FILE* file = fdopen(fd, "wb");
#endif
    if (file == nullptr) {
        const int error = errno;
#ifdef _WIN32
        _close(fd);
#else
        ::close(fd);
#endif
        errno = error;
    }
    return file;
}

} // namespace

std::string temporary_path(const std::string& target, int attempt) {
    const fs::path path(target);
    char token[9];
    std::snprintf(token, sizeof token, "%08x", static_cast<unsigned>(name_token()));
    const std::string name = "." + path.filename().string() + "." +
                             std::to_string(process_number()) + "-" + token + "-" +
                             std::to_string(attempt) + ".tmp";
    return (path.parent_path() / name).string();
}

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {
    if (const std::string why = unreplaceable(target_); !why.empty())
        fail(why);
    for (int attempt = 0; attempt < most_attempts; ++attempt) {
        const std::string candidate = temporary_path(target_, attempt);
        const int fd = create_exclusively(candidate);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            fail(std::strerror(errno));
        temporary_ = candidate;
        file_ = stream_of(fd);
        if (file_ == nullptr)
            fail(std::strerror(errno));
        return;
    }
    fail("every temporary name beside it is taken");
}

AtomicFile::~AtomicFile() {
    discard();
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::exchange(other.temporary_, {})),
      file_(std::exchange(other.file_, nullptr)) {}

void AtomicFile::write(std::string_view text) {
    if (file_ == nullptr)
        fail("the file is closed already");
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size())
        fail(std::strerror(errno));
}

void AtomicFile::close() {
    if (file_ == nullptr)
        return;
    std::FILE* file = std::exchange(file_, nullptr);
    errno = 0;
    bool written = std::fflush(file) == 0 && std::ferror(file) == 0;
    int error = errno;
    if (std::fclose(file) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written)
        fail(error != 0 ? std::strerror(error) : "write error");
}

void AtomicFile::commit() {
    if (temporary_.empty())
        fail("the file is written already");
    close();
    if (const std::string why = unreplaceable(target_); !why.empty())
        fail(why);
    std::error_code ec;
    // Replaces the target in one step; on Windows through MoveFileEx, which replaces it too.
    fs::rename(temporary_, target_, ec);
    if (ec)
        fail(ec.message());
    temporary_.clear();
}

void AtomicFile::discard() noexcept {
    if (file_ != nullptr)
        std::fclose(std::exchange(file_, nullptr));
    if (!temporary_.empty()) {
        std::error_code ignored;
        fs::remove(temporary_, ignored);
        temporary_.clear();
    }
}

void AtomicFile::fail(const std::string& why) {
    discard();
    throw Error({target_, 0, "cannot write: " + why});
}

void write_file_atomically(const std::string& target, std::string_view text) {
    AtomicFile file(target);
    file.write(text);
    file.commit();
}

} // namespace common
