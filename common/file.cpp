/*
 * Reads input through a descriptor in pieces of at most one chunk and stops with an Error once a
 * limit is passed. InputFile opens the file and records its kind and size; read_file() and
 * LineReader check that size first, then count what really arrives, which also covers streams and
 * files that grow. LineReader pulls bytes from a Source into one buffer, where start_ and scanned_
 * mark the line at hand and the part already searched. Both treat a read of 0 bytes as the end.
 */
#include "common/file.h"

#include "common/diagnostic.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace common {

namespace {

constexpr std::size_t chunk = 65536;

[[noreturn]] void fail(const std::string& path, long line, const std::string& message) {
    throw Error({path, line, message});
}

} // namespace

std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    // The largest unit that divides the size exactly is used, so nothing is rounded: 65536 gives
    // "64 KiB", but 1536 stays "1536 bytes".
    if (bytes >= (mib << 10) && bytes % (mib << 10) == 0)
        return std::to_string(bytes / (mib << 10)) + " GiB";
    if (bytes >= mib && bytes % mib == 0)
        return std::to_string(bytes / mib) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0)
        return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

InputFile::InputFile(const std::string& path) : path_(path) {
#ifdef _WIN32
    // Windows refuses to open a directory, and says only "Permission denied".
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        fail(path, 0, std::string("cannot read: ") + std::strerror(EISDIR));
    fd_ = _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd_ < 0)
        fail(path, 0, std::string("cannot open: ") + std::strerror(errno));
    struct _stat64 st;
    if (_fstat64(fd_, &st) != 0) {
        // Saved first, because _close may change errno. The descriptor is closed by hand since the
        // destructor does not run when a constructor throws.
        const int error = errno;
        _close(fd_);
        fail(path, 0, std::string("cannot examine: ") + std::strerror(error));
    }
    if ((st.st_mode & _S_IFMT) == _S_IFDIR) {
        _close(fd_);
        fail(path, 0, std::string("cannot read: ") + std::strerror(EISDIR));
    }
    regular_ = (st.st_mode & _S_IFMT) == _S_IFREG;
    fifo_ = (st.st_mode & _S_IFMT) == _S_IFIFO;
#else
    // Without O_NONBLOCK the open of a FIFO waits until some program opens it for writing.
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0)
        fail(path, 0, std::string("cannot open: ") + std::strerror(errno));
    struct stat st;
    int error = 0;
    if (fstat(fd_, &st) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    else if (const int flags = fcntl(fd_, F_GETFL);
             flags == -1 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) == -1)
        error = errno; // reads wait for data as usual
    // Failures after the open meet here so that the descriptor is closed before the throw; no
    // destructor runs for a half-built object.
    if (error != 0) {
        ::close(fd_);
        fail(path, 0,
             std::string(error == EISDIR ? "cannot read: " : "cannot examine: ") +
                 std::strerror(error));
    }
    regular_ = S_ISREG(st.st_mode);
    fifo_ = S_ISFIFO(st.st_mode);
#endif
    // Stays 0 for pipes and devices, whose reported size says nothing about how much they will
    // deliver.
    size_ = regular_ && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

InputFile::~InputFile() {
    if (fd_ < 0)
        return;
#ifdef _WIN32
    _close(fd_);
#else
    ::close(fd_);
#endif
}

// Leaving -1 behind keeps the destructor from closing a descriptor that now belongs to the caller;
// read() is of no use afterwards.
int InputFile::release() {
    return std::exchange(fd_, -1);
}

std::size_t InputFile::read(std::string& into, std::size_t most) {
    const std::size_t before = into.size();
    // The string is grown first so that the system call can write straight into it, then cut back
    // to the bytes that came, or to its old length on failure.
    into.resize(before + most);
    for (;;) {
#ifdef _WIN32
        const int got = _read(fd_, into.data() + before, static_cast<unsigned>(most));
#else
        const ssize_t got = ::read(fd_, into.data() + before, most);
#endif
        if (got >= 0) {
            into.resize(before + static_cast<std::size_t>(got));
            return static_cast<std::size_t>(got);
        }
        // A signal that interrupts the call before any data came is no failure, so the read is
        // tried again.
        if (errno != EINTR) {
            const int error = errno;
            into.resize(before);
            fail(path_, 0, std::string("cannot read: ") + std::strerror(error));
        }
    }
}

