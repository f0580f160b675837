/*
 * Reads a GenAlEx sheet saved as delimited text. The first three rows with text form the header:
 * the counts, the population names and the locus names. The number of loci fixes how many columns
 * a sample's row must have, and the loci must be in the Dataset before read_row() runs, since it
 * takes its columns from them. Rows are then parsed and added one at a time. A wrong layout ends
 * the conversion, while counts that disagree with the rows found give warnings after the last row.
 */
#include "ldconvert/genalex.h"

#include <climits>
#include <map>
#include <optional>
#include <utility>

namespace ldconvert {

namespace {

// Spreadsheets pad every row to the widest one.
std::vector<std::string> cells(const std::string& text, char delimiter) {
    // Drops empty cells at the end only; one in the middle keeps its place so that columns still
    // line up. "a,,3,," becomes a, an empty cell and 3.
    std::vector<std::string> fields = split_fields(text, delimiter);
    while (!fields.empty() && fields.back().empty())
        fields.pop_back();
    return fields;
}

// Relies on cells() having removed trailing empty cells, which leaves nothing of a row made up of
// delimiters.
bool blank_row(const std::vector<std::string>& fields) {
    return fields.empty();
}

long count_cell(const std::vector<std::string>& row, std::size_t i, const char* what,
                const std::string& file, long line) {
    // A count beyond a long long (20 digits) is no count either, not one cut to fit.
    const std::optional<long long> count =
        i < row.size() ? common::integer_value(row[i]) : std::nullopt;
    // A missing column arrives here as no value and is reported as ''. The comparison with
    // LONG_MAX matters where long is narrower than long long, and it keeps the cast below exact.
    if (!count || *count < 0 || *count > LONG_MAX)
        fail(file, line,
             common::format("column %zu: %s '%s' is not a count; GenAlEx's first row holds the "
                            "number of loci, of samples and of populations, then the population "
                            "sizes",
                            i + 1, what, i < row.size() ? row[i].c_str() : ""));
    return static_cast<long>(*count);
}

// The three header rows: the counts, the title and population names, the column names.
struct Header {
    char delimiter = ',';
    long line = 0; // of the counts
    long loci = 0, samples = 0, populations = 0;
    std::map<std::string, long> declared; // population sizes, by name
    std::size_t next = 0;                 // the index of the line after the header
};

Header read_header(const std::string& file, const std::vector<Line>& lines, Dataset& data) {
    std::vector<const Line*> rows;
    Header h;
    // Stops one past the third row with text, which is where the samples start: index 3 without
    // blank lines, index 4 with one among the header rows.
    for (; h.next < lines.size() && rows.size() < 3; ++h.next)
        if (!trim(lines[h.next].text).empty())
            rows.push_back(&lines[h.next]);
    if (rows.size() < 3)
        fail(file, 0, "fewer than the three header rows of a GenAlEx file");
    h.delimiter = guess_delimiter(rows[0]->text);
    // Whatever else the guess gives, such as a blank found in a title, the sheet is read with
    // commas.
    if (h.delimiter != ',' && h.delimiter != ';')
        h.delimiter = ',';
    const std::vector<std::string> counts = cells(rows[0]->text, h.delimiter);
    const std::vector<std::string> titles = cells(rows[1]->text, h.delimiter);
    const std::vector<std::string> columns = cells(rows[2]->text, h.delimiter);
    h.line = rows[0]->number;
    h.loci = count_cell(counts, 0, "the number of loci", file, h.line);
    h.samples = count_cell(counts, 1, "the number of samples", file, h.line);
    h.populations = count_cell(counts, 2, "the number of populations", file, h.line);
    // Sizes start in the fourth cell, index 3, and a population's name stands right below its
    // size. With two populations these are cells 3 and 4 of both rows. A missing size is an error,
    // but a size without a name is left out of the later comparison.
    for (long p = 0; p < h.populations; ++p) {
        const std::size_t at = static_cast<std::size_t>(3 + p);
        const long size = count_cell(counts, at, "a population size", file, h.line);
        if (at < titles.size() && !titles[at].empty())
            h.declared[titles[at]] = size;
    }
    // Comes before the loop over the loci, so an oversized count in the sheet is refused before
    // names are read or the row width is worked out from it.
    check_locus_count(static_cast<std::size_t>(h.loci), file, h.line,
                      "; drop loci from the sheet, or convert part of them at a time");
    for (long k = 0; k < h.loci; ++k) {
        // Two columns for sample and population come first, then two for each locus, with the name
        // above the first of them. Locus index 0 is at column index 2, locus index 3 at 8.
        const std::size_t at = static_cast<std::size_t>(2 + 2 * k);
        const std::string name = at < columns.size() ? columns[at] : "";
        if (name.empty())
            fail(file, rows[2]->number,
                 common::format("column %zu: no name for locus %ld; the third row names each locus "
                                "above the first of its two columns",
                                at + 1, k + 1));
        data.loci.push_back(name);
    }
    return h;
}

// One row: the sample, the population, two columns per locus.
Individual read_row(const std::string& file, const Line& line, const std::vector<std::string>& row,
                    const Dataset& data, Warnings& warnings) {
    Individual ind;
    ind.id = row[0];
    ind.population = row[1];
    ind.line = line.number;
    for (std::size_t k = 0; k < data.loci.size(); ++k) {
        // Starts as two zeros, so an empty cell that is skipped below stays 0, the missing allele.
        std::array<int, 2> g{};
        for (std::size_t a = 0; a < 2; ++a) {
            // Needs no bounds check because read_genalex() has already compared the row with the
            // width. For 3 loci the last cell read is row[7], and the width is 8.
            const std::string& text = row[2 + 2 * k + a];
            if (text.empty()) {
                warnings.warn("empty allele", line.number,
                              common::format("locus %s: an empty cell, read as missing (0)",
                                             data.loci[k].c_str()));
                continue;
            }
            // No missing marker is passed, but a cell holding 0 parses to 0 and so counts as
            // missing too.
            g[a] = parse_allele(text, file, line.number, data.loci[k]);
        }
        ind.genotypes.push_back(g);
    }
    return ind;
}

// The first row's counts against the sheet's: a warning each where they differ.
void compare_counts(const Header& h, const Dataset& data, const std::map<std::string, long>& seen,
                    Warnings& warnings) {
    // Differences are warnings, not errors, since the genotypes come from the rows themselves and
    // not from the counts. The three checks share one kind, so they also share its limit on
    // messages shown.
    if (static_cast<long>(data.individuals.size()) != h.samples)
        warnings.warn("counts", h.line,
                      common::format("the first row says %ld samples; the sheet holds %zu",
                                     h.samples, data.individuals.size()));
    if (static_cast<long>(seen.size()) != h.populations)
        warnings.warn("counts", h.line,
                      common::format("the first row says %ld populations; the sheet holds %zu",
                                     h.populations, seen.size()));
    for (const auto& [name, size] : h.declared) {
        // A declared name without samples is passed over here; it can still show in the comparison
        // of population numbers above.
        auto it = seen.find(name);
        if (it != seen.end() && it->second != size)
            warnings.warn("counts", h.line,
                          common::format("the first row gives population %s %ld samples; the sheet "
                                         "holds %ld",
                                         name.c_str(), size, it->second));
    }
}

} // namespace

Dataset read_genalex(const std::string& file, const std::vector<Line>& lines,
                     const Options& options, Warnings& warnings) {
    Dataset data;
    const Header h = read_header(file, lines, data);
    // For 3 loci this is 8. A row of 8 cells is accepted, and one of 11 is accepted if its ninth
    // cell is empty.
    const std::size_t width = static_cast<std::size_t>(2 + 2 * h.loci);
    std::map<std::string, long> seen;
    for (std::size_t i = h.next; i < lines.size(); ++i) {
        const Line& line = lines[i];
        std::vector<std::string> row = cells(line.text, h.delimiter);
        if (blank_row(row))
            continue;
        // Other data (coordinates, say) may follow the genotypes after a blank column.
        if (row.size() < width || (row.size() > width && !row[width].empty()))
            fail(file, line.number,
                 common::format("%zu columns where the sample, the population and two columns for "
                                "each of %ld loci make %zu",
                                row.size(), h.loci, width));
        Individual ind = read_row(file, line, row, data, warnings);
        // Counted before add_individual(), which takes over the individual and may change its
        // label under --fix-labels. The keys thus stay as the sheet spells them and can be matched
        // with the names in the title row.
        ++seen[ind.population];
        add_individual(data, std::move(ind), file, options.fix_labels);
    }
    // Has to follow the loop, because it compares the header with the totals of the whole sheet.
    compare_counts(h, data, seen, warnings);
    return data;
}

} // namespace ldconvert
