// What a label of a genotype file may hold. A label is one field of a line; a population's label
// also names the files of its run (pop<label>.out), so it holds only what a file name in the
// working folder can, and where the file system ignores case two labels must differ in more.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// The bytes that separate the fields of a line (white space in the C locale); a label is a run
// of any other bytes.
bool separates_fields(char c);

// A C0 control byte or DEL, which no label holds: it would not read back as the text it was.
// Bytes from 0x80 on are left alone, so UTF-8 labels pass.
bool is_control_byte(unsigned char c);

// Whether the byte can stand in a file name in the working folder that commands of the
// interpreter name too.
bool usable_in_file_name(unsigned char c);

// The first byte of `label` that cannot stand in a file name; npos when every one can.
std::size_t unusable_in_file_name(std::string_view label);

// Whether the two are the same but for the case of ASCII letters.
bool same_ignoring_case(std::string_view a, std::string_view b);

// The order in which tables list populations: by value where every label is an integer (the
// numbered populations of STRUCTURE or GENEPOP: 2 before 10, where bytes put 10 first), else as
// given. The indices of `labels` in that order; equal values ("1", "01") by their bytes.
std::vector<std::size_t> population_order(const std::vector<std::string>& labels);

// Whether the file system takes "popA.out" and "popa.out" for one file, as those of Windows and
// macOS do by default.
#if defined(_WIN32) || defined(__APPLE__)
inline constexpr bool file_names_ignore_case = true;
#else
inline constexpr bool file_names_ignore_case = false;
#endif

} // namespace common
