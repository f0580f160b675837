// The driver's side of the genotype file: the tables filled from what the library read, the
// report and the trace echo on the standard output, the diagnostics as the driver prints them.
#include "tests/driver/driver_fixture.h"
#include "tests/genotypes/read_cases.h"
#include "tests/support/process.h"

#include <algorithm>
#include <cstring>
#include <gmock/gmock.h>
#include <vector>

namespace {

using genotypes_test::Expected;
using genotypes_test::read_cases;
using genotypes_test::ReadCase;
using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Rebuilds the trace echo from the expected table, one line per record with its labels and 2 *
// markers alleles. A record must therefore hold at least that many alleles. With one marker,
// individual b1 of population B with alleles 1 and 1 gives "b1 B 1 1".
std::string echo_of(const std::vector<Expected>& table, int markers) {
    std::string out;
    for (const Expected& e : table) {
        out += e.id + " " + e.population;
        for (int i = 0; i < 2 * markers; ++i)
            out += " " + std::to_string(e.alleles[i]);
        out += "\n";
    }
    return out;
}

// Counts runs of equal neighbouring labels, so the table must already be grouped. The inner loop
// moves end to the first record of the next population, and the loop header adds one population
// per run. Labels A, A, B give 2 for A, 1 for B and a total of 2. An empty table skips the loop
// and reports 0 populations.
std::string report_of(const std::vector<Expected>& table) {
    std::string out = "\nNumber of individuals=" + std::to_string(table.size()) + "\n";
    int populations = 0;
    for (size_t i = 0; i < table.size(); ++populations) {
        size_t end = i;
        while (end < table.size() && table[end].population == table[i].population)
            ++end;
        char line[64];
        std::snprintf(line, sizeof line, "%5d of population %s\n", static_cast<int>(end - i),
                      table[i].population.c_str());
        out += line;
        i = end;
    }
    return out + "Number of populations=" + std::to_string(populations) + "\n\n";
}

class ReadTest : public DriverTest,
                 public testing::WithParamInterface<std::tuple<ReadCase, bool>> {};

// Every case's populations stand in label order, so the sorted tables keep the file's order.
TEST_P(ReadTest, FillsTheTablesAndEchoesUnderTrace) {
    const auto& [c, traced] = GetParam();
    trace = traced;
    CaptureStdout();
    CaptureStderr();
    bool ok = read(c.text, c.markers);
    std::string out = GetCapturedStdout();
    std::string err = GetCapturedStderr();

    ASSERT_TRUE(ok) << err;
    ASSERT_EQ(run.number_of_individuals, static_cast<int>(c.table.size()));
    EXPECT_EQ(run.number_of_markers, c.markers);
    for (size_t i = 0; i < c.table.size(); ++i) {
        const Individual& record = individuals[i];
        EXPECT_STREQ(record.id, c.table[i].id.c_str());
        EXPECT_STREQ(record.population, c.table[i].population.c_str());
        // Goes on to MAX_MARKERS rather than to the case's own count, so slots that the file did
        // not fill are also checked to be 0. The expected list is flat: the second allele of the
        // third marker has k = 2 and a = 1, hence slot 5.
        for (int k = 0; k < MAX_MARKERS; ++k)
            for (int a = 0; a < 2; ++a) {
                size_t slot = static_cast<size_t>(2 * k + a);
                int want = slot < c.table[i].alleles.size() ? c.table[i].alleles[slot] : 0;
                ASSERT_EQ(record.alleles[k][a], want) << "record " << i << " marker " << k + 1;
            }
    }
    std::string listing;
    if (traced) {
        listing = "\nPopulation and individuals IDs after sorting:\n";
        for (const Expected& e : c.table)
            listing += e.population + " " + e.id + "\n";
    }
    const std::string echo = traced ? echo_of(c.table, std::max(c.markers, 0)) : "";
    const std::string report = report_of(c.table);
    // The search starts at index 1 because the report opens with a newline at index 0. The cut
    // thus falls just after the line with the number of individuals, where the driver prints the
    // sorted listing when tracing is on.
    const size_t individuals_end = report.find('\n', 1) + 1;
    EXPECT_EQ(out,
              echo + report.substr(0, individuals_end) + listing + report.substr(individuals_end));
    std::vector<std::string> lines = testsupport::lines_of(err);
    // The count is compared before the texts, so a diagnostic that the case does not list fails
    // the test, and the loop below can index both lists together.
    ASSERT_EQ(lines.size(), c.warnings.size()) << err;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("ldpairs: ", 0), 0u) << lines[i];
        EXPECT_THAT(lines[i], HasSubstr(c.warnings[i]));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadTest,
                         testing::Combine(testing::ValuesIn(read_cases), testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_traced" : "");
                         });

