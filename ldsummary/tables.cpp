/*
 * Joins the parsed reports of one run into a RunSummary and writes it out as tab-separated tables.
 * summarize first checks that the files can belong together, then lines each file's pairs and
 * markers up on the run's numbering, and from these aligned vectors computes the corrections over
 * the run and the combined tests. attach_stratified may then add an outside table to the finished
 * summary, before tables or pictures are made. Throughout, pairs are stored in the order (1,2),
 * (1,3) and so on, and loops that count through them must step the index for absent pairs too. An
 * absent value stays an empty optional until it is written as NA, and files that contradict each
 * other throw.
 */
#include "ldsummary/tables.h"

#include "common/formats.h"
#include "common/labels.h"
#include "common/lines.h"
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
    return table_number(v);
}

// Each NA brings its own leading tab, so the result can follow directly on a field already
// written.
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
    // The open stretch of missing pairs: `first` is -1 and `count` 0 while there is none. With 5
    // markers and a file that ends after pair (2,3), one warning covers the 5 pairs from (2,4) to
    // (4,5).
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
            // Only pairs that the file does not hold at all count as missing; one that is there
            // without a summary line ends the stretch.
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
    // A stretch that reaches the last pair has no present pair after it to close it.
    flush();
}

// The number of markers, from the files and the locus names. A file that went past the first
// row of pairs shows its run's number; a file stopped within the first row only a lower bound.
int run_markers(const std::vector<PopulationFile>& files, const common::Loci* loci) {
    // The largest count over the files is the starting point; among equals the first file is kept,
    // for the messages.
    const PopulationFile* largest = nullptr;
    for (const PopulationFile& file : files)
        if (largest == nullptr || file.markers > largest->markers)
            largest = &file;
    int markers = largest ? largest->markers : 0;
    const PopulationFile* complete = nullptr;
    for (const PopulationFile& file : files) {
        // A count of 0 means that the file does not settle the run's number of markers, so it
        // cannot contradict the others.
        if (file.complete_markers == 0)
            continue;
        // A file that settles the number may not fall short of the largest. One that settles 10
        // agrees with another stopped at pair (1,7), but not with one that holds marker 12.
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
    // Fewer names than markers is an error in any case; more names are one only if some file
    // settles the number. Without files `markers` is 0, so this branch, which reads `largest`, is
    // not entered.
    if (names < markers || (complete != nullptr && names != markers))
        throw common::Error({loci->file, 0,
                             std::to_string(names) + (names == 1 ? " locus name" : " locus names") +
                                 ", but the run has " + std::to_string(markers) + " markers (" +
                                 (complete ? complete->file : largest->file) + ")"});
    return names; // a run stopped within the first row may have more markers than it reached
}

// Compares each file with the first one that has the setting, and passes over files without it.
// The values are compared as printed text, not as numbers.
void check_settings(const std::vector<PopulationFile>& files) {
    // Taking the setting as a pointer to member lets one check serve both the seed and the minimum
    // count.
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

// Means over the values present; none without any.
struct Mean {
    // Absent values enter neither the sum nor the count, so the mean is over the values present
    // and not over all units.
    double sum = 0;
    int count = 0;
    void add(const std::optional<double>& v) {
        if (v) {
            sum += *v;
            ++count;
        }
    }
    std::optional<double> value() const {
        return count > 0 ? std::optional<double>(sum / count) : std::nullopt;
    }
};

// 1 - mean Ho / mean Hs over the same units (markers, or populations), none where Hs is 0.
std::optional<double> f_is_of_means(const Mean& ho, const Mean& hs) {
    // This is a ratio of means, not a mean of ratios: Ho of 0.4 and 0.2 with Hs of 0.5 and 0.5
    // give 1 - 0.3 / 0.5 = 0.4. Callers must add to both means in step, so that they cover the
    // same units.
    if (ho.count == 0 || hs.count == 0 || hs.sum <= 0)
        return std::nullopt;
    return 1 - (ho.sum / ho.count) / (hs.sum / hs.count);
}

// For each marker, collects the populations' lines into one CombinedMarker. The n are summed, the
// heterozygosities are averaged with equal weight per population, and the Hardy-Weinberg P values
// go to Fisher's method. The q can only follow once every marker has its P.
void combine_markers(RunSummary& run) {
    std::vector<std::optional<double>> combined_p(run.markers);
    for (int m = 1; m <= run.markers; ++m) {
        CombinedMarker c;
        std::vector<double> p;
        Mean ho, he, hs, f_ho, f_hs;
        std::set<std::string> alleles;
        bool all_listed = true;
        for (const PopulationResult& population : run.populations) {
            const PopulationFile& file = run.files[population.file];
            // A file may have fewer marker lines than the run has markers, or a gap among them; it
            // then adds nothing to this marker.
            if (static_cast<std::size_t>(m) > file.marker_lines.size() || !file.marker_lines[m - 1])
                continue;
            const MarkerLine& line = *file.marker_lines[m - 1];
            const double n = line.n.value_or(0);
            // c.n stays absent only if no population has a line for the marker; a line without an
            // n counts as 0.
            c.n = c.n.value_or(0) + n;
            if (line.hw_p)
                p.push_back(*line.hw_p);
            // The P was taken above whatever the n; the means and the allele list use only
            // populations with a positive n.
            if (n <= 0)
                continue;
            ho.add(line.ho);
            he.add(line.he);
            hs.add(line.hs);
            // Kept apart from `ho` and `hs`, which may cover different populations: F_IS needs
            // both values from each population it uses.
            if (line.ho && line.hs) {
                f_ho.add(line.ho);
                f_hs.add(line.hs);
            }
            // The set counts an allele once however many populations share it. If any population
            // used here does not list its alleles the union could be too small, so the count is
            // then left absent.
            const auto& names = file.allele_names;
            if (static_cast<std::size_t>(m) <= names.size() && names[m - 1])
                alleles.insert(names[m - 1]->begin(), names[m - 1]->end());
            else
                all_listed = false;
        }
        c.ho = ho.value();
        c.he = he.value();
        c.hs = hs.value();
        c.f_is = f_is_of_means(f_ho, f_hs);
        // Requiring a mean Ho ensures that at least one population contributed; an empty set would
        // otherwise be reported as 0 alleles.
        if (all_listed && c.ho)
            c.alleles = static_cast<double>(alleles.size());
        // Counts the P values combined, which can differ from the number of populations behind the
        // means.
        c.populations = static_cast<int>(p.size());
        c.fisher = common::fisher_combined(p);
        if (c.fisher)
            combined_p[m - 1] = c.fisher->p;
        run.combined_markers.push_back(c);
    }
    // Markers without a P keep their empty places in the input, so q[m] belongs to marker m + 1.
    std::vector<std::optional<double>> q = common::benjamini_hochberg(combined_p);
    for (int m = 0; m < run.markers; ++m)
        run.combined_markers[m].q = q[m];
}

void check_populations_once(const std::vector<PopulationFile>& files) {
    std::map<std::string, std::size_t> by_label;
    for (std::size_t f = 0; f < files.size(); ++f) {
        // emplace leaves an existing entry alone, so for a repeated label `at` still points to the
        // first file that had it.
        auto [at, fresh] = by_label.emplace(files[f].label, f);
        if (!fresh)
            not_one_run(files[f].file, 1,
                        "population " + files[f].label + " is also in " + files[at->second].file +
                            " (one run writes each population once)");
    }
}

// Table 1's row of a population over its markers.
MarkerMeans over_markers(const PopulationFile& file) {
    // Works as combine_markers does, but across the markers of one file. `markers` counts those
    // with a positive n, while `tests` counts the Hardy-Weinberg P values, which are taken before
    // n is looked at, so the two can differ.
    MarkerMeans out;
    Mean n, alleles, ho, he, hs, f_ho, f_hs;
    std::vector<double> p;
    for (const std::optional<MarkerLine>& line : file.marker_lines) {
        if (!line)
            continue;
        if (line->hw_p)
            p.push_back(*line->hw_p);
        // Markers without a positive n would pull the means down, so they are left out.
        if (!line->n || *line->n <= 0)
            continue;
        ++out.markers;
        n.add(line->n);
        alleles.add(line->alleles);
        ho.add(line->ho);
        he.add(line->he);
        hs.add(line->hs);
        if (line->ho && line->hs) {
            f_ho.add(line->ho);
            f_hs.add(line->hs);
        }
    }
    out.n = n.value();
    out.alleles = alleles.value();
    out.ho = ho.value();
    out.he = he.value();
    out.hs = hs.value();
    out.f_is = f_is_of_means(f_ho, f_hs);
    out.tests = static_cast<int>(p.size());
    out.fisher = common::fisher_combined(p);
    return out;
}

// One file's pairs lined up on the run's, with each test's q within the population, and its
// markers' Hardy-Weinberg P and q.
PopulationResult population_result(const RunSummary& run, std::size_t f,
                                   std::vector<common::Diagnostic>& warnings) {
    // Spreads the file's pairs, which may have gaps, over vectors with one place for each of the
    // run's pairs. All later steps index these vectors directly, so their length must be exactly
    // `pairs`.
    const PopulationFile& file = run.files[f];
    const long pairs = pair_count(run.markers);
    PopulationResult result;
    result.file = f;
    // -1 marks a pair that the file does not hold, and stays wherever the loop below finds none.
    result.pair_at.assign(pairs, -1);
    result.at_floor.assign(pairs, false);
    for (TestResult& test : result.by_test)
        test.p.assign(pairs, std::nullopt);
    for (std::size_t k = 0; k < file.pairs.size(); ++k) {
        const Pair& pair = file.pairs[k];
        // The run's number of markers goes in, not the file's own, so that the same pair gets the
        // same index in every population.
        long index = pair_index(pair.marker_1, pair.marker_2, run.markers);
        result.pair_at[index] = static_cast<long>(k);
        // The pair is on record as present, but without a summary line it has no P for any test.
        if (!pair.summary)
            continue;
        // The tests are independent of each other here: a pair can count as testable for one and
        // not for another.
        for (LdTest test : ld_tests)
            if (const std::optional<double>& p = pair.summary->p_of(test)) {
                TestResult& by = result.by_test[static_cast<int>(test)];
                by.p[index] = p;
                ++by.testable;
            }
        result.at_floor[index] = pair.summary->at_floor(run.test);
    }
    // Corrects over this population's pairs alone; adjust_over_the_run later does the same over
    // all of them together.
    for (TestResult& test : result.by_test)
        test.q = common::benjamini_hochberg(test.p);
    // The chosen test's results are copied to the top level, where the combined tests, counts and
    // pictures read them without asking which test was chosen.
    const TestResult& chosen = result.by_test[static_cast<int>(run.test)];
    result.p = chosen.p;
    result.q = chosen.q;
    result.testable = chosen.testable;
    result.hw_p.assign(run.markers, std::nullopt);
    // Markers without a line stay absent in these and in hw_p, so each correction covers only the
    // P values that exist while q stays aligned with the marker numbers.
    std::vector<std::optional<double>> deficit(run.markers), excess(run.markers);
    for (std::size_t m = 0; m < file.marker_lines.size(); ++m)
        if (file.marker_lines[m]) {
            result.hw_p[m] = file.marker_lines[m]->hw_p;
            deficit[m] = file.marker_lines[m]->hw_deficit_p;
            excess[m] = file.marker_lines[m]->hw_excess_p;
        }
    result.hw_q = common::benjamini_hochberg(result.hw_p);
    result.hw_deficit_q = common::benjamini_hochberg(deficit);
    result.hw_excess_q = common::benjamini_hochberg(excess);
    result.over_markers = over_markers(file);
    if (pairs > 0)
        warn_missing(file, result, run.markers, warnings);
    return result;
}

// q_run over every population's tests (each test's), and B, the most permutations of any P of
// the run.
void adjust_over_the_run(RunSummary& run) {
    // Puts every population's P values end to end, corrects them as one family and cuts the result
    // back into blocks of `pairs`. With 10 pairs, the second population in run.populations gets
    // elements 10 to 19. This works because population_result gives each vector exactly that
    // length, gaps included.
    const long pairs = pair_count(run.markers);
    for (std::size_t t = 0; t < std::size(ld_tests); ++t) {
        std::vector<std::optional<double>> all_p;
        for (const PopulationResult& population : run.populations)
            all_p.insert(all_p.end(), population.by_test[t].p.begin(),
                         population.by_test[t].p.end());
        std::vector<std::optional<double>> q_run = common::benjamini_hochberg(all_p);
        for (std::size_t p = 0; p < run.populations.size(); ++p)
            run.populations[p].by_test[t].q_run.assign(q_run.begin() + static_cast<long>(p) * pairs,
                                                       q_run.begin() +
                                                           static_cast<long>(p + 1) * pairs);
    }
    // Like p and q, the chosen test's q_run is copied to the top level.
    for (PopulationResult& population : run.populations)
        population.q_run = population.by_test[static_cast<int>(run.test)].q_run;
    // Pairs can carry different numbers of permutations; the largest one gives the smallest P that
    // the run could reach.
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
            // The P values are the chosen test's, from the populations where the pair has one.
            std::vector<double> p;
            double r2_sum = 0, r2_weight = 0;
            for (const PopulationResult& population : run.populations) {
                if (population.p[index])
                    p.push_back(*population.p[index]);
                long at = population.pair_at[index];
                const Pair* pair = at >= 0 ? &run.files[population.file].pairs[at] : nullptr;
                if (pair != nullptr && pair->summary && pair->summary->r2_excess) {
                    // Weights each population's effect by its n: 0.02 at n = 50 and 0.06 at n =
                    // 150 give (1 + 9) / 200 = 0.05. A population counts here even if it has no P
                    // for the pair.
                    r2_sum += pair->summary->n * *pair->summary->r2_excess;
                    r2_weight += pair->summary->n;
                }
            }
            CombinedRow row;
            row.marker_1 = i;
            row.marker_2 = j;
            // Uses the q within each population, so the count agrees with the marks in the
            // populations' pictures.
            for (const PopulationResult& population : run.populations)
                row.significant_populations +=
                    population.q[index] && *population.q[index] <= ALPHA ? 1 : 0;
            row.populations = static_cast<int>(p.size());
            row.fisher = common::fisher_combined(p);
            // Pushed even when absent, so that q[k] below belongs to run.combined[k].
            combined_p.push_back(row.fisher ? std::optional<double>(row.fisher->p) : std::nullopt);
            // Without any weight the mean stays absent rather than dividing by zero.
            if (r2_weight > 0)
                row.r2_excess = r2_sum / r2_weight;
            run.combined.push_back(row);
        }
    std::vector<std::optional<double>> q = common::benjamini_hochberg(combined_p);
    for (std::size_t k = 0; k < q.size(); ++k)
        run.combined[k].q = q[k];
}

} // namespace

