/*
 * Loads a genotype file through the driver's own reading and checking routines, then copies the
 * result out of their shared tables into a Dataset that the caller owns. Those tables and the run
 * record are global state, so a read begins by resetting them and two reads must not overlap.
 * Markers count from 1 in calls to pair() and from 0 in the stored vectors. The caller's dataset
 * is assigned after the last check, so a false return leaves it as it was.
 */
#include "ldcombine/dataset.h"

#include "src/genotype_table.h"
#include "src/messages.h"
#include "src/run_control.h"
#include "src/tables.h"

#include <cerrno>
#include <cstring>

namespace ldcombine {

namespace {

// The driver's messages name this program and go to its stream while it reads.
class DriverMessages {
  public:
    DriverMessages(const char* program, std::FILE* err) { set_message_program(program, err); }
    ~DriverMessages() { set_message_program(nullptr); }
    DriverMessages(const DriverMessages&) = delete;
    DriverMessages& operator=(const DriverMessages&) = delete;
};

} // namespace

// Marker 1 is stored at index 0. A marker number of 0 becomes -1, which the cast turns into a huge
// index, so at() throws std::out_of_range instead of reading outside the vector.
PairData Dataset::pair(int marker1, int marker2) const {
    return {genotypes.at(static_cast<std::size_t>(marker1 - 1)),
            genotypes.at(static_cast<std::size_t>(marker2 - 1)), population_sizes};
}

bool read_dataset(const std::string& path, const std::string& typed_markers, const char* program,
                  std::FILE* err, Dataset& dataset) {
    // Lives until the function returns, so the early returns below also run its destructor.
    DriverMessages messages(program, err);
    reset_tables();
    // The stages in ldpairs' order, with its checks between them; only the start-up report and
    // the counts it prints on the way are left to the caller.
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        report_error(path.c_str(), 0, "cannot open the file: %s", std::strerror(errno));
        return false;
    }
    run.genotype_file = path.c_str();
    const char* typed = typed_markers.c_str();
    const char* after_digits = typed;
    run.number_of_markers = convert_marker_count(typed, &after_digits);
    // Refused before read_individuals() runs; the file is already open, so this path has to close
    // it too.
    if (run.number_of_markers > MAX_MARKERS) {
        report_error(path.c_str(), 0, "%d markers asked for; at most %d are supported",
                     run.number_of_markers, MAX_MARKERS);
        std::fclose(file);
        return false;
    }
    // White space after the digits passes in silence: "12 " gives no warning, while "12abc" is
    // read as 12 with one.
    if (run.number_of_markers >= 2 && *after_digits != '\0' &&
        std::strspn(after_digits, " \t\n\v\f\r") != std::strlen(after_digits))
        report_warning(nullptr, 0,
                       "the number of markers '%s' has text after its digits; it is read as %d",
                       typed, run.number_of_markers);
    run.individual_cursor = 0;
    run.number_of_populations = 0;
    const bool read = read_individuals(file);
    std::fclose(file);
    if (!read)
        return false;
    // The cursor started at 0, and where read_individuals() left it is the number of individuals
    // read.
    run.number_of_individuals = run.individual_cursor;
    // Sorting comes before grouping, and the copy below keeps the sorted order.
    sort_individuals();
    const int count = group_populations(nullptr);
    if (count < 0)
        return false;
    run.number_of_populations = count;
    if (!check_genotype_file() || !check_marker_count(typed) || !check_marker_fields())
        return false;

    // Starts from an empty Dataset, because the loop below appends and would otherwise add to the
    // populations of an earlier read.
    dataset = Dataset{};
    dataset.markers = run.number_of_markers;
    const auto individuals_read = static_cast<std::size_t>(run.number_of_individuals);
    for (int p = 0; p < count; ++p) {
        dataset.population_labels.emplace_back(populations[p].label);
        dataset.population_sizes.push_back(static_cast<std::size_t>(populations[p].count));
    }
    // The tables hold alleles by individual and then marker; the Dataset turns this round. With 3
    // markers and 50 individuals it holds 3 vectors of 50 genotypes.
    dataset.genotypes.assign(static_cast<std::size_t>(dataset.markers),
                             std::vector<tandex::Genotype>(individuals_read));
    for (std::size_t i = 0; i < individuals_read; ++i)
        for (int m = 0; m < dataset.markers; ++m)
            dataset.genotypes[static_cast<std::size_t>(m)][i] =
                tandex::make_genotype(individuals[i].alleles[m][0], individuals[i].alleles[m][1]);
    run.genotype_file = nullptr;
    return true;
}

} // namespace ldcombine
