// ldconvert's table reader on arbitrary bytes (the first byte chooses the options: the columns
// per locus guessed or given, a missing value of its own, the columns named by number).
#include "fuzz/ldconvert_fuzz.h"
#include "ldconvert/table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    ldconvert::Options options = ldconvert_fuzz::options_from(data[0]);
    options.columns_per_locus = (data[0] >> 1) & 0x03; // 3 is no value: guessed, as 0
    if (options.columns_per_locus == 3)
        options.columns_per_locus = 0;
    if ((data[0] & 0x08) != 0)
        options.missing = "-9";
    if ((data[0] & 0x10) != 0) {
        options.individual_column = "2";
        options.population_column = "1";
    }
    if ((data[0] & 0x20) != 0)
        options.ignore_columns = {"3"};
    const std::vector<ldconvert::Line> lines =
        ldconvert::split_lines(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    return ldconvert_fuzz::run(
        [&](ldconvert::Warnings& warnings) {
            return ldconvert::read_table(ldconvert_fuzz::input_name, lines, options, warnings);
        },
        {ldconvert_fuzz::input_name});
}
