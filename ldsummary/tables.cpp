#include "ldsummary/tables.h"

#include "common/formats.h"
#include "common/labels.h"
#include "common/text.h"
#include "ldsummary/pairs.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

namespace ldsummary {

namespace {

namespace field = common::summary_field;

std::string number(const std::optional<double>& v) {
    return v ? common::format_number(*v) : "NA";
}

std::string na_fields(std::size_t count) {
    std::string out;
    for (std::size_t k = 0; k < count; ++k)
        out += "\tNA";
    return out;
}

[[noreturn]] void not_one_run(const std::string& file, long line, const std::string& why) {
    throw common::Error({file, line, why + ": the files cannot come from one run"});
}

// One warning per run of consecutive missing pairs: a run stopped early lacks thousands.
void warn_missing(const PopulationFile& file, const PopulationResult& result, int markers,
                  std::vector<common::Diagnostic>& warnings) {
    long first = -1, count = 0;
    int first_i = 0, first_j = 0, last_i = 0, last_j = 0;
    auto flush = [&]() {
        if (count == 0)
            return;
        std::string what = count == 1
                               ? "no output for pair " + pair_name(first_i, first_j)
                               : "no output for pairs " + pair_name(first_i, first_j) + " to " +
                                     pair_name(last_i, last_j) + " (" + std::to_string(count) +
                                     " pairs; the run stopped early?)";
        warnings.push_back({file.file, 0, what + "; NA in the tables"});
        count = 0;
        first = -1;
    };
    long index = 0;
    for (int i = 1; i < markers; ++i)
        for (int j = i + 1; j <= markers; ++j, ++index) {
            if (result.pair_at[index] >= 0) {
                flush();
                continue;
            }
            if (first < 0) {
                first = index;
                first_i = i;
                first_j = j;
            }
            last_i = i;
            last_j = j;
            ++count;
        }
    flush();
}

// The number of markers, from the files and the locus names. A file that went past the first
// row of pairs shows its run's number; a file stopped within the first row only a lower bound.
int run_markers(const std::vector<PopulationFile>& files, const common::Loci* loci) {
    const PopulationFile* largest = nullptr;
    for (const PopulationFile& file : files)
        if (largest == nullptr || file.markers > largest->markers)
            largest = &file;
    int markers = largest ? largest->markers : 0;
    const PopulationFile* complete = nullptr;
    for (const PopulationFile& file : files) {
        if (file.complete_markers == 0)
            continue;
        if (file.complete_markers < markers)
            not_one_run(file.file, 0,
                        "the pairs of this file end at marker " +
                            std::to_string(file.complete_markers) + ", but " + largest->file +
                            " holds marker " + std::to_string(markers) +
                            " (different numbers of markers)");
        complete = &file;
    }
    if (loci == nullptr)
        return markers;
    const int names = static_cast<int>(loci->names.size());
    if (names < markers || (complete != nullptr && names != markers))
        throw common::Error({loci->file, 0,
                             std::to_string(names) + (names == 1 ? " locus name" : " locus names") +
                                 ", but the run has " + std::to_string(markers) + " markers (" +
                                 (complete ? complete->file : largest->file) + ")"});
    return names; // a run stopped within the first row may have more markers than it reached
}

void check_settings(const std::vector<PopulationFile>& files) {
    auto check = [&](std::optional<Setting> PopulationFile::*setting, std::size_t key) {
        const PopulationFile* first = nullptr;
        for (const PopulationFile& file : files) {
            if (!(file.*setting))
                continue;
            if (first == nullptr) {
                first = &file;
                continue;
            }
            const Setting& a = *(first->*setting);
            const Setting& b = *(file.*setting);
            if (a.value != b.value)
                not_one_run(file.file, b.line,
                            std::string(common::summary_keys[key]) + "=" + b.value + ", but " +
                                first->file + ":" + std::to_string(a.line) + " has " +
                                common::summary_keys[key] + "=" + a.value +
                                " (one run gives every pair the same settings)");
        }
    };
    check(&PopulationFile::seed, field::seed);
    check(&PopulationFile::min_count, field::min_count);
    // One run's pairs all come from one tandex, so their summary lines have the same keys.
    const PopulationFile* first = nullptr;
    for (const PopulationFile& file : files) {
        if (!file.format)
            continue;
        if (first == nullptr)
            first = &file;
        else if (first->format->value != file.format->value)
            not_one_run(file.file, file.format->line,
                        "summary lines of " + summary_format(*file.format) + ", but " +
                            first->file + ":" + std::to_string(first->format->line) + " has " +
                            summary_format(*first->format) +
                            " (reports of two versions of tandex)");
    }
}

void combine_markers(RunSummary& run) {
    std::vector<std::optional<double>> combined_p(run.markers);
    for (int m = 1; m <= run.markers; ++m) {
        CombinedMarker c;
        std::vector<double> p;
        double f_sum = 0, f_weight = 0;
        for (const PopulationResult& population : run.populations) {
            const PopulationFile& file = run.files[population.file];
            if (static_cast<std::size_t>(m) > file.marker_lines.size() || !file.marker_lines[m - 1])
                continue;
            const MarkerLine& line = *file.marker_lines[m - 1];
            const double n = line.n.value_or(0);
            c.n = c.n.value_or(0) + n;
            if (line.f_is) {
                f_sum += n * *line.f_is;
                f_weight += n;
            }
            if (line.hw_p)
                p.push_back(*line.hw_p);
        }
        if (f_weight > 0)
            c.f_is = f_sum / f_weight;
        c.populations = static_cast<int>(p.size());
        c.fisher = common::fisher_combined(p);
        if (c.fisher)
            combined_p[m - 1] = c.fisher->p;
        run.combined_markers.push_back(c);
    }
    std::vector<std::optional<double>> q = common::benjamini_hochberg(combined_p);
    for (int m = 0; m < run.markers; ++m)
        run.combined_markers[m].q = q[m];
}

void check_populations_once(const std::vector<PopulationFile>& files) {
    std::map<std::string, std::size_t> by_label;
    for (std::size_t f = 0; f < files.size(); ++f) {
        auto [at, fresh] = by_label.emplace(files[f].label, f);
        if (!fresh)
            not_one_run(files[f].file, 1,
                        "population " + files[f].label + " is also in " + files[at->second].file +
                            " (one run writes each population once)");
    }
}

// One file's pairs lined up on the run's, with their q within the population, and its markers'
// Hardy-Weinberg P and q.
PopulationResult population_result(const RunSummary& run, std::size_t f,
                                   std::vector<common::Diagnostic>& warnings) {
    const PopulationFile& file = run.files[f];
    const long pairs = pair_count(run.markers);
    PopulationResult result;
    result.file = f;
    result.pair_at.assign(pairs, -1);
    result.p.assign(pairs, std::nullopt);
    for (std::size_t k = 0; k < file.pairs.size(); ++k) {
        const Pair& pair = file.pairs[k];
        long index = pair_index(pair.marker_1, pair.marker_2, run.markers);
        result.pair_at[index] = static_cast<long>(k);
        if (pair.summary && pair.summary->p) {
            result.p[index] = pair.summary->p;
            ++result.testable;
        }
    }
    result.q = common::benjamini_hochberg(result.p);
    result.hw_p.assign(run.markers, std::nullopt);
    for (std::size_t m = 0; m < file.marker_lines.size(); ++m)
        if (file.marker_lines[m])
            result.hw_p[m] = file.marker_lines[m]->hw_p;
    result.hw_q = common::benjamini_hochberg(result.hw_p);
    if (pairs > 0)
        warn_missing(file, result, run.markers, warnings);
    return result;
}

// q_run over every population's tests, and B, the most permutations of any P of the run.
void adjust_over_the_run(RunSummary& run) {
    const long pairs = pair_count(run.markers);
    std::vector<std::optional<double>> all_p;
    for (const PopulationResult& population : run.populations)
        all_p.insert(all_p.end(), population.p.begin(), population.p.end());
    std::vector<std::optional<double>> q_run = common::benjamini_hochberg(all_p);
    for (std::size_t p = 0; p < run.populations.size(); ++p)
        run.populations[p].q_run.assign(q_run.begin() + static_cast<long>(p) * pairs,
                                        q_run.begin() + static_cast<long>(p + 1) * pairs);
    for (const PopulationFile& file : run.files)
        for (const Pair& pair : file.pairs)
            if (pair.summary)
                run.permutations = std::max(run.permutations, pair.summary->permutations);
}

// Each pair over the populations: Fisher's method, its q over the pairs, the mean R2_excess.
void combine_pairs(RunSummary& run) {
    std::vector<std::optional<double>> combined_p;
    long index = 0;
    for (int i = 1; i < run.markers; ++i)
        for (int j = i + 1; j <= run.markers; ++j, ++index) {
            std::vector<double> p;
            double r2_sum = 0, r2_weight = 0;
            for (const PopulationResult& population : run.populations) {
                if (population.p[index])
                    p.push_back(*population.p[index]);
                long at = population.pair_at[index];
                const Pair* pair = at >= 0 ? &run.files[population.file].pairs[at] : nullptr;
                if (pair != nullptr && pair->summary && pair->summary->r2_excess) {
                    r2_sum += pair->summary->n * *pair->summary->r2_excess;
                    r2_weight += pair->summary->n;
                }
            }
            CombinedRow row;
            row.marker_1 = i;
            row.marker_2 = j;
            row.populations = static_cast<int>(p.size());
            row.fisher = common::fisher_combined(p);
            combined_p.push_back(row.fisher ? std::optional<double>(row.fisher->p) : std::nullopt);
            if (r2_weight > 0)
                row.r2_excess = r2_sum / r2_weight;
            run.combined.push_back(row);
        }
    std::vector<std::optional<double>> q = common::benjamini_hochberg(combined_p);
    for (std::size_t k = 0; k < q.size(); ++k)
        run.combined[k].q = q[k];
}

} // namespace

long RunSummary::tests() const {
    long n = 0;
    for (const PopulationResult& population : populations)
        n += population.testable;
    return n;
}

std::string RunSummary::marker_label(int m) const {
    std::string out = std::to_string(m);
    if (!loci.empty())
        out += " (" + loci[m - 1] + ")";
    return out;
}

std::string RunSummary::pair_label(int i, int j) const {
    std::string out = std::to_string(i) + " x " + std::to_string(j);
    if (!loci.empty())
        out += " (" + loci[i - 1] + " x " + loci[j - 1] + ")";
    return out;
}

RunSummary summarize(std::vector<PopulationFile> files, std::vector<common::Diagnostic>& warnings,
                     const common::Loci* loci) {
    RunSummary run;
    run.files = std::move(files);
    check_populations_once(run.files);
    run.markers = run_markers(run.files, loci);
    check_settings(run.files);
    if (loci != nullptr)
        run.loci = loci->names;
    if (!run.files.empty() && pair_count(run.markers) == 0)
        warnings.push_back({"", 0, "no file holds a marker pair; the tables are empty"});
    std::vector<std::string> labels;
    for (const PopulationFile& file : run.files)
        labels.push_back(file.label);
    for (std::size_t f : common::population_order(labels))
        run.populations.push_back(population_result(run, f, warnings));
    adjust_over_the_run(run);
    combine_pairs(run);
    combine_markers(run);
    return run;
}

void attach_stratified(RunSummary& run, const StratifiedTable& table) {
    const long pairs = pair_count(run.markers);
    std::vector<long> line_of(pairs, 0);
    auto fail = [&](long line, const std::string& why) {
        throw common::Error({table.file, line, why});
    };
    for (const StratifiedRow& row : table.rows) {
        if (row.marker_2 > run.markers)
            fail(row.line, "pair " + pair_name(row.marker_1, row.marker_2) + ", but the run has " +
                               std::to_string(run.markers) +
                               " markers: the table cannot come from this run");
        long index = pair_index(row.marker_1, row.marker_2, run.markers);
        if (line_of[index] != 0)
            fail(row.line, "pair " + pair_name(row.marker_1, row.marker_2) +
                               " appears a second time (first at line " +
                               std::to_string(line_of[index]) + ")");
        line_of[index] = row.line;
        if (table.has_loci && !run.loci.empty() &&
            (row.locus_1 != run.loci[row.marker_1 - 1] ||
             row.locus_2 != run.loci[row.marker_2 - 1]))
            fail(row.line, "loci " + row.locus_1 + " x " + row.locus_2 + " for pair " +
                               pair_name(row.marker_1, row.marker_2) +
                               ", but the locus names give " + run.loci[row.marker_1 - 1] + " x " +
                               run.loci[row.marker_2 - 1]);
        CombinedRow& combined = run.combined[index];
        combined.stratified_p = row.p;
        combined.stratified_q = row.q;
        run.stratified_permutations = std::max(run.stratified_permutations, row.permutations);
    }
    long index = 0;
    for (int i = 1; i < run.markers; ++i)
        for (int j = i + 1; j <= run.markers; ++j, ++index)
            if (line_of[index] == 0)
                fail(0, "no row for pair " + pair_name(i, j) + " of the run's " +
                            std::to_string(run.markers) +
                            " markers: the table cannot come from this run");
    run.stratified_file = table.file;
}

std::string pairs_table_header(const RunSummary& run) {
    std::string out = "population\tmarker_1\tmarker_2";
    if (!run.loci.empty())
        out += "\tlocus_1\tlocus_2";
    for (const char* key : common::summary_keys)
        out += std::string("\t") + key;
    return out + "\tq\tq_population\tq_run\n";
}

std::string pairs_table_rows(const RunSummary& run, std::size_t population_index) {
    const std::string missing = na_fields(std::size(common::summary_keys));
    const PopulationResult& population = run.populations.at(population_index);
    const PopulationFile& file = run.files[population.file];
    std::string out;
    long index = 0;
    for (int i = 1; i < run.markers; ++i)
        for (int j = i + 1; j <= run.markers; ++j, ++index) {
            out += file.label;
            out += '\t';
            out += std::to_string(i);
            out += '\t';
            out += std::to_string(j);
            if (!run.loci.empty()) {
                out += '\t';
                out += run.loci[i - 1];
                out += '\t';
                out += run.loci[j - 1];
            }
            long at = population.pair_at[index];
            const Pair* pair = at >= 0 ? &file.pairs[at] : nullptr;
            if (pair != nullptr && pair->summary) {
                out += '\t';
                out += pair->summary->values;
            } else {
                out += missing;
            }
            const std::string q = number(population.q[index]);
            out += '\t';
            out += q;
            out += '\t';
            out += q;
            out += '\t';
            out += number(population.q_run[index]);
            out += '\n';
        }
    return out;
}

std::string pairs_table(const RunSummary& run) {
    std::string out = pairs_table_header(run);
    for (std::size_t p = 0; p < run.populations.size(); ++p)
        out += pairs_table_rows(run, p);
    return out;
}

std::string combined_table(const RunSummary& run) {
    const bool stratified = !run.stratified_file.empty();
    std::string out = "marker_1\tmarker_2";
    if (!run.loci.empty())
        out += "\tlocus_1\tlocus_2";
    out += "\tpopulations\tchi2\tdf\tP\tq\tR2_excess";
    out += stratified ? "\tstratified_P\tstratified_q\n" : "\n";
    for (const CombinedRow& row : run.combined) {
        out += std::to_string(row.marker_1) + '\t' + std::to_string(row.marker_2) + '\t';
        if (!run.loci.empty())
            out += run.loci[row.marker_1 - 1] + '\t' + run.loci[row.marker_2 - 1] + '\t';
        out += std::to_string(row.populations) + '\t';
        if (row.fisher)
            out += number(row.fisher->chi2) + '\t' + std::to_string(row.fisher->df) + '\t' +
                   number(row.fisher->p);
        else
            out += "NA\tNA\tNA";
        out += '\t' + number(row.q) + '\t' + number(row.r2_excess);
        if (stratified)
            out += '\t' + number(row.stratified_p) + '\t' + number(row.stratified_q);
        out += '\n';
    }
    return out;
}

std::string markers_table(const RunSummary& run) {
    const std::size_t values = std::size(common::marker_keys) - 1; // all but `marker`
    std::string out = "population\tmarker";
    if (!run.loci.empty())
        out += "\tlocus";
    for (std::size_t k = 1; k < std::size(common::marker_keys); ++k)
        out += std::string("\t") + common::marker_keys[k];
    out += "\tHW_q\n";
    auto start = [&](const std::string& population, int m) {
        out += population + '\t' + std::to_string(m);
        if (!run.loci.empty())
            out += '\t' + run.loci[m - 1];
    };
    for (const PopulationResult& population : run.populations) {
        const PopulationFile& file = run.files[population.file];
        for (int m = 1; m <= run.markers; ++m) {
            start(file.label, m);
            if (static_cast<std::size_t>(m) <= file.marker_lines.size() && file.marker_lines[m - 1])
                out += '\t' + file.marker_lines[m - 1]->values;
            else
                out += na_fields(values);
            out += '\t' + number(population.hw_q[m - 1]) + '\n';
        }
    }
    // Over all populations: N summed, F_IS weighted by N, Fisher's method for the HW P; the
    // values that do not add up over populations are NA.
    for (int m = 1; m <= run.markers; ++m) {
        const CombinedMarker& c = run.combined_markers[m - 1];
        start(ALL_POPULATIONS, m);
        for (std::size_t k = 1; k < std::size(common::marker_keys); ++k) {
            out += '\t';
            switch (k) {
            case common::marker_field::n:
                out += number(c.n);
                break;
            case common::marker_field::f_is:
                out += number(c.f_is);
                break;
            case common::marker_field::hw_p:
                out += number(c.fisher ? std::optional<double>(c.fisher->p) : std::nullopt);
                break;
            default:
                out += "NA";
            }
        }
        out += '\t' + number(c.q) + '\n';
    }
    return out;
}

} // namespace ldsummary
