// ldconvert's STRUCTURE reader on arbitrary bytes (the first byte chooses the options: each of
// STRUCTURE's parameters guessed or given).
#include "fuzz/ldconvert_fuzz.h"
#include "ldconvert/structure.h"

namespace {

// Two bits: guessed, 0 or 1.
std::optional<bool> parameter(std::uint8_t bits) {
    if ((bits & 0x02) == 0)
        return std::nullopt;
    return (bits & 0x01) != 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    ldconvert::Options options = ldconvert_fuzz::options_from(data[0]);
    options.markernames = parameter(data[0] >> 1);
    options.onerowperind = parameter(data[0] >> 3);
    options.popdata = parameter(data[0] >> 5);
    if ((data[0] & 0x80) != 0)
        options.extracols = 1;
    const std::vector<ldconvert::Line> lines =
        ldconvert::split_lines(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    return ldconvert_fuzz::run(
        [&](ldconvert::Warnings& warnings) {
            return ldconvert::read_structure(ldconvert_fuzz::input_name, lines, options, warnings);
        },
        {ldconvert_fuzz::input_name});
}
