// The built ldcombine beside the built tandex: with one population its P, SE and permutations are
// tandex's for the data file ldpairs writes for that pair, with the same seed and settings.
#include "tests/ldcombine/simulate.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using testsupport::run_program;
using testsupport::RunOptions;
using testsupport::TempDir;

namespace {

// Runs both built programs on the same simulated genotypes and compares the fields they print as
// text. ldcombine writes one table of all pairs; the marker numbers in each row then choose the
// two columns for a pair file, which tandex reads in the same folder and with the same
// environment. split cuts both the table rows and the summary line, and it keeps empty fields so
// that column numbers stay fixed. The last test checks the exit status and messages for a bad
// option and a bad file.
std::vector<std::string> split(const std::string& line, char by) {
    std::vector<std::string> fields;
    for (std::size_t at = 0, end; at <= line.size(); at = end + 1) {
        // With no separator left, find gives npos and min turns it into the line's length, so the
        // next start lies past the end and the loop stops. "a,,b" cut at a comma gives "a", "" and
        // "b"; an empty line gives one empty field.
        end = std::min(line.find(by, at), line.size());
        fields.push_back(line.substr(at, end - at));
    }
    return fields;
}

// The value of KEY in tandex's summary line.
std::string summary_value(const std::string& report, const std::string& key) {
    // rfind takes the last "summary:" in the report. A report without one makes substr throw,
    // which fails the test.
    const std::string line = report.substr(report.rfind("summary:"));
    // The space before and the "=" after make the whole name match, so "P" is not found inside a
    // longer key that ends in P.
    const std::size_t at = line.find(" " + key + "=");
    return split(line.substr(at + key.size() + 2), ' ')[0];
}

// The pair's data file as ldpairs writes it: the label, then " %2d %2d" per marker.
std::string data_file(const combine::Dataset& d, int m1, int m2) {
    std::string text;
    // Populations are not written, so the file stands for the whole dataset only when there is one
    // population.
    for (std::size_t i = 0; i < d.individuals(); ++i) {
        text += "i" + std::to_string(i + 1);
        for (int m : {m1, m2}) {
            char field[16];
            // Marker numbers count from 1, as in the table, while the genotype columns count from
            // 0.
            const tandex::Genotype g = d.genotypes[static_cast<std::size_t>(m - 1)][i];
            // The width of 2 is a minimum: a missing genotype prints as "  0  0", while 104 and
            // 108 print in full.
            std::snprintf(field, sizeof field, " %2d %2d", g.lo, g.hi);
            text += field;
        }
        text += "\n";
    }
    return text;
}

} // namespace

TEST(Program, WithOnePopulationThePIsTandexsForTheSamePairAndSeed) {
    struct Case {
        const char* name;
        std::size_t size;
        double association;
        std::vector<std::pair<std::string, std::string>> env;
    };
    const Case cases[] = {
        {"a cat colony of 23, the defaults", 23, 0.3, {}},
        {"50 with association, another seed and stopping",
         50,
         0.6,
         {{"TANDEX_SEED", "8"}, {"TANDEX_STOP_AFTER", "20"}, {"TANDEX_PERMUTATIONS", "5000"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ldcombine_sim::Design design;
        design.population_sizes = {c.size};
        design.markers = 4;
        design.association = c.association;
        design.missing = 0.1;
        const combine::Dataset d = ldcombine_sim::simulate(design, 4321);
        TempDir dir;
        dir.write("g.txt", ldcombine_sim::genotype_file(d));
        RunOptions options;
        options.cwd = dir.path();
        // Both programs get this same environment, so seed, stopping and permutations cannot
        // differ between them; an empty list sets none of them.
        options.env = c.env;
        const auto combined = run_program({LDCOMBINE_EXE, "g.txt", "4"}, options);
        ASSERT_EQ(combined.status, 0) << combined.err;
        EXPECT_EQ(combined.err, "") << "no progress line off a terminal";
        const auto rows = testsupport::lines_of(dir.read("ld_stratified.tsv"));
        // A header and 4 * 3 / 2 = 6 pairs.
        ASSERT_EQ(rows.size(), 7u);
        int tested = 0;
        for (std::size_t r = 1; r < rows.size(); ++r) {
            const auto fields = split(rows[r], '\t');
            const int m1 = std::stoi(fields[0]), m2 = std::stoi(fields[1]);
            // The same file name is written again for each pair, so tandex has to run before the
            // next one replaces it.
            dir.write("pair.dat", data_file(d, m1, m2));
            const auto report = run_program({TANDEX_EXE, "pair.dat"}, options);
            ASSERT_EQ(report.status, 0) << report.err;
            SCOPED_TRACE(rows[r]);
            // Without locus names, fields 4 to 6 are P, SE and permutations. They are compared as
            // strings, so rounding must agree too, and an untestable pair must read NA in both
            // programs.
            EXPECT_EQ(fields[4], summary_value(report.out, "P"));
            EXPECT_EQ(fields[5], summary_value(report.out, "SE"));
            EXPECT_EQ(fields[6], summary_value(report.out, "permutations"));
            tested += fields[4] != "NA";
        }
        EXPECT_GE(tested, 4) << "most pairs must be testable for the comparison to mean much";
    }
}

TEST(Program, AWrongCommandLineEndsWithStatus2AndABadFileWith1) {
    TempDir dir;
    RunOptions options;
    options.cwd = dir.path();
    // g.txt does not exist yet, so this also shows that the bad option is reported rather than the
    // missing file.
    const auto usage = run_program({LDCOMBINE_EXE, "--threads", "x", "g.txt", "2"}, options);
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err, "ldcombine: option --threads: 'x' is not a whole number from 1 to 4096\n"
                         "Try 'ldcombine --help' for more information.\n");
    dir.write("g.txt", "Pop\n");
    const auto bad = run_program({LDCOMBINE_EXE, "g.txt", "2"}, options);
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(bad.err.starts_with("ldcombine: g.txt:1: ")) << bad.err;
    // A failed run must not leave a table that could be taken for a result.
    EXPECT_FALSE(dir.exists("ld_stratified.tsv"));
}
