#include "ldconvert/genalex.h"

#include <map>

namespace ldconvert {

namespace {

// Spreadsheets pad every row to the widest one.
std::vector<std::string> cells(const std::string& text, char delimiter) {
    std::vector<std::string> fields = split_fields(text, delimiter);
    while (!fields.empty() && fields.back().empty())
        fields.pop_back();
    return fields;
}

bool blank_row(const std::vector<std::string>& fields) {
    return fields.empty();
}

long count_cell(const std::vector<std::string>& row, std::size_t i, const char* what,
                const std::string& file, long line) {
    if (i >= row.size() || !is_integer(row[i]) || std::stol(row[i]) < 0)
        fail(file, line,
             common::format("column %zu: %s '%s' is not a count; GenAlEx's first row holds the "
                            "number of loci, of samples and of populations, then the population "
                            "sizes",
                            i + 1, what, i < row.size() ? row[i].c_str() : ""));
    return std::stol(row[i]);
}

} // namespace

Dataset read_genalex(const std::string& file, const std::vector<Line>& lines,
                     const Options& options, Warnings& warnings) {
    std::vector<const Line*> header;
    std::size_t i = 0;
    for (; i < lines.size() && header.size() < 3; ++i)
        if (!trim(lines[i].text).empty())
            header.push_back(&lines[i]);
    if (header.size() < 3)
        fail(file, 0, "fewer than the three header rows of a GenAlEx file");
    char delimiter = guess_delimiter(header[0]->text);
    if (delimiter != ',' && delimiter != ';')
        delimiter = ',';
    std::vector<std::string> counts = cells(header[0]->text, delimiter);
    std::vector<std::string> titles = cells(header[1]->text, delimiter);
    std::vector<std::string> columns = cells(header[2]->text, delimiter);
    long line1 = header[0]->number;
    long loci = count_cell(counts, 0, "the number of loci", file, line1);
    long samples = count_cell(counts, 1, "the number of samples", file, line1);
    long populations = count_cell(counts, 2, "the number of populations", file, line1);
    std::map<std::string, long> declared;
    for (long p = 0; p < populations; ++p) {
        long size =
            count_cell(counts, static_cast<std::size_t>(3 + p), "a population size", file, line1);
        std::size_t at = static_cast<std::size_t>(3 + p);
        if (at < titles.size() && !titles[at].empty())
            declared[titles[at]] = size;
    }

    Dataset data;
    check_locus_count(static_cast<std::size_t>(loci), file, line1,
                      "; drop loci from the sheet, or convert part of them at a time");
    for (long k = 0; k < loci; ++k) {
        std::size_t at = static_cast<std::size_t>(2 + 2 * k);
        std::string name = at < columns.size() ? columns[at] : "";
        if (name.empty())
            fail(file, header[2]->number,
                 common::format("column %zu: no name for locus %ld; the third row names each locus "
                                "above the first of its two columns",
                                at + 1, k + 1));
        data.loci.push_back(name);
    }

    const std::size_t width = static_cast<std::size_t>(2 + 2 * loci);
    std::map<std::string, long> seen;
    for (; i < lines.size(); ++i) {
        const Line& line = lines[i];
        std::vector<std::string> row = cells(line.text, delimiter);
        if (blank_row(row))
            continue;
        // Other data (coordinates, say) may follow the genotypes after a blank column.
        if (row.size() < width || (row.size() > width && !row[width].empty()))
            fail(file, line.number,
                 common::format("%zu columns where the sample, the population and two columns for "
                                "each of %ld loci make %zu",
                                row.size(), loci, width));
        Individual ind;
        ind.id = row[0];
        ind.population = row[1];
        ind.line = line.number;
        for (long k = 0; k < loci; ++k) {
            std::array<int, 2> g{};
            for (std::size_t a = 0; a < 2; ++a) {
                const std::string& text = row[static_cast<std::size_t>(2 + 2 * k) + a];
                if (text.empty()) {
                    warnings.warn("empty allele", line.number,
                                  common::format("locus %s: an empty cell, read as missing (0)",
                                                 data.loci[static_cast<std::size_t>(k)].c_str()));
                    continue;
                }
                g[a] =
                    parse_allele(text, file, line.number, data.loci[static_cast<std::size_t>(k)]);
            }
            ind.genotypes.push_back(g);
        }
        ++seen[ind.population];
        add_individual(data, std::move(ind), file, options.fix_labels);
    }
    if (static_cast<long>(data.individuals.size()) != samples)
        warnings.warn("counts", line1,
                      common::format("the first row says %ld samples; the sheet holds %zu", samples,
                                     data.individuals.size()));
    if (static_cast<long>(seen.size()) != populations)
        warnings.warn("counts", line1,
                      common::format("the first row says %ld populations; the sheet holds %zu",
                                     populations, seen.size()));
    for (const auto& [name, size] : declared)
        if (seen.count(name) != 0 && seen[name] != size)
            warnings.warn("counts", line1,
                          common::format("the first row gives population %s %ld samples; the sheet "
                                         "holds %ld",
                                         name.c_str(), size, seen[name]));
    return data;
}

} // namespace ldconvert
