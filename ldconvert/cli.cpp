/*
 * Runs one conversion: parses the options, settles the input's format, reads it into a Dataset,
 * checks that as a whole, writes the files and prints a summary. A FIFO can be read just once, so
 * format detection and the readers of whole files share one buffer of bytes. The VCF reader is
 * given the path instead of the buffer. Errors are thrown inside the function handed to
 * common::run_main(); the line naming the format and the summary go to out, warnings to err.
 */
#include "ldconvert/cli.h"

#include "common/diagnostic.h"
#include "common/file.h"
#include "common/labels.h"
#include "common/loci.h"
#include "common/run_main.h"
#include "common/text.h"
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
// Stands in when the build defines no version.
#define LDCONVERT_VERSION "unknown"
#endif

namespace ldconvert {

namespace {

constexpr const char* program = "ldconvert";

// Enough of the start of a file to tell a VCF, which is read as a stream, from the formats read
// whole.
constexpr std::size_t start_size = 65536;

// Chooses the format from --from or the content, loads as many bytes as that choice needs, and
// calls the matching reader. The variable how keeps the reason for the choice, for the line
// printed before reading.
Dataset read_input(const Options& options, std::FILE* out, Warnings& warnings) {
    std::string bytes;
    std::vector<Line> lines;
    Format format = options.from.value_or(Format::vcf);
    std::string how = "as --from says";
    bool binary = false;
    // An empty optional is unequal to Format::vcf, so this block runs without --from as well as
    // with another format named. With --from vcf the input is not opened here, and a FIFO keeps
    // its first bytes for read_vcf().
    if (options.from != Format::vcf) {
        common::InputFile input(options.input);
        // One read may return less than was asked for, as a pipe often does, so this repeats until
        // the buffer is full or nothing more comes. After 4096 bytes the next call asks for 61440.
        while (bytes.size() < start_size && input.read(bytes, start_size - bytes.size()) > 0) {
        }
        const std::optional<Guess> vcf = guess_vcf(bytes);
        // Bytes taken from a FIFO cannot be put back, whereas a regular file can be opened again
        // from its start.
        if (vcf && !options.from && !input.regular())
            fail(options.input, 0,
                 "a VCF in a FIFO or a device, whose first bytes went to telling its format: give "
                 "--from vcf, or save it to a file");
        // A format named with --from wins over the guess, so the input is then read whole even if
        // it looks like a VCF.
        if (!vcf || options.from) {
            // The formats read whole: every byte, within the limit.
            input.check_size(common::whole_file_limit);
            // The limit is tested again during reading, since a FIFO has no size to check
            // beforehand. The buffer passes the limit by at most one read of start_size bytes.
            while (input.read(bytes, start_size) > 0)
                if (bytes.size() > common::whole_file_limit)
                    input.too_large(common::whole_file_limit);
            if (bytes.empty() && input.fifo())
                fail(options.input, 0, "nothing to read: a FIFO that no program wrote to");
        }
        // The two bytes that open a gzip stream. Without the casts, 0x8B would be negative where
        // char is signed and the comparison would fail.
        binary = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
                 static_cast<unsigned char>(bytes[1]) == 0x8B;
        // Compressed bytes have no lines to split, and a guessed VCF is read from its path.
        if (!binary && (!vcf || options.from))
            lines = split_lines(bytes);
        if (!options.from) {
            const Guess guess = vcf ? *vcf : detect_format(options.input, bytes, lines);
            format = guess.format;
            how = "guessed from " + guess.reason + "; --from sets the format";
        }
    }
    // Printed before the reader starts, so the chosen format is on record even when reading then
    // fails.
    std::fputs(common::escape_control_bytes(
                   options.input + ": read as " + format_title(format) + " (" + how + ")\n", true)
                   .c_str(),
               out);
    // Without --from, gzip bytes are guessed to be VCF, so this is reached when --from names
    // another format.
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

// Labels and file names reach the terminal here: their control bytes are shown, not sent.
void print_summary(std::FILE* out, const Dataset& data, const OutputFiles& files) {
    std::string text;
    for (const std::string& note : data.notes)
        common::appendf(text, "  %s\n", note.c_str());
    // Counts by a pass over the individuals for each population; the comparison adds 1 or 0.
    for (const std::string& population : data.populations) {
        int count = 0;
        for (const Individual& ind : data.individuals)
            count += ind.population == population;
        common::appendf(text, "%5d of population %s\n", count, population.c_str());
    }
    common::appendf(text, "%zu individuals in %zu populations, %zu loci\n", data.individuals.size(),
                    data.populations.size(), data.loci.size());
    common::appendf(text, "wrote %s and %s", files.genotypes.c_str(), files.loci.c_str());
    if (!data.renamed.empty())
        common::appendf(text, ", and %s (%zu labels with blanks, changed)", files.labels.c_str(),
                        data.renamed.size());
    common::appendf(text, "\nnext: ldpairs %s %zu\n", files.genotypes.c_str(), data.loci.size());
    std::fputs(common::escape_control_bytes(text, true).c_str(), out);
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
        // Done before the input is opened, so an unusable output name is refused without a long
        // read first.
        check_output_names(options.input, files);
        file = options.input;

        Warnings warnings(err, options.input);
        try {
            Dataset data = read_input(options, out, warnings);
            // Both checks need the complete Dataset and come before write_outputs(), so a refused
            // label or locus name stops the run before that call.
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
