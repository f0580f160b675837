// ldpairs with the real tandex beside it, and ldsummary over what they wrote.
#include "tests/support/process.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sstream>

namespace {

using testing::HasSubstr;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

// Tight: marker 2's genotype follows marker 1's. Free: every marker-1 genotype meets every
// marker-2 genotype equally often, so there is no association at all. Marker 3 is half missing.
const std::string genotypes = [] {
    const char* g1[] = {"11 11", "11 12", "12 12", "13 13"};
    const char* g2[] = {"21 21", "21 22", "22 22", "23 23"};
    std::ostringstream text;
    int n = 0;
    for (int rep = 0; rep < 5; ++rep)
        for (int i = 0; i < 4; ++i, ++n)
            text << 't' << n << " Tight " << g1[i] << ' ' << g2[i] << (n % 2 ? " 0 0" : " 31 32")
                 << '\n';
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j, ++n)
            text << 'f' << n << " Free " << g1[i] << ' ' << g2[j] << " 31 3" << 1 + (i + j) % 2
                 << '\n';
    return text.str();
}();

// The summary fields of each pair of a population output file, keyed "1-2".
std::map<std::string, std::map<std::string, std::string>> summaries(const std::string& out) {
    std::map<std::string, std::map<std::string, std::string>> pairs;
    std::vector<int> markers;
    for (const std::string& line : testsupport::lines_of(out)) {
        if (line.rfind("*** marker ", 0) == 0)
            markers.push_back(std::stoi(line.substr(11)));
        if (line.rfind("summary: ", 0) != 0)
            continue;
        std::string key =
            std::to_string(markers[markers.size() - 2]) + "-" + std::to_string(markers.back());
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
    ASSERT_EQ(tight.size(), 3u);
    ASSERT_EQ(free.size(), 3u);
    EXPECT_EQ(tight["1-2"]["n"], "20");
    EXPECT_EQ(tight["1-2"]["genotypes"], "4x4");
    EXPECT_LT(std::stod(tight["1-2"]["P"]), 0.001);
    EXPECT_EQ(tight["1-3"]["n"], "10") << "half of marker 3 is missing";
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
    int testable = 0, below_001 = 0, above_05 = 0;
    for (const char* population : {"North", "Coast", "Valley", "Island"}) {
        auto pairs = summaries(dir.read(std::string("pop") + population + ".out"));
        EXPECT_EQ(pairs.size(), 45u) << population;
        for (auto& [pair, fields] : pairs) {
            if (fields["P"] == "NA")
                continue;
            ++testable;
            double p = std::stod(fields["P"]);
            below_001 += p < 0.001;
            above_05 += p > 0.05;
        }
    }
    EXPECT_GE(below_001, 1);
    EXPECT_GT(above_05, testable / 2);

    RunResult summary = testsupport::run_program({LDSUMMARY_EXE, "."}, options);
    ASSERT_EQ(summary.status, 0) << summary.err;
    EXPECT_EQ(testsupport::lines_of(dir.read("ld_pairs.tsv")).size(), 1u + 4 * 45);
    EXPECT_EQ(testsupport::lines_of(dir.read("ld_combined.tsv")).size(), 1u + 45);
    for (const char* picture : {"popNorth_ld.svg", "popCoast_ld.svg", "popValley_ld.svg",
                                "popIsland_ld.svg", "combined_ld.svg"})
        EXPECT_THAT(dir.read(picture), HasSubstr("<svg")) << picture;
}

TEST(EveryProgram, AnswersAWrongOptionTheSameWay) {
    TempDir dir;
    dir.write("f", "");
    RunOptions options;
    options.cwd = dir.path();
    for (const auto& [program, path] :
         std::map<std::string, std::string>{{"ldpairs", LDPAIRS_EXE},
                                            {"tandex", TANDEX_EXE},
                                            {"ldsummary", LDSUMMARY_EXE},
                                            {"ldconvert", LDCONVERT_EXE}}) {
        RunResult r = testsupport::run_program({path, "-x", "f"}, options);
        EXPECT_EQ(r.status, 2) << program;
        EXPECT_EQ(r.err, program + ": unknown option '-x'\nTry '" + program +
                             " --help' for more information.\n");
    }
}

// Every file a run left in its folder, by name.
std::map<std::string, std::string> files_in(const std::filesystem::path& folder) {
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename() != ".ldpairs.lock") // the run's lock, not its output
            found[entry.path().filename().string()] = testsupport::read_file(entry.path());
    return found;
}

TEST(WholeJob, ExampleDataGiveTheSameOutputAndFilesWhateverTheNumberOfJobs) {
    TempDir dir;
    std::optional<RunResult> serial;
    std::map<std::string, std::string> serial_files;
    for (const std::optional<std::string>& jobs :
         {std::optional<std::string>{}, std::optional<std::string>{"1"},
          std::optional<std::string>{"4"}, std::optional<std::string>{"0"}}) {
        SCOPED_TRACE(jobs ? "LDPAIRS_JOBS=" + *jobs : "LDPAIRS_JOBS unset");
        std::filesystem::path folder = dir / ("jobs" + jobs.value_or("-unset"));
        std::filesystem::create_directory(folder);
        RunOptions options;
        options.cwd = folder;
        options.env = {{"PATH", "/usr/bin:/bin"}};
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
        EXPECT_EQ(r.out, serial->out);
        EXPECT_EQ(files, serial_files);
    }
}

TEST(WholeJob, AWrongTandexSettingStopsTheRunAfterTenPairs) {
    TempDir dir;
    RunOptions options;
    options.cwd = dir.path();
    options.env = {{"PATH", "/usr/bin:/bin"}, {"TANDEX_PERMUTATIONS", "abc"}};
    RunResult r = testsupport::run_program({LDPAIRS_EXE, EXAMPLE_GENOTYPES, "10"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("ldpairs: the first 10 analysis commands all failed"));
    // tandex says what is wrong (two lines) for each of the ten, not for all 180 pairs.
    EXPECT_EQ(testsupport::lines_of(r.err).size(), 10u * 3 + 2) << r.err;
}

} // namespace
