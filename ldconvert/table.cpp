/*
 * Turns the lines of a table with a header row into a Dataset, in steps that must run in order.
 * split_rows parts header and body, choose_columns picks the individual, population and locus
 * columns, and guess_layout settles the columns per locus and fills the locus names. What the
 * options leave open is guessed and kept in Layout::guessed, which read_table turns into a note.
 * RowReader then reads one row at a time against the fixed layout, with 0 for a missing allele,
 * and read_table maps the population and adds the individual.
 */
#include "ldconvert/table.h"

#include "ldconvert/detect.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <utility>

namespace ldconvert {

namespace {

// Keeps the number of its input line, because blank lines are dropped and an index into the body
// would not tell an error message where the row stands.
struct Row {
    long line;
    std::vector<std::string> cells;
};

// A column given by its header or by its number from 1; -1 when there is no such column.
int find_column(const std::string& spec, const std::vector<std::string>& header) {
    // Headers are tried before numbers, so the spec 3 finds a column headed 3 wherever it stands.
    // Of two equal headers the first wins.
    for (std::size_t c = 0; c < header.size(); ++c)
        if (iequals(header[c], spec))
            return static_cast<int>(c);
    // The number counts from 1 and the result from 0: with five columns, 5 gives 4, while 0 and 6
    // fall through to -1.
    if (const std::optional<long long> n = common::integer_value(spec))
        if (*n >= 1 && *n <= static_cast<long long>(header.size()))
            return static_cast<int>(*n - 1);
    return -1;
}

// The first separator in this order that the cell holds, as a string literal the caller may keep;
// nullptr when the cell holds none. The order decides for a cell with two kinds, and the minus
// comes last.
const char* separator_in(const std::string& cell) {
    for (const char* s : {"/", ":", "|"})
        if (cell.find(s) != std::string::npos)
            return s;
    // A minus in first place is a sign, not a separator: -5 holds none, while 110-106 holds one at
    // index 3.
    if (cell.size() > 1 && cell.find('-', 1) != std::string::npos)
        return "-";
    return nullptr;
}

// "Loc1" and "Loc1.1" (as R names a repeated header), "Loc1_a" and "Loc1_b", "Loc1" and "".
std::string pair_name(const std::string& first, const std::string& second) {
    // Returned untrimmed: the loop below would shorten a first header that itself ends in a dot,
    // dash, underscore or blank.
    if (second.empty() || second.rfind(first, 0) == 0)
        return first;
    // Loc1_a and Loc1_b share the five characters Loc1_ and lose the underscore to give Loc1.
    // Headers such as A and B share nothing, and then the first one is the name.
    std::size_t common = 0;
    while (common < first.size() && common < second.size() && first[common] == second[common])
        ++common;
    std::string name = first.substr(0, common);
    while (!name.empty() && std::strchr("._- ", name.back()) != nullptr)
        name.pop_back();
    return name.empty() ? first : name;
}

// The one test for a missing value, used both for guessing the columns per locus and for reading,
// so that the two pass over the same cells. The text from options.missing is matched exactly, case
// included, and adds to the built-in forms without replacing them.
class Missing {
  public:
    explicit Missing(const Options& options) : extra_(options.missing) {}
    bool operator()(const std::string& cell) const {
        return cell.empty() || cell == "0" || iequals(cell, "NA") || (extra_ && cell == *extra_);
    }