std::string table_number(const std::optional<double>& v) {
    return v ? common::format_number(*v) : "NA";
}

// These names are also what test_named accepts, so changing one changes the input that is
// understood.
const char* test_name(LdTest test) {
    switch (test) {
    case LdTest::t2:
        return "T2";
    case LdTest::lrt:
        return "LRT";
    case LdTest::exact:
        break;
    }
    return "exact";
}

const char* test_description(LdTest test) {
    switch (test) {
    case LdTest::t2:
        return "the permutation test of the composite LD statistic T2";
    case LdTest::lrt:
        return "the permutation test of the haplotype likelihood ratio (LRT)";
    case LdTest::exact:
        break;
    }
    return "the exact test of genotypic association";
}

// The match is exact, including upper and lower case: "T2" is found, "t2" is not.
std::optional<LdTest> test_named(std::string_view name) {
    for (LdTest test : ld_tests)
        if (name == test_name(test))
            return test;
    return std::nullopt;
}

// A readable "permutations" setting comes first; if it is absent or not a number, the largest
// count seen in the pairs is used.
double RunSummary::exact_permutations() const {
    const auto b = methods.settings.find("permutations");
    if (b != methods.settings.end())
        if (std::optional<double> v = decimal_value(b->second))
            return *v;
    return permutations;
}

