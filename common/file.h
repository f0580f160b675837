// Reading input files: whole, or a line at a time, always within a limit, so that no input (a
// device such as /dev/zero, a file of one endless line) can exhaust memory. A FIFO is read as
// the stream it is, and its opening never waits for a program to write to it.
#pragma once

#include "common/lines.h"

#include <cstddef>
#include <cstdint>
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

    const std::string& path() const { return path_; }
    bool regular() const { return regular_; }
    bool fifo() const { return fifo_; }
    std::uint64_t size() const { return size_; } // a regular file's, when it was opened

    // Refuses a regular file larger than `limit` before anything of it is read.
    void check_size(std::uint64_t limit) const;
    [[noreturn]] void too_large(std::uint64_t limit) const;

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
    LineReader(const std::string& path, std::size_t line_limit, std::uint64_t file_limit);

    // The next line into `line`, whose text stays valid until the next call; false at the end.
    bool next(TextLine& line);

    const std::string& path() const { return file_.path(); }

  private:
    [[noreturn]] void line_too_long() const;

    InputFile file_;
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
