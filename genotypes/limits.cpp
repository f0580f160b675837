#include "genotypes/limits.h"

#include "common/labels.h"

namespace genotypes {

std::size_t unusable_population_byte(std::string_view label) {
    return common::unusable_in_file_name(label);
}

bool labels_clash(std::string_view seen, std::string_view label, bool file_names_ignore_case) {
    return file_names_ignore_case && seen != label && common::same_ignoring_case(seen, label);
}

} // namespace genotypes