// Counts the chosen test only, one for each pair and population with a P.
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

// The order of the steps matters. The labels, markers and settings are checked before anything is
// aligned; the number of markers sizes every vector; the correction over the run needs all
// populations; and combine_pairs reads the q values that population_result set. Contradictions
// between files throw, while gaps only add to `warnings`.
RunSummary summarize(std::vector<PopulationFile> files, std::vector<common::Diagnostic>& warnings,
                     const common::Loci* loci, LdTest test) {
    RunSummary run;
    run.test = test;
    // The summary takes the files over, and the results refer to them by index, so they stay valid
    // when the summary is copied or moved.
    run.files = std::move(files);
    check_populations_once(run.files);
    run.markers = run_markers(run.files, loci);
    check_settings(run.files);
    if (loci != nullptr)
        run.loci = loci->names;
    // An empty run is only warned about: the steps below run over nothing and the tables hold no
    // pairs.
    if (!run.files.empty() && pair_count(run.markers) == 0)
        warnings.push_back({"", 0, "no file holds a marker pair; the tables are empty"});
    std::vector<std::string> labels;
    for (const PopulationFile& file : run.files)
        labels.push_back(file.label);
    // The populations are put in display order while run.files keeps the order given; `file` in
    // each result connects the two.
    for (std::size_t f : common::population_order(labels))
        run.populations.push_back(population_result(run, f, warnings));
    adjust_over_the_run(run);
    combine_pairs(run);
    combine_markers(run);
    return run;
}

