#include "ldconvert/table.h"

#include "ldconvert/detect.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

namespace ldconvert {

namespace {

struct Row {
    long line;
    std::vector<std::string> cells;
};

// A column given by its header or by its number from 1; -1 when there is no such column.
int find_column(const std::string& spec, const std::vector<std::string>& header) {
    for (std::size_t c = 0; c < header.size(); ++c)
        if (iequals(header[c], spec))
            return static_cast<int>(c);
    if (is_integer(spec)) {
        long n = std::stol(spec);
        if (n >= 1 && n <= static_cast<long>(header.size()))
            return static_cast<int>(n - 1);
    }
    return -1;
}

const char* separator_in(const std::string& cell) {
    for (const char* s : {"/", ":", "|"})
        if (cell.find(s) != std::string::npos)
            return s;
    if (cell.size() > 1 && cell.find('-', 1) != std::string::npos)
        return "-";
    return nullptr;
}

bool all_digits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

// "Loc1" and "Loc1.1" (as R names a repeated header), "Loc1_a" and "Loc1_b", "Loc1" and "".
std::string pair_name(const std::string& first, const std::string& second) {
    if (second.empty() || second.rfind(first, 0) == 0)
        return first;
    std::size_t common = 0;
    while (common < first.size() && common < second.size() && first[common] == second[common])
        ++common;
    std::string name = first.substr(0, common);
    while (!name.empty() && std::strchr("._- ", name.back()) != nullptr)
        name.pop_back();
    return name.empty() ? first : name;
}

class Missing {
  public:
    explicit Missing(const Options& options) : extra_(options.missing) {}
    bool operator()(const std::string& cell) const {
        return cell.empty() || cell == "0" || iequals(cell, "NA") || (extra_ && cell == *extra_);
    }

