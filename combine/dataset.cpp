/*
 * Loads a genotype file into one array per marker and hands out pairs of those arrays as views.
 * The reader's messages pass through a small reporter to the caller's stream while the file is
 * read. The dataset is filled only after a successful read, with individuals kept in the reader's
 * order so that the population sizes cut every marker's array at the same places.
 */
#include "combine/dataset.h"

#include "common/diagnostic.h"
#include "genotypes/genotype_file.h"

#include <cstring>

namespace combine {

namespace {

// The reader's diagnostics under this program's name, on its stream, as they arise.
class Messages : public genotypes::Reporter {
  public:
    // Both pointers are kept, not copied, so they must outlive the object; read_dataset uses it
    // only within its own call.
    Messages(const char* program, std::FILE* err) : program_(program), err_(err) {}
    void diagnostic(const genotypes::Diagnostic& d) override {
        common::print_diagnostic(err_, program_, d, d.warning);
    }

  private:
    const char* program_;
    std::FILE* err_;
};

} // namespace

// Copies no genotypes: the spans hold only while the dataset lives and its vectors are not
// changed. The marker numbers are not checked, so callers keep them from 1 to `markers`.
PairData Dataset::pair(int marker1, int marker2) const {
    return {genotypes.at(static_cast<std::size_t>(marker1 - 1)),
            genotypes.at(static_cast<std::size_t>(marker2 - 1)), population_sizes};
}

bool read_dataset(const std::string& path, const std::string& typed_markers, const char* program,
                  std::FILE* err, Dataset& dataset) {
    Messages messages(program, err);
    const genotypes::ReadResult result =
        genotypes::read_genotype_file(path, typed_markers.c_str(), messages);
    if (result.outcome == genotypes::ReadResult::cannot_open)
        common::print_diagnostic(
            err, program,
            {path, 0, std::string("cannot open the file: ") + std::strerror(result.open_error)});
    // Returning before the first assignment leaves the caller's dataset as it was when the read
    // fails.
    if (result.outcome != genotypes::ReadResult::read)
        return false;

    const genotypes::GenotypeFile& file = result.file;
    // Clears whatever an earlier read left, since labels and sizes are appended below.
    dataset = Dataset{};
    dataset.markers = file.markers;
    for (const genotypes::Population& population : file.populations) {
        dataset.population_labels.push_back(population.label);
        dataset.population_sizes.push_back(population.count);
    }
    dataset.genotypes.assign(static_cast<std::size_t>(dataset.markers),
                             std::vector<tandex::Genotype>(file.individuals.size()));
    // Turns the file's individual-by-marker layout around, so that each marker is contiguous and
    // pair() can give it as a span. The second marker of the third individual lands in
    // genotypes[1][2].
    for (std::size_t i = 0; i < file.individuals.size(); ++i)
        for (std::size_t m = 0; m < dataset.genotypes.size(); ++m)
            dataset.genotypes[m][i] = tandex::make_genotype(file.individuals[i].alleles[m][0],
                                                            file.individuals[i].alleles[m][1]);
    return true;
}

} // namespace combine
