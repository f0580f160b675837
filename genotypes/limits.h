// The limits of a genotype file, which the driver's fixed tables set (common/limits.h), and the
// label rules. The reader refuses a file that breaks one; a converter refuses to write one.
#pragma once

#include "common/limits.h"

#include <cstddef>
#include <string_view>

namespace genotypes {

inline bool individuals_fit(std::size_t count) {
    return count <= static_cast<std::size_t>(MAX_INDIVIDUALS);
}
inline bool populations_fit(std::size_t count) {
    return count <= static_cast<std::size_t>(MAX_POPULATIONS);
}
inline bool markers_fit(long count) {
    return count <= MAX_MARKERS;
}
inline bool allele_fits(long value) {
    return value >= -32768 && value <= 32767;
}
// A label of `length` characters: at most LABEL_SIZE - 1, the field holding its NUL too.
inline bool label_fits(std::size_t length) {
    return length < static_cast<std::size_t>(LABEL_SIZE);
}

// The first byte of a population label that cannot name the run's files; npos when none.
std::size_t unusable_population_byte(std::string_view label);

// Whether a new population label names the same files as one seen before: on a file system that
// ignores case, one that differs from it only in case.
bool labels_clash(std::string_view seen, std::string_view label, bool file_names_ignore_case);

} // namespace genotypes
