// ldconvert's GENEPOP reader on arbitrary bytes (the first byte chooses the options).
#include "fuzz/ldconvert_fuzz.h"
#include "ldconvert/genepop.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    ldconvert::Options options = ldconvert_fuzz::options_from(data[0]);
    // Bit 1 is this target's own, beside the shared fix_labels bit: 0x02 changes only the naming,
    // 0x03 both, 0x00 neither.
    if ((data[0] & 0x02) != 0)
        options.population_naming = ldconvert::Options::PopulationNaming::number;
    const std::vector<ldconvert::Line> lines =
        ldconvert::split_lines(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    // A common::Error must name input_name, the set's one entry, or run aborts; a usage error need
    // only have some text.
    return ldconvert_fuzz::run(
        [&](ldconvert::Warnings& warnings) {
            return ldconvert::read_genepop(ldconvert_fuzz::input_name, lines, options, warnings);
        },
        {ldconvert_fuzz::input_name});
}
