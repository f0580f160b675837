// The command line of ldconvert.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ldconvert {

enum class Format { genepop, structure, genalex, table, vcf };

const char* format_name(Format format);  // as --from takes it
const char* format_title(Format format); // as the summary says it

struct Options {
    std::string input;
    std::string output;
    std::optional<Format> from;
    bool fix_labels = false;
    bool help = false;
    bool version = false;

    std::vector<std::string> given; // the options given, by their long names, in order

    // GENEPOP: how populations are named.
    enum class PopulationNaming {
        last_individual,
        number,
        file
    } population_naming = PopulationNaming::last_individual;
    std::string population_names; // --population-names FILE, for every format that numbers
                                  // its populations
    std::string populations;      // --populations as given: last or number (GENEPOP), a file (VCF)
    // VCF: sample-to-population file (--populations FILE); sites.
    std::string populations_file;
    std::string regions; // --regions CHR[:BEG[-END]][,...]
    std::string sites;   // --sites FILE

    // STRUCTURE, by the names of its own parameters; unset ones are guessed.
    std::optional<bool> markernames;
    std::optional<bool> onerowperind;
    std::optional<bool> popdata;
    int extracols = -1; // columns between the population and the genotypes
    std::optional<std::string> missing;

    // Tables.
    std::string individual_column;
    std::string population_column;
    std::vector<std::string> ignore_columns;
    int columns_per_locus = 0; // 0: guessed
};

// Throws common::UsageError.
Options parse_options(std::span<const std::string> args);

// The options as they apply to `format`, which `input` is read as: --populations taken as
// GENEPOP's naming or VCF's file. An option that does not apply to the format throws
// common::UsageError, so that none is ignored.
Options options_for_format(Options options, Format format, const std::string& input);

std::string help_text();

} // namespace ldconvert
