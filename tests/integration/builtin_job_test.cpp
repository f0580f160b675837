// The example job run both ways: the analyses in ldpairs' own process give the files and the
// output that the run of tandex for each pair gives.
#include "tests/support/process.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

const std::vector<std::string> populations = {"Coast", "Island", "North", "Valley"};

RunResult run_example(const TempDir& dir,
                      const std::vector<std::pair<std::string, std::string>>& env) {
    RunOptions options;
    options.cwd = dir.path();
    options.env = {{"PATH", "/usr/bin:/bin"}};
    options.env.insert(options.env.end(), env.begin(), env.end());
    return testsupport::run_program({LDPAIRS_EXE, EXAMPLE_GENOTYPES, "10"}, options);
}

TEST(BuiltinJob, TheExampleGivesTheFilesAndOutputOfTheCommandRun) {
    TempDir command_dir;
    const RunResult command = run_example(command_dir, {});
    ASSERT_EQ(command.status, 0) << command.err;
    // Unset (every core), one thread, a few, more threads than pairs.
    for (const char* jobs : {"", "1", "3", "200"}) {
        SCOPED_TRACE(std::string("LDPAIRS_JOBS=") + jobs);
        TempDir dir;
        const RunResult builtin =
            run_example(dir, {{"LDPAIRS_ANALYSIS", "builtin"}, {"LDPAIRS_JOBS", jobs}});
        EXPECT_EQ(builtin.status, command.status);
        EXPECT_EQ(builtin.out, command.out);
        EXPECT_EQ(builtin.err, command.err);
        for (const std::string& p : populations) {
            EXPECT_EQ(dir.read("pop" + p + ".out"), command_dir.read("pop" + p + ".out")) << p;
            EXPECT_FALSE(dir.exists("pop" + p + "tmp.dat")) << "no data file per pair";
        }
        EXPECT_THAT(dir.read("ldpairs_run.txt"), testing::HasSubstr("\nmode=builtin\n"));
    }
    EXPECT_THAT(command_dir.read("ldpairs_run.txt"), testing::HasSubstr("\nmode=command\n"));
}

TEST(BuiltinJob, TheSettingsOfTheRunReachTheAnalyses) {
    // A seed and budgets of the user's, and LDPAIRS_JOBS with several populations at once.
    const std::vector<std::pair<std::string, std::string>> settings = {
        {"TANDEX_SEED", "7"},
        {"TANDEX_PERMUTATIONS", "3000"},
        {"TANDEX_STOP_AFTER", "0"},
        {"TANDEX_MIN_COUNT", "3"},
        {"LDPAIRS_JOBS", "2"}};
    TempDir command_dir, dir;
    const RunResult command = run_example(command_dir, settings);
    auto builtin_settings = settings;
    builtin_settings.push_back({"LDPAIRS_ANALYSIS", "builtin"});
    const RunResult builtin = run_example(dir, builtin_settings);
    ASSERT_EQ(command.status, 0) << command.err;
    EXPECT_EQ(builtin.status, 0) << builtin.err;
    EXPECT_EQ(builtin.out, command.out);
    for (const std::string& p : populations)
        EXPECT_EQ(dir.read("pop" + p + ".out"), command_dir.read("pop" + p + ".out")) << p;
}

} // namespace
