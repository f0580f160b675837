// Reading input files: whole, or a line at a time, always within a limit, so that no input (a
// device such as /dev/zero, a file of one endless line) can exhaust memory. A FIFO is read as
// the stream it is, and its opening never waits for a program to write to it.
#pragma once

#include "common/lines.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace common {

// The most bytes a program reads whole of one input file. The largest input that any program
// has a use for is far smaller: a genotype file of 1500 individuals at 150 loci, the most the
// driver takes, holds about 2 MB in any of the formats ldconvert reads.
inline constexpr std::uint64_t whole_file_limit = std::uint64_t{64} << 20;

// "64 MiB", "1 GiB", "512 bytes": a limit as the messages give it.
std::string size_text(std::uint64_t bytes);

// An input file, opened for reading. The open does not wait for a writer where the file is a
// FIFO (without one the FIFO reads as empty), and a directory is refused. Every failure throws
// common::Error naming the file.
class InputFile {
  public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Appends up to `most` bytes to `into`; the number appended, 0 at the end of the file.
    std::size_t read(std::string& into, std::size_t most);

    // The descriptor, which the caller closes from then on (to hand it to a library).
    int release();

    const std::string& path() const { return path_; }
    bool regular() const { return regular_; }
    bool fifo() const { return fifo_; }
    std::uint64_t size() const { return size_; } // a regular file's, when it was opened

    // Refuses a regular file larger than `limit` before anything of it is read.
    void check_size(std::uint64_t limit) const;
    [[noreturn]] void too_large(std::uint64_t limit) const;
    // What too_large() says, for a stream that counts its own bytes.
    static std::string too_large_text(std::uint64_t limit);

  private:
    std::string path_;
    int fd_ = -1;
    bool regular_ = false;
    bool fifo_ = false;
    std::uint64_t size_ = 0;
};

// The bytes of the file, as they are (no line-end translation). A file that cannot be opened or
// read, or holds more than `limit` bytes, throws common::Error naming it; so does a FIFO that
// gives nothing, which no program wrote to.
std::string read_file(const std::string& path, std::uint64_t limit = whole_file_limit);

// The lines of a file, one at a time, as LineSplitter splits a text, with only the line at hand
// in memory. A line longer than `line_limit` or a file longer than `file_limit` (a regular file's
// size is checked before it is read) throws common::Error naming the file, the line and the
// limit.
class LineReader {
  public:
    // Appends up to `most` bytes to `into` and returns how many; 0 at the end. It throws
    // common::Error where the bytes cannot be read.
    using Source = std::function<std::size_t(std::string& into, std::size_t most)>;

    LineReader(const std::string& path, std::size_t line_limit, std::uint64_t file_limit);
    // The bytes of `source`, a stream called `name` (a decompressor's output, say).
    LineReader(std::string name, Source source, std::size_t line_limit, std::uint64_t file_limit);
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line into `line`, whose text stays valid until the next call; false at the end.
    bool next(TextLine& line);

    const std::string& path() const { return name_; }
    long number() const { return number_; } // of the last line handed out

  private:
    [[noreturn]] void line_too_long() const;

    std::unique_ptr<InputFile> file_; // the file read, unless a source was given
    std::string name_;
    Source source_;
    std::size_t line_limit_;
    std::uint64_t file_limit_;
    std::string buffer_;
    std::size_t start_ = 0;   // of the next line in buffer_
    std::size_t scanned_ = 0; // buffer_ holds no line end before this
    std::uint64_t total_ = 0; // bytes read
    bool at_end_ = false;
    long number_ = 0;
};

} // namespace common
