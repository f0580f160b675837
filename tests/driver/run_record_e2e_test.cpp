// The record that ldpairs keeps of its run (ldpairs_run.txt), read as ldsummary reads it, with a
// stand-in analysis program first on PATH.
#include "common/diagnostic.h"
#include "common/run_record.h"
#include "common/sha256.h"
#include "tests/support/process.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using common::RunStatus;
using testing::HasSubstr;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

// Logs the permutations it was given; at the first pair of the run, keeps a copy of the record as
// it stands then, and may hold there (STANDIN_HOLD) until it is ended; at the last pair of B it
// may run STANDIN_AT_END.
const std::string standin_tandex = R"(
echo "$LDPAIRS_POPULATION $LDPAIRS_MARKERS TANDEX_PERMUTATIONS=$TANDEX_PERMUTATIONS" >> "$STANDIN_LOG"
if [ "$LDPAIRS_POPULATION $LDPAIRS_MARKERS" = "A 1 2" ]; then
    cp ldpairs_run.txt record-while-running
    if [ -n "$STANDIN_HOLD" ]; then : > started; sleep 30; fi
fi
if [ "$LDPAIRS_POPULATION $LDPAIRS_MARKERS" = "B 2 3" ] && [ -n "$STANDIN_AT_END" ]; then
    eval "$STANDIN_AT_END"
fi
echo "analysis of $1"
exit "${STANDIN_STATUS:-0}"
)";

const std::string two_populations = "a1 A 1 2 3 4 5 6\nb1 B 1 1 2 2 3 3\na2 A 4 4 5 5 6 6\n"
                                    "b2 B 7 8 9 9 1 1\n";

class RunRecord : public testing::Test {
  protected:
    TempDir dir;
    // Read when options() is called, so additions must come before the program starts.
    std::vector<std::pair<std::string, std::string>> env;

    void SetUp() override {
        env = {dir.stand_in("tandex", standin_tandex),
               {"STANDIN_LOG", (dir / "analysis.log").string()},
               {"TANDEX_SEED", "7"},
               {"LDPAIRS_MARKERS", "9 9"}};
    }

    // The working directory is dir, so the relative genotypes.txt and the record both land there.
    RunOptions options() const {
        RunOptions o;
        o.cwd = dir.path();
        o.env = env;
        return o;
    }

    // Overwrites genotypes.txt on each call, which lets one test run different data in the same
    // directory.
    RunResult ldpairs(const std::string& genotypes, const std::string& markers = "3") {
        dir.write("genotypes.txt", genotypes);
        return testsupport::run_program({LDPAIRS_EXE, "genotypes.txt", markers}, options());
    }

    common::RunRecord record(const std::string& name = "ldpairs_run.txt") const {
        return common::read_run_record((dir / name).string());
    }

    std::string log() const { return dir.exists("analysis.log") ? dir.read("analysis.log") : ""; }
};

TEST_F(RunRecord, SaysRunningWhileTheRunGoesAndCompletedWithItsFilesAndSettingsAtTheEnd) {
    RunResult r = ldpairs(two_populations);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const common::RunRecord during = record("record-while-running");
    EXPECT_EQ(during.status, RunStatus::running);
    EXPECT_EQ(during.ended, "");
    EXPECT_FALSE(during.started.empty());

    const common::RunRecord done = record();
    EXPECT_EQ(done.status, RunStatus::completed);
    EXPECT_EQ(done.started, during.started);
    // Compared as text, so this counts on a time format that sorts in order of time. Equal values
    // are accepted because the run is short.
    EXPECT_GE(done.ended, done.started);
    EXPECT_EQ(done.version, LDPAIRS_VERSION);
    EXPECT_EQ(done.mode, "command");
    EXPECT_EQ(done.genotype_file, "genotypes.txt");
    // The temporary directory may itself be reached through a link, hence the canonical path on
    // the expected side.
    EXPECT_EQ(fs::path(done.genotype_path), fs::canonical(dir / "genotypes.txt"));
    EXPECT_EQ(done.genotype_size, two_populations.size());
    EXPECT_EQ(done.genotype_sha256, common::sha256_hex(two_populations));
    EXPECT_EQ(done.markers, 3);
    ASSERT_EQ(done.populations.size(), 2u);
    EXPECT_EQ(done.populations[0].label, "A");
    EXPECT_EQ(done.populations[0].output, "popA.out");
    EXPECT_EQ(done.populations[1].output, "popB.out");
    // The user's settings and the permutations the driver chose; not the marker numbers, which
    // the driver sets for each pair.
    EXPECT_EQ(done.settings, (std::vector<std::pair<std::string, std::string>>{
                                 {"TANDEX_PERMUTATIONS", "100000"}, {"TANDEX_SEED", "7"}}));
    // The log shows what the analysis really received, where the record shows only what the driver
    // noted. Two populations of three pairs are far too few tests to raise the permutations above
    // 100000.
    EXPECT_THAT(log(), HasSubstr("A 1 2 TANDEX_PERMUTATIONS=100000\n"));
}

TEST_F(RunRecord, TheUsersPermutationsWin) {
    env.push_back({"TANDEX_PERMUTATIONS", "500"});
    ASSERT_EQ(ldpairs(two_populations).status, 0);
    // setting() gives a null pointer for a name the record lacks, so this is asserted before the
    // value is read.
    ASSERT_NE(record().setting("TANDEX_PERMUTATIONS"), nullptr);
    EXPECT_EQ(*record().setting("TANDEX_PERMUTATIONS"), "500");
    EXPECT_THAT(log(), HasSubstr("B 2 3 TANDEX_PERMUTATIONS=500\n"));
}

