#include "ldsummary/inputs.h"

#include "common/diagnostic.h"
#include "common/file.h"
#include "ldsummary/pairs.h"
#include "ldsummary/parse.h"

#include <cstdlib>

namespace ldsummary {

namespace {

// The lines of a text, line ends (LF or CR LF) and trailing blanks removed; a last line end
// makes no empty line.
std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string_view> tab_separated(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos)
            return fields;
        line.remove_prefix(tab + 1);
    }
}

} // namespace

Loci parse_loci(std::string_view text, const std::string& file) {
    Loci loci;
    loci.file = file;
    std::vector<std::string_view> lines = text_lines(text);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const long line = static_cast<long>(k + 1);
        if (lines[k].empty())
            throw common::Error(
                {file, line, "an empty locus name (one name a line, no blank line)"});
        if (lines[k].find('\t') != std::string_view::npos)
            throw common::Error({file, line, "a locus name holds a tab, which the tables cannot"});
        loci.names.emplace_back(lines[k]);
    }
    if (loci.names.empty())
        throw common::Error({file, 0, "no locus names: the file is empty"});
    return loci;
}

Loci read_loci(const std::string& path) {
    return parse_loci(common::read_file(path), path);
}

StratifiedTable parse_stratified(std::string_view text, const std::string& file) {
    static const std::vector<std::string_view> plain = {
        "marker_1", "marker_2", "populations", "n", "P", "SE", "permutations", "q"};
    static const std::vector<std::string_view> named = {
        "marker_1", "marker_2", "locus_1", "locus_2",      "populations",
        "n",        "P",        "SE",      "permutations", "q"};
    StratifiedTable table;
    table.file = file;
    std::vector<std::string_view> lines = text_lines(text);
    if (lines.empty())
        throw common::Error({file, 0, "the stratified test's table is empty"});
    std::vector<std::string_view> header = tab_separated(lines[0]);
    if (header == named)
        table.has_loci = true;
    else if (header != plain)
        throw common::Error({file, 1,
                             "the header is not 'marker_1 marker_2 [locus_1 locus_2] populations n "
                             "P SE permutations q', tab-separated"});
    const std::size_t at = table.has_loci ? 2 : 0; // where `populations` stands, less 2
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const long line = static_cast<long>(k + 1);
        auto fail = [&](const std::string& what) { throw common::Error({file, line, what}); };
        if (lines[k].empty())
            fail("an empty line in the table");
        std::vector<std::string_view> f = tab_separated(lines[k]);
        if (f.size() != header.size())
            fail("has " + std::to_string(f.size()) + " fields where the header has " +
                 std::to_string(header.size()));
        auto marker = [&](std::string_view v, const char* column) {
            if (!is_integer_text(v) || v.front() == '-' || v.size() > 9 ||
                std::atoi(std::string(v).c_str()) < 1)
                fail(std::string(column) + " '" + std::string(v) + "' is not a marker number");
            return std::atoi(std::string(v).c_str());
        };
        auto count = [&](std::string_view v, const char* column) {
            if (v != "NA" && (!is_integer_text(v) || v.front() == '-'))
                fail(std::string(column) + " '" + std::string(v) + "' is not a count");
        };
        auto probability = [&](std::string_view v, const char* column, bool zero_allowed) {
            if (v == "NA")
                return std::optional<double>();
            std::optional<double> x = decimal_value(v);
            if (!x || !(*x <= 1) || !(zero_allowed ? *x >= 0 : *x > 0))
                fail(std::string(column) + " '" + std::string(v) + "' is not a probability" +
                     (zero_allowed ? "" : " above 0, as a permutation P is"));
            return x;
        };
        StratifiedRow row;
        row.line = line;
        row.marker_1 = marker(f[0], "marker_1");
        row.marker_2 = marker(f[1], "marker_2");
        if (row.marker_1 >= row.marker_2)
            fail("pair " + pair_name(row.marker_1, row.marker_2) +
                 ": the first marker must have the smaller number");
        if (table.has_loci) {
            row.locus_1 = f[2];
            row.locus_2 = f[3];
        }
        count(f[at + 2], "populations");
        count(f[at + 3], "n");
        row.p = probability(f[at + 4], "P", false);
        if (f[at + 5] != "NA" && !decimal_value(f[at + 5]))
            fail("SE '" + std::string(f[at + 5]) + "' is not a number");
        count(f[at + 6], "permutations");
        if (f[at + 6] != "NA")
            row.permutations = *decimal_value(f[at + 6]);
        row.q = probability(f[at + 7], "q", true);
        if (row.p.has_value() != row.q.has_value())
            fail(row.p ? "a P without its q" : "a q without its P");
        table.rows.push_back(std::move(row));
    }
    return table;
}

StratifiedTable read_stratified(const std::string& path) {
    return parse_stratified(common::read_file(path), path);
}

} // namespace ldsummary
