// ldpairs with LDPAIRS_ANALYSIS=builtin: its usage errors, failed analyses, an unwritable
// population file and an interruption, with a stand-in tandex on PATH that must never run.
#include "tests/support/process.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

// Population A: two individuals, six markers; B: varied genotypes at the same markers.
std::string two_populations() {
    std::ostringstream text;
    text << "a1 A 1 1 1 1 1 1 1 1 1 1 1 1\na2 A 1 1 1 1 1 1 1 1 1 1 1 1\n";
    for (int i = 0; i < 30; ++i) {
        text << 'b' << i << " B";
        for (int m = 0; m < 6; ++m)
            text << ' ' << 1 + (i + m) % 3 << ' ' << 1 + (i * (m + 1)) % 4;
        text << '\n';
    }
    return text.str();
}

class Builtin : public testing::Test {
  protected:
    TempDir dir;
    RunOptions options;

    void SetUp() override {
        dir.write("genotypes.txt", two_populations());
        options.cwd = dir.path();
        options.env = {dir.stand_in("tandex", ": > \"$STANDIN_RAN\"\n"),
                       {"STANDIN_RAN", (dir / "tandex-ran").string()},
                       {"LDPAIRS_ANALYSIS", "builtin"}};
    }

    RunResult ldpairs(const std::string& file = "genotypes.txt") {
        return testsupport::run_program({LDPAIRS_EXE, file, "6"}, options);
    }

    // Starts ldpairs on genotypes.txt with `markers`, with analyses that never stop early and
    // have a budget they will not reach in the test, and waits (up to 20 s) for `text` in its
    // `stream` file (stdout.txt or stderr.txt).
    pid_t start_endless_analyses(const char* markers, const char* stream, const char* text) {
        options.env.push_back({"TANDEX_PERMUTATIONS", "1000000000000"});
        options.env.push_back({"TANDEX_STOP_AFTER", "0"});
        options.env.push_back({"TANDEX_LRT_PERMUTATIONS", "0"});
        options.env.push_back({"TANDEX_HW_PERMUTATIONS", "0"});
        options.env.push_back({"LDPAIRS_JOBS", "2"});
        const pid_t pid =
            testsupport::start_program({LDPAIRS_EXE, "genotypes.txt", markers}, options,
                                       dir / "stdout.txt", dir / "stderr.txt");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((!dir.exists(stream) || dir.read(stream).find(text) == std::string::npos) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return pid;
    }
};

struct FailureCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    const char* file; // the genotype file
    int status;
    std::vector<const char*> messages;
};

class BuiltinFailures : public Builtin, public testing::WithParamInterface<FailureCase> {};

