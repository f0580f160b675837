// ldpairs with the real tandex beside it, and ldsummary over what they wrote.
#include "tests/integration/tight_free.h"
#include "tests/ldsummary/fixture.h"
#include "tests/support/process.h"
#include "tests/support/reference.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace {

using testing::HasSubstr;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

// With "0 0" for Tight's odd individuals, 10 of its 20 are untyped at marker 3, while Free is
// typed throughout.
const std::string genotypes = tight_free_genotypes("0 0");

// The summary fields of each pair of a population output file, keyed "1-2".
std::map<std::string, std::map<std::string, std::string>> summaries(const std::string& out) {
    std::map<std::string, std::map<std::string, std::string>> pairs;
    // Header numbers in file order. A summary line belongs to the last two headers above it, so
    // two headers must come before the first summary: after "*** marker 2" and "*** marker 3" the
    // key is "2-3".
    std::vector<int> markers;
    for (const std::string& line : testsupport::lines_of(out)) {
        if (line.rfind("*** marker ", 0) == 0)
            markers.push_back(std::stoi(line.substr(11)));
        if (line.rfind("summary: ", 0) != 0)
            continue;
        std::string key =
            std::to_string(markers[markers.size() - 2]) + "-" + std::to_string(markers.back());
        // The text after the nine characters of "summary: " is split at blanks, and each word at
        // its first '='. A word without one would become both key and value, as npos + 1 wraps
        // round to 0.
        std::istringstream fields(line.substr(9));
        for (std::string field; fields >> field;)
            pairs[key][field.substr(0, field.find('='))] = field.substr(field.find('=') + 1);
    }
    return pairs;
}

