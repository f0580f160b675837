/*
 * Handles the command line in two stages, because the meaning of some options depends on the
 * input's format. parse_options comes first: it fills Options and records in `given` the name of
 * each option that takes a value. options_for_format comes once the format is known: it checks
 * those names against the `scopes` table and then settles what --populations means. Both report
 * misuse by throwing common::UsageError. An option's name is spelled out in its declaration, in
 * `scopes` and in the help text, and the three have to be kept in step by hand.
 */
#include "ldconvert/options.h"

#include "common/diagnostic.h"
#include "common/options.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

namespace ldconvert {

namespace {

// parse_format searches this list, so a format left out of it cannot be chosen with --from, even
// if format_name has a word for it.
constexpr Format all_formats[] = {Format::genepop, Format::structure, Format::genalex,
                                  Format::table, Format::vcf};

// The four spellings are matched exactly, so 'Yes' and 'true' are refused.
bool parse_flag(const std::string& option, const std::string& value) {
    if (value == "1" || value == "yes")
        return true;
    if (value == "0" || value == "no")
        return false;
    throw common::UsageError(option + " takes 1 or 0 (yes or no), not '" + value + "'");
}

// The range is checked on the long, before the cast, so a value too big for an int is refused and
// not wrapped. '3x' is refused because strtol stops at the x; an empty value needs its own test,
// since strtol gives 0 for it and `end` is already at the terminator.
int parse_count(const std::string& option, const std::string& value, int low, int high) {
    char* end = nullptr;
    long n = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || n < low || n > high)
        throw common::UsageError(option + " takes a number from " + std::to_string(low) + " to " +
                                 std::to_string(high) + ", not '" + value + "'");
    return static_cast<int>(n);
}

} // namespace

// parse_format compares its input with these words, so changing one changes what --from accepts.
// The switch has no default, which lets a compiler warn when a new Format has no case here.
const char* format_name(Format format) {
    switch (format) {
    case Format::genepop:
        return "genepop";
    case Format::structure:
        return "structure";
    case Format::genalex:
        return "genalex";
    case Format::table:
        return "table";
    case Format::vcf:
        return "vcf";
    }
    return "";
}

// The text has to fit into a sentence: options_for_format puts it after 'is read as', hence the
// article before 'table'.
const char* format_title(Format format) {
    switch (format) {
    case Format::genepop:
        return "GENEPOP";
    case Format::structure:
        return "STRUCTURE";
    case Format::genalex:
        return "GenAlEx CSV";
    case Format::table:
        return "a table with a header row";
    case Format::vcf:
        return "VCF";
    }
    return "";
}