TEST_P(BuiltinFailures, EndTheRunWithTheirStatusAndMessage) {
    const FailureCase& c = GetParam();
    options.env.insert(options.env.end(), c.env.begin(), c.env.end());
    const RunResult r = ldpairs(c.file);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const char* message : c.messages)
        EXPECT_THAT(r.err, HasSubstr(message));
    EXPECT_FALSE(dir.exists("tandex-ran")) << "no command runs in this mode";
    EXPECT_FALSE(dir.exists("popAtmp.dat"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BuiltinFailures,
    testing::Values(
        // Refused before the genotype file is read, as a malformed LDPAIRS_JOBS is.
        FailureCase{"UnknownMode",
                    {{"LDPAIRS_ANALYSIS", "fast"}},
                    "missing.txt",
                    2,
                    {"ldpairs: LDPAIRS_ANALYSIS is 'fast'; give command"}},
        // Every analysis fails on a wrong setting: the first ten are shown, then the run stops.
        FailureCase{"EveryAnalysisFails",
                    {{"TANDEX_PERMUTATIONS", "lots"}, {"LDPAIRS_JOBS", "1"}},
                    "genotypes.txt",
                    1,
                    {"ldpairs: popA.out: warning: the analysis of markers 1 and 2 of population A "
                     "failed: environment variable TANDEX_PERMUTATIONS",
                     "further failed analyses are counted, not shown",
                     "the first 10 analysis commands all failed, so the run stops here"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Builtin, AnUnwritableFileStopsTheRunAfterThePopulationsBefore) {
    fs::create_directory(dir / "popB.out");
    const RunResult r = ldpairs();
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("ldpairs: popB.out: is a directory"));
    EXPECT_THAT(r.out, HasSubstr("Output to popA.out\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("popB.out")));
    EXPECT_THAT(dir.read("ldpairs_run.txt"), HasSubstr("\nstatus=failed\n"));
}

TEST_F(Builtin, FailedAnalysesLeaveTheirMarkerLinesAndAreCounted) {
    // A budget out of range fails every analysis; the first ten end the run.
    options.env.push_back({"TANDEX_PERMUTATIONS", "0"});
    options.env.push_back({"LDPAIRS_JOBS", "1"});
    const RunResult r = ldpairs();
    EXPECT_EQ(r.status, 1);
    const std::string a = dir.read("popA.out");
    EXPECT_EQ(a.rfind("=== Population A ===\n*** marker 1\n*** marker 2\n*** marker 1\n", 0), 0u)
        << a;
    EXPECT_THAT(r.out, Not(HasSubstr("Output to")));
}

TEST_F(Builtin, UntestablePairsAreNoFailures) {
    const RunResult r = ldpairs();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, HasSubstr("Output to popA.out\nOutput to popB.out\n"));
    const std::string a = dir.read("popA.out");
    EXPECT_THAT(a, HasSubstr("*** marker 5\n*** marker 6\ntandex: 2 individuals"));
    EXPECT_FALSE(dir.exists("tandex-ran"));
}

class BuiltinInterrupted : public Builtin, public testing::WithParamInterface<int> {};

TEST_P(BuiltinInterrupted, StopsAtOnceWithTheFinishedPopulationsWhole) {
    // B's analyses run on.
    const pid_t pid = start_endless_analyses("6", "stdout.txt", "Output to popA.out");
    ASSERT_THAT(dir.read("stdout.txt"), HasSubstr("Output to popA.out\n"));
    const std::string a = dir.read("popA.out");
    kill(pid, GetParam());
    const auto sent = std::chrono::steady_clock::now();
    const RunResult r = testsupport::wait_program(pid);
    // Generous for a loaded machine: an analysis running on is not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(3));
    EXPECT_EQ(r.signal, GetParam());
    EXPECT_THAT(dir.read("stderr.txt"), HasSubstr("ldpairs: interrupted"));
    EXPECT_THAT(dir.read("stdout.txt"), Not(HasSubstr("popB.out")));
    EXPECT_EQ(dir.read("popA.out"), a) << "the finished population's file stays whole";
    EXPECT_THAT(a, HasSubstr("*** marker 5\n*** marker 6\ntandex: 2 individuals"));
    EXPECT_THAT(dir.read("ldpairs_run.txt"), HasSubstr("\nstatus=interrupted\n"));
}

// A population file that cannot be written while other pairs run on: the run waits for them, as
// it waits for running commands, but an interruption still ends it at once.
TEST_F(Builtin, AnInterruptionWhileTheRunningPairsEndAfterAFailureEndsItAtOnce) {
    // A and B: two individuals, untested at once; C: pairs that never stop in the test.
    std::string text = "a1 A 1 1 1 1\na2 A 1 1 1 1\nb1 B 1 1 1 1\nb2 B 1 1 1 1\n";
    for (int i = 0; i < 30; ++i)
        text += "c" + std::to_string(i) + " C " + std::to_string(1 + i % 3) + " " +
                std::to_string(1 + i % 4) + " " + std::to_string(1 + i % 2) + " " +
                std::to_string(1 + i % 5) + "\n";
    dir.write("genotypes.txt", text);
    fs::create_directory(dir / "popB.out");
    const pid_t pid = start_endless_analyses("2", "stderr.txt", "popB.out: is a directory");
    ASSERT_THAT(dir.read("stderr.txt"), HasSubstr("ldpairs: popB.out: is a directory"));
    kill(pid, SIGINT);
    // Generous for a loaded machine; a run that waits on its pairs is killed, not waited for.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "still waiting for its running pairs 3 s after SIGINT";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_THAT(dir.read("ldpairs_run.txt"), HasSubstr("\nstatus=interrupted\n"));
}

INSTANTIATE_TEST_SUITE_P(Signals, BuiltinInterrupted, testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

} // namespace
