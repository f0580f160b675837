// The genotype table: reading the genotype data file, sorting it by population and grouping it
// into the population table.
#pragma once

#include "src/tables.h"

#include <cstdio>

// The longest line the reader takes whole; a longer one is refused, never split.
inline constexpr int LINE_SIZE = 65536;

// What reading saw of the file beside the table: enough to tell a file that is no genotype data,
// or a number of markers that does not fit the lines, once the table has been reported.
struct InputShape {
    long first_text_line;         // the first line that is not blank; 0 when there is none
    int first_text_fields;        // its tokens
    char first_text_separator;    // ',' or ';' when that line holds one, else 0
    long data_end_line;           // the line that ended the data; 0 when the file did
    bool header_like;             // line 1's allele fields: no integer, and a word
    char header_word[LABEL_SIZE]; // the first such word, cut to fit
    long genepop_line;            // the first line "Pop" or "name , genotypes"; 0 when none
    bool genepop_pop;             // whether that line is a "Pop" line
    int most_fields;              // the most allele fields of any data line
    long most_fields_line;
    long wider_lines; // data lines with more allele fields than the markers use
    long first_wider_line;
    int first_wider_fields;
};

extern InputShape input_shape;

// Fills the individual table from file, in file order, advancing run.individual_cursor once per
// record, and fills input_shape. The data end at the first line with fewer than three tokens. A
// token that is not an integer where an allele is due reads as a missing allele (0), with a
// warning. Returns false, after an error message, when the file breaks a limit or cannot be read.
bool read_individuals(std::FILE* file);

// After the report: false, after an error that says what the file looks like, when lines were
// there but none could be read as an individual, or line 1 looks like a header.
bool check_genotype_file();

// After the report, for 2 markers or more: a warning when lines hold more alleles than the
// markers use; false, after an error, when no line gives the alleles of the last marker.
bool check_marker_fields();

// "line L has N alleles: M markers?" for the first line with more alleles than the markers use,
// into text; false when there is none.
bool describe_wider_line(char* text, int size);

// -1, 0 or +1 as a's population label is below, equal to or above b's, byte by byte as unsigned.
int compare_population_labels(const Individual& a, const Individual& b);

void sort_individuals();

// Fills the population table and prints one report line per population to `report` (none when
// it is null). Returns the number of populations, or -1 after an error message when there are
// more than MAX_POPULATIONS.
int group_populations(std::FILE* report = stdout);