  private:
    std::optional<std::string> extra_;
};

// How the table holds its data, as given by the options or guessed from the header and cells.
struct Layout {
    long header_line = 0;
    std::vector<std::string> header;
    std::vector<Row> body;
    char delimiter = ' ';
    bool row_names = false; // column 1 has no header: R's row names or pandas' index
    // These and locus_columns are indexes from 0 into header and into the cells of a row.
    std::size_t id_column = 0, population_column = 1;
    // In table order; with two columns per locus, entries 2k and 2k + 1 belong to locus k.
    std::vector<std::size_t> locus_columns;
    int per_locus = 2; // columns per locus
    // Options with the values guessed for them, such as --columns-per-locus 2; what the user gave
    // is not listed.
    std::vector<std::string> guessed;
};

// The non-blank rows, split by the delimiter of the first; the header and the rows below it. A
// column of row names (R's, pandas' index) gets an empty header where the header row leaves it
// out, as R's write.table does.
void split_rows(const std::string& file, const std::vector<Line>& lines, Layout& layout) {
    std::vector<Row> rows;
    for (const Line& line : lines) {
        if (trim(line.text).empty())
            continue;
        if (rows.empty())
            layout.delimiter = guess_delimiter(line.text);
        rows.push_back({line.number, split_fields(line.text, layout.delimiter)});
    }
    // body[0] is read below, so at least one row must follow the header.
    if (rows.size() < 2)
        fail(file, 0, "no rows below the header row");
    layout.header_line = rows[0].line;
    layout.header = rows[0].cells;
    layout.body.assign(rows.begin() + 1, rows.end());
    std::vector<std::string>& header = layout.header;
    std::vector<Row>& body = layout.body;
    // R's write.table leaves the header of its row names out; write.csv and pandas leave it
    // empty.
    layout.row_names = !header.empty() && header[0].empty() && header.size() > 1 &&
                       body[0].cells.size() == header.size();
    // The first body row decides for the whole table: a header of 5 cells over a row of 6 gets an
    // empty one in front. This comes before the loop because the rows are measured against the
    // lengthened header.
    if (body[0].cells.size() == header.size() + 1) {
        header.insert(header.begin(), "");
        layout.row_names = true;
    }
    for (Row& row : body) {
        // Trailing blanks of a line take empty cells of a tab-separated row with them.
        if (layout.delimiter == '\t' && row.cells.size() < header.size())
            row.cells.resize(header.size());
        if (row.cells.size() != header.size())
            fail(file, row.line,
                 common::format("%zu columns where the header row has %zu", row.cells.size(),
                                header.size()));
    }
}

// The individual and the population column, and the locus columns: all the others but those
// --ignore-column names. Row names are the individuals unless another column is named so; they
// are never a locus.
void choose_columns(const std::string& file, const Options& options, Layout& layout,
                    Dataset& data) {
    const std::vector<std::string>& header = layout.header;
    // Finds the column for one role. A spec from the options must name a column and is not
    // recorded as a guess; without a spec, the first header that names() accepts is taken, else
    // the fallback.
    auto choose = [&](const std::string& spec, const char* option,
                      bool (*names)(const std::string&), std::size_t fallback) {
        if (!spec.empty()) {
            int c = find_column(spec, header);
            if (c < 0)
                throw common::UsageError(std::string(option) + " '" + spec +
                                         "' names no column of " + file);
            return static_cast<std::size_t>(c);
        }
        auto it = std::find_if(header.begin(), header.end(), names);
        std::size_t c =
            it != header.end() ? static_cast<std::size_t>(it - header.begin()) : fallback;
        layout.guessed.push_back(c < header.size() && header[c].empty()
                                     ? common::format("%s %zu (the row names)", option, c + 1)
                                     : common::format("%s %zu ('%s')", option, c + 1,
                                                      c < header.size() ? header[c].c_str() : ""));
        return c;
    };
    // The individual column is settled first because the population's fallback depends on it:
    // column 1 normally, but column 0 when the individuals are in column 1.
    layout.id_column =
        choose(options.individual_column, "--individual-column", names_individual_column, 0);
    layout.population_column = choose(options.population_column, "--population-column",
                                      names_population_column, layout.id_column == 1 ? 0 : 1);
    // The two can still meet, for instance when an option puts the individuals in the column whose
    // header names the population.
    if (layout.id_column == layout.population_column)
        throw common::UsageError("the individual and the population column are the same; name "
                                 "them with --individual-column and --population-column");
    // One flag per column, so a column ruled out twice, say as row names and as the individuals,
    // is simply left out.
    std::vector<bool> skip(header.size(), false);
    skip[layout.id_column] = skip[layout.population_column] = true;
    if (layout.row_names) {
        skip[0] = true;
        data.notes.push_back(
            layout.id_column == 0
                ? "the first column, which has no header, holds row names: the individuals"
            : layout.population_column == 0
                ? "the first column, which has no header, holds row names: the populations"
                : "the first column, which has no header, holds row names; left out");
    }
    for (const std::string& spec : options.ignore_columns) {
        int c = find_column(spec, header);
        if (c < 0)
            throw common::UsageError("--ignore-column '" + spec + "' names no column of " + file);
        skip[static_cast<std::size_t>(c)] = true;
    }
    for (std::size_t c = 0; c < header.size(); ++c)
        if (!skip[c])
            layout.locus_columns.push_back(c);
}

// One column per locus where the cells hold separators (110/106) or digits of one even width
// (110106); else two.
int guess_columns_per_locus(const Layout& layout, const Missing& missing) {
    // One separator in any present cell is enough for one column per locus. The fixed-width
    // reading needs every locus column to fit it, though the width may differ from column to
    // column.
    bool separators = false;
    bool fixed_width = true;
    for (std::size_t c : layout.locus_columns) {
        std::size_t width = 0;
        for (const Row& row : layout.body) {
            const std::string& cell = row.cells[c];
            if (missing(cell))
                continue;
            separators = separators || separator_in(cell) != nullptr;
            // 110106 fits, with width 6. 110 has an odd width and 12 is shorter than 4, so plain
            // alleles of two or three digits lead to two columns per locus.
            if (!common::all_digits(cell) || cell.size() < 4 || cell.size() % 2 != 0 ||
                (width != 0 && cell.size() != width))
                fixed_width = false;
            width = cell.size();
        }
        // A column with nothing but missing cells shows no one-cell genotypes, so it counts
        // against that reading.
        if (width == 0)
            fixed_width = false;
    }
    return separators || fixed_width ? 1 : 2;
}

// The columns, the alleles per cell and the locus names.
Layout guess_layout(const std::string& file, const std::vector<Line>& lines, const Options& options,
                    Dataset& data) {
    Layout layout;
    split_rows(file, lines, layout);
    choose_columns(file, options, layout, data);
    const long header_line = layout.header_line;
    // Tested before the guess, which would find no column against the fixed-width reading and
    // answer 1.
    if (layout.locus_columns.empty())
        fail(file, header_line, "no locus columns");
    // 0 asks for a guess; another value is used as given.
    layout.per_locus = options.columns_per_locus;
    if (layout.per_locus == 0) {
        layout.per_locus = guess_columns_per_locus(layout, Missing(options));
        layout.guessed.push_back(common::format("--columns-per-locus %d", layout.per_locus));
    }
    const std::vector<std::size_t>& columns = layout.locus_columns;
    if (layout.per_locus == 2 && columns.size() % 2 != 0)
        fail(file, header_line,
             common::format("%zu locus columns, an odd number for two columns per locus; name the "
                            "other columns with --ignore-column, or give --columns-per-locus 1",
                            columns.size()));
    // Moves on by whole loci: with two columns per locus k is 0, 2, 4 and so on, and columns[k +
    // 1] exists because the count is even.
    for (std::size_t k = 0; k < columns.size(); k += static_cast<std::size_t>(layout.per_locus)) {
        const std::string& first = layout.header[columns[k]];
        data.loci.push_back(
            layout.per_locus == 1 ? first : pair_name(first, layout.header[columns[k + 1]]));
    }
    check_locus_count(data.loci.size(), file, header_line,
                      "; name the columns to leave out with --ignore-column");
    // A pair whose first header is empty also ends here, whatever its second header says, since
    // pair_name then returns the empty first one.
    for (std::size_t k = 0; k < data.loci.size(); ++k)
        if (data.loci[k].empty())
            fail(file, header_line, common::format("locus %zu has no name in the header", k + 1));
    return layout;
}

// Reads the genotypes of a table's rows, one per individual.
class RowReader {
  public:
    // Holds references to the file name, the layout and data.loci, which must outlive the reader.
    // The loci must be complete by now, because widths_ gets one entry for each.
    RowReader(const std::string& file, const Layout& layout, const Options& options,
              const Dataset& data)
        : file_(file), layout_(layout), missing_(options), loci_(data.loci),
          widths_(data.loci.size(), 0) {}

