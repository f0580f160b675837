// What reading a genotype file gives: its individuals, its populations as stretches of the sorted
// individuals, and what the reader saw of the file's shape.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace genotypes {

// The first and the second allele of one marker, as the line gives them; 0 where it gives none.
using AllelePair = std::array<std::int16_t, 2>;

struct Individual {
    std::string id;
    std::string population;
    std::vector<AllelePair> alleles; // marker m at m - 1, as many as the markers asked for
};

// The individuals of one population: `count` of them, from `first` on, in the sorted file.
struct Population {
    std::string label;
    std::size_t first = 0;
    std::size_t count = 0;
};

// What reading saw of the file beside the individuals: enough to tell a file that is no genotype
// data, or a number of markers that does not fit the lines, once they have been reported.
struct Shape {
    long first_text_line = 0;      // the first line that is not blank; 0 when there is none
    int first_text_fields = 0;     // its fields
    char first_text_separator = 0; // ',' or ';' when that line holds one
    long data_end_line = 0;        // the line that ended the data; 0 when the file did
    bool header_like = false;      // line 1's allele fields: no integer, and a word
    std::string header_word;       // the first such word, cut to a label's length
    long genepop_line = 0;         // the first line "Pop" or "name , genotypes"; 0 when none
    bool genepop_pop = false;      // whether that line is a "Pop" line
    int most_fields = 0;           // the most allele fields of any data line
    long most_fields_line = 0;
    long wider_lines = 0; // data lines with more allele fields than the markers use
    long first_wider_line = 0;
    int first_wider_fields = 0;
};

struct GenotypeFile {
    std::string path;         // as the user gave it; names the file in messages
    std::int32_t markers = 0; // the number of markers as converted from what the user typed
    std::vector<Individual> individuals; // in file order once read, by population once sorted
    std::vector<Population> populations; // in the order of the sorted individuals
    Shape shape;
};

} // namespace genotypes