TEST_F(DriverTest, DiagnosticsAreTheDriversLinesWithControlBytesEscaped) {
    CaptureStdout();
    CaptureStderr();
    // The string literal is split after \x07 because a hexadecimal escape takes in as many hex
    // digits as follow: unsplit, the 2 would become part of the escape. The allele read is
    // therefore the control byte followed by the digit 2.
    ASSERT_FALSE(read("a P 1 2 1 \x07"
                      "2\nb P 1 2\nc \x1B[31m 1 2\n",
                      2));
    // The captured report is thrown away, but the capture has to be ended, as GoogleTest allows
    // one standard output capture at a time.
    GetCapturedStdout();
    EXPECT_EQ(testsupport::lines_of(GetCapturedStderr()),
              (std::vector<std::string>{
                  "ldpairs: genotypes.txt:1: warning: marker 2: allele '\\x072' is not an "
                  "integer; it reads as missing (write 0 for a missing allele)",
                  "ldpairs: genotypes.txt:2: warning: the line gives 2 of the 4 alleles that 2 "
                  "markers need; the missing ones read as 0",
                  "ldpairs: genotypes.txt:3: the population label '\\x1b[31m' holds the "
                  "character 0x1B, which cannot stand in a file name"}));
}

class GroupTest : public DriverTest, public testing::WithParamInterface<bool> {
  protected:
    // Returns -1 for a refused file, which keeps it apart from an empty file with its 0
    // populations. Only the standard output is captured here; a test that expects diagnostics
    // captures the standard error stream itself.
    int sort_and_group(const std::string& text, std::string* out = nullptr) {
        CaptureStdout();
        bool ok = read(text, 1);
        std::string printed = GetCapturedStdout();
        if (out != nullptr)
            *out = printed;
        return ok ? run.number_of_populations : -1;
    }
};

TEST_P(GroupTest, CountsAddUpAndOffsetsPointAtEachPopulation) {
    trace = GetParam();
    std::string out;
    int n = sort_and_group("b1 B 1 1\na1 A 2 2\nc1 C 3 3\na2 A 4 4\nc2 C 5 5\nc3 C 6 6\n"
                           "b2 B 7 7\na3 A 8 8\nc4 C 9 9\n",
                           &out);
    ASSERT_EQ(n, 3);
    const char* labels[] = {"A", "B", "C"};
    const int counts[] = {3, 2, 4};
    // The start of a population is the sum of the counts before it: A takes records 0 to 2, B 3
    // and 4, and C 5 to 8. After the loop the sum must equal the number of individuals.
    int offset = 0;
    for (int p = 0; p < n; ++p) {
        EXPECT_STREQ(populations[p].label, labels[p]);
        EXPECT_EQ(populations[p].count, counts[p]);
        for (int i = offset; i < offset + counts[p]; ++i)
            EXPECT_STREQ(individuals[i].population, labels[p]) << "record " << i;
        offset += counts[p];
    }
    EXPECT_EQ(offset, run.number_of_individuals);
    for (int p = n; p < MAX_POPULATIONS; ++p) {
        EXPECT_STREQ(populations[p].label, " ");
        EXPECT_EQ(populations[p].count, 0);
    }
    // Within a population, the file order stays.
    EXPECT_STREQ(individuals[5].id, "c1");
    EXPECT_STREQ(individuals[8].id, "c4");
    const std::string echo = "b1 B 1 1\na1 A 2 2\nc1 C 3 3\na2 A 4 4\nc2 C 5 5\nc3 C 6 6\n"
                             "b2 B 7 7\na3 A 8 8\nc4 C 9 9\n";
    const std::string report = "    3 of population A\n    2 of population B\n"
                               "    4 of population C\nNumber of populations=3\n\n";
    const std::string listing = "\nPopulation and individuals IDs after sorting:\n"
                                "A a1\nA a2\nA a3\nB b1\nB b2\nC c1\nC c2\nC c3\nC c4\n";
    EXPECT_EQ(out, trace ? echo + "\nNumber of individuals=9\n" + listing + report
                         : "\nNumber of individuals=9\n" + report);
}

TEST_P(GroupTest, EmptyTableGivesResetEntries) {
    trace = GetParam();
    std::string out;
    EXPECT_EQ(sort_and_group("", &out), 0);
    EXPECT_EQ(out, std::string("\nNumber of individuals=0\n") +
                       (trace ? "\nPopulation and individuals IDs after sorting:\n" : "") +
                       "Number of populations=0\n\n");
    for (const Population& entry : populations) {
        EXPECT_STREQ(entry.label, " ");
        EXPECT_EQ(entry.count, 0);
    }
}

TEST_P(GroupTest, FiftyPopulationsFillTheTableAndFiftyOneAreRefused) {
    trace = GetParam();
    std::string text;
    // Numbering from 100 gives labels of equal length, so their text order is also their numeric
    // order and the last entry after sorting is P149.
    for (int p = 0; p < MAX_POPULATIONS; ++p)
        text += "i P" + std::to_string(100 + p) + " 1 1\n";
    EXPECT_EQ(sort_and_group(text), MAX_POPULATIONS);
    EXPECT_STREQ(populations[MAX_POPULATIONS - 1].label, "P149");

    // The first read filled the tables, so they are emptied and the file name is set again, as
    // SetUp does, before the second read in the same test.
    reset_tables();
    run.genotype_file = "genotypes.txt";
    CaptureStderr();
    EXPECT_EQ(sort_and_group(text + "i P999 1 1\n"), -1);
    EXPECT_EQ(GetCapturedStderr(), "ldpairs: genotypes.txt: more than 50 populations (population "
                                   "label 'P999'); that is the limit\n");
    EXPECT_EQ(run.number_of_populations, 0);
}

INSTANTIATE_TEST_SUITE_P(Trace, GroupTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "traced" : "plain"; });

} // namespace