    // The population is left as the cell has it, for read_table to map. split_rows has made each
    // row as wide as the header, so the locus columns need no bounds check here.
    Individual read(const Row& row) {
        Individual ind;
        ind.id = row.cells[layout_.id_column];
        ind.population = row.cells[layout_.population_column];
        ind.line = row.line;
        const std::vector<std::size_t>& columns = layout_.locus_columns;
        for (std::size_t k = 0; k < loci_.size(); ++k) {
            if (layout_.per_locus == 2)
                ind.genotypes.push_back({allele(row.cells[columns[2 * k]], row.line, k),
                                         allele(row.cells[columns[2 * k + 1]], row.line, k)});
            else
                ind.genotypes.push_back(genotype(row.cells[columns[k]], row.line, k));
        }
        return ind;
    }

  private:
    // 0 is the code for a missing allele, and one allele can be missing alone: in 110/0 only the
    // second is.
    int allele(const std::string& text, long line, std::size_t k) const {
        return missing_(text) ? 0 : parse_allele(text, file_, line, loci_[k]);
    }

    // Both alleles in one cell: around a separator, or the two halves of its digits.
    std::array<int, 2> genotype(const std::string& cell, long line, std::size_t k) {
        const std::string& locus = loci_[k];
        // Comes before any look at the form, so that NA or a lone 0 is not refused as a malformed
        // genotype and does not set the locus's width.
        if (missing_(cell))
            return {0, 0};
        if (const char* sep = separator_in(cell)) {
            // The search for a minus starts at 1, as in separator_in, so -1-2 parts into -1 and 2.
            std::size_t at = cell.find(sep, *sep == '-' ? 1 : 0);
            std::string rest = cell.substr(at + 1);
            // In 1/2/3 the rest is 2/3, which holds the separator again. In 1--2 the rest is -2,
            // whose minus is a sign, so it passes.
            if (separator_in(rest) != nullptr &&
                rest.find(sep, *sep == '-' ? 1 : 0) != std::string::npos)
                fail(file_, line,
                     common::format("locus %s: '%s' holds more than two alleles", locus.c_str(),
                                    cell.c_str()));
            return {allele(trim(cell.substr(0, at)), line, k), allele(trim(rest), line, k)};
        }
        if (!common::all_digits(cell) || cell.size() % 2 != 0)
            fail(file_, line,
                 common::format("locus %s: genotype '%s' is neither two alleles with a separator "
                                "(110/106) nor an even number of digits (110106)",
                                locus.c_str(), cell.c_str()));
        // The first present genotype sets the width and later rows are held to it: after 110106, a
        // cell 9098 is refused and not halved into 90 and 98.
        if (widths_[k] == 0)
            widths_[k] = cell.size();
        if (cell.size() != widths_[k])
            fail(file_, line,
                 common::format("locus %s: genotype '%s' has %zu digits where the locus's "
                                "genotypes have %zu",
                                locus.c_str(), cell.c_str(), cell.size(), widths_[k]));
        return {allele(cell.substr(0, cell.size() / 2), line, k),
                allele(cell.substr(cell.size() / 2), line, k)};
    }

    const std::string& file_;
    const Layout& layout_;
    Missing missing_;
    const std::vector<std::string>& loci_;
    std::vector<std::size_t> widths_; // digits of a locus's one-cell genotypes, from the first
};

} // namespace

Dataset read_table(const std::string& file, const std::vector<Line>& lines, const Options& options,
                   Warnings&) {
    Dataset data;
    // Must run before the reader is made, as it fills data.loci.
    const Layout layout = guess_layout(file, lines, options, data);
    RowReader reader(file, layout, options, data);
    NumberedPopulations names(options.population_names);
    for (const Row& row : layout.body) {
        Individual ind = reader.read(row);
        ind.population = names.name(ind.population, file, ind.line);
        add_individual(data, std::move(ind), file, options.fix_labels);
    }
    if (!layout.guessed.empty())
        data.notes.push_back("guessed " + join(layout.guessed) +
                             " (give the options to change them)");
    // Follows the loop, since it looks at the population names used by all the rows.
    names.check_all_used(file, data);
    return data;
}

} // namespace ldconvert