namespace {

// Whole names are compared, case included, so 'VCF' is refused. The list in the message is written
// by hand and has to grow with all_formats.
Format parse_format(const std::string& name) {
    for (Format f : all_formats)
        if (name == format_name(f))
            return f;
    throw common::UsageError("--from takes genepop, structure, genalex, table or vcf, not '" +
                             name + "'");
}

// Every option of ldconvert, each setting its field of `o` and noting that it was given.
void declare_options(common::OptionParser& parser, Options& o) {
    using Value = const common::OptionValue&;
    // Adds the name to `given` before `set` runs. The callback holds its own copy of `set`, but
    // only the pointer `name` and a reference to `o`: names must be string literals, and `o` must
    // stay in place until parsing is done. The option is returned by reference so that a caller
    // can chain .repeatable() to it.
    auto value = [&](const char* name, std::function<void(Value)> set) -> auto& {
        return parser.value(name, 0, [&o, name, set](Value v) {
            o.given.emplace_back(name);
            set(v);
        });
    };
    parser.flag("--help", 'h', [&o] { o.help = true; }).stops();
    parser.flag("--version", 0, [&o] { o.version = true; }).stops();
    value("--from", [&o](Value v) { o.from = parse_format(v.value); });
    // Flags do not go through `value`, so they never enter `given` and are accepted whatever the
    // format.
    parser.flag("--fix-labels", 0, [&o] { o.fix_labels = true; });
    // GENEPOP's naming of populations, or VCF's file of sample and population: which one is
    // settled once the format is known.
    value("--populations", [&o](Value v) { o.populations = v.value; });
    value("--population-names", [&o](Value v) { o.population_names = v.value; });
    value("--regions", [&o](Value v) { o.regions = v.value; });
    value("--sites", [&o](Value v) { o.sites = v.value; });
    value("--markernames", [&o](Value v) { o.markernames = parse_flag(v.name, v.value); });
    value("--onerowperind", [&o](Value v) { o.onerowperind = parse_flag(v.name, v.value); });
    value("--popdata", [&o](Value v) { o.popdata = parse_flag(v.name, v.value); });
    // The lowest value taken is 0, which leaves the field's default of -1 free to mean 'not
    // given'.
    value("--extracols", [&o](Value v) { o.extracols = parse_count(v.name, v.value, 0, 1000); });
    value("--missing", [&o](Value v) { o.missing = v.value; });
    value("--individual-column", [&o](Value v) { o.individual_column = v.value; });
    value("--population-column", [&o](Value v) { o.population_column = v.value; });
    // Each use adds a column, and also the name to `given` once more; the repeats do no harm, as
    // that list is only searched.
    value("--ignore-column", [&o](Value v) { o.ignore_columns.push_back(v.value); }).repeatable();
    // Only 1 and 2 are taken, so a 0 in the field still means 'guessed'.
    value("--columns-per-locus",
          [&o](Value v) { o.columns_per_locus = parse_count(v.name, v.value, 1, 2); });
}

// The formats each option applies to, and how to say so.
struct Scope {
    const char* option;
    std::vector<Format> formats;
    // Ends the sentence 'OPTION applies to ...' in the error message.
    const char* applies_to;
};

// An option without a row here passes for every format, as --from does. A new option meant for one
// format needs a row, or files of the other formats would accept it without a word.
const Scope scopes[] = {
    {"--populations", {Format::genepop, Format::vcf}, "GENEPOP (last or number) and VCF (a file)"},
    {"--population-names",
     {Format::genepop, Format::structure, Format::table, Format::vcf},
     "formats that number their populations: GENEPOP, STRUCTURE, tables and VCF (a GenAlEx "
     "sheet names its populations itself)"},
    {"--regions", {Format::vcf}, "VCF"},
    {"--sites", {Format::vcf}, "VCF"},
    {"--markernames", {Format::structure}, "STRUCTURE"},
    {"--onerowperind", {Format::structure}, "STRUCTURE"},
    {"--popdata", {Format::structure}, "STRUCTURE"},
    {"--extracols", {Format::structure}, "STRUCTURE"},
    {"--missing", {Format::structure, Format::table}, "STRUCTURE and tables"},
    {"--individual-column", {Format::table}, "tables"},
    {"--population-column", {Format::table}, "tables"},
    {"--ignore-column", {Format::table}, "tables"},
    {"--columns-per-locus", {Format::table}, "tables"},
};

// Tells an option that was given from a field left at its default. The comparison is between a
// std::string and a C string, so it goes by content and not by address.
bool given(const Options& o, const char* option) {
    return std::find(o.given.begin(), o.given.end(), option) != o.given.end();
}

} // namespace

Options parse_options(std::span<const std::string> args) {
    Options o;
    common::OptionParser parser(""); // "--popdata needs a value"
    declare_options(parser, o);
    const std::vector<std::string> operands = parser.parse(args);
    // After --help or --version the operands do not matter. `input` and `output` are still empty
    // then, so a caller has to look at `help` and `version` first.
    if (parser.stopped())
        return o;
    if (operands.size() != 2)
        throw common::UsageError(operands.size() < 2 ? "give an INPUT and an OUTPUT file"
                                                     : "give only an INPUT and an OUTPUT file");
    o.input = operands[0];
    o.output = operands[1];
    // This goes by the values and not by `given`, so an option given with an empty value does not
    // count.
    if (!o.regions.empty() && !o.sites.empty())
        throw common::UsageError("give --regions or --sites, not both");
    return o;
}

