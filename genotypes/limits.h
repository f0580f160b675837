// The limits of a genotype file, which the driver's fixed tables set (common/limits.h), and the
// label rules. The reader refuses a file that breaks one; a converter refuses to write one.
#pragma once

#include "common/limits.h"

#include <cstddef>
#include <string>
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

// A population's label also names the run's files.
enum class LabelRole { individual, population };

// What the driver refuses in a label, looked for in this order: nothing at all, more than
// LABEL_SIZE - 1 characters, a white-space byte of any kind (the reader splits fields at each),
// in a population label a byte that cannot name a file (control bytes among them), and in any
// label a control byte (C0 or DEL; UTF-8 passes). The reader, which never sees white space inside a
// field, and ldconvert, which must not write what the reader would split or refuse, both ask this.
struct LabelProblem {
    enum class Kind { none, empty, too_long, white_space, control_byte, file_name_byte };
    Kind kind = Kind::none;
    std::size_t at = 0; // the byte at fault
    explicit operator bool() const { return kind != Kind::none; }
};
LabelProblem label_problem(std::string_view label, LabelRole role);

// "the population label 'a/b' holds the character 0x2F, which cannot stand in a file name", the
// label as it is (a message printer escapes its control bytes).
std::string describe_label_problem(const LabelProblem& problem, std::string_view label,
                                   LabelRole role);

// The first byte of a population label that cannot name the run's files; npos when none.
std::size_t unusable_population_byte(std::string_view label);

// Whether a new population label names the same files as one seen before: on a file system that
// ignores case, one that differs from it only in case.
bool labels_clash(std::string_view seen, std::string_view label, bool file_names_ignore_case);

} // namespace genotypes
