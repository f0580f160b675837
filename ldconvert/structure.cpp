/*
 * Reads a STRUCTURE file into a Dataset: lines are split into rows of fields, guess_layout works
 * out how the rows are arranged, and read_individual picks out each individual's alleles by
 * column. The layout is settled step by step, each step leaning on the one before: the header row,
 * the rows per individual, then the population column, extra columns and loci. An option that is
 * given takes the place of the guess, and guesses are recorded so that the notes can tell the user
 * what was assumed. The checks made on the way are what lets the later code index rows and columns
 * without testing them.
 */
#include "ldconvert/structure.h"

#include <algorithm>
#include <utility>

namespace ldconvert {

namespace {

// Blank lines make no Row, so the code below takes fields[0], the label, without a check.
struct Row {
    long line;
    std::vector<std::string> fields;
};

const char* yes_no(bool b) {
    return b ? "yes" : "no";
}

// How the file holds its data, by STRUCTURE's parameters: given, or guessed from the rows.
struct Layout {
    bool names = false;   // MARKERNAMES: a first row of locus names
    bool one_row = true;  // ONEROWPERIND
    bool popdata = false; // POPDATA: a population column after the label
    int extracols = 0;    // EXTRACOLS: columns between the population and the genotypes
    std::vector<Row> body;
    // Taken from the header row, or made up by guess_columns as locus1, locus2 and so on.
    std::vector<std::string> loci;
    // Written as the user would type them, such as '--popdata 1', for the closing note.
    std::vector<std::string> guessed;
};

// Two rows are assumed only when the row count is even and the rows of each pair share a label:
// labels a a b b give two rows, a b c d give one. The test for an even count also keeps body[r +
// 1] in range.
bool guess_one_row_per_individual(const std::vector<Row>& body) {
    bool pairs = body.size() % 2 == 0;
    for (std::size_t r = 0; pairs && r < body.size(); r += 2)
        pairs = body[r].fields[0] == body[r + 1].fields[0];
    return !pairs;
}

// The population and extra columns and the loci, from the locus names where the file has them,
// else from the options and the rows.
void guess_columns(const std::string& file, const Options& options, Layout& layout) {
    const std::vector<Row>& body = layout.body;
    // One row can stand for all, since guess_layout has checked that they are equally long. The
    // count is signed so that the subtractions below can go negative and be caught.
    const int after_label = static_cast<int>(body[0].fields.size()) - 1;
    const int per_locus_columns = layout.one_row ? 2 : 1;
    if (layout.names) {
        // The columns left over once the loci have theirs. With 14 columns after the label and 6
        // loci at 2 each, 2 are left: by default one population column and one extra column.
        int before = after_label - per_locus_columns * static_cast<int>(layout.loci.size());
        if (before < 0)
            fail(file, body[0].line,
                 common::format("%d columns after the label, too few for %zu loci at %d columns "
                                "each",
                                after_label, layout.loci.size(), per_locus_columns));
        layout.popdata = options.popdata.value_or(before >= 1);
        layout.extracols = before - (layout.popdata ? 1 : 0);
        // A given --extracols must match exactly. The count turns negative when --popdata 1 is
        // given but the loci leave no column for it.
        if ((options.extracols >= 0 && options.extracols != layout.extracols) ||
            layout.extracols < 0)
            fail(file, body[0].line,
                 common::format("%d columns after the label for %zu loci at %d columns each: the "
                                "population and extra columns do not fit",
                                after_label, layout.loci.size(), per_locus_columns));
        return;
    }
    layout.extracols = std::max(options.extracols, 0);
    if (options.popdata) {
        layout.popdata = *options.popdata;
    } else if (layout.one_row) {
        // Loci take two columns each here, so an odd number means one column is something else: 13
        // columns give a population and 6 loci, 12 give 6 loci and no population.
        layout.popdata = (after_label - layout.extracols) % 2 != 0;
    } else {
        // The column after the label is taken as the population if both rows of each individual
        // agree in it; a single pair that differs makes it a genotype column. The size test covers
        // rows that hold a label and nothing more.
        layout.popdata = true;
        for (std::size_t r = 0; layout.popdata && r < body.size(); r += 2)
            layout.popdata =
                body[r].fields.size() > 1 && body[r].fields[1] == body[r + 1].fields[1];
    }
    if (options.extracols < 0)
        layout.guessed.push_back("--extracols 0");
    const int genotype_columns = after_label - (layout.popdata ? 1 : 0) - layout.extracols;
    // Also stops a count that is zero or negative, as when --extracols is larger than the row
    // allows.
    if (genotype_columns <= 0 || genotype_columns % per_locus_columns != 0)
        fail(file, body[0].line,
             common::format("%d genotype columns do not make %d columns per locus; set "
                            "--popdata, --extracols or --onerowperind",
                            genotype_columns, per_locus_columns));
    for (int k = 1; k <= genotype_columns / per_locus_columns; ++k)
        layout.loci.push_back("locus" + std::to_string(k));
}

Layout guess_layout(const std::string& file, const std::vector<Row>& rows, const Options& options) {
    Layout layout;
    if (options.markernames) {
        layout.names = *options.markernames;
    } else {
        // The first row is taken as locus names if its length differs from the second's, or if a
        // field after its first is not an integer. The first field is left out of the test because
        // in a data row it is the label, which may be text. A lone row is taken as data.
        layout.names = rows.size() >= 2 && (rows[0].fields.size() != rows[1].fields.size() ||
                                            !std::all_of(rows[0].fields.begin() + 1,
                                                         rows[0].fields.end(), common::is_integer));
        layout.guessed.push_back(std::string("--markernames ") + (layout.names ? "1" : "0"));
    }
    // Each field of the header is a locus name; it has none for the label, population or extra
    // columns.
    if (layout.names)
        layout.loci = rows[0].fields;
    layout.body.assign(rows.begin() + (layout.names ? 1 : 0), rows.end());
    const std::vector<Row>& body = layout.body;
    if (body.empty())
        fail(file, 0, "no individuals");
    const std::size_t columns = body[0].fields.size();
    // Reading by column index, here and in read_individual, rests on this check.
    for (const Row& row : body)
        if (row.fields.size() != columns)
            fail(file, row.line,
                 common::format("the row has %zu columns where the first individual's row (line "
                                "%ld) has %zu",
                                row.fields.size(), body[0].line, columns));
    if (options.onerowperind) {
        layout.one_row = *options.onerowperind;
    } else {
        layout.one_row = guess_one_row_per_individual(body);
        layout.guessed.push_back(std::string("--onerowperind ") + (layout.one_row ? "1" : "0"));
    }
    // An odd count gets here only with --onerowperind 0, since the guess would have said one row.
    // The check must come before guess_columns, which reads the rows in pairs.
    if (!layout.one_row && body.size() % 2 != 0)
        fail(file, body.back().line, "an odd number of rows, with two rows per individual");
    guess_columns(file, options, layout);
    // Comes after guess_columns, which is where the value is set.
    if (!options.popdata)
        layout.guessed.push_back(std::string("--popdata ") + (layout.popdata ? "1" : "0"));
    check_locus_count(layout.loci.size(), file, layout.names ? rows[0].line : body[0].line,
                      "; drop loci from the file, or convert part of them at a time");
    return layout;
}

// The individual of body row `r` (and of the row after it, with two rows per individual).
Individual read_individual(const std::string& file, const Layout& layout, std::size_t r,
                           const std::string& missing) {
    const std::vector<Row>& body = layout.body;
    const Row& row = body[r];
    Individual ind;
    ind.id = row.fields[0];
    ind.population = layout.popdata ? row.fields[1] : "1";
    ind.line = row.line;
    if (!layout.one_row) {
        const Row& second = body[r + 1];
        // A guess of two rows has already found the labels equal; with --onerowperind 0 this is
        // the first time they are compared.
        if (second.fields[0] != ind.id)
            fail(file, second.line,
                 common::format("the label '%s' is not the label '%s' of the row before; each "
                                "individual has two rows",
                                second.fields[0].c_str(), ind.id.c_str()));
        if (layout.popdata && second.fields[1] != ind.population)
            fail(file, second.line,
                 common::format("population '%s' where the row before has '%s'",
                                second.fields[1].c_str(), ind.population.c_str()));
    }
    const std::size_t first_genotype =
        1 + (layout.popdata ? 1 : 0) + static_cast<std::size_t>(layout.extracols);
    for (std::size_t k = 0; k < layout.loci.size(); ++k) {
        std::array<int, 2> g{};
        for (std::size_t a = 0; a < 2; ++a) {
            const Row& source = layout.one_row ? row : body[r + a];
            // The alleles of a locus lie side by side in one row, or in the same column of two
            // rows. With a population and one extra column first_genotype is 3, so locus k = 2 is
            // read from columns 7 and 8 of the one row, or from column 5 of both.
            const std::size_t column = first_genotype + (layout.one_row ? 2 * k + a : k);
            g[a] = parse_allele(source.fields[column], file, source.line, layout.loci[k],
                                missing.c_str());
        }
        ind.genotypes.push_back(g);
    }
    return ind;
}

} // namespace

Dataset read_structure(const std::string& file, const std::vector<Line>& lines,
                       const Options& options, Warnings&) {
    std::vector<Row> rows;
    for (const Line& line : lines)
        if (!trim(line.text).empty())
            rows.push_back({line.number, split_fields(line.text, ' ')});
    if (rows.empty())
        fail(file, 0, "the file is empty");
    Layout layout = guess_layout(file, rows, options);
    Dataset data;
    data.loci = layout.loci;
    const std::string missing = options.missing.value_or("-9");
    // One object serves the whole file, and check_all_used comes after the loop, when each
    // individual's population has been through name().
    NumberedPopulations names(options.population_names);
    // The step must match read_individual, which also takes row r + 1 when there are two rows per
    // individual.
    for (std::size_t r = 0; r < layout.body.size(); r += layout.one_row ? 1 : 2) {
        Individual ind = read_individual(file, layout, r, missing);
        ind.population = names.name(ind.population, file, ind.line);
        add_individual(data, std::move(ind), file, options.fix_labels);
    }

    // States the layout in use, whether given or guessed; the next note lists the guesses alone.
    data.notes.push_back(common::format(
        "%s row%s per individual; locus names: %s; population column: %s; %d extra column%s "
        "ignored; missing allele %s",
        layout.one_row ? "one" : "two", layout.one_row ? "" : "s", yes_no(layout.names),
        yes_no(layout.popdata), layout.extracols, layout.extracols == 1 ? "" : "s",
        missing.c_str()));
    if (!layout.guessed.empty())
        data.notes.push_back("guessed " + join(layout.guessed) +
                             " (give the options to change them)");
    if (!layout.popdata)
        data.notes.push_back("no population column: all individuals are in population 1");
    names.check_all_used(file, data);
    return data;
}

} // namespace ldconvert