// `o` is a copy, so the caller's options keep --populations as it was typed.
Options options_for_format(Options o, Format format, const std::string& input) {
    // The first misplaced option in command-line order is the one reported. With --popdata and a
    // VCF file in.vcf, the message is '--popdata applies to STRUCTURE; in.vcf is read as VCF'.
    for (const std::string& option : o.given)
        for (const Scope& scope : scopes)
            if (option == scope.option && std::find(scope.formats.begin(), scope.formats.end(),
                                                    format) == scope.formats.end())
                throw common::UsageError(option + " applies to " + scope.applies_to + "; " + input +
                                         " is read as " + format_title(format));
    if (format == Format::genepop) {
        // Both options would name the same populations. They exclude each other for GENEPOP alone:
        // with VCF, --populations is a file of samples and may go together with
        // --population-names.
        if (given(o, "--populations") && given(o, "--population-names"))
            throw common::UsageError("give --populations or --population-names, not both");
        if (given(o, "--populations") && o.populations != "last" && o.populations != "number")
            throw common::UsageError("--populations takes last or number for a GENEPOP file, not "
                                     "'" +
                                     o.populations + "'");
        // Other words were refused just above, so the last branch is reached only by 'last' or by
        // no option at all.
        o.population_naming = given(o, "--population-names") ? Options::PopulationNaming::file
                              : o.populations == "number"
                                  ? Options::PopulationNaming::number
                                  : Options::PopulationNaming::last_individual;
    }
    if (format == Format::vcf) {
        // GENEPOP's words; a file of that name is ./number.
        if (o.populations == "last" || o.populations == "number")
            throw common::UsageError("--populations takes a file of samples and their "
                                     "populations for a VCF file, not '" +
                                     o.populations + "'");
        // Stays empty when --populations was not given.
        o.populations_file = o.populations;
    }
    return o;
}

// The defaults stated here are plain text and do not follow the code: the -9 for --missing is set
// in read_structure, and naming after the last individual in options_for_format.
std::string help_text() {
    return "usage: ldconvert [options] INPUT OUTPUT\n"
           "\n"
           "Converts a GENEPOP, STRUCTURE, GenAlEx CSV, table or VCF file into the genotype file\n"
           "that ldpairs reads (OUTPUT), and writes the locus names, one a line in marker order,\n"
           "to OUTPUT with its extension replaced by .loci. The format is guessed from INPUT's\n"
           "content; an option for a format other than INPUT's is refused. OUTPUT is written\n"
           "only when the whole of INPUT converted.\n"
           "\n"
           "Options:\n"
           "  --from FORMAT            genepop, structure, genalex, table or vcf\n"
           "  --fix-labels             white space in labels to _, and OUTPUT's .labels file\n"
           "                           lists each changed label and its new form\n"
           "  --population-names FILE  population names, one a line: GENEPOP's in file order,\n"
           "                           numbered ones (STRUCTURE, tables, VCF) line k for k\n"
           "GENEPOP:\n"
           "  --populations last       a population takes its last individual's name (default)\n"
           "  --populations number     populations are numbered 1, 2, ...\n"
           "STRUCTURE (by the names of its parameters; guessed when not given):\n"
           "  --markernames 0|1        a first row of locus names\n"
           "  --onerowperind 0|1       one row per individual (else two rows)\n"
           "  --popdata 0|1            a population column after the label\n"
           "  --extracols N            columns between the population and the genotypes\n"
           "  --missing VALUE          the missing allele (default -9)\n"
           "Tables:\n"
           "  --individual-column COL  by header name or number (default: id, individual,\n"
           "                           sample, ..., else the row names (a first column with\n"
           "                           no header), else the first column)\n"
           "  --population-column COL  (default: pop, population, ... or the second column)\n"
           "  --ignore-column COL      a column that holds no locus (repeatable)\n"
           "  --columns-per-locus 1|2  1: both alleles in one cell (110/106, 110:106, 110-106,\n"
           "                           110106); 2: one allele a cell\n"
           "  --missing VALUE          a missing allele besides NA, an empty cell and 0\n"
           "VCF:\n"
           "  --populations FILE       sample and population, two columns a line\n"
           "  --regions CHR[:BEG-END],...  only sites in these regions\n"
           "  --sites FILE             only the sites listed, CHROM and POS a line\n"
           "\n"
           "  -h, --help               show this help\n"
           "      --version            show the version\n"
           "\n"
           "Exit status: 0 converted (warnings allowed), 1 a data or file error, 2 a usage "
           "error.\n";
}

} // namespace ldconvert
