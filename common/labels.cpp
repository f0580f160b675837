/*
 * Classifies the bytes of labels and puts population labels in listing order. The byte tests build
 * on each other, from is_control_byte() up to unusable_in_file_name(), which scans a whole label.
 * population_order() sorts indices rather than labels, comparing integers as digit strings so that
 * their length cannot overflow a number type.
 */
#include "common/labels.h"

#include "common/lines.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <numeric>

namespace common {

bool separates_fields(char c) {
    // Without the cast a byte from 0x80 on could be a negative char, for which isspace is
    // undefined.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool is_control_byte(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

bool usable_in_file_name(unsigned char c) {
    if (is_control_byte(c) || c == '/' || c == '\\')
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

namespace {

// Byte by byte as unsigned, as the driver sorts population labels.
bool bytes_before(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

// -1, 0 or 1 as integer a is below, equal to or above b, at any length (a label may hold more
// digits than a long).
int compare_integers(std::string_view a, std::string_view b) {
    auto split = [](std::string_view text) {
        bool negative = false;
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
            negative = text.front() == '-';
            text.remove_prefix(1);
        }
        // Leading zeros go, so that digit count can stand for size; text of zeros alone becomes
        // empty, as find_first_not_of then gives npos and min caps it.
        text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
        // An empty rest means zero, which is never negative, so "-0" and "0" compare equal.
        return std::pair{negative && !text.empty(), text};
    };
    const auto [a_negative, a_digits] = split(a);
    const auto [b_negative, b_digits] = split(b);
    if (a_negative != b_negative)
        return a_negative ? -1 : 1;
    // With no leading zeros the longer number is the larger, and equal lengths compare digit by
    // digit: "007" against "12" is "7" against "12", so -1.
    int magnitude = a_digits.size() != b_digits.size()
                        ? (a_digits.size() < b_digits.size() ? -1 : 1)
                        : a_digits.compare(b_digits);
    magnitude = magnitude < 0 ? -1 : magnitude > 0 ? 1 : 0;
    // Among negatives the larger magnitude is the smaller value: for -10 against -2 the magnitude
    // gives 1 and the result is -1.
    return a_negative ? -magnitude : magnitude;
}

} // namespace

std::vector<std::size_t> population_order(const std::vector<std::string>& labels) {
    std::vector<std::size_t> order(labels.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const bool by_value = std::all_of(labels.begin(), labels.end(),
                                      [](const std::string& label) { return is_integer(label); });
    if (by_value)
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            if (int c = compare_integers(labels[a], labels[b]); c != 0)
                return c < 0;
            // Equal values need a fixed order: "+1" comes before "01", and "01" before "1".
            // Identical labels keep their given order through the stable sort.
            return bytes_before(labels[a], labels[b]);
        });
    return order;
}

} // namespace common
