#include "common/labels.h"

#include <cctype>
#include <cstring>

namespace common {

bool separates_fields(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool usable_in_file_name(unsigned char c) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
        return false;
#ifdef _WIN32
    // Windows file names cannot hold these, and cmd.exe expands %...% even inside quotes.
    return std::strchr("<>:\"|?*%", c) == nullptr;
#else
    return true;
#endif
}

std::size_t unusable_in_file_name(std::string_view label) {
    for (std::size_t i = 0; i < label.size(); ++i)
        if (!usable_in_file_name(static_cast<unsigned char>(label[i])))
            return i;
    return std::string_view::npos;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace common
