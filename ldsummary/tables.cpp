#include "ldsummary/tables.h"

#include "common/formats.h"
#include "common/text.h"
#include "ldsummary/pairs.h"

#include <iterator>
#include <map>

namespace ldsummary {

namespace {

std::string number(const std::optional<double>& v) {
    return v ? common::format_number(*v) : "NA";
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

} // namespace

RunSummary summarize(std::vector<PopulationFile> files, std::vector<common::Diagnostic>& warnings) {
    RunSummary run;
    run.files = std::move(files);
    std::map<std::string, std::size_t> by_label;
    for (std::size_t f = 0; f < run.files.size(); ++f) {
        const PopulationFile& file = run.files[f];
        auto [at, fresh] = by_label.emplace(file.label, f);
        if (!fresh)
            throw common::Error({file.file, 1,
                                 "population " + file.label + " is also in " +
                                     run.files[at->second].file +
                                     "; give each population's file once"});
        run.markers = std::max(run.markers, file.markers);
    }
    const long pairs = pair_count(run.markers);
    if (!run.files.empty() && pairs == 0)
        warnings.push_back({"", 0, "no file holds a marker pair; the tables are empty"});

    for (std::size_t f = 0; f < run.files.size(); ++f) {
        const PopulationFile& file = run.files[f];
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
        result.q = benjamini_hochberg(result.p);
        if (pairs > 0)
            warn_missing(file, result, run.markers, warnings);
        run.populations.push_back(std::move(result));
    }

    std::vector<std::optional<double>> combined_p(pairs);
    long index = 0;
    for (int i = 1; i < run.markers; ++i)
        for (int j = i + 1; j <= run.markers; ++j, ++index) {
            std::vector<double> p;
            for (const PopulationResult& population : run.populations)
                if (population.p[index])
                    p.push_back(*population.p[index]);
            CombinedRow row;
            row.marker_1 = i;
            row.marker_2 = j;
            row.populations = static_cast<int>(p.size());
            row.fisher = fisher_combined(p);
            if (row.fisher)
                combined_p[index] = row.fisher->p;
            run.combined.push_back(row);
        }
    std::vector<std::optional<double>> q = benjamini_hochberg(combined_p);
    for (long k = 0; k < pairs; ++k)
        run.combined[k].q = q[k];
    return run;
}

std::string pairs_table_header() {
    std::string out = "population\tmarker_1\tmarker_2";
    for (const char* key : common::summary_keys)
        out += std::string("\t") + key;
    return out + "\tq\n";
}

std::string pairs_table_rows(const RunSummary& run, std::size_t population_index) {
    std::string missing;
    for (std::size_t k = 0; k < std::size(common::summary_keys); ++k)
        missing += "\tNA";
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
            long at = population.pair_at[index];
            const Pair* pair = at >= 0 ? &file.pairs[at] : nullptr;
            if (pair != nullptr && pair->summary) {
                out += '\t';
                out += pair->summary->values;
            } else {
                out += missing;
            }
            out += '\t';
            out += number(population.q[index]);
            out += '\n';
        }
    return out;
}

std::string pairs_table(const RunSummary& run) {
    std::string out = pairs_table_header();
    for (std::size_t p = 0; p < run.populations.size(); ++p)
        out += pairs_table_rows(run, p);
    return out;
}

std::string combined_table(const RunSummary& run) {
    std::string out = "marker_1\tmarker_2\tpopulations\tchi2\tdf\tP\tq\n";
    for (const CombinedRow& row : run.combined) {
        out += std::to_string(row.marker_1) + '\t' + std::to_string(row.marker_2) + '\t' +
               std::to_string(row.populations) + '\t';
        if (row.fisher)
            out += number(row.fisher->chi2) + '\t' + std::to_string(row.fisher->df) + '\t' +
                   number(row.fisher->p);
        else
            out += "NA\tNA\tNA";
        out += '\t' + number(row.q) + '\n';
    }
    return out;
}

} // namespace ldsummary
