/*
 * Builds the whole report as one HTML string and returns it; nothing here touches the disk.
 * html_report writes the head and the contents list, then calls one function per section, and
 * these append to the same `out` in the order of the contents. The sections read the finished
 * RunSummary and compute no statistics, only selecting, ordering and counting what it holds. Text
 * from the run is escaped on its way into the page, and the pictures are embedded as base64, so
 * the page needs no file beside it.
 */
#include "ldsummary/html.h"

#include "common/formats.h"
#include "common/lines.h"
#include "ldsummary/pairs.h"
#include "ldsummary/report.h"
#include "ldsummary/svg.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>

#ifndef LDSUMMARY_VERSION
// Stands in when the build defines no version, so that the Settings table still has a value to
// show.
#define LDSUMMARY_VERSION "unknown"
#endif

namespace ldsummary {

namespace {

namespace field = common::summary_field;

// Screen and paper: tables never cut inside a row, their heads repeated on each page, every
// section on a page of its own, the contents' links shown as plain text.
constexpr const char* style = R"(
body { font-family: sans-serif; margin: 2em auto; max-width: 72em; padding: 0 1em; color: #111; }
h1 { font-size: 1.6em; } h2 { font-size: 1.3em; border-bottom: 1px solid #999; }
h3 { font-size: 1.1em; }
table { border-collapse: collapse; margin: 0.5em 0 1.5em; font-size: 0.85em; }
th, td { border: 1px solid #bbb; padding: 0.15em 0.5em; text-align: right; }
th { background: #eee; } td.text, th.text { text-align: left; }
tr.over td { font-weight: bold; background: #f6f6f6; }
.wide { overflow-x: auto; }
figure { margin: 1em 0 2em; } figure img { max-width: 100%; height: auto; }
figcaption { font-size: 0.9em; color: #333; }
nav ol { line-height: 1.5; } p.note { color: #333; }
@media print {
  body { margin: 0; max-width: none; font-size: 10pt; }
  section { break-before: page; page-break-before: always; }
  table { font-size: 7.5pt; break-inside: auto; }
  tr, figure { break-inside: avoid; page-break-inside: avoid; }
  thead { display: table-header-group; }
  .wide { overflow: visible; }
  a { color: inherit; text-decoration: none; }
}
)";

std::string esc(std::string_view text) {
    return html_escape(text);
}

// Escapes the value itself, so callers pass plain text; a value escaped beforehand would show its
// entities on the page.
std::string cell(const std::string& value, bool text = false) {
    return (text ? "<td class=\"text\">" : "<td>") + esc(value) + "</td>";
}

// The first `text_columns` columns are left-aligned, the rest right-aligned. The rows of the same
// table must be given the same number, or headings and cells line up differently.
std::string head(const std::vector<std::string>& columns, std::size_t text_columns) {
    std::string out = "<thead><tr>";
    for (std::size_t k = 0; k < columns.size(); ++k)
        out += (k < text_columns ? "<th class=\"text\">" : "<th>") + esc(columns[k]) + "</th>";
    return out + "</tr></thead>\n";
}

// `css_class` goes into the tag unescaped and so has to be a plain literal; "over" marks the bold
// summary rows. A null pointer gives a row without a class.
std::string row(const std::vector<std::string>& fields, std::size_t text_columns,
                const char* css_class = nullptr) {
    std::string out = css_class ? std::string("<tr class=\"") + css_class + "\">" : "<tr>";
    for (std::size_t k = 0; k < fields.size(); ++k)
        out += cell(fields[k], k < text_columns);
    return out + "</tr>\n";
}

// Leaves the section element open: the caller appends the closing tag. `id` is not escaped and
// must equal the one html_report links to in the contents.
std::string section(const char* id, const std::string& title) {
    return std::string("<section id=\"") + id + "\">\n<h2>" + esc(title) + "</h2>\n";
}

// A key that is absent gives "not recorded", while a key recorded with an empty value gives an
// empty cell. Using find keeps the lookup possible on a const run.
std::string setting(const RunSummary& run, const char* key) {
    const auto at = run.methods.settings.find(key);
    return at == run.methods.settings.end() ? "not recorded" : at->second;
}

// The paragraph and the references are escaped whole, so they must be plain text; tags inside them
// would be printed as they stand.
void methods(std::string& out, const RunSummary& run) {
    out += section("methods", "Methods");
    out += "<p>" + esc(methods_paragraph(run)) + "</p>\n<h3>References</h3>\n<ul>\n";
    for (const std::string& reference : references())
        out += "<li>" + esc(reference) + "</li>\n";
    out += "</ul>\n</section>\n";
}

void settings(std::string& out, const RunSummary& run) {
    out += section("settings", "Settings");
    out += "<table>\n" + head({"setting", "value"}, 2) + "<tbody>\n";
    // Both columns are text, hence the 2 here and in the heading above.
    auto line = [&](const std::string& name, const std::string& value) {
        out += row({name, value}, 2);
    };
    line("test used by the q, counts, listings, combined test and pictures",
         std::string(test_name(run.test)) + " (" + test_description(run.test) + ")");
    line("versions (ldpairs, tandex)",
         run.methods.version.empty() ? "not recorded" : run.methods.version);
    line("ldsummary", LDSUMMARY_VERSION);
    line("genotype file",
         run.methods.genotype_file.empty() ? "not recorded" : run.methods.genotype_file);
    line("settings from", run.methods.source);
    // The version is left out of this loop because it already has its own row above.
    for (const char* key : settings_keys)
        if (std::string_view(key) != "version")
            line(key, setting(run, key));
    line("populations", std::to_string(run.populations.size()));
    line("markers", std::to_string(run.markers));
    line("marker pairs", std::to_string(pair_count(run.markers)));
    // The order of the cases decides: recorded settings mean that ldsummary ran the test itself,
    // so they win over the mere presence of results, which then must have come from a table that
    // was read. With neither, the note gives the reason.
    if (run.stratified_settings) {
        const StratifiedSettings& st = *run.stratified_settings;
        line("stratified test (exact test, run by ldsummary)",
             "permutations=" + std::to_string(st.permutations) + " stop_after=" +
                 std::to_string(st.stop_after) + " seed=" + std::to_string(st.seed));
    } else if (run.stratified) {
        line("stratified test (exact test)", "read from " + run.stratified_file);
    } else {
        line("stratified test", "none: " + run.stratified_note);
    }
    out += "</tbody></table>\n</section>\n";
}

// Table 1: each population's markers and their means, then each marker over the populations.
void table_1(std::string& out, const RunSummary& run) {
    out += section("table1", "Table 1: markers per population");
    out += "<p class=\"note\">N typed, number of alleles, observed (Ho) and expected (He, Nei "
           "1978) heterozygosity, gene diversity Hs and F_IS = 1 - Ho/Hs, and the Hardy-Weinberg "
           "exact test (HW_P, its q over the population's markers). Rows <b>all markers</b>: "
           "means over the markers typed in the population, F_IS = 1 - mean Ho / mean Hs, HW_P "
           "by Fisher's method over the markers. Rows <b>all populations</b>: N summed, the "
           "distinct alleles over the populations, means of Ho, He and Hs over the populations "
           "that typed the marker, F_IS = 1 - mean Ho / mean Hs, HW_P by Fisher's method over "
           "the populations and its q over the markers.</p>\n";
    std::vector<std::string> columns = {"population", "marker"};
    // The locus column exists only when locus names were given. The `line` lambda below makes the
    // same check, which keeps headings and cells equal in number.
    if (!run.loci.empty())
        columns.push_back("locus");
    // Taken before the columns of figures are added, so it counts the text columns alone: 2, or 3
    // with the locus.
    const std::size_t text = columns.size();
    for (const std::string& column : markers_table_columns())
        columns.push_back(column);
    out += "<div class=\"wide\"><table>\n" + head(columns, text) + "<tbody>\n";
    // Callers always pass a locus and this drops it when the table has no such column, so the
    // empty string passed for a run without loci is never shown.
    auto line = [&](const std::string& population, const std::string& marker,
                    const std::string& locus, std::vector<std::string> fields,
                    const char* css = nullptr) {
        std::vector<std::string> all = {population, marker};
        if (!run.loci.empty())
            all.push_back(locus);
        all.insert(all.end(), fields.begin(), fields.end());
        out += row(all, text, css);
    };
    // A population refers to its file by index into run.files, where its label is kept. Markers
    // are numbered from 1 and the vectors from 0, hence the m - 1 throughout.
    for (const PopulationResult& population : run.populations) {
        const std::string& label = run.files[population.file].label;
        for (int m = 1; m <= run.markers; ++m)
            line(label, std::to_string(m), run.loci.empty() ? "" : run.loci[m - 1],
                 marker_fields(run, population, m));
        // The means belong to no single marker, so the locus is NA. The fields must come in the
        // number and order of markers_table_columns, as for the two other kinds of row.
        line(label, ALL_MARKERS, "NA", marker_means_fields(population.over_markers), "over");
    }
    for (int m = 1; m <= run.markers; ++m)
        line(ALL_POPULATIONS, std::to_string(m), run.loci.empty() ? "" : run.loci[m - 1],
             combined_marker_fields(run.combined_markers[m - 1]), "over");
    out += "</tbody></table></div>\n</section>\n";
}

void counts(std::string& out, const RunSummary& run) {
    out += section("tests", "Tests per population");
    out += "<p>" +
           esc("Test: " + std::string(test_description(run.test)) + ". " + test_choice(run)) +
           "</p>\n";
    out += "<table>\n" +
           head({"population", "tests", "P <= 0.05", "q_population <= 0.05", "q_run <= 0.05"}, 1) +
           "<tbody>\n";
    // The four places follow the headings: tests, P, q_population, q_run. test_counts has to
    // return its counts in that order too.
    std::array<long, 4> total = {0, 0, 0, 0};
    for (const PopulationResult& population : run.populations) {
        const std::array<long, 4> c = test_counts(population);
        std::vector<std::string> fields = {run.files[population.file].label};
        for (int k = 0; k < 4; ++k) {
            fields.push_back(std::to_string(c[k]));
            total[k] += c[k];
        }
        out += row(fields, 1);
    }
    std::vector<std::string> fields = {"all"};
    for (long c : total)
        fields.push_back(std::to_string(c));
    out += row(fields, 1, "over");
    out += "</tbody></table>\n</section>\n";
}

void significant_pairs(std::string& out, const RunSummary& run) {
    out += section("significant", "Significant pairs");
    // Holds indexes into run.combined, not rows, because the same index also finds the pair's q in
    // each population further down.
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < run.combined.size(); ++k)
        if (run.combined[k].significant_populations > 0)
            order.push_back(k);
    // Pairs significant in the most populations come first, and the stable sort keeps ties in the
    // order of run.combined. With counts 1, 3, 1 for pairs 0, 1, 2 the order becomes 1, 0, 2.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return run.combined[a].significant_populations > run.combined[b].significant_populations;
    });
    // The 0.05 in this sentence is fixed text, while the labels below are chosen with ALPHA; a
    // change to one has to be made to the other.
    out += "<p>" +
           esc(std::to_string(order.size()) + " of " + std::to_string(run.combined.size()) +
               " pairs significant after correction (q_population <= 0.05, " + test_name(run.test) +
               ") in at least one population.") +
           "</p>\n";
    if (!order.empty()) {
        out += "<table>\n" + head({"pair", "populations", "where"}, 3) + "<tbody>\n";
        for (std::size_t k : order) {
            const CombinedRow& r = run.combined[k];
            // Collects the labels of the populations where the pair's q is at most ALPHA,
            // separated by commas. A population without a q for the pair is passed over.
            std::string where;
            for (const PopulationResult& population : run.populations)
                if (population.q[k] && *population.q[k] <= ALPHA)
                    where += (where.empty() ? "" : ", ") + run.files[population.file].label;
            out += row({run.pair_label(r.marker_1, r.marker_2),
                        std::to_string(r.significant_populations), where},
                       3);
        }
        out += "</tbody></table>\n";
    }
    out += "</section>\n";
}

// The pairs' tests in one population: every test's P and q as ld_pairs.tsv has them.
void population_pairs(std::string& out, const RunSummary& run, std::size_t p) {
    const PopulationResult& population = run.populations[p];
    const PopulationFile& file = run.files[population.file];
    // Numbered from 1 by the population's place in the run rather than by its label, so it needs
    // no escaping. The contents list builds the same string.
    const std::string id = "pairs-" + std::to_string(p + 1);
    out += section(id.c_str(), "Population " + file.label + ": marker pairs");
    std::vector<std::string> columns = {"marker_1", "marker_2"};
    if (!run.loci.empty())
        columns.insert(columns.end(), {"locus_1", "locus_2"});
    const std::size_t text = columns.size();
    // Positions in the summary's fields, used both to name the columns and to pick the values, so
    // the two cannot drift apart. Their order here is the order of the columns.
    constexpr std::size_t keys[] = {
        field::n,         field::p,       field::t2_perm_p,    field::lrt_p,
        field::r2_excess, field::d_prime, field::r2_haplotype, field::em};
    for (std::size_t key : keys)
        columns.emplace_back(common::summary_keys[key]);
    // Two headings for each test, matching the two cells written per entry of population.by_test;
    // its tests must stand in this order, and a further one would need headings here.
    columns.insert(columns.end(), {"q_population", "q_run", "T2_q_population", "T2_q_run",
                                   "LRT_q_population", "LRT_q_run"});
    out += "<div class=\"wide\"><table>\n" + head(columns, text) + "<tbody>\n";
    // Numbers the pairs row by row with i < j, the order in which pair_at, q and q_run are stored.
    // For 4 markers, (1,2), (1,3), (1,4), (2,3), (2,4), (3,4) get 0 to 5. It must advance for each
    // pair, including those without data.
    long index = 0;
    for (int i = 1; i < run.markers; ++i)
        for (int j = i + 1; j <= run.markers; ++j, ++index) {
            std::vector<std::string> fields = {std::to_string(i), std::to_string(j)};
            if (!run.loci.empty())
                fields.insert(fields.end(), {run.loci[i - 1], run.loci[j - 1]});
            // A negative value means that the population has no such pair, and must not be used as
            // an index into file.pairs.
            const long at = population.pair_at[index];
            const Pair* pair = at >= 0 ? &file.pairs[at] : nullptr;
            // Stays empty when the pair or its summary is missing; the size check below then turns
            // every key into NA, so the pair keeps its row.
            std::vector<std::string> values;
            if (pair != nullptr && pair->summary)
                values = pair->summary->fields();
            for (std::size_t key : keys)
                fields.push_back(key < values.size() ? values[key] : "NA");
            for (const TestResult& test : population.by_test) {
                fields.push_back(table_number(test.q[index]));
                fields.push_back(table_number(test.q_run[index]));
            }
            out += row(fields, text);
        }
    out += "</tbody></table></div>\n</section>\n";
}

void combined(std::string& out, const RunSummary& run) {
    out += section("combined", "Combined over the populations");
    std::string note = "chi2, df, P, q: Fisher's method over the populations' P of " +
                       std::string(test_description(run.test)) +
                       ", q by Benjamini-Hochberg over the pairs; R2_excess: the mean weighted by "
                       "n; significant_populations: with q_population <= 0.05.";
    // The wording says which exact test was meant because the stratified columns do not follow the
    // chosen test, unlike the Fisher columns described before them.
    if (run.stratified)
        note += " stratified_P, stratified_q: the stratified exact test over the populations "
                "(the exact test's, whatever the test chosen).";
    else
        note += " No stratified test: " + run.stratified_note + ".";
    out += "<p class=\"note\">" + esc(note) + "</p>\n";
    // combined_columns and combined_fields must agree in number and order, with the text columns
    // first: two, or four when there are locus names.
    const std::vector<std::string> columns = combined_columns(run);
    const std::size_t text = run.loci.empty() ? 2 : 4;
    out += "<div class=\"wide\"><table>\n" + head(columns, text) + "<tbody>\n";
    for (const CombinedRow& r : run.combined)
        out += row(combined_fields(run, r), text);
    out += "</tbody></table></div>\n</section>\n";
}

void hardy_weinberg(std::string& out, const RunSummary& run) {
    out += section("hardy-weinberg", "Hardy-Weinberg proportions");
    // The rows are gathered before anything is written, since their number goes into the sentence
    // above the table.
    std::vector<std::vector<std::string>> rows;
    long tests = 0;
    for (const PopulationResult& population : run.populations) {
        const PopulationFile& file = run.files[population.file];
        for (int m = 1; m <= run.markers; ++m) {
            // Adds 1 for a marker that has a P and 0 otherwise. It stands before the filter so
            // that the total covers all tests: 3 populations of 10 markers with one P missing give
            // 29.
            tests += population.hw_p[m - 1].has_value();
            // Drops markers without a q or with one above ALPHA. The lines below read hw_p without
            // a check, which relies on a q being there only where a P is.
            if (!population.hw_q[m - 1] || *population.hw_q[m - 1] > ALPHA)
                continue;
            // The marker's line may be absent, so it is tested before hw_at_floor is read; without
            // it the P is shown as an ordinary value.
            const bool floor = file.marker_lines[m - 1] && file.marker_lines[m - 1]->hw_at_floor;
            rows.push_back({file.label, run.marker_label(m),
                            p_shown(*population.hw_p[m - 1], floor),
                            short_number(*population.hw_q[m - 1])});
        }
    }
    out += "<p>" +
           esc(std::to_string(rows.size()) + " of " + std::to_string(tests) +
               " tests out of Hardy-Weinberg proportions after correction (q <= 0.05, "
               "Benjamini-Hochberg over the population's markers); every P is in Table 1.") +
           "</p>\n";
    if (!rows.empty()) {
        out += "<table>\n" + head({"population", "marker", "P", "q"}, 2) + "<tbody>\n";
        for (const auto& r : rows)
            out += row(r, 2);
        out += "</tbody></table>\n";
    }
    std::vector<std::vector<std::string>> over;
    for (int m = 1; m <= run.markers; ++m) {
        const CombinedMarker& c = run.combined_markers[m - 1];
        // Both the combined P and its q must be present, as both are read for the row.
        if (c.fisher && c.q && *c.q <= ALPHA)
            over.push_back({run.marker_label(m), "P = " + short_number(c.fisher->p),
                            short_number(*c.q), std::to_string(c.populations)});
    }
    // The total here is all markers of the run, with or without a combined P, unlike the count of
    // actual tests in the first sentence.
    out += "<p>" +
           esc("Over all populations by Fisher's method: " + std::to_string(over.size()) + " of " +
               std::to_string(run.markers) + " markers with q <= 0.05.") +
           "</p>\n";
    if (!over.empty()) {
        out += "<table>\n" + head({"marker", "P", "q", "populations"}, 1) + "<tbody>\n";
        for (const auto& r : over)
            out += row(r, 1);
        out += "</tbody></table>\n";
    }
    out += "</section>\n";
}

void pictures(std::string& out, const std::vector<Picture>& pictures) {
    out += section("pictures", "Pictures");
    for (std::size_t k = 0; k < pictures.size(); ++k) {
        const Picture& p = pictures[k];
        // The SVG is carried inside the src attribute, and the base64 alphabet has no character
        // that would need escaping there. The file name appears only in the caption.
        out += "<figure id=\"picture-" + std::to_string(k + 1) +
               "\"><img class=\"picture\" alt=\"" + esc(p.title) +
               "\" src=\"data:image/svg+xml;base64," + base64(p.svg) + "\"><figcaption>" +
               esc(p.title) + " (" + esc(p.file) + ")</figcaption></figure>\n";
    }
    out += "</section>\n";
}

} // namespace

// The result is used in double-quoted attributes as well as in text, so the escaping must cover
// the double quote along with the markup characters.
std::string html_escape(std::string_view text) {
    return xml_escape(text);
}

// Turns every 3 bytes into 4 digits of 6 bits each. "Man" is 0x4D616E, which splits into 19, 22,
// 5, 46 and gives "TWFu"; empty input gives an empty string.
std::string base64(std::string_view bytes) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds the number of groups up, so the string is allocated once: 4 bytes make 2 groups and 8
    // characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because the size is unsigned: size - 2 would wrap round to a huge
    // number for inputs shorter than 2 bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte above 127, as in UTF-8 text, would
        // otherwise extend its sign over the bits of the other bytes.
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        // No mask is needed here, since v has 24 bits and 18 of them are shifted out.
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    // One or two bytes are left over. They are filled up with zero bits and the output is padded
    // to four characters: "M" gives "TQ==" and "Ma" gives "TWE=".
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string html_report(const RunSummary& run, const std::vector<Picture>& pictures_in) {
    // Kept unescaped, because it is escaped separately for the title element and for the heading.
    const std::string title = "Linkage disequilibrium: " + std::to_string(run.populations.size()) +
                              (run.populations.size() == 1 ? " population, " : " populations, ") +
                              std::to_string(run.markers) + " markers";
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                      "<title>" +
                      esc(title) + "</title>\n<style>" + style + "</style>\n</head>\n<body>\n";
    out += "<h1>" + esc(title) + "</h1>\n";
    // The run's remark, if it has one, stands above the contents so that it is read before any
    // result.
    if (!run.gathering.empty())
        out += "<p class=\"note\"><b>" + esc(run.gathering) + "</b></p>\n";
    out += "<nav id=\"contents\">\n<h2>Contents</h2>\n<ol>\n";
    // Writes the link only; the target is the id passed to section(), so a new section needs an
    // entry here, a call below and the same id in both.
    auto entry = [&](const std::string& id, const std::string& text) {
        out += "<li><a href=\"#" + id + "\">" + esc(text) + "</a></li>\n";
    };
    entry("methods", "Methods");
    entry("settings", "Settings");
    entry("table1", "Table 1: markers per population");
    entry("tests", "Tests per population");
    entry("significant", "Significant pairs");
    // Runs over the populations in the same order as the calls to population_pairs below, so that
    // link p + 1 leads to the section of the same population.
    for (std::size_t p = 0; p < run.populations.size(); ++p)
        entry("pairs-" + std::to_string(p + 1),
              "Population " + run.files[run.populations[p].file].label + ": marker pairs");
    entry("combined", "Combined over the populations");
    entry("hardy-weinberg", "Hardy-Weinberg proportions");
    entry("pictures", "Pictures");
    out += "</ol>\n</nav>\n";
    // The calls follow the order of the contents list, and each one closes the section it opens
    // before the next begins.
    methods(out, run);
    settings(out, run);
    table_1(out, run);
    counts(out, run);
    significant_pairs(out, run);
    for (std::size_t p = 0; p < run.populations.size(); ++p)
        population_pairs(out, run, p);
    combined(out, run);
    hardy_weinberg(out, run);
    pictures(out, pictures_in);
    out += "</body>\n</html>\n";
    return out;
}

} // namespace ldsummary
