/*
 * Turns what the genotype library returns into the driver's fixed tables and prints the report to
 * standard output along the way. The TableReport methods follow the stages of the read;
 * file_grouped comes once the populations are known, fills individuals, populations and run, then
 * prints from them. The echo of records and sorted labels depends on the trace flag. Diagnostics
 * go to standard error through the report functions instead.
 */
#include "src/genotype_table.h"

#include "genotypes/records.h"
#include "src/messages.h"

#include <algorithm>
#include <cstring>

void TableReport::diagnostic(const genotypes::Diagnostic& d) {
    // A null name makes the report functions leave out the location, line number included.
    const char* file = d.file.empty() ? nullptr : d.file.c_str();
    // The text goes in as an argument of "%s", so a percent sign in it is not read as a
    // conversion.
    if (d.warning)
        report_warning(file, d.line, "%s", d.message.c_str());
    else
        report_error(file, d.line, "%s", d.message.c_str());
}

void TableReport::record_read(const genotypes::GenotypeFile& file,
                              const genotypes::Individual& record) {
    if (!trace)
        return;
    std::printf("%s %s", record.id.c_str(), record.population.c_str());
    for (int k = 1; k <= file.markers; ++k)
        std::printf(" %d %d", record.alleles[k - 1][0], record.alleles[k - 1][1]);
    std::printf("\n");
}

void TableReport::file_read(const genotypes::GenotypeFile& file) {
    std::printf("\nNumber of individuals=%d\n", static_cast<int>(file.individuals.size()));
}

void TableReport::file_sorted(const genotypes::GenotypeFile& file) {
    if (!trace)
        return;
    std::printf("\nPopulation and individuals IDs after sorting:\n");
    for (const genotypes::Individual& record : file.individuals)
        std::printf("%s %s\n", record.population.c_str(), record.id.c_str());
}

void TableReport::file_grouped(const genotypes::GenotypeFile& file) {
    // Must come first: the two prints below read populations and run, not file.
    fill_tables(file);
    print_population_report(stdout);
    std::printf("Number of populations=%d\n\n", run.number_of_populations);
}

namespace {

// Labels that the library has checked against LABEL_SIZE.
void copy_label(char* field, std::size_t size, const std::string& label) {
    // Keeps one byte for the NUL: with a field of 8, a label of 10 is cut to 7.
    std::size_t length = std::min(label.size(), size - 1);
    std::memcpy(field, label.data(), length);
    field[length] = '\0';
}

} // namespace

void fill_tables(const genotypes::GenotypeFile& file) {
    static const Individual empty_individual{};
    const int count =
        static_cast<int>(std::min<std::size_t>(file.individuals.size(), MAX_INDIVIDUALS));
    const int markers = std::clamp(file.markers, 0, MAX_MARKERS);
    for (int i = 0; i < count; ++i) {
        const genotypes::Individual& from = file.individuals[static_cast<std::size_t>(i)];
        Individual& record = individuals[i];
        // Clears what an earlier fill left, including alleles past this file's markers.
        record = empty_individual;
        copy_label(record.id, sizeof record.id, from.id);
        copy_label(record.population, sizeof record.population, from.population);
        for (int m = 0; m < markers; ++m) {
            record.alleles[m][0] = from.alleles[static_cast<std::size_t>(m)][0];
            record.alleles[m][1] = from.alleles[static_cast<std::size_t>(m)][1];
        }
    }
    // Resets the whole table, not just the entries in use: after a fill with 3 groups, entries 3
    // and up hold no label or count from before.
    for (Population& entry : populations) {
        std::strcpy(entry.label, " ");
        entry.count = 0;
    }
    const int groups =
        static_cast<int>(std::min<std::size_t>(file.populations.size(), MAX_POPULATIONS));
    for (int p = 0; p < groups; ++p) {
        const genotypes::Population& from = file.populations[static_cast<std::size_t>(p)];
        copy_label(populations[p].label, sizeof populations[p].label, from.label);
        populations[p].count = static_cast<std::int32_t>(from.count);
    }
    run.number_of_markers = file.markers;
    // The capped count, so that a loop over the individuals stays within the table.
    run.number_of_individuals = count;
    run.individual_cursor = count;
    run.number_of_populations = groups;
}

void print_population_report(std::FILE* report) {
    // A label byte can grow to four characters as \xHH; the extra bytes cover the room that
    // put_escaped keeps free, so no label is cut.
    char label[4 * POPULATION_LABEL_SIZE + 3];
    for (int p = 0; p < run.number_of_populations; ++p)
        std::fprintf(report, "%5d of population %s\n", populations[p].count,
                     printable_label(label, sizeof label, populations[p].label));
}
