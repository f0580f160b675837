// ldsummary gathers one run: the files that the run's record names, or, without a record, files
// whose settings agree.
#include "tests/ldsummary/summary_line.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testsupport::RunResult;
using testsupport::TempDir;

namespace {

// A three-marker population; `pairs` of its three pairs reported, each report with the exact
// test's line as tandex prints it and, where given, tandex's settings line.
std::string population(const std::string& label, int pairs = 3,
                       const std::string& exact = "200 of 1234 permutations as extreme (stopped "
                                                  "early)",
                       const std::string& settings = "") {
    // The pairs come in the order (1,2), (1,3), (2,3), so a smaller `pairs` cuts the output off at
    // its end, as a stopped run would. The table has three rows, so `pairs` must not exceed 3.
    static const int markers[3][2] = {{1, 2}, {1, 3}, {2, 3}};
    std::string out = "=== Population " + label + " ===\n";
    for (int k = 0; k < pairs; ++k) {
        out += "*** marker " + std::to_string(markers[k][0]) + "\n*** marker " +
               std::to_string(markers[k][1]) + "\n";
        out += "exact test: 4 x 5 genotypes, P = 0.16 (SE 0.01), " + exact + "\n";
        if (!settings.empty())
            out += "settings: " + settings + "\n";
        out += summary("0.16");
    }
    return out;
}

// Builds the record of a three-marker run with one output file per label. The count of populations
// is taken from the labels, so the two agree, while the output files are written by the tests,
// which can leave one out to make it missing.
std::string record(const char* status, const std::vector<std::string>& labels) {
    std::string text = "ldpairs_run=1\nversion=1.0.0\nstatus=" + std::string(status) +
                       "\nmode=command\nstarted=2026-12-24T18:40:00Z\n";
    // A run still going has no end time, so only the other statuses carry one.
    if (std::string(status) != "running")
        text += "ended=2026-12-24T18:41:03Z\n";
    // The digest has the 64 hex digits of a SHA-256. The marker count must agree with
    // population(): 3 markers make 3 * 2 / 2 = 3 pairs.
    text += "genotype_file=g.txt\ngenotype_path=/data/g.txt\ngenotype_size=10\n"
            "genotype_sha256=" +
            std::string(64, '0') + "\nmarkers=3\npopulations=" + std::to_string(labels.size()) +
            "\n";
    // A tab parts the label from its file name. The name carries no directory, even where a test
    // keeps the record and the outputs in run/, so it is looked up beside the record.
    for (const std::string& label : labels)
        text += "population=" + label + "\tpop" + label + ".out\n";
    return text + "setting=TANDEX_PERMUTATIONS=100000\n";
}

// The temporary directory is the working directory, so relative inputs and the default output
// place both lie in it, and messages hold short paths that can be compared whole. The arguments
// are taken by value because the program's path is put in front of them.
RunResult ldsummary(const TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), LDSUMMARY_EXE);
    testsupport::RunOptions options;
    options.cwd = dir.path();
    return testsupport::run_program(args, options);
}

// Only neighbouring repeats are folded: rows North, North, South give North, South, but North,
// South, North would give three entries, so a table with mixed-up populations does not pass as an
// ordered one.
std::vector<std::string> populations_in(const std::string& pairs_table) {
    std::vector<std::string> labels;
    for (const testsupport::TsvRow& row : testsupport::tsv_rows(pairs_table))
        if (labels.empty() || labels.back() != row.at("population"))
            labels.push_back(row.at("population"));
    return labels;
}

TEST(LdsummaryGathering, ARecordNamesTheFilesOfItsRunAndOthersAreLeftOut) {
    TempDir dir;
    dir.write("ldpairs_run.txt", record("completed", {"North", "South"}));
    dir.write("popNorth.out", population("North"));
    dir.write("popSouth.out", population("South"));
    // An earlier run's output: its settings differ, so it would be refused if it were read.
    dir.write("popEast.out", population("East", 3, "0 of 1000 permutations as extreme"));
    RunResult r = ldsummary(dir, {"."});
    ASSERT_EQ(r.status, 0) << r.err;
    // Comparing the whole error text also shows that North and South raise no warning of their
    // own.
    EXPECT_EQ(r.err, "ldsummary: popEast.out: warning: not named by the run's record "
                     "ldpairs_run.txt (an output of another run?); left out\n");
    EXPECT_EQ(populations_in(dir.read("ld_pairs.tsv")),
              (std::vector<std::string>{"North", "South"}));
    EXPECT_EQ(dir.read("ld_summary.txt").find("Partial run"), std::string::npos);

    // A file the record names must be there.
    std::filesystem::remove(dir / "popSouth.out");
    // The record still names South, so its absence is an error and not a smaller run. popEast.out
    // is still there too, so the message is looked for within the error text.
    r = ldsummary(dir, {"."});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ldsummary: popSouth.out: missing, but the run's record ldpairs_run.txt "
                         "names it as the output of population South"),
              std::string::npos)
        << r.err;
}

