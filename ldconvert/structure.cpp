#include "ldconvert/structure.h"

#include <algorithm>

namespace ldconvert {

namespace {

struct Row {
    long line;
    std::vector<std::string> fields;
};

const char* yes_no(bool b) {
    return b ? "yes" : "no";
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

    std::vector<std::string> guessed;
    bool names = false;
    if (options.markernames) {
        names = *options.markernames;
    } else {
        names = rows.size() >= 2 &&
                (rows[0].fields.size() != rows[1].fields.size() ||
                 !std::all_of(rows[0].fields.begin() + 1, rows[0].fields.end(), is_integer));
        guessed.push_back(std::string("--markernames ") + (names ? "1" : "0"));
    }
    Dataset data;
    if (names)
        data.loci = rows[0].fields;
    std::vector<Row> body(rows.begin() + (names ? 1 : 0), rows.end());
    if (body.empty())
        fail(file, 0, "no individuals");
    const std::size_t columns = body[0].fields.size();
    for (const Row& row : body)
        if (row.fields.size() != columns)
            fail(file, row.line,
                 common::format("the row has %zu columns where the first individual's row (line "
                                "%ld) has %zu",
                                row.fields.size(), body[0].line, columns));

    bool one_row = true;
    if (options.onerowperind) {
        one_row = *options.onerowperind;
    } else {
        bool pairs = body.size() % 2 == 0;
        for (std::size_t r = 0; pairs && r < body.size(); r += 2)
            pairs = body[r].fields[0] == body[r + 1].fields[0];
        one_row = !pairs;
        guessed.push_back(std::string("--onerowperind ") + (one_row ? "1" : "0"));
    }
    if (!one_row && body.size() % 2 != 0)
        fail(file, body.back().line, "an odd number of rows, with two rows per individual");

    // Columns: the label, the population (POPDATA), extra ones, then the genotypes.
    int after_label = static_cast<int>(columns) - 1;
    int per_locus_columns = one_row ? 2 : 1;
    bool popdata = false;
    int extracols = 0;
    if (names) {
        int before = after_label - per_locus_columns * static_cast<int>(data.loci.size());
        if (before < 0)
            fail(file, body[0].line,
                 common::format("%d columns after the label, too few for %zu loci at %d columns "
                                "each",
                                after_label, data.loci.size(), per_locus_columns));
        popdata = options.popdata.value_or(before >= 1);
        extracols = before - (popdata ? 1 : 0);
        if ((options.extracols >= 0 && options.extracols != extracols) || extracols < 0)
            fail(file, body[0].line,
                 common::format("%d columns after the label for %zu loci at %d columns each: the "
                                "population and extra columns do not fit",
                                after_label, data.loci.size(), per_locus_columns));
    } else {
        extracols = std::max(options.extracols, 0);
        if (options.popdata) {
            popdata = *options.popdata;
        } else if (one_row) {
            popdata = (after_label - extracols) % 2 != 0;
        } else {
            popdata = true;
            for (std::size_t r = 0; popdata && r < body.size(); r += 2)
                popdata = body[r].fields.size() > 1 && body[r].fields[1] == body[r + 1].fields[1];
        }
        if (options.extracols < 0)
            guessed.push_back("--extracols 0");
        int genotype_columns = after_label - (popdata ? 1 : 0) - extracols;
        if (genotype_columns <= 0 || genotype_columns % per_locus_columns != 0)
            fail(file, body[0].line,
                 common::format("%d genotype columns do not make %d columns per locus; set "
                                "--popdata, --extracols or --onerowperind",
                                genotype_columns, per_locus_columns));
        for (int k = 1; k <= genotype_columns / per_locus_columns; ++k)
            data.loci.push_back("locus" + std::to_string(k));
    }
    if (!options.popdata)
        guessed.push_back(std::string("--popdata ") + (popdata ? "1" : "0"));
    check_locus_count(data.loci.size(), file, names ? rows[0].line : body[0].line,
                      "; drop loci from the file, or convert part of them at a time");

    std::string missing = options.missing.value_or("-9");
    std::size_t first_genotype = 1 + (popdata ? 1 : 0) + static_cast<std::size_t>(extracols);
    std::size_t step = one_row ? 1 : 2;
    for (std::size_t r = 0; r < body.size(); r += step) {
        const Row& row = body[r];
        Individual ind;
        ind.id = row.fields[0];
        ind.population = popdata ? row.fields[1] : "1";
        ind.line = row.line;
        if (!one_row) {
            const Row& second = body[r + 1];
            if (second.fields[0] != ind.id)
                fail(file, second.line,
                     common::format("the label '%s' is not the label '%s' of the row before; each "
                                    "individual has two rows",
                                    second.fields[0].c_str(), ind.id.c_str()));
            if (popdata && second.fields[1] != ind.population)
                fail(file, second.line,
                     common::format("population '%s' where the row before has '%s'",
                                    second.fields[1].c_str(), ind.population.c_str()));
        }
        for (std::size_t k = 0; k < data.loci.size(); ++k) {
            std::array<int, 2> g{};
            for (std::size_t a = 0; a < 2; ++a) {
                const Row& source = one_row ? row : body[r + a];
                std::size_t column = first_genotype + (one_row ? 2 * k + a : k);
                g[a] = parse_allele(source.fields[column], file, source.line, data.loci[k],
                                    missing.c_str());
            }
            ind.genotypes.push_back(g);
        }
        add_individual(data, std::move(ind), file, options.fix_labels);
    }

    data.notes.push_back(common::format(
        "%s row%s per individual; locus names: %s; population column: %s; %d extra column%s "
        "ignored; missing allele %s",
        one_row ? "one" : "two", one_row ? "" : "s", yes_no(names), yes_no(popdata), extracols,
        extracols == 1 ? "" : "s", missing.c_str()));
    if (!guessed.empty()) {
        std::string list;
        for (const std::string& g : guessed)
            list += (list.empty() ? "" : ", ") + g;
        data.notes.push_back("guessed " + list + " (give the options to change them)");
    }
    if (!popdata)
        data.notes.push_back("no population column: all individuals are in population 1");
    return data;
}

} // namespace ldconvert