// Fills the stratified columns of run.combined, so summarize must have built those rows already.
// The table has to fit the run exactly, with one row for every pair and no others.
void attach_stratified(RunSummary& run, const StratifiedTable& table) {
    const long pairs = pair_count(run.markers);
    // The line on which each pair was found, 0 for not yet. It serves both to catch a second row
    // for a pair and to find pairs without one.
    std::vector<long> line_of(pairs, 0);
    auto fail = [&](long line, const std::string& why) {
        throw common::Error({table.file, line, why});
    };
    for (const StratifiedRow& row : table.rows) {
        // Must come before pair_index, whose result is used to index line_of and run.combined.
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
        // Names can be compared only if both the table and the run have them; otherwise the marker
        // numbers alone decide.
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
        // Judged with the row's own number of permutations, as rows may differ in it; a row
        // without a P is never at the floor.
        combined.stratified_floor = row.p && common::p_at_floor(*row.p, row.permutations);
        run.stratified_permutations = std::max(run.stratified_permutations, row.permutations);
    }
    // A row whose P is absent still counts as a row; only a pair with no row at all fails.
    long index = 0;
    for (int i = 1; i < run.markers; ++i)
        for (int j = i + 1; j <= run.markers; ++j, ++index)
            if (line_of[index] == 0)
                fail(0, "no row for pair " + pair_name(i, j) + " of the run's " +
                            std::to_string(run.markers) +
                            " markers: the table cannot come from this run");
    // Set only after all checks have passed. The tables and pictures use the stratified columns
    // only when this is true.
    run.stratified = true;
    run.stratified_file = table.file;
}

