/*
 * Decides whether a label may stand in a genotype file and words the reason when it may not.
 * label_problem stops at the first rule broken and gives its kind and position;
 * describe_label_problem needs that result with the same label and role to build the text.
 * labels_clash covers what one label alone cannot show, a conflict between two.
 */
#include "genotypes/limits.h"

#include "common/labels.h"

#include <cstdio>

namespace genotypes {

std::size_t unusable_population_byte(std::string_view label) {
    return common::unusable_in_file_name(label);
}

LabelProblem label_problem(std::string_view label, LabelRole role) {
    using Kind = LabelProblem::Kind;
    if (label.empty())
        return {Kind::empty, 0};
    // The position given is that of the first character too many.
    if (!label_fits(label.size()))
        return {Kind::too_long, LABEL_SIZE - 1};
    for (std::size_t i = 0; i < label.size(); ++i)
        if (common::separates_fields(label[i]))
            return {Kind::white_space, i};
    // A population label's control bytes are among those a file name cannot hold.
    if (role == LabelRole::population)
        if (std::size_t at = unusable_population_byte(label); at != std::string_view::npos)
            return {Kind::file_name_byte, at};
    for (std::size_t i = 0; i < label.size(); ++i)
        if (common::is_control_byte(static_cast<unsigned char>(label[i])))
            return {Kind::control_byte, i};
    return {};
}

std::string describe_label_problem(const LabelProblem& problem, std::string_view label,
                                   LabelRole role) {
    using Kind = LabelProblem::Kind;
    std::string out =
        role == LabelRole::population ? "the population label" : "the individual label";
    // Returns before the quoting, so that no empty pair of quotes is shown.
    if (problem.kind == Kind::empty)
        return out + " is empty";
    out.append(" '").append(label).append("' ");
    // Holds only fixed wording and numbers. The label goes into the string instead, so a long one
    // cannot be cut short here.
    char text[96];
    // A position outside the label gives 0 rather than a read past its end.
    const auto byte = problem.at < label.size() ? static_cast<unsigned char>(label[problem.at]) : 0;
    switch (problem.kind) {
    case Kind::too_long:
        std::snprintf(text, sizeof text, "has %zu characters; a label has at most %d", label.size(),
                      LABEL_SIZE - 1);
        break;
    case Kind::white_space:
        // Blanks and tabs are named in words; another separator, such as a vertical tab, shows as
        // its code, 0x0B.
        if (byte == ' ' || byte == '\t')
            std::snprintf(text, sizeof text,
                          "holds blanks, which ldpairs reads as field separators");
        else
            std::snprintf(text, sizeof text,
                          "holds the white-space byte 0x%02X, which ldpairs reads as a field "
                          "separator",
                          byte);
        break;
    case Kind::control_byte:
        std::snprintf(text, sizeof text,
                      "holds the control byte 0x%02X; a label holds printable text only", byte);
        break;
    case Kind::file_name_byte:
        std::snprintf(text, sizeof text,
                      "holds the character 0x%02X, which cannot stand in a file name", byte);
        break;
    // An empty label has already returned, and no problem has no wording; the buffer still needs
    // its terminator for the return below.
    case Kind::empty:
    case Kind::none:
        text[0] = '\0';
        break;
    }
    return out + text;
}

bool labels_clash(std::string_view seen, std::string_view label, bool file_names_ignore_case) {
    // Identical labels are the same population, not a clash. "Pop1" and "pop1" clash, but only
    // where file names ignore case.
    return file_names_ignore_case && seen != label && common::same_ignoring_case(seen, label);
}

} // namespace genotypes
