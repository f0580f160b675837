// The checks made once the file has been read and reported: input that would run and look done,
// though it is no genotype data or the number of markers does not fit its lines.
#pragma once

#include "genotypes/records.h"
#include "genotypes/reporter.h"

#include <string>

namespace genotypes {

// False, after an error that says what the file looks like, when lines were there but none could
// be read as an individual, or line 1 looks like a header.
bool check_genotype_file(const GenotypeFile& file, Reporter& to);

// A count below 2 forms no pair: the run would end with nothing written and look done. False,
// after an error that shows the count as typed and what it read as, when it is below 2.
bool check_marker_count(const GenotypeFile& file, const char* typed, Reporter& to);

// For 2 markers or more: a warning when lines hold more alleles than the markers use; false,
// after an error, when no line gives the alleles of the last marker.
bool check_marker_fields(const GenotypeFile& file, Reporter& to);

// "line L has N alleles: M markers?" for the first line with more alleles than the markers use;
// empty when there is none.
std::string describe_wider_line(const Shape& shape);

} // namespace genotypes
