/*
 * Judges a genotype file by the shape noted while it was read, and turns what is wrong into an
 * error or a warning for the user. The checks leave the file unchanged and return false only after
 * an error. read_genotype_file runs them in order, the kind of file, the number of markers, then
 * the alleles per line, and stops at the first refusal, so the last check can count on at least 2
 * markers. The hint about wider lines is shared by the last two.
 */
#include "genotypes/file_checks.h"

#include "common/text.h"

namespace genotypes {

std::string describe_wider_line(const Shape& shape) {
    if (shape.wider_lines == 0)
        return "";
    // Two alleles make one marker, so 12 alleles suggest 6 markers, while 13 fit no whole number
    // and get no suggestion.
    if (shape.first_wider_fields % 2 == 0)
        return common::format("line %ld has %d alleles: %d markers?", shape.first_wider_line,
                              shape.first_wider_fields, shape.first_wider_fields / 2);
    return common::format("line %ld has %d alleles, an odd number", shape.first_wider_line,
                          shape.first_wider_fields);
}

bool check_genotype_file(const GenotypeFile& file, Reporter& to) {
    const Shape& shape = file.shape;
    // first_text_line stays 0 when the file holds nothing but blank lines, so an empty file is not
    // refused here.
    const bool nothing_read = file.individuals.empty() && shape.first_text_line != 0;
    // A "Pop" line is never a data line: the data ended at or before it, in a GENEPOP file
    // whose title happened to read as an individual.
    const bool pop_line = shape.genepop_line != 0 && shape.genepop_pop;
    if (!nothing_read && !shape.header_like && !pop_line)
        return true;
    // The order of the branches matters: a GENEPOP individual has a comma of its own, so with the
    // separator tested first such a file would be called comma-separated.
    if (shape.genepop_line != 0) {
        report_error(to, file.path, shape.genepop_line,
                     shape.genepop_pop
                         ? "this looks like a GENEPOP file (a 'Pop' line), not one individual per "
                           "line with its population: convert it with ldconvert"
                         : "this looks like a GENEPOP file (a comma between the individual and its "
                           "genotypes), not one individual per line with its population: convert "
                           "it with ldconvert");
    } else if (shape.first_text_separator != '\0') {
        report_error(to, file.path, shape.first_text_line,
                     "this looks like a %s-separated file; fields are separated by blanks or "
                     "tabs: convert it with ldconvert",
                     shape.first_text_separator == ',' ? "comma" : "semicolon");
    } else if (shape.header_like) {
        report_error(to, file.path, 1,
                     "line 1 looks like a header ('%s' stands where an allele is due, and the "
                     "line holds no allele): "
                     "remove it, or convert the file with ldconvert",
                     shape.header_word.c_str());
    } else if (shape.data_end_line < shape.first_text_line) {
        report_error(to, file.path, shape.data_end_line,
                     "no individual was read: line %ld is blank, and a blank line ends the data: "
                     "remove the blank lines before line %ld",
                     shape.data_end_line, shape.first_text_line);
    } else {
        report_error(to, file.path, shape.first_text_line,
                     "no individual was read: line %ld has %d field%s, and an individual's line "
                     "needs its label, its population's label and its alleles, separated by "
                     "blanks or tabs: remove the line if it is a header, or convert the file with "
                     "ldconvert",
                     shape.first_text_line, shape.first_text_fields,
                     shape.first_text_fields == 1 ? "" : "s");
    }
    return false;
}

bool check_marker_count(const GenotypeFile& file, const char* typed, Reporter& to) {
    if (file.markers >= 2)
        return true;
    // A count typed too low makes lines look wider than needed, so the hint can offer a likely
    // count: 1 typed for lines of 12 alleles gives "6 markers?".
    const std::string hint = describe_wider_line(file.shape);
    report_error(to, "", 0,
                 "the number of markers '%s' reads as %d; a pair needs at least 2: give the "
                 "number of markers per individual as the second argument%s%s%s",
                 typed, file.markers, hint.empty() ? "" : " (", hint.c_str(),
                 hint.empty() ? "" : ")");
    return false;
}

bool check_marker_fields(const GenotypeFile& file, Reporter& to) {
    const Shape& shape = file.shape;
    if (file.individuals.empty())
        return true;
    const int markers = file.markers;
    // The widest line decides: 10 markers need 20 alleles, so a widest line of 19 is refused as
    // giving 9. One line that reaches the last marker is enough, since shorter ones only read as
    // missing.
    if (shape.most_fields < 2 * markers) {
        report_error(to, file.path, shape.most_fields_line,
                     "no line gives the alleles of marker %d; the most markers any line gives is "
                     "%d (line %ld has %d alleles): give the number of markers the file holds",
                     markers, shape.most_fields / 2, shape.most_fields_line, shape.most_fields);
        return false;
    }
    // The hint is empty just when no line is wider, so it also serves as the test for the warning.
    const std::string hint = describe_wider_line(shape);
    if (!hint.empty())
        report_warning(to, file.path, shape.first_wider_line,
                       "%ld line%s more alleles than %d markers use, and the extra ones are "
                       "ignored; %s",
                       shape.wider_lines, shape.wider_lines == 1 ? " holds" : "s hold", markers,
                       hint.c_str());
    return true;
}

} // namespace genotypes
