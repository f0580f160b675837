// The whole-run summary: every population's pairs and markers with their q, the combined tests,
// and the tables written from them (ldsummary/README.md gives every column).
//
// ld_pairs.tsv: one row per population and marker pair, the summary line's values as tandex
// printed them, and three q: q and q_population (the same: Benjamini-Hochberg over the
// population's testable pairs) and q_run (over every population's testable pairs).
// ld_combined.tsv: one row per marker pair, Fisher's combined test and its q, the mean R2_excess,
// and the stratified test's P and q when its table was given.
// ld_markers.tsv: one row per population and marker from tandex's marker lines with the HW q,
// then one row per marker over all populations.
#pragma once

#include "common/diagnostic.h"
#include "common/loci.h"
#include "common/p_values.h"
#include "ldsummary/inputs.h"
#include "ldsummary/parse.h"

#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ldsummary {

// The population column of ld_markers.tsv's rows over all populations: a label never holds a
// blank, so this cannot be one.
inline constexpr char ALL_POPULATIONS[] = "all populations";
// The marker column of a population's row over all its markers.
inline constexpr char ALL_MARKERS[] = "all markers";

// What counts as significant in the summary and the pictures.
inline constexpr double ALPHA = 0.05;

// The name of a test as --test takes it and the tables' columns use it: "exact", "T2", "LRT".
const char* test_name(LdTest test);
// "the exact test of genotypic association", for sentences.
const char* test_description(LdTest test);
// --test's value, none for a word that names no test.
std::optional<LdTest> test_named(std::string_view name);

// One test's P of a population's pairs and their Benjamini-Hochberg q, run order.
struct TestResult {
    std::vector<std::optional<double>> p, q, q_run; // absent where not testable
    long testable = 0;
};

// A population over its markers, Table 1's last row of a population: the means over the markers
// typed there (N > 0), F_IS = 1 - mean Ho / mean Hs, and Fisher's method over the markers' HW P.
struct MarkerMeans {
    int markers = 0; // typed
    std::optional<double> n, alleles, ho, he, hs, f_is;
    std::optional<common::FisherResult> fisher;
    int tests = 0; // markers with a HW P
};

struct PopulationResult {
    std::size_t file = 0;      // index into RunSummary::files
    std::vector<long> pair_at; // run order -> index into the file's pairs; -1 if missing
    // The chosen test's (RunSummary::test): what the counts, listings and pictures use.
    std::vector<std::optional<double>> p, q, q_run; // run order; absent where not testable
    std::vector<bool> at_floor;                     // its P at the floor, 1/(B + 1)
    TestResult by_test[std::size(ld_tests)];        // every test, for ld_pairs.tsv
    std::vector<std::optional<double>> hw_p, hw_q;  // marker m at m - 1
    // The score tests' q within the population, as the HW q.
    std::vector<std::optional<double>> hw_deficit_q, hw_excess_q;
    MarkerMeans over_markers;
    long testable = 0;
};

struct CombinedRow {
    int marker_1 = 0;
    int marker_2 = 0;
    int populations = 0;
    std::optional<common::FisherResult> fisher;
    std::optional<double> q;
    std::optional<double> r2_excess; // mean over the populations, weighted by n
    std::optional<double> stratified_p, stratified_q;
    bool stratified_floor = false;   // stratified_p at its floor, no permutation as extreme
    int significant_populations = 0; // with q_population <= 0.05
};

struct CombinedMarker {
    int populations = 0;     // with a Hardy-Weinberg P
    std::optional<double> n; // typed, over the populations with a marker line for it
    // The distinct alleles over the populations (from the reports' allele lists), absent where a
    // population that typed the marker shows no list.
    std::optional<double> alleles;
    std::optional<double> ho, he, hs; // means over the populations that typed it (N > 0)
    std::optional<double> f_is;       // 1 - mean Ho / mean Hs (Nei 1987)
    std::optional<common::FisherResult> fisher;
    std::optional<double> q;
};

// The settings of the stratified test where ldsummary ran it.
struct StratifiedSettings {
    std::uint64_t permutations = 0, stop_after = 0, seed = 0;
    unsigned threads = 0;
};

// What the methods paragraph says of the run beyond its files: the versions, the genotype file
// and the settings, each where it is known.
struct Methods {
    std::string version;       // of ldpairs and tandex; empty where not recorded
    std::string genotype_file; // from the run record
    // By the keys of tandex's settings line (ldsummary/parse.h); a setting not known is absent.
    std::map<std::string, std::string> settings;
    std::string source; // where the settings come from, for the paragraph
};

struct RunSummary {
    LdTest test = LdTest::exact; // whose P the q, counts, combined test and pictures use
    int markers = 0;
    std::vector<std::string> loci; // marker m at m - 1; empty without --loci
    std::vector<PopulationFile> files;
    // In file order, but numbered populations by number (2 before 10; common::population_order).
    std::vector<PopulationResult> populations;
    std::vector<CombinedRow> combined; // run order
    std::vector<CombinedMarker> combined_markers;
    bool stratified = false;     // the stratified test's P and q are in the combined rows
    std::string stratified_file; // the table they came from; empty where ldsummary ran the test
    // Where ldsummary ran the test itself: its permutations, stopping rule and seed.
    std::optional<StratifiedSettings> stratified_settings;
    std::string stratified_note; // without the test, why
    std::string gathering;       // what a --partial summary lacks, first in ld_summary.txt
    Methods methods;
    // B, the most permutations that any P of the run ran (0 without any): a P is at least
    // 1/(B + 1).
    double permutations = 0;
    double stratified_permutations = 0;

    long tests() const; // population x pair tests with a P
    // B of the exact test: the settings' where known, else the most that any P ran.
    double exact_permutations() const;
    // "3 x 7", or "3 x 7 (Fca8 x Fca23)" with locus names.
    std::string pair_label(int i, int j) const;
    std::string marker_label(int m) const; // "3", or "3 (Fca8)"
};

// Lines the files up on the same pairs (warning about each file's missing ones) and computes the
// statistics. Files that cannot come from one run (a population twice, different numbers of
// markers, different settings) and locus names that do not fit throw common::Error.
RunSummary summarize(std::vector<PopulationFile> files, std::vector<common::Diagnostic>& warnings,
                     const common::Loci* loci = nullptr, LdTest test = LdTest::exact);

// Joins the stratified test to the combined rows; a table of other markers, or of other loci,
// throws common::Error naming its line.
void attach_stratified(RunSummary& run, const StratifiedTable& table);

std::string pairs_table(const RunSummary& run);
// The same in parts, so that a large run is written without holding all of it twice.
std::string pairs_table_header(const RunSummary& run);
std::string pairs_table_rows(const RunSummary& run, std::size_t population);
std::string combined_table(const RunSummary& run);
// ld_combined.tsv's header and rows as fields.
std::vector<std::string> combined_columns(const RunSummary& run);
std::vector<std::string> combined_fields(const RunSummary& run, const CombinedRow& row);
// A value as the tables print it: common::format_number, NA where there is none.
std::string table_number(const std::optional<double>& v);
std::string markers_table(const RunSummary& run);

// ld_markers.tsv's columns after population, marker [and locus], and the values of each kind of
// row in them, as the table prints them (the report shows the same).
std::vector<std::string> markers_table_columns();
std::vector<std::string> marker_fields(const RunSummary& run, const PopulationResult& population,
                                       int m);
std::vector<std::string> marker_means_fields(const MarkerMeans& means);
std::vector<std::string> combined_marker_fields(const CombinedMarker& c);

} // namespace ldsummary
