/*
 * Guesses a format by running tests in a fixed order, where the first match wins; a looser test
 * relies on the stricter ones before it having failed, so moving one can change the result for
 * existing files. guess_vcf() needs just the first bytes and can run before the rest is read,
 * while detect_format() also needs the text split into lines. A guess carries its reason, for the
 * user to judge. Content that fits no test is an error that asks for --from.
 */
#include "ldconvert/detect.h"

#include "ldconvert/dataset.h"

#include <algorithm>

namespace ldconvert {

// The whole header has to match after trimming and lowercasing: " Sample_ID " does, "sample name"
// does not. Entries in the list must therefore be in lower case.
bool names_individual_column(const std::string& header) {
    static const char* names[] = {"id",     "ind",       "indiv", "individual", "individual_id",
                                  "sample", "sample_id", "name",  "label",      "sample no."};
    std::string h = lowercase(trim(header));
    return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return h == n; });
}

// Matches in the same way as names_individual_column(), so these entries must be in lower case
// too.
bool names_population_column(const std::string& header) {
    static const char* names[] = {"pop",      "population", "pop_id", "population_id", "site",
                                  "location", "locality",   "group",  "strata",        "popdata"};
    std::string h = lowercase(trim(header));
    return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return h == n; });
}

namespace {

// "Pop" and "POP north" match. "pop 1, 0101" does not, because the comma marks an individual whose
// name starts with pop, and "Population" does not, because a blank or a tab has to follow the
// three letters.
bool is_pop_line(const std::string& text) {
    std::string t = lowercase(trim(text));
    return t == "pop" || (t.rfind("pop ", 0) == 0 && t.find(',') == std::string::npos) ||
           (t.rfind("pop\t", 0) == 0 && t.find(',') == std::string::npos);
}

// The pointers refer to elements of lines, which must outlive the result and stay unchanged.
std::vector<const Line*> non_blank(const std::vector<Line>& lines, std::size_t most) {
    std::vector<const Line*> out;
    for (const Line& line : lines) {
        if (out.size() == most)
            break;
        if (!trim(line.text).empty())
            out.push_back(&line);
    }
    return out;
}

} // namespace

std::optional<Guess> guess_vcf(std::string_view start) {
    // The content is not unpacked, so gzip data of whatever kind is taken for VCF here.
    if (start.size() >= 2 && static_cast<unsigned char>(start[0]) == 0x1F &&
        static_cast<unsigned char>(start[1]) == 0x8B)
        return Guess{Format::vcf, "a compressed file (ldconvert reads compressed VCF only)"};
    if (start.starts_with("BCF"))
        return Guess{Format::vcf, "BCF's first bytes"};
    // The binary signatures above must stand at the very start; the text line may follow a byte
    // order mark and white space.
    start = common::without_byte_order_mark(start);
    while (!start.empty() && common::is_space(start.front()))
        start.remove_prefix(1);
    if (start.starts_with("##fileformat=VCF"))
        return Guess{Format::vcf, "its ##fileformat=VCF line"};
    return std::nullopt;
}

Guess detect_format(const std::string& file, const std::string& bytes,
                    const std::vector<Line>& lines) {
    if (std::optional<Guess> vcf = guess_vcf(bytes))
        return *vcf;
    // Blank lines do not count towards the 200. The GENEPOP test below starts at the second of
    // these lines, since the first is the title, and needs a line after the Pop line to look for
    // the comma.
    std::vector<const Line*> first = non_blank(lines, 200);
    if (first.empty())
        fail(file, 0, "the file is empty");

    // GENEPOP: 'Pop' lines, and individuals written 'name , genotypes'.
    for (std::size_t i = 1; i + 1 < first.size(); ++i)
        if (is_pop_line(first[i]->text) && first[i + 1]->text.find(',') != std::string::npos)
            return {Format::genepop, "a 'Pop' line followed by 'name , genotypes'"};

    // Guessed from the first row and used for the second as well. The GenAlEx test accepts neither
    // a blank nor a tab here, so three integers separated that way go on to the later tests.
    char delimiter = guess_delimiter(first[0]->text);
    std::vector<std::string> row1 = split_fields(first[0]->text, delimiter);
    // GenAlEx: counts of loci, samples and populations in the first three cells.
    if (delimiter != ' ' && delimiter != '\t' && row1.size() >= 3 && common::is_integer(row1[0]) &&
        common::is_integer(row1[1]) && common::is_integer(row1[2]))
        return {Format::genalex, "a first row of counts (loci, samples, populations)"};

    if (first.size() >= 2) {
        std::vector<std::string> row2 = split_fields(first[1]->text, delimiter);
        bool named_columns = std::any_of(row1.begin(), row1.end(), names_individual_column) ||
                             std::any_of(row1.begin(), row1.end(), names_population_column);
        // The header may be one cell shorter than the row below it, as when the column of row
        // labels has no heading.
        if (named_columns && (row1.size() == row2.size() || row1.size() + 1 == row2.size()))
            return {Format::table, "a header row that names the individual or population column"};
        // With a comma or a semicolon the search ends here, so the tests below see rows with other
        // delimiters.
        if (delimiter == ',' || delimiter == ';')
            return {Format::table, "a first row of column names, with a delimiter"};
        // Two labels and integers from the first line on: ldpairs' own format already (where
        // STRUCTURE's population column would hold an integer).
        if (row1.size() >= 3 && row1.size() % 2 == 0 && !common::is_integer(row1[1]) &&
            std::all_of(row1.begin() + 2, row1.end(), common::is_integer) &&
            row1.size() == row2.size())
            fail(file, first[0]->number,
                 "two labels and then integers from the first line on: this looks like ldpairs' "
                 "own genotype format already; if it is another format, name it with --from");
        // A STRUCTURE row of locus names is shorter than its data rows; a table's header is not.
        if (row1.size() == row2.size() &&
            !std::all_of(row1.begin() + 1, row1.end(), common::is_integer))
            return {Format::table, "a header row as long as the rows below it"};
        // STRUCTURE: after the label (and the optional columns) integers only.
        std::vector<std::string> data_row =
            row1.size() != row2.size() ||
                    !std::all_of(row1.begin() + 1, row1.end(), common::is_integer)
                ? row2
                : row1;
        // At this point the row tested is the second if the two differ in length and the first
        // otherwise. A first row "loc1 loc2" above "ind1 1 120 124" leads to the second, whose
        // cells after the label are integers.
        if (data_row.size() >= 2 &&
            std::all_of(data_row.begin() + 1, data_row.end(), common::is_integer))
            return {Format::structure, "rows of a label and integer alleles"};
    }
    // Also reached by a file with a single line of text that is no GenAlEx row of counts.
    fail(file, 0,
         "cannot tell the format from the content; name it with --from genepop, structure, "
         "genalex, table or vcf");
}

} // namespace ldconvert