// Here the analysis itself ends with 1. The run still gets an end time, which sets a failed run
// apart from one still going.
TEST_F(RunRecord, ARunThatEndsWithStatusOneSaysFailed) {
    env.push_back({"STANDIN_STATUS", "1"});
    RunResult r = ldpairs(two_populations);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(record().status, RunStatus::failed);
    EXPECT_FALSE(record().ended.empty());
}

TEST_F(RunRecord, ARecordThatCannotBeWrittenEndsTheRunBeforeAnyAnalysis) {
    // A directory at the record's name blocks the writing whoever runs the test, whereas file
    // permissions would not stop root.
    fs::create_directory(dir / "ldpairs_run.txt");
    RunResult r = ldpairs(two_populations);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("ldpairs: ldpairs_run.txt: cannot write: "));
    EXPECT_THAT(r.err, HasSubstr("(the record of the run, at its start)"));
    // An empty log and no popA.out show that the record is written before the first analysis
    // starts.
    EXPECT_EQ(log(), "");
    EXPECT_FALSE(dir.exists("popA.out"));
    EXPECT_TRUE(fs::is_directory(dir / "ldpairs_run.txt"));
}

TEST_F(RunRecord, ARecordThatCannotBeWrittenAtTheEndFailsTheRun) {
    // The swap happens during the last pair, so the record at the start succeeds and only the one
    // at the end meets the directory. Status 1 then comes from the record alone, as the analyses
    // all succeed.
    env.push_back({"STANDIN_AT_END", "rm ldpairs_run.txt && mkdir ldpairs_run.txt"});
    RunResult r = ldpairs(two_populations);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("ldpairs: ldpairs_run.txt: cannot write: "));
    EXPECT_THAT(r.err, HasSubstr("(the record of the run, at its end)"));
    EXPECT_THAT(r.out, HasSubstr("Output to popB.out")) << "every analysis ran";
}

TEST_F(RunRecord, ASecondRunReplacesTheRecordAndRemovesTheOutputsOnlyTheFirstWrote) {
    ASSERT_EQ(ldpairs(two_populations).status, 0);
    // A control: it is named like an output, but no record lists it, so removal must go by the
    // record and not by the pattern of the name.
    dir.write("popZ.out", "no record names this\n");
    // The second run has A again, C instead of B.
    RunResult r = ldpairs("a1 A 1 2 3 4 5 6\nc1 C 1 1 2 2 3 3\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const common::RunRecord second = record();
    ASSERT_EQ(second.populations.size(), 2u);
    EXPECT_EQ(second.populations[1].output, "popC.out");
    EXPECT_FALSE(dir.exists("popB.out")) << "the first run's alone";
    EXPECT_TRUE(dir.exists("popA.out"));
    EXPECT_TRUE(dir.exists("popC.out"));
    EXPECT_TRUE(dir.exists("popZ.out")) << "no record named it";
    EXPECT_TRUE(dir.exists("popBtmp.dat")) << "only the outputs go";

    // A record that does not read is replaced, and the files are left alone.
    dir.write("ldpairs_run.txt", "ldpairs_run=1\nstatus=maybe\n");
    r = ldpairs(two_populations);
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.err, HasSubstr("ldpairs: ldpairs_run.txt:2: warning: "));
    EXPECT_THAT(r.err, HasSubstr("the files it names are left as they are"));
    // The second run wrote popC.out and this one has no C, so a readable record would have led to
    // its removal.
    EXPECT_TRUE(dir.exists("popC.out"));
    EXPECT_EQ(record().status, RunStatus::completed);
}

// No data is a completed run with an empty list of populations, not a failure.
TEST_F(RunRecord, AnEmptyGenotypeFileIsARunOfNoPopulation) {
    RunResult r = ldpairs("");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(record().status, RunStatus::completed);
    EXPECT_TRUE(record().populations.empty());
}

// The parameters are the signal to send and the value of LDPAIRS_JOBS.
class RunRecordInterrupted : public RunRecord,
                             public testing::WithParamInterface<std::tuple<int, const char*>> {};

TEST_P(RunRecordInterrupted, SaysInterruptedWrittenByTheDriver) {
    const auto [sig, jobs] = GetParam();
    // Makes the first pair create "started" and then sleep, so that the signal arrives in the
    // middle of an analysis.
    env.push_back({"STANDIN_HOLD", "1"});
    env.push_back({"LDPAIRS_JOBS", jobs});
    dir.write("genotypes.txt", two_populations);
    pid_t pid = testsupport::start_program({LDPAIRS_EXE, "genotypes.txt", "3"}, options(),
                                           dir / "stdout.txt", dir / "stderr.txt");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!dir.exists("started") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(dir.exists("started"));
    kill(pid, sig);
    RunResult r = testsupport::wait_program(pid);
    // The driver must end by the signal itself, after writing the record, so that its caller sees
    // an interruption and not an ordinary exit status.
    EXPECT_EQ(r.signal, sig);
    const common::RunRecord stopped = record();
    EXPECT_EQ(stopped.status, RunStatus::interrupted);
    EXPECT_FALSE(stopped.ended.empty());
    ASSERT_NE(stopped.setting("LDPAIRS_JOBS"), nullptr);
    EXPECT_EQ(*stopped.setting("LDPAIRS_JOBS"), jobs);
    // Written once and whole: no temporary left beside it.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Signals, RunRecordInterrupted,
                         testing::Combine(testing::Values(SIGINT, SIGTERM),
                                          testing::Values("1", "2")),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores.
                             // sigabbrev_np, a GNU extension, gives the name without SIG, so
                             // SIGINT with one job becomes INT_jobs1.
                             return std::string(sigabbrev_np(std::get<0>(info.param))) + "_jobs" +
                                    std::get<1>(info.param);
                         });

} // namespace
