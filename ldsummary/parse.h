// Reading one pop<LABEL>.out file of an ldpairs run.
//
// Four kinds of line are read: the population header, the marker headers that the driver echoes
// before each pair, tandex's per-marker `marker:` lines and the summary line that ends its report
// of a pair. The rest of the report is skipped.
#pragma once

#include "common/diagnostic.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ldsummary {

// The test of a pair whose P the q-values, counts, listings, combined test and pictures use
// (ldsummary --test): the exact test of genotypic association, the permutation test of the
// composite LD statistic T2, or the haplotype likelihood-ratio test.
enum class LdTest { exact, t2, lrt };
inline constexpr LdTest ld_tests[] = {LdTest::exact, LdTest::t2, LdTest::lrt};

struct Summary {
    // The values of the summary line as printed ("NA" included), joined by tabs; kept as one
    // string because a large run holds half a million of them.
    std::string values;
    std::optional<double> p; // the exact test's P; absent when the pair was not testable
    std::optional<double> r2_excess;
    double n = 0;            // typed at both markers
    double permutations = 0; // the most that any of its permutation P values ran
    std::size_t keys = 0;    // as printed: fewer in the reports of an older tandex
    bool p_at_floor = false; // P is 1/(B + 1): no permutation was as extreme
    // The permutation P of T2 and of the likelihood-ratio test, and whether each is at its floor.
    std::optional<double> t2_p, lrt_p;
    bool t2_at_floor = false, lrt_at_floor = false;

    std::vector<std::string> fields() const;
    const std::optional<double>& p_of(LdTest test) const {
        return test == LdTest::exact ? p : test == LdTest::t2 ? t2_p : lrt_p;
    }
    bool at_floor(LdTest test) const {
        return test == LdTest::exact ? p_at_floor : test == LdTest::t2 ? t2_at_floor : lrt_at_floor;
    }
};

struct Pair {
    int marker_1 = 0;
    int marker_2 = 0;
    long line = 0;                  // of its first marker header
    std::optional<Summary> summary; // absent when the analysis failed
};

// A marker's single-marker results, the same in every pair it is part of. Its Hardy-Weinberg
// test runs in one pair of the population (in every pair, in runs of an older ldpairs); the
// marker lines of the other pairs leave out its three keys.
struct MarkerLine {
    std::string values; // the values from N to F_IS, as printed, joined by tabs
    std::optional<std::string>
        hw_values;    // HW_P, HW_SE and HW_permutations, where this line has them
    long line = 0;    // of the marker's first line
    long hw_line = 0; // of the first that has the test
    std::optional<double> n, alleles, ho, he, hs, f_is, hw_p;
    bool hw_at_floor = false; // HW_P is 1/(L + 1) of its L permutations

    // Every value after `marker`, joined by tabs; NA for a test that no line carried.
    std::string all_values() const;
    // The score tests' keys as printed, joined by tabs (empty in older reports and where the
    // test is in another pair), and their P.
    std::string score_values;
    std::optional<double> hw_deficit_p, hw_excess_p;
};

// A value of the summary line that every pair of one run shares, and where it was first seen.
struct Setting {
    std::string value;
    long line = 0;
};

struct PopulationFile {
    std::string file; // as the user named it, for messages
    std::string label;
    int markers = 0; // the largest marker number in the file
    // The run's number of markers where the file shows it, 0 where not: a file that holds a pair
    // of the second row, (2, j), went through the whole first row, which ends at (1, M).
    int complete_markers = 0;
    std::vector<Pair> pairs;                             // in file order
    std::vector<std::optional<MarkerLine>> marker_lines; // marker m at m - 1
    // The names of each marker's alleles from the report's allele list, marker m at m - 1; absent
    // where the report shows none that agrees with the marker's number of alleles.
    std::vector<std::optional<std::vector<std::string>>> allele_names;
    std::optional<Setting> seed, min_count; // of the first summary line
    std::optional<Setting> format; // the number of keys of its summary lines, the same in all
    // What the reports show of the run's settings, to tell runs apart where no record names the
    // files: tandex's settings line (the text after "settings:", the same in every report that
    // has one; none in an older tandex's reports), and the exact test's stopping rule H (the count
    // of a test that stopped early) and budget B (the permutations of one that did not).
    std::optional<Setting> settings, stop_after, permutations;
};

// "settings: version=V permutations=B stop_after=H seed=S min_count=C LRT_permutations=BL
// LRT_stop_after=HL HW_permutations=BH HW_stop_after=HH": a line of each report, just before its
// first marker line, with the settings in force.
inline constexpr char settings_line_prefix[] = "settings:";
inline constexpr const char* settings_keys[] = {
    "version",          "permutations",   "stop_after",      "seed",         "min_count",
    "LRT_permutations", "LRT_stop_after", "HW_permutations", "HW_stop_after"};

// The values of a settings line by key.
std::map<std::string, std::string> settings_values(const Setting& settings);

// "24 keys (up to rare_pairs, as an older tandex writes)": a format of the summary line.
std::string summary_format(const Setting& format);

// Parses the text of a file called `file`. A pair without a summary line, and a marker whose
// Hardy-Weinberg test no pair carries, get a warning; text that cannot come from one ldpairs run
// (a marker line that differs from the marker's line in another pair in a key that both have,
// another seed or minimum count than the first pair's) throws common::Error.
PopulationFile parse_population(std::string_view text, const std::string& file,
                                std::vector<common::Diagnostic>& warnings);

// Why `value` is no count that tandex or ldcombine can have written, a whole number from 0 to
// `most` ("is not an integer", "is not a whole number from 0 to MOST" and `why`); empty when it is.
std::string count_problem(std::string_view value, std::uint64_t most, const char* why);

// The most permutations that tandex and ldcombine run.
inline constexpr std::uint64_t most_permutations = 1000000000000ull;

// A decimal number as printf writes one, within a double's range; none for anything else
// (hexadecimal, "inf", "nan" included).
std::optional<double> decimal_value(std::string_view text);

// The most that is read of a pop*.out file and of one of its lines. A run at the driver's limits
// (150 markers, 11175 pairs) with 100 alleles a marker writes about 70 MB for a population, and
// tandex's longest line, the summary line, is about 600 bytes.
inline constexpr std::uint64_t population_file_limit = std::uint64_t{1} << 30;
inline constexpr std::size_t population_line_limit = std::size_t{1} << 20;

// Reads and parses a file line by line; a file that cannot be read, or is larger than the
// limits, throws common::Error.
PopulationFile read_population(const std::string& path, std::vector<common::Diagnostic>& warnings);

} // namespace ldsummary
