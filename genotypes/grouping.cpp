/*
 * Orders the individuals by population label and cuts the sorted list into populations, each kept
 * as a start index and a count. The sort must come first: grouping compares each individual only
 * with the one before it, so unsorted input would split a population. Both steps use the same
 * comparison, so they agree on which labels are equal.
 */
#include "genotypes/grouping.h"

#include "genotypes/limits.h"

#include <algorithm>

namespace genotypes {

int compare_population_labels(const Individual& a, const Individual& b) {
    const auto* p = reinterpret_cast<const unsigned char*>(a.population.c_str());
    const auto* q = reinterpret_cast<const unsigned char*>(b.population.c_str());
    // Neither pointer passes its terminator: when one label ends first, its 0 differs from the
    // other's byte and stops the loop.
    for (; *p == *q; ++p, ++q)
        if (*p == '\0')
            return 0;
    return *p < *q ? -1 : 1;
}

void sort_by_population(GenotypeFile& file) {
    std::stable_sort(file.individuals.begin(), file.individuals.end(),
                     [](const Individual& a, const Individual& b) {
                         return compare_population_labels(a, b) < 0;
                     });
}

bool group_by_population(GenotypeFile& file, Reporter& to) {
    file.populations.clear();
    const std::vector<Individual>& individuals = file.individuals;
    for (std::size_t i = 0; i < individuals.size(); ++i) {
        if (i > 0 && compare_population_labels(individuals[i], individuals[i - 1]) == 0)
            continue;
        // Asked with the new population counted in, so exactly MAX_POPULATIONS is still accepted.
        if (!populations_fit(file.populations.size() + 1)) {
            report_error(to, file.path, 0,
                         "more than %d populations (population label '%s'); that is the limit",
                         MAX_POPULATIONS, individuals[i].population.c_str());
            file.populations.clear();
            return false;
        }
        file.populations.push_back({individuals[i].population, i, 0});
    }
    // Counts wait until every start is known: starts 0 and 3 among 5 individuals give 3 and 2.
    for (std::size_t p = 0; p < file.populations.size(); ++p) {
        const std::size_t end =
            p + 1 < file.populations.size() ? file.populations[p + 1].first : individuals.size();
        file.populations[p].count = end - file.populations[p].first;
    }
    return true;
}

} // namespace genotypes
