// The driver's reading, sorting and grouping on arbitrary bytes: whatever the file, the tables stay
// within their limits and every label is one that the file holds.
#include "src/genotype_table.h"
#include "src/platform.h"
#include "src/tables.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

bool label_ok(const char* label, const std::string& input) {
    std::size_t length = std::strlen(label);
    return length > 0 && length < static_cast<std::size_t>(LABEL_SIZE) &&
           input.find(label) != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    reset_tables();
    // The first byte chooses the number of markers (-2 to 13) and the trace switch.
    run.number_of_markers = (data[0] & 0x0f) - 2;
    trace = data[0] >> 7;
    run.genotype_file = "fuzz.txt";
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::FILE* file = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    if (file == nullptr)
        return 0; // fmemopen refuses an empty buffer
    bool read = read_individuals(file);
    std::fclose(file);
    const int n = run.individual_cursor;
    check(n >= 0 && n <= MAX_INDIVIDUALS, "individual count within the limit");
    if (!read)
        return 0;
    run.number_of_individuals = n;
    // The text as the reader sees it: carriage returns dropped wherever they stand, and the data
    // ending at a 0x1A byte where text mode has it.
    std::string text;
    for (char c : input) {
        if (c == 0x1A && eof_byte_ends_text)
            break;
        if (c != '\r')
            text += c;
    }
    for (int i = 0; i < n; ++i) {
        check(label_ok(individuals[i].id, text), "individual label as read");
        check(label_ok(individuals[i].population, text), "population label as read");
    }
    sort_individuals();
    int populations_found = group_populations();
    if (populations_found < 0)
        return 0;
    check(populations_found <= MAX_POPULATIONS, "population count within the limit");
    int total = 0;
    for (int p = 0; p < populations_found; ++p) {
        check(populations[p].count > 0, "every population has individuals");
        total += populations[p].count;
    }
    check(total == n, "the populations hold every individual once");
    check_genotype_file();
    if (run.number_of_markers >= 2)
        check_marker_fields();
    return 0;
}
