#include "ldconvert/cli.h"

#include "common/diagnostic.h"
#include "common/file.h"
#include "common/labels.h"
#include "common/loci.h"
#include "common/run_main.h"
#include "ldconvert/detect.h"
#include "ldconvert/genalex.h"
#include "ldconvert/genepop.h"
#include "ldconvert/options.h"
#include "ldconvert/structure.h"
#include "ldconvert/table.h"
#include "ldconvert/vcf.h"
#include "ldconvert/writer.h"

#include <vector>

#ifndef LDCONVERT_VERSION
#define LDCONVERT_VERSION "unknown"
#endif

namespace ldconvert {

namespace {

constexpr const char* program = "ldconvert";

Dataset read_input(const Options& options, std::FILE* out, Warnings& warnings) {
    std::string bytes = common::read_file(options.input);
    std::vector<Line> lines;
    Format format;
    std::string how;
    bool binary = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
                  static_cast<unsigned char>(bytes[1]) == 0x8B;
    if (!binary)
        lines = split_lines(bytes);
    if (options.from) {
        format = *options.from;
        how = "as --from says";
    } else {
        Guess guess = detect_format(options.input, bytes, lines);
        format = guess.format;
        how = "guessed from " + guess.reason + "; --from sets the format";
    }
    std::fprintf(out, "%s: read as %s (%s)\n", options.input.c_str(), format_title(format),
                 how.c_str());
    if (binary && format != Format::vcf)
        fail(options.input, 0,
             "a compressed file; ldconvert reads compressed VCF only, so uncompress it first");
    const Options applied = options_for_format(options, format, options.input);
    switch (format) {
    case Format::genepop:
        return read_genepop(options.input, lines, applied, warnings);
    case Format::structure:
        return read_structure(options.input, lines, applied, warnings);
    case Format::genalex:
        return read_genalex(options.input, lines, applied, warnings);
    case Format::table:
        return read_table(options.input, lines, applied, warnings);
    case Format::vcf:
        return read_vcf(options.input, applied, warnings);
    }
    fail(options.input, 0, "no reader for this format");
}

// A name the .loci file cannot hold as it is would come back otherwise, or break the tables.
void check_locus_names(const std::string& input, const Dataset& data) {
    for (std::size_t k = 0; k < data.loci.size(); ++k) {
        const std::string problem = common::locus_name_problem(data.loci[k]);
        if (!problem.empty())
            fail(input, 0,
                 common::format("locus %zu ('%s'): %s; rename it", k + 1, data.loci[k].c_str(),
                                problem.c_str()));
    }
}

void print_summary(std::FILE* out, const Dataset& data, const OutputFiles& files) {
    for (const std::string& note : data.notes)
        std::fprintf(out, "  %s\n", note.c_str());
    for (const std::string& population : data.populations) {
        int count = 0;
        for (const Individual& ind : data.individuals)
            count += ind.population == population;
        std::fprintf(out, "%5d of population %s\n", count, population.c_str());
    }
    std::fprintf(out, "%zu individuals in %zu populations, %zu loci\n", data.individuals.size(),
                 data.populations.size(), data.loci.size());
    std::fprintf(out, "wrote %s and %s", files.genotypes.c_str(), files.loci.c_str());
    if (!data.renamed.empty())
        std::fprintf(out, ", and %s (%zu labels with blanks, changed)", files.labels.c_str(),
                     data.renamed.size());
    std::fprintf(out, "\nnext: ldpairs %s %zu\n", files.genotypes.c_str(), data.loci.size());
}

} // namespace

int run_program(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
    return common::run_main(program, out, err, [&](std::string& file) {
        const Options options = parse_options(args);
        if (options.help) {
            std::fputs(help_text().c_str(), out);
            return int(common::exit_ok);
        }
        if (options.version) {
            std::fprintf(out, "ldconvert %s\n", LDCONVERT_VERSION);
            return int(common::exit_ok);
        }
        const OutputFiles files = output_files(options.output);
        check_output_names(options.input, files);
        file = options.input;

        Warnings warnings(err, options.input);
        try {
            Dataset data = read_input(options, out, warnings);
            check_population_labels(data, options.input, common::file_names_ignore_case);
            check_locus_names(options.input, data);
            write_outputs(data, files);
            warnings.finish();
            print_summary(out, data, files);
        } catch (...) {
            warnings.finish(); // the counts before the message that ends the run
            throw;
        }
        return int(common::exit_ok);
    });
}

int main_entry(int argc, char** argv) {
    return run_program(common::arguments(argc, argv), stdout, stderr);
}

} // namespace ldconvert