// The columns must stay in the order in which pairs_table_rows writes its fields, with the locus
// columns under the same condition.
std::string pairs_table_header(const RunSummary& run) {
    std::string out = "population\tmarker_1\tmarker_2";
    if (!run.loci.empty())
        out += "\tlocus_1\tlocus_2";
    for (const char* key : common::summary_keys)
        out += std::string("\t") + key;
    return out + "\tq\tq_population\tq_run\tP_at_floor\tT2_q_population\tT2_q_run\tLRT_q_population"
                 "\tLRT_q_run\n";
}

std::string pairs_table_rows(const RunSummary& run, std::size_t population_index) {
    // One NA for each summary key, for pairs that the file lacks or holds without a summary line,
    // so every row has the same number of columns.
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
                // The line's values go in as one piece, so they must hold one field for each key
                // in the header.
                out += pair->summary->values;
            } else {
                out += missing;
            }
            // q and q_population are the exact test's whatever --test chose, as before it.
            const TestResult& exact = population.by_test[static_cast<int>(LdTest::exact)];
            // Written twice on purpose: the columns q and q_population carry the same number.
            const std::string q = number(exact.q[index]);
            out += '\t';
            out += q;
            out += '\t';
            out += q;
            out += '\t';
            out += number(exact.q_run[index]);
            // Without a P the flag is NA, not 0, which would say that a P exists and lies above
            // its floor.
            out += pair != nullptr && pair->summary && pair->summary->p
                       ? (pair->summary->p_at_floor ? "\t1" : "\t0")
                       : "\tNA";
            // T2 first, then LRT, as the header has them.
            for (LdTest test : {LdTest::t2, LdTest::lrt}) {
                const TestResult& by = population.by_test[static_cast<int>(test)];
                out += '\t';
                out += number(by.q[index]);
                out += '\t';
                out += number(by.q_run[index]);
            }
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

