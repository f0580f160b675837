// Sorting the individuals by population and grouping them into populations: each population is
// one stretch of the sorted individuals.
#pragma once

#include "genotypes/records.h"
#include "genotypes/reporter.h"

namespace genotypes {

// -1, 0 or +1 as a's population label is below, equal to or above b's, byte by byte as unsigned
// (so case-sensitive, and a label before every longer one that begins with it).
int compare_population_labels(const Individual& a, const Individual& b);

// By population label, stable: individuals keep their file order within a population on every
// platform.
void sort_by_population(GenotypeFile& file);

// Fills file.populations from the sorted individuals. False, after an error, when there are more
// than MAX_POPULATIONS.
bool group_by_population(GenotypeFile& file, Reporter& to);

} // namespace genotypes
