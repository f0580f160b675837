// Genotype files and what reading them gives: the records in file order and the warnings. The
// library's tests check the records and warnings it returns; the driver's, the tables it fills
// from them and its trace echo.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace genotypes_test {

// One record as the reader should return it, before any sorting by population.
struct Expected {
    std::string id;
    std::string population;
    // Allele a (0 or 1) of marker k, counted from 0, stands at 2 * k + a, so {1, 2, 0, 4} gives
    // marker 2 the alleles 0 and 4. A missing allele is written as 0. The list needs two entries
    // for each marker, even where the line of text is shorter, and is empty if there are no
    // markers.
    std::vector<int> alleles; // first and second allele of marker 1, 2, ...
};

// A text that must be read successfully. One that is refused does not belong here, because
// ReadTest asserts ok before it looks at the records.
struct ReadCase {
    // Also the last part of the test's name in ReadTest, so it must be unique and made of letters,
    // digits and underscores.
    const char* name;
    // Zero or less gives records without alleles, though a line still needs a third token to count
    // as data.
    int markers;
    std::string text;
    std::vector<Expected> table;
    // The number of entries must match as well, so an empty list means that no warning may appear.
    std::vector<std::string> warnings; // a substring of each warning line expected, in order
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReadCase. Without it a failure would show the bytes of the struct.
inline void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

// Carriage returns vanish wherever they stand: "i\r1 A 1\r2 3" gives the label i1 and the alleles
// 12 and 3. A token that is no integer keeps its place as 0, and a short line is filled up with 0,
// so "1 2,3 4" for two markers becomes 1, 0, 4, 0 with two warnings, the one about the integer
// first. A line of fewer than three tokens ends the data, with a warning unless only blanks
// remain.
inline const std::vector<ReadCase> read_cases = {
    {"tokens",
     2,
     "i1 A 1 2 3 4\ni2 B 5 6 7 8\n",
     {{"i1", "A", {1, 2, 3, 4}}, {"i2", "B", {5, 6, 7, 8}}},
     {}},
    {"signs_and_leading_zeros", 2, "i1 A +5 -3 007 -0\n", {{"i1", "A", {5, -3, 7, 0}}}, {}},
    {"range_ends", 1, "i1 A -32768 32767\n", {{"i1", "A", {-32768, 32767}}}, {}},
    {"tabs_and_leading_blanks", 2, "  \ti1\tA \t1\t2 3\t\t4\n", {{"i1", "A", {1, 2, 3, 4}}}, {}},
    {"crlf",
     2,
     "i1 A 1 2 3 4\r\ni2 B 5 6 7 8\r\n",
     {{"i1", "A", {1, 2, 3, 4}}, {"i2", "B", {5, 6, 7, 8}}},
     {}},
    {"stray_carriage_returns", 1, "i\r1 A 1\r2 3\n", {{"i1", "A", {12, 3}}}, {}},
    {"last_line_without_lf",
     1,
     "i1 A 1 2\ni2 B 3 4",
     {{"i1", "A", {1, 2}}, {"i2", "B", {3, 4}}},
     {}},
    {"extra_pairs_ignored", 1, "i1 A 1 2 3 4\n", {{"i1", "A", {1, 2}}}, {}},
    // A token that is no integer is its own allele's loss only: the rest of the line is read.
    {"question_mark_is_one_missing_allele",
     3,
     "i1 A 1 2 ? 4 5 6\n",
     {{"i1", "A", {1, 2, 0, 4, 5, 6}}},
     {"genotypes.txt:1: warning: marker 2: allele '?' is not an integer; it reads as missing"}},
    {"na_in_the_middle_of_the_line",
     3,
     "i1 A 1 2 3 NA 5 6\n",
     {{"i1", "A", {1, 2, 3, 0, 5, 6}}},
     {"genotypes.txt:1: warning: marker 2: allele 'NA' is not an integer"}},
    {"fraction_is_missing_not_its_integer_part",
     2,
     "i1 A 1.5 2 3 4\n",
     {{"i1", "A", {0, 2, 3, 4}}},
     {"genotypes.txt:1: warning: marker 1: allele '1.5' is not an integer"}},
    {"digits_then_letters", 2, "i1 A 1 12a 3 4\n", {{"i1", "A", {1, 0, 3, 4}}}, {"'12a'"}},
    {"dash_alone", 2, "i1 A 1 2 - 4\n", {{"i1", "A", {1, 2, 0, 4}}}, {"marker 2: allele '-'"}},
    {"range_is_one_token_and_shifts_nothing",
     2,
     "i1 A 100-102 5 6 7\n",
     {{"i1", "A", {0, 5, 6, 7}}},
     {"marker 1: allele '100-102' is not an integer"}},
    {"comma_inside_a_token_on_a_short_line",
     2,
     "i1 A 1 2,3 4\n",
     {{"i1", "A", {1, 0, 4, 0}}},
     {"marker 1: allele '2,3' is not an integer", "gives 3 of the 4 alleles"}},
    {"several_bad_tokens_one_warning",
     3,
     "i1 A NA NA 3 4 ? 6\ni2 B 1 1 1 1 1 1\n",
     {{"i1", "A", {0, 0, 3, 4, 0, 6}}, {"i2", "B", {1, 1, 1, 1, 1, 1}}},
     {"genotypes.txt:1: warning: marker 1: allele 'NA' is not an integer, nor are 2 more "
      "alleles of the line; they read as missing"}},
    {"bad_token_beyond_the_markers_is_ignored", 1, "i1 A 1 2 NA\n", {{"i1", "A", {1, 2}}}, {}},
    {"two_of_three_pairs",
     3,
     "i1 A 1 2 3 4\n",
     {{"i1", "A", {1, 2, 3, 4, 0, 0}}},
     {"genotypes.txt:1: warning: the line gives 4 of the 6 alleles that 3 markers need"}},
    {"one_of_three_pairs",
     3,
     "i1 A 1 2\n",
     {{"i1", "A", {1, 2, 0, 0, 0, 0}}},
     {"gives 2 of the 6 alleles"}},
    {"single_negative_integer",
     2,
     "i1 A -7\n",
     {{"i1", "A", {-7, 0, 0, 0}}},
     {"gives 1 of the 4 alleles"}},
    {"no_markers_still_needs_three_tokens",
     0,
     "i1 A x\ni2 B\ni3 C y\n",
     {{"i1", "A", {}}},
     {"genotypes.txt:2: warning: the data end here"}},
    {"negative_marker_count", -2, "i1 A 1 2\n", {{"i1", "A", {}}}, {}},
    {"blank_line_between_data_ends_them",
     1,
     "i1 A 1 2\n\ni2 B 3 4\n",
     {{"i1", "A", {1, 2}}},
     {"genotypes.txt:2: warning: the data end here"}},
    {"blank_lines_after_the_data", 1, "i1 A 1 2\n\n \t\n\n", {{"i1", "A", {1, 2}}}, {}},
    {"two_tokens_end_the_data",
     1,
     "i1 A 1 2\ni2 B\n",
     {{"i1", "A", {1, 2}}},
     {"genotypes.txt:2: warning: the data end here"}},
    {"empty_file", 2, "", {}, {}},
    {"longest_label",
     1,
     std::string(29, 'x') + " " + std::string(29, 'P') + " 1 2\n",
     {{std::string(29, 'x'), std::string(29, 'P'), {1, 2}}},
     {}},
};

} // namespace genotypes_test