void InputFile::check_size(std::uint64_t limit) const {
    if (regular_ && size_ > limit)
        too_large(limit);
}

std::string InputFile::too_large_text(std::uint64_t limit) {
    return "the file is larger than " + size_text(limit) +
           ", the most that is read of such a file (README.md, Limits)";
}

void InputFile::too_large(std::uint64_t limit) const {
    fail(path_, 0, too_large_text(limit));
}

std::string read_file(const std::string& path, std::uint64_t limit) {
    InputFile file(path);
    file.check_size(limit);
    std::string text;
    // check_size() has already bounded this size, so the reservation cannot exceed the limit.
    if (file.regular())
        text.reserve(static_cast<std::size_t>(file.size()));
    // The limit is tested after each chunk, so the text can pass it by at most 65536 bytes before
    // the throw.
    while (file.read(text, chunk) > 0)
        if (text.size() > limit)
            file.too_large(limit);
    if (text.empty() && file.fifo())
        fail(path, 0, "nothing to read: a FIFO that no program wrote to");
    return text;
}

LineReader::LineReader(const std::string& path, std::size_t line_limit, std::uint64_t file_limit)
    : file_(std::make_unique<InputFile>(path)), name_(path), line_limit_(line_limit),
      file_limit_(file_limit) {
    file_->check_size(file_limit);
    // The lambda holds this, so the reader must stay at its address; the deleted copy operations
    // see to that.
    source_ = [this](std::string& into, std::size_t most) { return file_->read(into, most); };
}

// file_ stays null here, which is why next() tests it before asking about a FIFO.
LineReader::LineReader(std::string name, Source source, std::size_t line_limit,
                       std::uint64_t file_limit)
    : name_(std::move(name)), source_(std::move(source)), line_limit_(line_limit),
      file_limit_(file_limit) {}

void LineReader::line_too_long() const {
    // number_ counts the lines already handed out, so the line at fault is the one after it.
    fail(name_, number_ + 1,
         "the line is longer than " + size_text(line_limit_) +
             ", the most that is read of a line of such a file (README.md, Limits)");
}

bool LineReader::next(TextLine& line) {
    for (;;) {
        // Starting at scanned_ means a line that spans many chunks is not searched again from its
        // beginning after each read.
        const std::size_t end = buffer_.find('\n', scanned_);
        // The second case is a last line without a line end: "a\nb" gives "a" and "b", while "a\n"
        // gives only "a".
        if (end != std::string::npos || (at_end_ && start_ < buffer_.size())) {
            line.ended = end != std::string::npos;
            const std::size_t stop = line.ended ? end : buffer_.size();
            // Measured before the carriage returns are stripped, so they count towards the limit.
            if (stop - start_ > line_limit_)
                line_too_long();
            line.text = std::string_view(buffer_).substr(start_, stop - start_);
            while (!line.text.empty() && line.text.back() == '\r')
                line.text.remove_suffix(1);
            line.number = ++number_;
            // After an unended last line start_ equals the buffer's size, so the next call finds
            // nothing left and returns false.
            start_ = scanned_ = line.ended ? stop + 1 : stop;
            return true;
        }
        if (at_end_) {
            if (number_ == 0 && file_ && file_->fifo())
                fail(name_, 0, "nothing to read: a FIFO that no program wrote to");
            return false;
        }
        scanned_ = buffer_.size();
        // An unfinished line is checked before more is read; otherwise a line without an end would
        // keep growing the buffer.
        if (scanned_ - start_ > line_limit_)
            line_too_long();
        // The lines handed out are done with: keep only the line being read.
        buffer_.erase(0, start_);
        // The erase moved the rest to the front, so the mark moves with it: start_ 10 and scanned_
        // 25 become 0 and 15.
        scanned_ -= start_;
        start_ = 0;
        const std::size_t got = source_(buffer_, chunk);
        total_ += got;
        if (total_ > file_limit_)
            fail(name_, 0, InputFile::too_large_text(file_limit_));
        // The loop goes round once more after this, to hand out a remaining unended line; the
        // source is not called again.
        at_end_ = got == 0;
    }
}

} // namespace common
