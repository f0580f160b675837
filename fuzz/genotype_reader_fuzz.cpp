// The genotype library's reading, sorting, grouping and checks on arbitrary bytes: whatever the
// file, the results stay within their limits, every label is one that the file holds, and every
// diagnostic names the file.
#include "genotypes/file_checks.h"
#include "genotypes/grouping.h"
#include "genotypes/limits.h"
#include "genotypes/reader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

bool label_ok(const std::string& label, const std::string& input) {
    return !label.empty() && genotypes::label_fits(label.size()) &&
           label.find('\0') == std::string::npos && input.find(label) != std::string::npos;
}

class Checked : public genotypes::Reporter {
  public:
    void diagnostic(const genotypes::Diagnostic& d) override {
        check(!d.message.empty(), "every diagnostic says something");
        check(d.file.empty() || d.file == "fuzz.txt", "a diagnostic names the file read");
        errors += d.warning ? 0 : 1;
    }
    int errors = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    // The first byte chooses the number of markers (-2 to 13) and the two platform behaviours.
    genotypes::GenotypeFile file;
    file.path = "fuzz.txt";
    file.markers = (data[0] & 0x0f) - 2;
    genotypes::ReadOptions options;
    options.eof_byte_ends_text = (data[0] & 0x40) != 0;
    options.file_names_ignore_case = (data[0] & 0x80) != 0;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::FILE* stream = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    if (stream == nullptr)
        return 0; // fmemopen refuses an empty buffer
    Checked to;
    const bool read = genotypes::read_records(stream, file, to, options);
    std::fclose(stream);
    check(genotypes::individuals_fit(file.individuals.size()), "individual count within the limit");
    check(read == (to.errors == 0), "a read fails exactly when it says so");
    if (!read)
        return 0;
    // The text as the reader sees it: carriage returns dropped wherever they stand, and the data
    // ending at a 0x1A byte where text mode has it.
    std::string text;
    for (char c : input) {
        if (c == 0x1A && options.eof_byte_ends_text)
            break;
        if (c != '\r')
            text += c;
    }
    for (const genotypes::Individual& record : file.individuals) {
        check(label_ok(record.id, text), "individual label as read");
        check(label_ok(record.population, text), "population label as read");
        check(record.alleles.size() ==
                  static_cast<std::size_t>(file.markers < 0 ? 0 : file.markers),
              "one allele pair per marker");
    }
    genotypes::sort_by_population(file);
    if (!genotypes::group_by_population(file, to))
        return 0;
    check(genotypes::populations_fit(file.populations.size()), "population count within the limit");
    std::size_t next = 0;
    for (const genotypes::Population& population : file.populations) {
        check(population.count > 0, "every population has individuals");
        check(population.first == next, "populations follow each other");
        for (std::size_t i = population.first; i < population.first + population.count; ++i)
            check(file.individuals[i].population == population.label,
                  "a population's stretch holds its individuals only");
        next += population.count;
    }
    check(next == file.individuals.size(), "the populations hold every individual once");
    genotypes::check_genotype_file(file, to);
    if (file.markers >= 2)
        genotypes::check_marker_fields(file, to);
    return 0;
}
