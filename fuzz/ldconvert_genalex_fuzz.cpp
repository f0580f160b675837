// ldconvert's GenAlEx reader on arbitrary bytes (the first byte chooses the options).
#include "fuzz/ldconvert_fuzz.h"
#include "ldconvert/genalex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Without an options byte there is nothing to run, and size - 1 below would wrap round to a
    // huge length.
    if (size < 1)
        return 0;
    // Only the lowest bit counts here: 0x03 sets fix_labels just as 0x01 does.
    const ldconvert::Options options = ldconvert_fuzz::options_from(data[0]);
    const std::vector<ldconvert::Line> lines =
        ldconvert::split_lines(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    return ldconvert_fuzz::run(
        [&](ldconvert::Warnings& warnings) {
            return ldconvert::read_genalex(ldconvert_fuzz::input_name, lines, options, warnings);
        },
        {ldconvert_fuzz::input_name});
}
