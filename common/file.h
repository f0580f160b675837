// Reading a whole input file.
#pragma once

#include <string>

namespace common {

// The bytes of the file, as they are (no line-end translation). A file that cannot be opened or
// read throws common::Error naming it.
std::string read_file(const std::string& path);

} // namespace common
