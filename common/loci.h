// The .loci file: the locus names of a genotype file, one a line in marker order, so that line 7
// names marker 7. ldconvert writes it; ldsummary and ldcombine read it into their tables.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace common {

struct Loci {
    std::string file;
    std::vector<std::string> names; // marker m at m - 1
};

// A UTF-8 byte order mark, CR LF and white space at the end of a line do not matter, nor do empty
// lines after the last name. An empty line before it, a name that holds a tab or another control
// character, or a file without a name throws common::Error naming the file (and the line).
Loci parse_loci(std::string_view text, const std::string& file);
Loci read_loci(const std::string& path);

// Why `name` cannot stand in a .loci file (it would not read back as it is, or would break a
// table's columns); empty when it can.
std::string locus_name_problem(std::string_view name);

// The text of a .loci file: each name and a line end.
std::string loci_text(const std::vector<std::string>& names);

} // namespace common