  private:
    std::optional<std::string> extra_;
};

} // namespace

Dataset read_table(const std::string& file, const std::vector<Line>& lines, const Options& options,
                   Warnings&) {
    std::vector<Row> rows;
    char delimiter = ' ';
    for (const Line& line : lines) {
        if (trim(line.text).empty())
            continue;
        if (rows.empty())
            delimiter = guess_delimiter(line.text);
        rows.push_back({line.number, split_fields(line.text, delimiter)});
    }
    if (rows.size() < 2)
        fail(file, 0, "no rows below the header row");
    Dataset data;
    std::vector<std::string> header = rows[0].cells;
    std::vector<Row> body(rows.begin() + 1, rows.end());
    // R's write.table leaves the header of its row names out; write.csv leaves it empty.
    if (!header.empty() && header[0].empty() && header.size() > 1 &&
        body[0].cells.size() == header.size()) {
        header.erase(header.begin());
        for (Row& row : body)
            if (!row.cells.empty())
                row.cells.erase(row.cells.begin());
        data.notes.push_back("the first column, which has no header, holds row names; left out");
    } else if (body[0].cells.size() == header.size() + 1) {
        for (Row& row : body)
            if (!row.cells.empty())
                row.cells.erase(row.cells.begin());
        data.notes.push_back("the first column, which has no header, holds row names; left out");
    }
    for (Row& row : body) {
        // Trailing blanks of a line take empty cells of a tab-separated row with them.
        if (delimiter == '\t' && row.cells.size() < header.size())
            row.cells.resize(header.size());
        if (row.cells.size() != header.size())
            fail(file, row.line,
                 common::format("%zu columns where the header row has %zu", row.cells.size(),
                                header.size()));
    }

    std::vector<std::string> guessed;
    auto choose = [&](const std::string& spec, const char* option,
                      bool (*names)(const std::string&), int fallback) {
        if (!spec.empty()) {
            int c = find_column(spec, header);
            if (c < 0)
                throw common::UsageError(std::string(option) + " '" + spec +
                                         "' names no column of " + file);
            return c;
        }
        auto it = std::find_if(header.begin(), header.end(), names);
        int c = it != header.end() ? static_cast<int>(it - header.begin()) : fallback;
        guessed.push_back(common::format("%s %d ('%s')", option, c + 1,
                                         static_cast<std::size_t>(c) < header.size()
                                             ? header[static_cast<std::size_t>(c)].c_str()
                                             : ""));
        return c;
    };
    int id_column =
        choose(options.individual_column, "--individual-column", names_individual_column, 0);
    int pop_column = choose(options.population_column, "--population-column",
                            names_population_column, id_column == 1 ? 0 : 1);
    if (id_column == pop_column)
        throw common::UsageError("the individual and the population column are the same; name "
                                 "them with --individual-column and --population-column");
    std::vector<bool> skip(header.size(), false);
    skip[static_cast<std::size_t>(id_column)] = skip[static_cast<std::size_t>(pop_column)] = true;
    for (const std::string& spec : options.ignore_columns) {
        int c = find_column(spec, header);
        if (c < 0)
            throw common::UsageError("--ignore-column '" + spec + "' names no column of " + file);
        skip[static_cast<std::size_t>(c)] = true;
    }
    std::vector<std::size_t> locus_columns;
    for (std::size_t c = 0; c < header.size(); ++c)
        if (!skip[c])
            locus_columns.push_back(c);
    if (locus_columns.empty())
        fail(file, rows[0].line, "no locus columns");

    Missing missing(options);
    int per_locus = options.columns_per_locus;
    if (per_locus == 0) {
        bool separators = false;
        bool fixed_width = true;
        for (std::size_t c : locus_columns) {
            std::size_t width = 0;
            for (const Row& row : body) {
                const std::string& cell = row.cells[c];
                if (missing(cell))
                    continue;
                separators = separators || separator_in(cell) != nullptr;
                if (!all_digits(cell) || cell.size() < 4 || cell.size() % 2 != 0 ||
                    (width != 0 && cell.size() != width))
                    fixed_width = false;
                width = cell.size();
            }
            if (width == 0)
                fixed_width = false;
        }
        per_locus = separators || fixed_width ? 1 : 2;
        guessed.push_back(common::format("--columns-per-locus %d", per_locus));
    }
    if (per_locus == 2 && locus_columns.size() % 2 != 0)
        fail(file, rows[0].line,
             common::format("%zu locus columns, an odd number for two columns per locus; name the "
                            "other columns with --ignore-column, or give --columns-per-locus 1",
                            locus_columns.size()));
    for (std::size_t k = 0; k < locus_columns.size(); k += static_cast<std::size_t>(per_locus)) {
        const std::string& first = header[locus_columns[k]];
        data.loci.push_back(per_locus == 1 ? first
                                           : pair_name(first, header[locus_columns[k + 1]]));
    }
    check_locus_count(data.loci.size(), file, rows[0].line,
                      "; name the columns to leave out with --ignore-column");
    for (std::size_t k = 0; k < data.loci.size(); ++k)
        if (data.loci[k].empty())
            fail(file, rows[0].line, common::format("locus %zu has no name in the header", k + 1));

    std::vector<std::size_t> widths(data.loci.size(), 0);
    for (const Row& row : body) {
        Individual ind;
        ind.id = row.cells[static_cast<std::size_t>(id_column)];
        ind.population = row.cells[static_cast<std::size_t>(pop_column)];
        ind.line = row.line;
        for (std::size_t k = 0; k < data.loci.size(); ++k) {
            const std::string& locus = data.loci[k];
            std::array<int, 2> g{};
            auto allele = [&](const std::string& text) {
                return missing(text) ? 0 : parse_allele(text, file, row.line, locus);
            };
            if (per_locus == 2) {
                g[0] = allele(row.cells[locus_columns[2 * k]]);
                g[1] = allele(row.cells[locus_columns[2 * k + 1]]);
            } else {
                const std::string& cell = row.cells[locus_columns[k]];
                if (missing(cell)) {
                    // both missing
                } else if (const char* sep = separator_in(cell)) {
                    std::size_t at = cell.find(sep, *sep == '-' ? 1 : 0);
                    std::string rest = cell.substr(at + 1);
                    if (separator_in(rest) != nullptr &&
                        rest.find(sep, *sep == '-' ? 1 : 0) != std::string::npos)
                        fail(file, row.line,
                             common::format("locus %s: '%s' holds more than two alleles",
                                            locus.c_str(), cell.c_str()));
                    g[0] = allele(trim(cell.substr(0, at)));
                    g[1] = allele(trim(rest));
                } else {
                    if (!all_digits(cell) || cell.size() % 2 != 0)
                        fail(file, row.line,
                             common::format("locus %s: genotype '%s' is neither two alleles with a "
                                            "separator (110/106) nor an even number of digits "
                                            "(110106)",
                                            locus.c_str(), cell.c_str()));
                    if (widths[k] == 0)
                        widths[k] = cell.size();
                    if (cell.size() != widths[k])
                        fail(file, row.line,
                             common::format("locus %s: genotype '%s' has %zu digits where the "
                                            "locus's genotypes have %zu",
                                            locus.c_str(), cell.c_str(), cell.size(), widths[k]));
                    g[0] = allele(cell.substr(0, cell.size() / 2));
                    g[1] = allele(cell.substr(cell.size() / 2));
                }
            }
            ind.genotypes.push_back(g);
        }
        add_individual(data, std::move(ind), file, options.fix_labels);
    }
    if (!guessed.empty()) {
        std::string list;
        for (const std::string& g : guessed)
            list += (list.empty() ? "" : ", ") + g;
        data.notes.push_back("guessed " + list + " (give the options to change them)");
    }
    return data;
}

} // namespace ldconvert
