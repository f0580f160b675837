// What must hold of any input to one of ldconvert's readers, shared by its five fuzz targets: the
// input is refused with a message that names a file, or it converts into a data set within the
// driver's limits whose genotype file the driver's reader reads back as the same individuals,
// populations and alleles, and whose .loci file reads back as the same names.
#pragma once

#include "common/diagnostic.h"
#include "common/labels.h"
#include "common/limits.h"
#include "common/loci.h"
#include "genotypes/file_checks.h"
#include "genotypes/grouping.h"
#include "genotypes/limits.h"
#include "genotypes/reader.h"
#include "ldconvert/dataset.h"
#include "ldconvert/options.h"
#include "ldconvert/text.h"
#include "ldconvert/writer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace ldconvert_fuzz {

inline constexpr const char* input_name = "fuzz.in";

inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Warnings go nowhere: what they say is checked by the tests, not here.
inline std::FILE* no_output() {
    static std::FILE* sink = std::fopen("/dev/null", "w");
    return sink;
}

inline void check_label(const std::string& label) {
    check(!label.empty() && genotypes::label_fits(label.size()), "a label within the limit");
    check(label.find_first_of(" \t") == std::string::npos, "no blank in a label");
}

// The limits and label rules that the readers promise to keep as they add individuals.
inline void check_dataset(const ldconvert::Dataset& data) {
    check(genotypes::individuals_fit(data.individuals.size()), "individuals within the limit");
    check(genotypes::populations_fit(data.populations.size()), "populations within the limit");
    check(!data.loci.empty() && genotypes::markers_fit(static_cast<long>(data.loci.size())),
          "loci within the limit");
    std::vector<std::string> order;
    for (const ldconvert::Individual& ind : data.individuals) {
        check_label(ind.id);
        check_label(ind.population);
        check(common::unusable_in_file_name(ind.population) == std::string::npos,
              "a population label that can name a file");
        check(ind.genotypes.size() == data.loci.size(), "a genotype per locus");
        for (const auto& g : ind.genotypes)
            for (int allele : g)
                check(genotypes::allele_fits(allele), "alleles within the driver's range");
        bool seen = false;
        for (const std::string& p : order)
            seen = seen || p == ind.population;
        if (!seen)
            order.push_back(ind.population);
    }
    check(order == data.populations, "the populations in order of first appearance");
}

class Errors : public genotypes::Reporter {
  public:
    void diagnostic(const genotypes::Diagnostic& d) override {
        if (!d.warning) {
            std::fprintf(stderr, "the driver's reader refuses what ldconvert wrote: %s\n",
                         d.message.c_str());
            ++errors;
        }
    }
    int errors = 0;
};

// What ldconvert writes, the driver reads back as it was converted.
inline void check_round_trip(const ldconvert::Dataset& data) {
    std::string text = ldconvert::genotype_text(data);
    genotypes::GenotypeFile file;
    file.path = "fuzz.txt";
    file.markers = static_cast<std::int32_t>(data.loci.size());
    std::FILE* stream = fmemopen(text.data(), text.size(), "r");
    check(stream != nullptr, "the genotype text opens");
    Errors to;
    const bool read = genotypes::read_records(stream, file, to, {});
    std::fclose(stream);
    check(read && to.errors == 0, "the driver's reader reads the genotype file");
    check(file.individuals.size() == data.individuals.size(),
          "the driver reads as many individuals as were written");
    for (std::size_t i = 0; i < data.individuals.size(); ++i) {
        const ldconvert::Individual& written = data.individuals[i];
        const genotypes::Individual& back = file.individuals[i];
        check(back.id == written.id, "an individual's label reads back as written");
        check(back.population == written.population, "a population's label reads back as written");
        check(back.alleles.size() == written.genotypes.size(), "every locus reads back");
        for (std::size_t k = 0; k < back.alleles.size(); ++k)
            check(back.alleles[k][0] == written.genotypes[k][0] &&
                      back.alleles[k][1] == written.genotypes[k][1],
                  "every allele reads back as written");
    }
    genotypes::sort_by_population(file);
    check(genotypes::group_by_population(file, to), "the populations group");
    check(file.populations.size() == data.populations.size(),
          "the driver finds the populations that were written");
    check(genotypes::check_genotype_file(file, to) && genotypes::check_marker_fields(file, to) &&
              to.errors == 0,
          "the driver takes the file as a genotype file of these markers");

    // The .loci file, where ldconvert would write one (every name one it can hold).
    for (const std::string& name : data.loci)
        if (!common::locus_name_problem(name).empty())
            return;
    std::vector<std::string> names;
    try {
        names = common::parse_loci(common::loci_text(data.loci), "fuzz.loci").names;
    } catch (const common::Error& e) {
        std::fprintf(stderr, "the .loci file does not read back: %s\n", e.what());
    }
    check(names == data.loci, "the locus names read back as written");
}

// Runs `read` on the input and checks what it gives; `files` are the files that a message may
// name.
inline int run(const std::function<ldconvert::Dataset(ldconvert::Warnings&)>& read,
               const std::set<std::string>& files) {
    ldconvert::Warnings warnings(no_output(), input_name);
    ldconvert::Dataset data;
    try {
        data = read(warnings);
    } catch (const common::Error& e) {
        check(!e.diagnostic().message.empty(), "an error says what is wrong");
        check(files.count(e.diagnostic().file) > 0, "an error names the file read");
        return 0;
    } catch (const common::UsageError& e) {
        // The options that the first byte chose may not fit the input (a column it lacks).
        check(e.what()[0] != '\0', "a usage error says what is wrong");
        return 0;
    }
    warnings.finish();
    check_dataset(data);
    check_round_trip(data);
    return 0;
}

// The input's first byte: --fix-labels, and bits that each target gives its own options.
inline ldconvert::Options options_from(std::uint8_t byte) {
    ldconvert::Options options;
    options.fix_labels = (byte & 0x01) != 0;
    return options;
}

} // namespace ldconvert_fuzz
