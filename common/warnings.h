// Warnings that can come once per line of a file: the first ten of a kind are shown, the rest
// only counted, and one closing line gives the count, so that a file with a fault on every line
// does not bury the rest of the messages. The texts are each program's own.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace common {

inline constexpr long shown_warnings = 10;

// One kind of warning.
class WarningCount {
  public:
    // Counts one more; true when it is to be shown.
    bool count() { return ++count_ <= shown_warnings; }
    long total() const { return count_; }
    long not_shown() const { return count_ > shown_warnings ? count_ - shown_warnings : 0; }

  private:
    long count_ = 0;
};

// Kinds told apart by name.
class WarningCounts {
  public:
    bool count(const std::string& kind);
    // The kinds that came more often than they were shown, in the order each kind first came,
    // with how many were not shown.
    std::vector<std::pair<std::string, long>> not_shown() const;

  private:
    std::vector<std::pair<std::string, WarningCount>> kinds_;
};

} // namespace common
