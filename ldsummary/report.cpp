#include "ldsummary/report.h"

#include "common/text.h"
#include "ldsummary/pairs.h"

#include <algorithm>

namespace ldsummary {

using common::appendf;

namespace {

bool significant(const std::optional<double>& v) {
    return v && *v <= ALPHA;
}

std::string short_number(double v) {
    return common::format_number(v, 3);
}

std::string plural(long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

void per_population(std::string& out, const RunSummary& run) {
    std::size_t width = 10; // "population"
    for (const PopulationFile& file : run.files)
        width = std::max(width, file.label.size());
    appendf(out,
            "Tests per population (the exact test of genotypic association; q_population:\n"
            "Benjamini-Hochberg over the population's tests; q_run: over all %ld tests of the "
            "run):\n\n",
            run.tests());
    appendf(out, "%-*s  %6s  %9s  %20s  %13s\n", static_cast<int>(width), "population", "tests",
            "P <= 0.05", "q_population <= 0.05", "q_run <= 0.05");
    long total[4] = {0, 0, 0, 0};
    for (const PopulationResult& population : run.populations) {
        long counts[4] = {population.testable, 0, 0, 0};
        for (std::size_t k = 0; k < population.p.size(); ++k) {
            counts[1] += significant(population.p[k]);
            counts[2] += significant(population.q[k]);
            counts[3] += significant(population.q_run[k]);
        }
        appendf(out, "%-*s  %6ld  %9ld  %20ld  %13ld\n", static_cast<int>(width),
                run.files[population.file].label.c_str(), counts[0], counts[1], counts[2],
                counts[3]);
        for (int k = 0; k < 4; ++k)
            total[k] += counts[k];
    }
    appendf(out, "%-*s  %6ld  %9ld  %20ld  %13ld\n\n", static_cast<int>(width), "all", total[0],
            total[1], total[2], total[3]);
}

void in_several_populations(std::string& out, const RunSummary& run) {
    std::string lines;
    long count = 0;
    for (std::size_t index = 0; index < run.combined.size(); ++index) {
        std::string where;
        int n = 0;
        for (const PopulationResult& population : run.populations)
            if (significant(population.q[index])) {
                where += (n++ ? ", " : "") + run.files[population.file].label;
            }
        if (n < 2)
            continue;
        ++count;
        const CombinedRow& row = run.combined[index];
        lines += "  " + run.pair_label(row.marker_1, row.marker_2) + ": " + where + "\n";
    }
    appendf(out,
            "Pairs significant after correction (q_population <= 0.05) in two or more "
            "populations: %ld of %zu\n%s\n",
            count, run.combined.size(), lines.c_str());
}

void combined(std::string& out, const RunSummary& run) {
    std::string lines;
    long count = 0;
    for (const CombinedRow& row : run.combined) {
        if (!row.fisher || !significant(row.q))
            continue;
        ++count;
        lines += "  " + run.pair_label(row.marker_1, row.marker_2) +
                 ": P = " + short_number(row.fisher->p) + ", q = " + short_number(*row.q) + " (" +
                 plural(row.populations, "population", "populations") + ")\n";
    }
    appendf(out,
            "Combined over the populations by Fisher's method: %ld of %zu pairs with q <= 0.05 "
            "(Benjamini-Hochberg over the pairs)\n%s",
            count, run.combined.size(), lines.c_str());
    if (!run.stratified_file.empty()) {
        lines.clear();
        count = 0;
        for (const CombinedRow& row : run.combined) {
            if (!row.stratified_p || !significant(row.stratified_q))
                continue;
            ++count;
            lines += "  " + run.pair_label(row.marker_1, row.marker_2) +
                     ": P = " + short_number(*row.stratified_p) +
                     ", q = " + short_number(*row.stratified_q) + "\n";
        }
        appendf(out,
                "Combined by the stratified permutation test (%s): %ld of %zu pairs with q "
                "<= 0.05\n%s",
                run.stratified_file.c_str(), count, run.combined.size(), lines.c_str());
    }
    out += "\n";
}

void hardy_weinberg(std::string& out, const RunSummary& run) {
    std::string lines;
    long count = 0, tests = 0;
    for (const PopulationResult& population : run.populations)
        for (int m = 1; m <= run.markers; ++m) {
            tests += population.hw_p[m - 1].has_value();
            if (!significant(population.hw_q[m - 1]))
                continue;
            ++count;
            lines += "  " + run.files[population.file].label + ": marker " + run.marker_label(m) +
                     ": P = " + short_number(*population.hw_p[m - 1]) +
                     ", q = " + short_number(*population.hw_q[m - 1]) + "\n";
        }
    appendf(out,
            "Markers out of Hardy-Weinberg proportions after correction (q <= 0.05, "
            "Benjamini-Hochberg over the population's markers): %ld of %ld tests\n%s",
            count, tests, lines.c_str());
    lines.clear();
    count = 0;
    for (int m = 1; m <= run.markers; ++m) {
        const CombinedMarker& c = run.combined_markers[m - 1];
        if (!c.fisher || !significant(c.q))
            continue;
        ++count;
        lines += "  marker " + run.marker_label(m) + ": P = " + short_number(c.fisher->p) +
                 ", q = " + short_number(*c.q) + " (" +
                 plural(c.populations, "population", "populations") + ")\n";
    }
    appendf(out, "Over all populations by Fisher's method: %ld of %d markers with q <= 0.05\n%s\n",
            count, run.markers, lines.c_str());
}

} // namespace

std::string summary_text(const RunSummary& run) {
    std::string out;
    long untested = 0, ones = 0;
    for (const PopulationResult& population : run.populations)
        for (const std::optional<double>& p : population.p) {
            untested += !p;
            ones += p && *p == 1;
        }
    appendf(out,
            "Linkage disequilibrium in %s at %s (%s): %ld tests with a P, %ld population x "
            "pair tests without one (not testable, failed or missing).\n\n",
            plural(static_cast<long>(run.populations.size()), "population", "populations").c_str(),
            plural(run.markers, "marker", "markers").c_str(),
            plural(pair_count(run.markers), "marker pair", "marker pairs").c_str(), run.tests(),
            untested);
    per_population(out, run);
    in_several_populations(out, run);
    combined(out, run);
    hardy_weinberg(out, run);
    appendf(out,
            "Fisher's method over discrete exact tests is conservative when tables are sparse: a\n"
            "sparse table allows few distinct P values and gives many P of exactly 1 (here %ld "
            "of %ld),\nwhich add nothing to the combined chi-square, so the combined P is too "
            "large rather than\ntoo small.\n",
            ones, run.tests());
    return out;
}

} // namespace ldsummary
