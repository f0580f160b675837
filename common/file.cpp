#include "common/file.h"

#include "common/diagnostic.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace common {

std::string read_file(const std::string& path) {
    std::error_code ec;
    // fopen takes a directory on some systems and fails only at the first read, less clearly.
    if (std::filesystem::is_directory(path, ec))
        throw Error({path, 0, std::string("cannot read: ") + std::strerror(EISDIR)});
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        throw Error({path, 0, std::string("cannot open: ") + std::strerror(errno)});
    std::string text;
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    const int error = errno; // before fclose can change it
    std::fclose(file);
    if (failed)
        throw Error({path, 0, std::string("cannot read: ") + std::strerror(error)});
    return text;
}

} // namespace common