// Each status is tried twice on the same files: a plain call must refuse and write nothing, then
// --partial must summarize what is there and say what is not.
TEST(LdsummaryGathering, ARunNotCompletedIsRefusedUnlessPartialWhichNamesWhatIsMissing) {
    struct Case {
        const char* status;
        const char* why;
    };
    for (const Case& c : {Case{"running", "the run is still going, or ldpairs was killed"},
                          Case{"failed", "the run failed (status=failed)"},
                          Case{"interrupted", "the run was interrupted (status=interrupted)"}}) {
        SCOPED_TRACE(c.status);
        // A new directory for each status keeps the summary that --partial writes from being found
        // by the next round's check that none exists.
        TempDir dir;
        std::filesystem::create_directory(dir / "run");
        // West gets no output file and South only its first pair, so there is one missing and one
        // incomplete population to report.
        dir.write("run/ldpairs_run.txt", record(c.status, {"North", "South", "West"}));
        dir.write("run/popNorth.out", population("North"));
        dir.write("run/popSouth.out", population("South", 1)); // stopped after its first pair
        RunResult r = ldsummary(dir, {"run"});
        EXPECT_EQ(r.status, 1);
        // The advice depends on the status: a running run is to be waited for, a failed one may
        // lack results, an interrupted one does lack them. Only the running case needs its status
        // added here, as `why` already holds it for the others.
        EXPECT_EQ(r.err,
                  "ldsummary: run/ldpairs_run.txt: " + std::string(c.why) +
                      (c.status == std::string("running") ? " (status=running)" : "") +
                      (c.status == std::string("running") ? ": summarize it once it has ended"
                       : std::string(c.status) == "failed"
                           ? ", so its outputs may lack pairs or populations: run ldpairs "
                             "again"
                           : ", so its outputs lack pairs or populations: run ldpairs "
                             "again") +
                      ", or give --partial to summarize what it has written\n");
        EXPECT_FALSE(dir.exists("ld_summary.txt"));

        r = ldsummary(dir, {"--partial", "run"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string text = dir.read("ld_summary.txt");
        // The note is the first paragraph, taken with its closing blank line. South counts among
        // the 2 of 3 populations although it has 1 of 3 pairs; West does not count. Without a
        // blank line, npos + 2 wraps round to 1 and the comparison fails.
        EXPECT_EQ(
            text.substr(0, text.find("\n\n") + 2),
            "Partial run (--partial): run/ldpairs_run.txt says status=" + std::string(c.status) +
                "; this summary holds 2 of its 3 populations.\n"
                "  Missing populations (no output file): West\n"
                "  Incomplete populations (pairs with a result): South (1 of 3 pairs)\n\n");
        EXPECT_EQ(r.out.rfind("Partial run (--partial)", 0), 0u) << "printed as it is written";
    }
}

TEST(LdsummaryGathering, ARecordThatDoesNotReadIsNamedWithItsLine) {
    TempDir dir;
    dir.write("popNorth.out", population("North"));
    dir.write("ldpairs_run.txt", "ldpairs_run=1\nversion=1\nstatus=finished\n");
    RunResult r = ldsummary(dir, {"."});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ldsummary: ldpairs_run.txt:3: status=finished is none of running, "
                     "completed, failed and interrupted\n");
}

TEST(LdsummaryGathering, WithoutARecordOutputsOfRunsWithOtherSettingsAreRefused) {
    const std::string stopped = "200 of 1234 permutations as extreme (stopped early)";
    const std::string settings = "version=1.0.0 permutations=100000 stop_after=200 seed=7 "
                                 "min_count=5 LRT_permutations=10000 LRT_stop_after=20 "
                                 "HW_permutations=100000 HW_stop_after=200";
    std::string fewer = settings;
    // find stops at the first match, which is the exact test's own setting; the same text inside
    // HW_permutations comes later and stays as it is. The 19 characters are the length of
    // "permutations=100000".
    fewer.replace(fewer.find("permutations=100000"), 19, "permutations=1000");
    struct Case {
        const char* name;
        std::string north, south; // the reports' exact-test text and settings line
        std::string north_settings, south_settings;
        const char* message; // empty: the files agree
    };
    // Without settings lines, the reports themselves must tell the settings. A test that stopped
    // early shows stop_after (200 of 1234 gives 200), and one that ran to its end shows
    // permutations (0 of 100000 gives 100000). The second case has one of each kind, so nothing
    // conflicts.
    const Case cases[] = {
        {"settings lines agree", stopped, stopped, settings, settings, ""},
        {"older reports agree", stopped, "0 of 100000 permutations as extreme", "", "", ""},
        {"settings lines differ", stopped, stopped, settings, fewer,
         "popSouth.out:5: settings: permutations=1000, but popNorth.out:5 has "
         "permutations=100000: outputs of runs with other settings cannot be summarized as one "
         "run"},
        {"stopping rule differs", stopped, "50 of 300 permutations as extreme (stopped early)", "",
         "",
         "popSouth.out:4: stop_after=50 (its exact tests stop early at this many permutations as "
         "extreme), but popNorth.out:4 has stop_after=200"},
        {"permutations differ", "0 of 100000 permutations as extreme",
         "0 of 1000 permutations as extreme", "", "",
         "popSouth.out:4: permutations=1000 (its exact tests that did not stop early ran this "
         "many), but popNorth.out:4 has permutations=100000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("popNorth.out", population("North", 3, c.north, c.north_settings));
        dir.write("popSouth.out", population("South", 3, c.south, c.south_settings));
        RunResult r = ldsummary(dir, {"."});
        if (std::string(c.message).empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string("ldsummary: ") + c.message), std::string::npos) << r.err;
        EXPECT_FALSE(dir.exists("ld_summary.txt"));
    }
    // One file whose pairs differ is not one run either.
    TempDir dir;
    dir.write("popNorth.out", population("North") +
                                  "*** marker 1\n*** marker 4\nexact test: 4 x 5 "
                                  "genotypes, P = 0.1 (SE 0.01), 20 of 200 "
                                  "permutations as extreme (stopped early)\n" +
                                  summary("0.1"));
    RunResult r = ldsummary(dir, {"."});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("popNorth.out:16: the exact test's stopping rule H is 20, but it is 200 "
                         "at line 4"),
              std::string::npos)
        << r.err;
}

} // namespace
