// SHA-256 (FIPS 180-4), fed a piece at a time, so that a file is checked without holding it: the
// run record names its genotype file by this checksum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

class Sha256 {
  public:
    Sha256();
    void update(std::string_view bytes);
    // The digest of everything given; the object starts again afresh after it.
    std::array<std::uint8_t, 32> finish();
    // The digest as 64 lower-case hexadecimal digits.
    std::string finish_hex();

  private:
    void compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> block_{};
    std::size_t used_ = 0;     // bytes waiting in block_
    std::uint64_t length_ = 0; // bytes given in all
};

std::string sha256_hex(std::string_view bytes);

// The checksum and size of a file, read a piece at a time; a file that cannot be opened or read
// throws common::Error naming it.
struct FileChecksum {
    std::uint64_t size = 0;
    std::string sha256;
};
FileChecksum sha256_of_file(const std::string& path);

} // namespace common
