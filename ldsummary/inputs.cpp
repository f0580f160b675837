#include "ldsummary/inputs.h"

#include "common/diagnostic.h"
#include "common/file.h"
#include "common/formats.h"
#include "common/limits.h"
#include "common/lines.h"
#include "ldsummary/pairs.h"
#include "ldsummary/parse.h"

#include <cstdlib>
#include <iterator>

namespace ldsummary {

namespace {

// The lines of a text, line ends (LF or CR LF) and trailing blanks removed.
std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    common::LineSplitter splitter(text);
    for (common::TextLine line; splitter.next(line);)
        lines.push_back(common::trim_end(line.text));
    return lines;
}

// The header as ldcombine writes it, with the locus columns or without them.
std::vector<std::string_view> stratified_header(bool with_loci) {
    std::vector<std::string_view> names(std::begin(common::stratified_columns),
                                        std::end(common::stratified_columns));
    if (with_loci)
        names.insert(names.begin() + common::stratified_column::marker_2 + 1,
                     std::begin(common::stratified_locus_columns),
                     std::end(common::stratified_locus_columns));
    return names;
}

} // namespace

StratifiedTable parse_stratified(std::string_view text, const std::string& file) {
    static const std::vector<std::string_view> plain = stratified_header(false);
    static const std::vector<std::string_view> named = stratified_header(true);
    StratifiedTable table;
    table.file = file;
    std::vector<std::string_view> lines = text_lines(text);
    if (lines.empty())
        throw common::Error({file, 0, "the stratified test's table is empty"});
    std::vector<std::string_view> header = common::split_fields_at(lines[0], '\t');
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
        std::vector<std::string_view> f = common::split_fields_at(lines[k], '\t');
        if (f.size() != header.size())
            fail("has " + std::to_string(f.size()) + " fields where the header has " +
                 std::to_string(header.size()));
        auto marker = [&](std::string_view v, const char* column) {
            if (!common::all_digits(v) || v.size() > 9 || std::atoi(std::string(v).c_str()) < 1)
                fail(std::string(column) + " '" + std::string(v) + "' is not a marker number");
            return std::atoi(std::string(v).c_str());
        };
        // As ldcombine writes them: populations and individuals within the driver's limits.
        auto count = [&](std::string_view v, const char* column, std::uint64_t most) {
            if (v != "NA" && !count_problem(v, most, "").empty())
                fail(std::string(column) + " '" + std::string(v) + "' is not a count" + " (0 to " +
                     std::to_string(most) + ")");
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
        count(f[at + 2], "populations", MAX_POPULATIONS);
        count(f[at + 3], "n", MAX_INDIVIDUALS);
        row.p = probability(f[at + 4], "P", false);
        if (f[at + 5] != "NA" && !decimal_value(f[at + 5]))
            fail("SE '" + std::string(f[at + 5]) + "' is not a number");
        count(f[at + 6], "permutations", most_permutations);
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
