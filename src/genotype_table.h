// The genotype table: reading the genotype data file, sorting it by population and grouping it
// into the population table.
#pragma once

#include "src/tables.h"

#include <cstdio>

// The longest line the reader takes whole; a longer one is refused, never split.
inline constexpr int LINE_SIZE = 65536;

// Fills the individual table from file, in file order, advancing run.individual_cursor once per
// record. The data end at the first line with fewer than three tokens. Returns false, after an
// error message, when the file breaks a limit or cannot be read.
bool read_individuals(std::FILE* file);

// -1, 0 or +1 as a's population label is below, equal to or above b's, byte by byte as unsigned.
int compare_population_labels(const Individual& a, const Individual& b);

void sort_individuals();

// Fills the population table and prints one report line per population. Returns the number of
// populations, or -1 after an error message when there are more than MAX_POPULATIONS.
int group_populations();