// Must add the same columns under the same conditions as combined_fields, which fills them by
// position.
std::vector<std::string> combined_columns(const RunSummary& run) {
    std::vector<std::string> out = {"marker_1", "marker_2"};
    if (!run.loci.empty())
        out.insert(out.end(), {"locus_1", "locus_2"});
    out.insert(out.end(),
               {"populations", "chi2", "df", "P", "q", "R2_excess", "significant_populations"});
    if (run.stratified)
        out.insert(out.end(), {"stratified_P", "stratified_q", "stratified_P_at_floor"});
    return out;
}

std::vector<std::string> combined_fields(const RunSummary& run, const CombinedRow& row) {
    std::vector<std::string> out = {std::to_string(row.marker_1), std::to_string(row.marker_2)};
    if (!run.loci.empty())
        out.insert(out.end(), {run.loci[row.marker_1 - 1], run.loci[row.marker_2 - 1]});
    out.push_back(std::to_string(row.populations));
    // The three values of Fisher's method are present or absent together.
    if (row.fisher)
        out.insert(out.end(), {number(row.fisher->chi2), std::to_string(row.fisher->df),
                               number(row.fisher->p)});
    else
        out.insert(out.end(), {"NA", "NA", "NA"});
    out.insert(out.end(),
               {number(row.q), number(row.r2_excess), std::to_string(row.significant_populations)});
    // The flag tells three cases apart: no P, a P that is only a bound, and an ordinary P.
    if (run.stratified)
        out.insert(out.end(), {number(row.stratified_p), number(row.stratified_q),
                               !row.stratified_p      ? "NA"
                               : row.stratified_floor ? "1"
                                                      : "0"});
    return out;
}

std::string combined_table(const RunSummary& run) {
    std::string out;
    auto line = [&](const std::vector<std::string>& fields) {
        for (std::size_t k = 0; k < fields.size(); ++k)
            out += (k == 0 ? "" : "\t") + fields[k];
        out += '\n';
    };
    line(combined_columns(run));
    for (const CombinedRow& row : run.combined)
        line(combined_fields(run, row));
    return out;
}

// The fields go by position under the names of markers_table_columns, so both lists, and those of
// combined_marker_fields and marker_fields, must change together. The seventh is the combined
// Hardy-Weinberg P; no q is computed for it, hence the NA in that place.
std::vector<std::string> marker_means_fields(const MarkerMeans& m) {
    return {number(m.n),
            number(m.alleles),
            number(m.ho),
            number(m.he),
            number(m.hs),
            number(m.f_is),
            number(m.fisher ? std::optional<double>(m.fisher->p) : std::nullopt),
            "NA",
            "NA",
            "NA",
            "NA",
            "NA", // the score tests are per population
            "NA",
            "NA",
            "NA"};
}