TEST(WholeJob, LdpairsRunsTheTandexBuiltBesideIt) {
    TempDir dir;
    dir.write("genotypes.txt", genotypes);
    RunOptions options;
    options.cwd = dir.path();
    options.env = {{"PATH", "/usr/bin:/bin"}}; // no tandex but the one beside ldpairs
    RunResult r = testsupport::run_program({LDPAIRS_EXE, "genotypes.txt", "3"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    auto tight = summaries(dir.read("popTight.out"));
    auto free = summaries(dir.read("popFree.out"));
    // Three markers make three pairs. The size is checked before the lookups, because operator[]
    // on a map would add a missing pair in silence.
    ASSERT_EQ(tight.size(), 3u);
    ASSERT_EQ(free.size(), 3u);
    // Five rounds of four genotypes are 20 individuals, and marker 2 follows marker 1, so only 4
    // of the 16 cells are filled, with 5 individuals each.
    EXPECT_EQ(tight["1-2"]["n"], "20");
    EXPECT_EQ(tight["1-2"]["genotypes"], "4x4");
    EXPECT_LT(std::stod(tight["1-2"]["P"]), 0.001);
    EXPECT_EQ(tight["1-3"]["n"], "10") << "half of marker 3 is missing";
    // One individual for each of the 4 x 4 combinations. Every cell then holds 1 where
    // independence expects 4 * 4 / 16 = 1, each logarithm is that of 1, and G is exactly 0.
    EXPECT_EQ(free["1-2"]["n"], "16");
    EXPECT_GT(std::stod(free["1-2"]["P"]), 0.5);
    EXPECT_EQ(free["1-2"]["G"], "0");

    // Each report names its markers as the headers above it do, and ends in one line per
    // marker and the summary line.
    const std::string tight_out = dir.read("popTight.out");
    for (const char* text : {"\n*** marker 2\n*** marker 3\ntandex: 20 individuals; typed at "
                             "marker 2: 20, at marker 3: 10, at both: 10\n",
                             "\nmarker 3: 10 typed, 2 alleles,", "\nmarker: marker=3 N=10 "})
        EXPECT_THAT(tight_out, HasSubstr(text));
    EXPECT_THAT(tight_out, testing::Not(HasSubstr("first marker")));
    const std::vector<std::string> lines = testsupport::lines_of(tight_out);
    // Stops the test here when the report is too short, since size() - 3 would wrap round on fewer
    // than three lines.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3].rfind("marker: marker=2 ", 0), 0u);
    EXPECT_EQ(lines[lines.size() - 2].rfind("marker: marker=3 ", 0), 0u);
    EXPECT_EQ(lines.back().rfind("summary: ", 0), 0u);
}

TEST(WholeJob, ExampleDataGiveSignificantAndNonSignificantPairs) {
    TempDir dir;
    RunOptions options;
    options.cwd = dir.path();
    options.env = {{"PATH", "/usr/bin:/bin"}};
    RunResult r = testsupport::run_program({LDPAIRS_EXE, EXAMPLE_GENOTYPES, "10"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    // Pairs with a P, and those among them under 0.001 and over 0.05; a pair between the two
    // limits counts only as testable.
    int testable = 0, below_001 = 0, above_05 = 0;
    for (const char* population : {"North", "Coast", "Valley", "Island"}) {
        auto pairs = summaries(dir.read(std::string("pop") + population + ".out"));
        // Ten markers make 10 * 9 / 2 = 45 pairs, and each must have its summary line even where
        // no test was possible.
        EXPECT_EQ(pairs.size(), 45u) << population;
        for (auto& [pair, fields] : pairs) {
            // "NA" has to be caught before std::stod, which throws on text that is no number.
            if (fields["P"] == "NA")
                continue;
            ++testable;
            double p = std::stod(fields["P"]);
            below_001 += p < 0.001;
            above_05 += p > 0.05;
        }
    }
    // Loose bounds on purpose of the data, not exact values: some pair is strongly associated, and
    // more than half of the testable ones show nothing at 0.05.
    EXPECT_GE(below_001, 1);
    EXPECT_GT(above_05, testable / 2);

    RunResult summary = testsupport::run_program({LDSUMMARY_EXE, "."}, options);
    ASSERT_EQ(summary.status, 0) << summary.err;
    // One header line and a row for each pair in each population, 181 lines; the combined table
    // has one row per pair, 46 lines with its header.
    EXPECT_EQ(testsupport::lines_of(dir.read("ld_pairs.tsv")).size(), 1u + 4 * 45);
    EXPECT_EQ(testsupport::lines_of(dir.read("ld_combined.tsv")).size(), 1u + 45);
    for (const char* picture : {"popNorth_ld.svg", "popCoast_ld.svg", "popValley_ld.svg",
                                "popIsland_ld.svg", "combined_ld.svg"})
        EXPECT_THAT(dir.read(picture), HasSubstr("<svg")) << picture;
}

// Benjamini-Hochberg, written out again here: q_i = min over ranks r >= rank(i) of P_r m / r.
std::vector<double> bh(const std::vector<double>& p) {
    std::vector<double> q(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
        // Starting at 1 caps q there. For P of 0.01, 0.04 and 0.03 the terms are 0.01 * 3 / 1 =
        // 0.03, 0.04 * 3 / 3 = 0.04 and 0.03 * 3 / 2 = 0.045, so the q are 0.03, 0.04 and 0.04:
        // the third takes the smaller term of the P above it.
        double best = 1;
        for (std::size_t k = 0; k < p.size(); ++k) {
            if (p[k] < p[i])
                continue;
            double rank = 0; // how many P are at most p[k], ties counted as the step-up does
            for (double v : p)
                rank += v <= p[k];
            // The rank is at least 1, since p[k] counts itself, so the division is always defined.
            // Two equal P of 0.02 both get rank 2 and q = 0.02.
            best = std::min(best, p[k] * p.size() / rank);
        }
        // Results stay in the order of the input, which lets the callers walk table rows and q
        // side by side.
        q[i] = best;
    }
    return q;
}

void expect_close(const std::string& got, double want, const std::string& what) {
    // std::stod would throw on "NA", so the function returns here instead. An ASSERT leaves only
    // this function: the calling test goes on with its next row.
    ASSERT_NE(got, "NA") << what;
    // The margin grows with the value, to allow for the rounding of printed numbers: 0.04 may be
    // off by about 8e-7. The small constant keeps the margin above zero when the expected value is
    // 0.
    EXPECT_NEAR(std::stod(got), want, 2e-5 * want + 1e-12) << what;
}

std::string count_line(const std::string& label, const std::vector<long>& counts) {
    // The columns hold the pairs tested, then those at or below 0.05 by P, by q within the
    // population and by q over the run. Four counts are needed, and the widths must match the
    // summary's table to the blank, as the line is searched for whole.
    char line[160];
    std::snprintf(line, sizeof line, "%-10s  %6ld  %9ld  %20ld  %13ld\n", label.c_str(), counts[0],
                  counts[1], counts[2], counts[3]);
    return line;
}

// The example data through ldpairs and the real tandex, the locus names as ldconvert writes
// them, and ldsummary over it all: the tables and the summary against what is worked out here.
TEST(WholeJob, ExampleDataGiveThePaperTablesWithLocusNames) {
    TempDir dir;
    RunOptions options;
    options.cwd = dir.path();
    options.env = {
        {"PATH", "/usr/bin:/bin"}, {"TANDEX_PERMUTATIONS", "2000"}, {"TANDEX_STOP_AFTER", "50"}};
    // The conversion is run for example.loci, which ldsummary takes below; ldpairs reads the
    // prepared genotype file, not example.txt.
    RunResult convert = testsupport::run_program(
        {LDCONVERT_EXE, "--population-names", EXAMPLE_POPULATIONS, EXAMPLE_GENEPOP, "example.txt"},
        options);
    ASSERT_EQ(convert.status, 0) << convert.err;
    RunResult job = testsupport::run_program({LDPAIRS_EXE, EXAMPLE_GENOTYPES, "10"}, options);
    ASSERT_EQ(job.status, 0) << job.err;
    RunResult r = testsupport::run_program(
        {LDSUMMARY_EXE, "--no-png", "--loci", "example.loci", "-o", "summary", "."}, options);
    ASSERT_EQ(r.status, 0) << r.err;

    auto pairs = testsupport::tsv_rows(dir.read("summary/ld_pairs.tsv"));
    ASSERT_EQ(pairs.size(), 4u * 45);
    // The rows go population by population, 45 each: row 0 is the pair 1 x 2 and row 44 the pair 9
    // x 10 of the first population.
    EXPECT_EQ(pairs[0]["locus_1"], "M1");
    EXPECT_EQ(pairs[44]["locus_2"], "M10");
    // Both q, and the counts of the summary, from the P column.
    std::vector<double> all_p;
    // Each P goes in twice, into the run's list and its population's, both in row order. The loop
    // that checks q relies on that order to find each row's value again.
    std::map<std::string, std::vector<double>> by_population;
    for (auto& row : pairs)
        if (row["P"] != "NA") {
            all_p.push_back(std::stod(row["P"]));
            by_population[row["population"]].push_back(all_p.back());
        }
    // One correction over all the pairs of the run, and below a separate one for each population,
    // so that the number of tests m differs between the two columns.
    const std::vector<double> q_run = bh(all_p);
    std::map<std::string, std::vector<double>> q_population;
    for (auto& [population, p] : by_population)
        q_population[population] = bh(p);
    std::map<std::string, std::vector<long>> counts;
    // Places reached in each population's list and, in k, in the run's. They move only on rows
    // with a P, just as the lists were filled; counting an "NA" row would shift every later
    // comparison.
    std::map<std::string, std::size_t> seen;
    std::size_t k = 0;
    for (auto& row : pairs) {
        if (row["P"] == "NA") {
            // A pair without a P has no q either, and takes no part in m.
            EXPECT_EQ(row["q_population"], "NA");
            EXPECT_EQ(row["q_run"], "NA");
            continue;
        }
        const std::string& population = row["population"];
        const double p = std::stod(row["P"]), qp = q_population[population][seen[population]++],
                     qr = q_run[k++];
        expect_close(row["q_population"], qp, population + " q_population");
        expect_close(row["q_run"], qr, population + " q_run");
        std::vector<long>& c = counts[population];
        // The first row of a population creates four zeros; later calls change nothing and keep
        // the counts.
        c.resize(4);
        c[0] += 1;
        c[1] += p <= 0.05;
        c[2] += qp <= 0.05;
        c[3] += qr <= 0.05;
    }
    const std::string summary = dir.read("summary/ld_summary.txt");
    // The standard output opens with the text of the summary file, byte for byte; other lines may
    // follow it.
    EXPECT_EQ(r.out.substr(0, summary.size()), summary);
    std::vector<long> all(4);
    for (const char* population : {"Coast", "Island", "North", "Valley"}) {
        EXPECT_THAT(summary, HasSubstr(count_line(population, counts[population])));
        for (int c = 0; c < 4; ++c)
            all[c] += counts[population][c];
    }
    EXPECT_THAT(summary, HasSubstr(count_line("all", all)));
    // Index 2 counts q within the population, and the pair 1 x 2 accounts for one in each of the
    // two populations.
    EXPECT_GE(all[2], 2); // the tightly linked pairs of Island and Valley
    EXPECT_THAT(summary, HasSubstr("  1 x 2 (M1 x M2): Island, Valley\n"));

    // The markers: every population's HW P as tandex gave it, and Fisher's method over them,
    // over the populations (each marker) and over the markers (each population's last row).
    auto markers = testsupport::tsv_rows(dir.read("summary/ld_markers.tsv"));
    // Each population has ten marker rows and one closing row, 44 in all, and the last ten rows
    // combine the populations marker by marker.
    ASSERT_EQ(markers.size(), 4u * 11 + 10);
    // Marker m of a population, counted from 0, is at population * 11 + m - 1 and its closing row
    // at population * 11 + 10. Only markers with a P enter Fisher's method, whose degrees of
    // freedom are twice the number of P combined.
    for (int population = 0; population < 4; ++population) {
        std::vector<double> p;
        for (int m = 1; m <= 10; ++m)
            if (markers[population * 11 + m - 1]["HW_P"] != "NA")
                p.push_back(std::stod(markers[population * 11 + m - 1]["HW_P"]));
        auto& over = markers[population * 11 + 10];
        EXPECT_EQ(over["marker"], "all markers");
        expect_close(over["HW_P"], testsupport::fisher_combined_p(p),
                     "population " + over["population"]);
    }
    // The same P values taken the other way, one marker across the four populations. Its combined
    // row is at 44 + m - 1, after all the population blocks.
    for (int m = 1; m <= 10; ++m) {
        std::vector<double> p;
        for (int population = 0; population < 4; ++population) {
            auto& row = markers[population * 11 + m - 1];
            EXPECT_EQ(row["locus"], "M" + std::to_string(m));
            if (row["HW_P"] != "NA")
                p.push_back(std::stod(row["HW_P"]));
        }
        auto& combined = markers[44 + m - 1];
        EXPECT_EQ(combined["population"], "all populations");
        expect_close(combined["HW_P"], testsupport::fisher_combined_p(p),
                     "marker " + std::to_string(m));
    }
    // Marker 3 has one allele left in Island: no HW test there.
    EXPECT_EQ(markers[11 + 2]["population"], "Island");
    // Row 13 is the third marker of the second block. Its "NA" is what the loops above leave out
    // of both combinations.
    EXPECT_EQ(markers[11 + 2]["alleles"], "1");
    EXPECT_EQ(markers[11 + 2]["HW_P"], "NA");

    auto combined = testsupport::tsv_rows(dir.read("summary/ld_combined.tsv"));
    ASSERT_EQ(combined.size(), 45u);
    EXPECT_EQ(combined[0]["locus_1"], "M1");
    // The locus name has to reach the pictures as well as the tables, as the label of the last
    // marker.
    for (const char* picture : {"popIsland_ld.svg", "combined_ld.svg"})
        EXPECT_THAT(dir.read(std::string("summary/") + picture), HasSubstr(">M10</text>"));
}

// ldsummary's outputs in `folder`, by name.
std::map<std::string, std::string> outputs(const TempDir& dir, const std::string& folder) {
    std::map<std::string, std::string> found;
    // Every entry is read as a file, so the folder must hold no subfolder.
    for (const auto& entry : std::filesystem::directory_iterator(dir / folder))
        found[entry.path().filename().string()] = testsupport::read_file(entry.path());
    return found;
}

// Each marker's Hardy-Weinberg test in the first pair that holds it, as ldpairs has tandex run
// it, or in every pair, as in runs of an older ldpairs (a tandex that is not told which tests to
// run): the same tables, pictures and summary of the example data.
TEST(WholeJob, ExampleMarkersAndPicturesAreTheSameWhereverTheTestsRan) {
    TempDir dir;
    RunOptions options;
    options.cwd = dir.path();
    options.env = {{"PATH", "/usr/bin:/bin"},
                   {"TANDEX_PERMUTATIONS", "2000"},
                   {"TANDEX_STOP_AFTER", "50"},
                   {"LDPAIRS_JOBS", "4"}};
    const std::vector<std::string> labels = {"Coast", "Island", "North", "Valley"};
    // An ASSERT in here returns from the lambda alone, not from the test. The options are shared
    // by reference, so each call leaves its folder behind as the working one.
    auto run_in = [&](const std::string& folder) {
        std::filesystem::create_directories(dir / folder);
        options.cwd = dir / folder;
        RunResult job = testsupport::run_program({LDPAIRS_EXE, EXAMPLE_GENOTYPES, "10"}, options);
        ASSERT_EQ(job.status, 0) << job.err;
    };
    run_in("once");
    std::filesystem::create_directories(dir / "every/bin");
    // Without the variable, tandex is not told which markers to test. The exec puts the real
    // program in the shell's place, so its exit status reaches ldpairs unchanged.
    dir.write_script("every/bin/tandex",
                     std::string("unset LDPAIRS_HW_MARKERS; exec '") + TANDEX_EXE + "' \"$@\"\n");
    // PATH has to stay the first entry of the list for this index to hold. The wrapper's folder
    // goes in front, and the plain path is put back after the run.
    options.env[0].second = (dir / "every/bin").string() + ":/usr/bin:/bin";
    run_in("every");
    options.env[0].second = "/usr/bin:/bin";
    // The same run as a file that carried each test once, whichever tandex wrote it.
    std::filesystem::create_directories(dir / "stripped");
    for (const std::string& label : labels) {
        const std::string name = "pop" + label + ".out";
        const std::string every = dir.read("every/" + name);
        // Counts the marker lines and those with an HW_P field, whatever its value, so a marker
        // whose test gave "NA" counts as tested.
        std::size_t marker_lines = 0, tests = 0;
        for (const std::string& line : testsupport::lines_of(every))
            if (line.rfind("marker: ", 0) == 0) {
                ++marker_lines;
                tests += line.find(" HW_P=") != std::string::npos;
            }
        EXPECT_EQ(tests, marker_lines) << "every pair tests both markers";
        // Two marker lines for each of 45 pairs, 90 in all. This also keeps the equality above
        // from holding on a file without any.
        EXPECT_EQ(marker_lines, 2u * 45) << name;
        dir.write("stripped/" + name, fixture::carried_once(every));
    }
    std::map<std::string, std::string> want;
    // The first folder sets the expected outputs and the other two must equal them. The stripped
    // folder has reports but no run record, hence no genotype file for a stratified test, so that
    // test is turned off in all three.
    for (const std::string folder : {"every", "once", "stripped"}) {
        SCOPED_TRACE(folder);
        options.cwd = dir / folder;
        RunResult r = testsupport::run_program(
            {LDSUMMARY_EXE, "--no-png", "--no-stratified", "-o", "../summary-" + folder, "."},
            options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::map<std::string, std::string> got = outputs(dir, "summary-" + folder);
        // The methods paragraph names the genotype file where a run record is there to say.
        std::string& summary = got["ld_summary.txt"];
        summary.erase(0, summary.find("Linkage disequilibrium in "));
        got.erase("ld_report.html"); // its methods too
        if (want.empty()) {
            want = got;
            // Shows that the set to compare against holds a table and a picture, so that equal but
            // empty results could not pass.
            ASSERT_EQ(want.count("ld_markers.tsv"), 1u);
            ASSERT_EQ(want.count("popIsland_ld.svg"), 1u);
        } else {
            EXPECT_EQ(got, want);
        }
    }
}

// A colony of cats typed at 9 markers, summarized with the example's 10-marker run.
TEST(WholeJob, FilesOfTwoRunsInOneFolderAreRefused) {
    TempDir dir;
    std::filesystem::create_directories(dir / "cats");
    std::ostringstream cats;
    for (int n = 0; n < 12; ++n) {
        cats << "c" << n << " Cats";
        // Alleles run from 1 to 3 in the first column of a marker and from 1 to 4 in the second,
        // so no genotype is missing.
        for (int m = 0; m < 9; ++m)
            cats << ' ' << 1 + (n + m) % 3 << ' ' << 1 + (n * m) % 4;
        cats << '\n';
    }
    dir.write("cats/cats.txt", cats.str());
    RunOptions options;
    options.env = {
        {"PATH", "/usr/bin:/bin"}, {"TANDEX_PERMUTATIONS", "200"}, {"TANDEX_STOP_AFTER", "20"}};
    // The cats are run in their own subfolder, as a second run in one folder would replace the
    // record and the outputs of the first.
    options.cwd = dir / "cats";
    ASSERT_EQ(testsupport::run_program({LDPAIRS_EXE, "cats.txt", "9"}, options).status, 0);
    options.cwd = dir.path();
    ASSERT_EQ(testsupport::run_program({LDPAIRS_EXE, EXAMPLE_GENOTYPES, "10"}, options).status, 0);
    // Copied in after both runs, so the report lies beside a record that does not name it.
    std::filesystem::copy_file(dir / "cats" / "popCats.out", dir / "popCats.out");

    // The example run's record names its files: the stray one is left out.
    RunResult r = testsupport::run_program({LDSUMMARY_EXE, "."}, options);
    // A stray file costs a warning, not the summary: the status stays 0 and the count below is
    // still the four populations of the example.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("ldsummary: popCats.out: warning: not named by the run's record "
                                 "ldpairs_run.txt (an output of another run?); left out\n"));
    EXPECT_THAT(r.out, HasSubstr("ldsummary: 4 populations, 10 markers"));

    // Without a record, as an older run left its folder, the files themselves are compared.
    std::filesystem::remove(dir / "ldpairs_run.txt");
    // The summary just made goes first, or the last check of this test would find its table and
    // could not tell that the refused run wrote none.
    for (const char* name : {"ld_pairs.tsv", "ld_summary.txt"})
        std::filesystem::remove(dir / name);
    r = testsupport::run_program({LDSUMMARY_EXE, "."}, options);
    EXPECT_EQ(r.status, 1);
    // The whole error text is compared, so nothing else may be printed. Nine markers against ten
    // is what shows the two runs apart.
    EXPECT_EQ(r.err, "ldsummary: popCats.out: the pairs of this file end at marker 9, but "
                     "popCoast.out holds marker 10 (different numbers of markers): the files "
                     "cannot come from one run\n");
    EXPECT_FALSE(dir.exists("ld_pairs.tsv"));
}

TEST(EveryProgram, AnswersAWrongOptionTheSameWay) {
    TempDir dir;
    // The operand exists, so the option is the only thing wrong with the command line.
    dir.write("f", "");
    RunOptions options;
    options.cwd = dir.path();
    for (const auto& [program, path] :
         std::map<std::string, std::string>{{"ldpairs", LDPAIRS_EXE},
                                            {"tandex", TANDEX_EXE},
                                            {"ldsummary", LDSUMMARY_EXE},
                                            {"ldconvert", LDCONVERT_EXE}}) {
        RunResult r = testsupport::run_program({path, "-x", "f"}, options);
        // A wrong command line ends with 2, apart from the 1 of a run that fails on its data.
        EXPECT_EQ(r.status, 2) << program;
        EXPECT_EQ(r.err, program + ": unknown option '-x'\nTry '" + program +
                             " --help' for more information.\n");
    }
}

// Every file a run left in its folder, by name.
std::map<std::string, std::string> files_in(const std::filesystem::path& folder) {
    // Folder entries come in no fixed order; the map sorts them by name, so two folders can be
    // compared with ==.
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        // The run's lock, and its record (which holds its times and LDPAIRS_JOBS), aside.
        if (entry.path().filename() != ".ldpairs.lock" &&
            entry.path().filename() != "ldpairs_run.txt")
            found[entry.path().filename().string()] = testsupport::read_file(entry.path());
    return found;
}

TEST(WholeJob, ExampleDataGiveTheSameOutputAndFilesWhateverTheNumberOfJobs) {
    TempDir dir;
    std::optional<RunResult> serial;
    std::map<std::string, std::string> serial_files;
    // The unset case comes first and is the one the others are held against. Besides one job and
    // several, "0" is tried.
    for (const std::optional<std::string>& jobs :
         {std::optional<std::string>{}, std::optional<std::string>{"1"},
          std::optional<std::string>{"4"}, std::optional<std::string>{"0"}}) {
        SCOPED_TRACE(jobs ? "LDPAIRS_JOBS=" + *jobs : "LDPAIRS_JOBS unset");
        // Each setting gets its own folder, "jobs-unset", "jobs1" and so on, so no run can find
        // files of an earlier one.
        std::filesystem::path folder = dir / ("jobs" + jobs.value_or("-unset"));
        std::filesystem::create_directory(folder);
        RunOptions options;
        options.cwd = folder;
        options.env = {{"PATH", "/usr/bin:/bin"}};
        // Left out of the environment altogether when unset, since an empty value would be a
        // different case.
        if (jobs)
            options.env.push_back({"LDPAIRS_JOBS", *jobs});
        RunResult r = testsupport::run_program({LDPAIRS_EXE, EXAMPLE_GENOTYPES, "10"}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::map<std::string, std::string> files = files_in(folder);
        if (!serial) {
            serial = r;
            serial_files = files;
            ASSERT_EQ(files.size(), 8u); // popX.out and popXtmp.dat for four populations
            continue;
        }
        // The standard output must match too, so neither the number of jobs nor the order in which
        // they finish may show in it.
        EXPECT_EQ(r.out, serial->out);
        EXPECT_EQ(files, serial_files);
    }
}

TEST(WholeJob, AWrongTandexSettingStopsTheRunAfterTenPairs) {
    TempDir dir;
    RunOptions options;
    options.cwd = dir.path();
    options.env = {{"PATH", "/usr/bin:/bin"}, {"TANDEX_PERMUTATIONS", "abc"}};
    // The genotype file is good and only the setting is wrong, so every command fails alike. The
    // run has 4 * 45 = 180 pairs to go through, but gives up after the first ten.
    RunResult r = testsupport::run_program({LDPAIRS_EXE, EXAMPLE_GENOTYPES, "10"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("ldpairs: the first 10 analysis commands all failed"));
    // tandex says what is wrong (two lines) for each of the ten, not for all 180 pairs.
    EXPECT_EQ(testsupport::lines_of(r.err).size(), 10u * 3 + 2) << r.err;
}

} // namespace

// The same data, first with named populations, then numbered: the second run's record replaces
// the first's, the first's outputs go, and the summary is of the second run alone.
TEST(WholeJob, ASecondRunInTheFolderReplacesTheFirstAndItsOutputs) {
    TempDir dir;
    std::string numbered = testsupport::read_file(EXAMPLE_GENOTYPES);
    // The blanks on both sides confine the match to a whole field. No replacement contains the
    // text it replaces, so the loop below, which searches from the start each time, comes to an
    // end.
    const std::pair<const char*, const char*> names[] = {
        {" Coast ", " 1 "}, {" Island ", " 2 "}, {" North ", " 3 "}, {" Valley ", " 4 "}};
    for (const auto& [from, to] : names)
        for (std::size_t at; (at = numbered.find(from)) != std::string::npos;)
            numbered.replace(at, std::string(from).size(), to);
    dir.write("numbered.txt", numbered);
    RunOptions options;
    options.cwd = dir.path();
    options.env = {{"PATH", "/usr/bin:/bin"}};
    ASSERT_EQ(testsupport::run_program({LDPAIRS_EXE, EXAMPLE_GENOTYPES, "10"}, options).status, 0);
    // Shows that the first run did write its report, so that its absence later means the second
    // run removed it.
    ASSERT_TRUE(dir.exists("popCoast.out"));
    ASSERT_EQ(testsupport::run_program({LDPAIRS_EXE, "numbered.txt", "10"}, options).status, 0);
    for (const char* gone : {"popCoast.out", "popIsland.out", "popNorth.out", "popValley.out"})
        EXPECT_FALSE(dir.exists(gone)) << gone;
    EXPECT_THAT(dir.read("ldpairs_run.txt"), HasSubstr("genotype_file=numbered.txt\n"));

    RunResult r = testsupport::run_program({LDSUMMARY_EXE, "."}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    // A leftover report of the first run would bring a warning that the record does not name it;
    // an empty error output means there is none.
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, HasSubstr("ldsummary: 4 populations, 10 markers"));
    // Collected from the table's rows, so a named population that slipped in beside the numbers
    // would show.
    std::set<std::string> populations;
    for (auto& row : testsupport::tsv_rows(dir.read("ld_pairs.tsv")))
        populations.insert(row["population"]);
    EXPECT_EQ(populations, (std::set<std::string>{"1", "2", "3", "4"}));
}

// A run stopped in its third population: ldsummary refuses its folder, and with --partial says
// what the summary lacks.
TEST(WholeJob, TheFolderOfAnInterruptedRunIsRefusedUnlessPartial) {
    TempDir dir;
    RunOptions options;
    options.cwd = dir.path();
    // tandex itself, but for North, which hangs until the run is stopped.
    options.env = {
        dir.stand_in("tandex",
                     "if [ \"$LDPAIRS_POPULATION\" = North ]; then : > reached; sleep 30; "
                     "exit 1; fi\nexec " TANDEX_EXE " \"$@\"\n",
                     "/usr/bin:/bin")};
    // Started without waiting for its end, since the signal has to arrive while the run is under
    // way; its output goes to files meanwhile.
    pid_t pid = testsupport::start_program({LDPAIRS_EXE, EXAMPLE_GENOTYPES, "10"}, options,
                                           dir / "stdout.txt", dir / "stderr.txt");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!dir.exists("reached") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(dir.exists("reached"));
    kill(pid, SIGINT);
    // The program has to end by the signal itself rather than by an exit status, and still have
    // written its state into the record, which the next check reads.
    EXPECT_EQ(testsupport::wait_program(pid).signal, SIGINT);
    EXPECT_THAT(dir.read("ldpairs_run.txt"), HasSubstr("\nstatus=interrupted\n"));

    options.env = {{"PATH", "/usr/bin:/bin"}};
    RunResult r = testsupport::run_program({LDSUMMARY_EXE, "."}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("ldsummary: ldpairs_run.txt: the run was interrupted "
                                 "(status=interrupted)"));
    // The refusal comes before any summary is written.
    EXPECT_FALSE(dir.exists("ld_summary.txt"));

    r = testsupport::run_program({LDSUMMARY_EXE, "--partial", "."}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    // The notice has to open the file. Coast and Island are whole; North counts as held because
    // its report exists, though with 0 of 45 pairs, which makes 3 of 4; Valley was not reached and
    // has no file.
    EXPECT_THAT(dir.read("ld_summary.txt"),
                testing::StartsWith(
                    "Partial run (--partial): ldpairs_run.txt says status=interrupted; this "
                    "summary holds 3 of its 4 populations.\n"
                    "  Missing populations (no output file): Valley\n"
                    "  Incomplete populations (pairs with a result): North (0 of 45 pairs)\n\n"));
}
