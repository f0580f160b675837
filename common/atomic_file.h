// Result files written whole or not at all. The text goes to a new file under a temporary name in
// the target's folder (so that the rename stays on one file system), and only a whole, flushed
// file is renamed over the target: a run that fails or is stopped leaves either the earlier file
// or none, never one cut short.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace common {

// The attempt-th temporary name for `target`, from 0: hidden, in the target's folder, with the
// process's number and a token drawn at random once per process: `.NAME.PID-TOKEN-N.tmp`.
std::string temporary_path(const std::string& target, int attempt);

class AtomicFile {
  public:
    // Creates the temporary file: a name that nothing holds (the creation is exclusive, so neither
    // a file nor a link planted there is opened). A directory or a FIFO at the target is refused
    // here and again before the rename; a link there is replaced, not followed. Any failure here
    // and below throws common::Error naming the target, and removes the temporary.
    explicit AtomicFile(std::string target);
    // Without commit() the temporary is removed and the target is left as it was.
    ~AtomicFile();
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(std::string_view text);
    // Flushes and closes the temporary; commit() does this too. A program that fills the
    // temporary itself (a renderer) gets it closed first.
    void close();
    // Renames the whole temporary over the target.
    void commit();

    const std::string& target() const { return target_; }
    const std::string& temporary() const { return temporary_; }

  private:
    [[noreturn]] void fail(const std::string& why);
    void discard() noexcept;

    std::string target_;
    std::string temporary_; // empty once renamed or removed
    std::FILE* file_ = nullptr;
};

// The whole text into `target` at once.
void write_file_atomically(const std::string& target, std::string_view text);

} // namespace common