// Unlike a population's summary row, this one has a q, corrected over the markers by
// combine_markers. It stands tenth, the first of the six columns that markers_table_columns adds
// to the report's own.
std::vector<std::string> combined_marker_fields(const CombinedMarker& c) {
    return {number(c.n),
            number(c.alleles),
            number(c.ho),
            number(c.he),
            number(c.hs),
            number(c.f_is),
            number(c.fisher ? std::optional<double>(c.fisher->p) : std::nullopt),
            "NA",
            "NA",
            number(c.q),
            "NA",
            "NA", // the score tests are per population
            "NA",
            "NA",
            "NA"};
}

std::vector<std::string> marker_fields(const RunSummary& run, const PopulationResult& population,
                                       int m) {
    const PopulationFile& file = run.files[population.file];
    // Null if the file stops before this marker or has no line for it; the fields taken from the
    // line are then NA, but their number stays the same.
    const MarkerLine* line =
        static_cast<std::size_t>(m) <= file.marker_lines.size() && file.marker_lines[m - 1]
            ? &*file.marker_lines[m - 1]
            : nullptr;
    std::vector<std::string> out;
    if (line != nullptr) {
        const std::string values = line->all_values(); // the fields are views into it
        for (std::string_view v : common::split_fields_at(values, '\t'))
            out.emplace_back(v);
    } else
        out.assign(common::marker_field::exact_test_count - 1, "NA");
    // hw_q has a place for every marker of the run, so it can be read even without a line and is
    // then absent.
    out.push_back(number(population.hw_q[m - 1]));
    out.push_back(line == nullptr || !line->hw_p ? "NA" : line->hw_at_floor ? "1" : "0");
    out.push_back(number(line != nullptr ? line->hw_deficit_p : std::nullopt));
    out.push_back(number(line != nullptr ? line->hw_excess_p : std::nullopt));
    out.push_back(number(population.hw_deficit_q[m - 1]));
    out.push_back(number(population.hw_excess_q[m - 1]));
    return out;
}

// Starts at key 1 because markers_table writes the marker's column itself, ahead of these.
std::vector<std::string> markers_table_columns() {
    std::vector<std::string> out;
    for (std::size_t k = 1; k < common::marker_field::exact_test_count; ++k)
        out.emplace_back(common::marker_keys[k]);
    for (const char* column :
         {"HW_q", "HW_P_at_floor", "HW_deficit_P", "HW_excess_P", "HW_deficit_q", "HW_excess_q"})
        out.emplace_back(column);
    return out;
}

std::string markers_table(const RunSummary& run) {
    std::string out = "population\tmarker";
    if (!run.loci.empty())
        out += "\tlocus";
    for (const std::string& column : markers_table_columns())
        out += '\t' + column;
    out += '\n';
    // `locus` is ignored in a run without locus names, so callers may then pass an empty string.
    auto row = [&](const std::string& population, const std::string& marker,
                   const std::string& locus, const std::vector<std::string>& fields) {
        out += population + '\t' + marker;
        if (!run.loci.empty())
            out += '\t' + locus;
        for (const std::string& field : fields)
            out += '\t' + field;
        out += '\n';
    };
    // Each population's markers are followed at once by its row over all markers; the rows over
    // all populations come last.
    for (const PopulationResult& population : run.populations) {
        const std::string& label = run.files[population.file].label;
        for (int m = 1; m <= run.markers; ++m)
            row(label, std::to_string(m), run.loci.empty() ? "" : run.loci[m - 1],
                marker_fields(run, population, m));
        // This row stands for no single locus, so its locus field is NA.
        row(label, ALL_MARKERS, "NA", marker_means_fields(population.over_markers));
    }
    for (int m = 1; m <= run.markers; ++m)
        row(ALL_POPULATIONS, std::to_string(m), run.loci.empty() ? "" : run.loci[m - 1],
            combined_marker_fields(run.combined_markers[m - 1]));
    return out;
}

} // namespace ldsummary
