// Reading the per-pair data file: one individual per line, a label and two
// alleles at each of the two markers.
#pragma once

#include "engine/genotype.h"

#include <string>
#include <string_view>
#include <vector>

namespace tandex {

// `file_name` is used only in error messages. Bad data, or a file that cannot be read, throws
// common::Error naming the file and the line.
std::vector<Individual> parse_data(std::string_view text, const std::string& file_name);
std::vector<Individual> read_data_file(const std::string& path);

} // namespace tandex
