// ldpairs run as a user runs it, in a fresh directory, with a stand-in analysis program first on
// PATH that records what it was given.
#include "tests/support/process.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

const std::string startup = "\nKelvane,Vantreck 25-10-2001\nMax # of populations 50\n"
                            "Max # of individuals 1500\nMax # of markers 150\n";

// Logs its argument and the data file it found (and, where asked, the environment the driver
// gave it), then prints one line of "analysis".
const std::string standin_tandex = R"(
{ echo "tandex $*"; cat "$1"; } >> "$STANDIN_LOG"
if [ -n "$STANDIN_ENV_LOG" ]; then
    echo "$LDPAIRS_POPULATION: $LDPAIRS_MARKERS" >> "$STANDIN_ENV_LOG"
fi
echo "analysis of $1"
exit "${STANDIN_STATUS:-0}"
)";

// The Overview's typical run: three individuals in A, two in B, three markers.
const std::string typical = "a1 A 1 2 3 4 5 6\n"
                            "b1 B -1 123 0 0 7 8\n"
                            "a2 A 10 11 12 13 14 15\n"
                            "b2 B 100 200 300 400 5 5\n"
                            "a3 A 9 9 8 8 7 7\n";

class Ldpairs : public testing::Test {
  protected:
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> env;

    void SetUp() override {
        fs::create_directory(dir / "bin");
        dir.write_script("bin/tandex", standin_tandex);
        env = {{"PATH", (dir / "bin").string() + ":" + std::getenv("PATH")},
               {"STANDIN_LOG", (dir / "analysis.log").string()}};
    }

    RunResult ldpairs(const std::vector<std::string>& args, bool merge = false) {
        std::vector<std::string> argv{LDPAIRS_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options;
        options.cwd = dir.path();
        options.env = env;
        options.merge_streams = merge;
        return testsupport::run_program(argv, options);
    }

    RunResult run_on(const std::string& genotypes, const std::string& markers) {
        dir.write("genotypes.txt", genotypes);
        return ldpairs({"genotypes.txt", markers});
    }

    std::string log() const { return dir.exists("analysis.log") ? dir.read("analysis.log") : ""; }

    // Names in the working directory, apart from the test's own.
    std::vector<std::string> written() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            std::string name = entry.path().filename().string();
            if (name != "bin" && name != "genotypes.txt" && name != "analysis.log")
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

std::string report_of(int individuals, const std::vector<std::pair<int, std::string>>& pops) {
    std::string out = startup + "\nNumber of individuals=" + std::to_string(individuals) + "\n";
    for (const auto& [count, label] : pops) {
        char line[80];
        std::snprintf(line, sizeof line, "%5d of population %s\n", count, label.c_str());
        out += line;
    }
    return out + "Number of populations=" + std::to_string(pops.size()) + "\n\n";
}

TEST_F(Ldpairs, TypicalRun) {
    RunResult r = run_on(typical, "3");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              report_of(5, {{3, "A"}, {2, "B"}}) + "Output to popA.out\nOutput to popB.out\n");

    const std::string analysis = "analysis of popAtmp.dat\n";
    EXPECT_EQ(dir.read("popA.out"), "=== Population A ===\n"
                                    "*** marker 1\n*** marker 2\n" +
                                        analysis + "*** marker 1\n*** marker 3\n" + analysis +
                                        "*** marker 2\n*** marker 3\n" + analysis);
    EXPECT_EQ(log(), "tandex popAtmp.dat\n"
                     "a1  1  2  3  4\na2 10 11 12 13\na3  9  9  8  8\n"
                     "tandex popAtmp.dat\n"
                     "a1  1  2  5  6\na2 10 11 14 15\na3  9  9  7  7\n"
                     "tandex popAtmp.dat\n"
                     "a1  3  4  5  6\na2 12 13 14 15\na3  8  8  7  7\n"
                     "tandex popBtmp.dat\n"
                     "b1 -1 123  0  0\nb2 100 200 300 400\n"
                     "tandex popBtmp.dat\n"
                     "b1 -1 123  7  8\nb2 100 200  5  5\n"
                     "tandex popBtmp.dat\n"
                     "b1  0  0  7  8\nb2 300 400  5  5\n");
    // The data file stays, holding the last pair.
    EXPECT_EQ(dir.read("popBtmp.dat"), "b1  0  0  7  8\nb2 300 400  5  5\n");
    EXPECT_EQ(written(),
              (std::vector<std::string>{"popA.out", "popAtmp.dat", "popB.out", "popBtmp.dat"}));
}

TEST_F(Ldpairs, EachAnalysisGetsItsMarkerNumbersAndPopulationInTheEnvironment) {
    env.push_back({"STANDIN_ENV_LOG", (dir / "env.log").string()});
    RunResult r = run_on(typical, "3");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("env.log"), "A: 1 2\nA: 1 3\nA: 2 3\nB: 1 2\nB: 1 3\nB: 2 3\n");
    EXPECT_THAT(log(), HasSubstr("tandex popAtmp.dat\n")) << "the command line is as before";
}

TEST_F(Ldpairs, RunningOffsetsHandEachPopulationItsOwnIndividuals) {
    // Populations of 3, 2 and 4 individuals, mixed in the file.
    RunResult r = run_on("c1 C 1 1 2 2\na1 A 3 3 4 4\nb1 B 5 5 6 6\nc2 C 7 7 8 8\na2 A 9 9 1 1\n"
                         "c3 C 2 2 3 3\nb2 B 4 4 5 5\na3 A 6 6 7 7\nc4 C 8 8 9 9\n",
                         "2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, report_of(9, {{3, "A"}, {2, "B"}, {4, "C"}}) +
                         "Output to popA.out\nOutput to popB.out\nOutput to popC.out\n");
    EXPECT_EQ(log(), "tandex popAtmp.dat\na1  3  3  4  4\na2  9  9  1  1\na3  6  6  7  7\n"
                     "tandex popBtmp.dat\nb1  5  5  6  6\nb2  4  4  5  5\n"
                     "tandex popCtmp.dat\nc1  1  1  2  2\nc2  7  7  8  8\nc3  2  2  3  3\n"
                     "c4  8  8  9  9\n");
    for (const char* label : {"A", "B", "C"})
        EXPECT_EQ(dir.read(std::string("pop") + label + ".out"),
                  std::string("=== Population ") + label + " ===\n*** marker 1\n*** marker 2\n" +
                      "analysis of pop" + label + "tmp.dat\n");
}

TEST_F(Ldpairs, ExactlyTwoMarkersAndAPopulationOfOne) {
    RunResult r = run_on("solo S -5 1234\n", "2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("popS.out"),
              "=== Population S ===\n*** marker 1\n*** marker 2\nanalysis of popStmp.dat\n");
    EXPECT_EQ(dir.read("popStmp.dat"), "solo -5 1234  0  0\n");
}

TEST_F(Ldpairs, FewerThanTwoMarkersRunNothing) {
    for (const char* markers : {"1", "0", "-3", "none"}) {
        RunResult r = run_on(typical, markers);
        ASSERT_EQ(r.status, 0) << markers << r.err;
        EXPECT_EQ(r.out,
                  report_of(5, {{3, "A"}, {2, "B"}}) + "Output to popA.out\nOutput to popB.out\n")
            << markers;
        EXPECT_EQ(written(), std::vector<std::string>{}) << markers;
        EXPECT_EQ(log(), "") << markers;
    }
}

TEST_F(Ldpairs, MarkerCountIsConvertedLikeAtoi) {
    // Each of these reads as 2 markers: one pair per population.
    for (const char* markers : {"2", " 2", "\t2", "+2", "2abc", "02"}) {
        fs::remove(dir / "analysis.log");
        RunResult r = run_on("x A 1 1 2 2 3 3\n", markers);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(log(), "tandex popAtmp.dat\nx  1  1  2  2\n") << '"' << markers << '"';
    }
}

TEST_F(Ldpairs, CommandLine) {
    dir.write("genotypes.txt", typical);
    fs::create_directory(dir / "adir");
    const std::string full_path = fs::canonical(LDPAIRS_EXE).string();
    const std::string syntax = startup + "syntax: " + full_path + " <data file> <#loci>";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{}, 1, syntax, ""},
        {{"genotypes.txt"}, 1, syntax, ""},
        {{"nosuch.txt", "3"}, 1, startup, "Sorry, I cannot open nosuch.txt, exit\n"},
        {{"./nosuch/../x.txt", "3"}, 1, startup, "Sorry, I cannot open ./nosuch/../x.txt, exit\n"},
        {{"adir", "3"}, 1, startup, "ldpairs: adir:1: cannot read the file: Is a directory\n"},
        {{"genotypes.txt", "1", "extra", "more"},
         0,
         report_of(5, {{3, "A"}, {2, "B"}}) + "Output to popA.out\nOutput to popB.out\n",
         ""},
        {{"genotypes.txt", "151"},
         1,
         startup,
         "ldpairs: genotypes.txt: 151 markers asked for; at most 150 are supported\n"},
    };
    for (const Case& c : cases) {
        RunResult r = ldpairs(c.args);
        std::string what = c.args.empty() ? "no arguments" : c.args[0];
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err, c.err) << what;
    }
    EXPECT_EQ(written(), std::vector<std::string>{"adir"});
}

TEST_F(Ldpairs, SyntaxMessageShowsTheFullPathWhateverNameStartedIt) {
    fs::path exe = fs::canonical(LDPAIRS_EXE);
    RunOptions options;
    options.cwd = exe.parent_path();
    RunResult r = testsupport::run_program({"./" + exe.filename().string()}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, startup + "syntax: " + exe.string() + " <data file> <#loci>");
}

TEST_F(Ldpairs, OpenFailureComesFirstWhenBothStreamsShareAFile) {
    RunResult r = ldpairs({"nosuch.txt", "2"}, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Sorry, I cannot open nosuch.txt, exit\n" + startup);
}

TEST_F(Ldpairs, EmptyFile) {
    RunResult r = run_on("", "3");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, report_of(0, {}));
    EXPECT_EQ(written(), std::vector<std::string>{});
}

TEST_F(Ldpairs, EarlyEndOfDataAndMalformedAllelesAreWarnedAbout) {
    RunResult r = run_on("a1 A 1 2 3 4\na2 A 5 x 7 8\na3 A 9\n\nlost A 1 1 1 1\n", "2");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "ldpairs: genotypes.txt:2: warning: marker 1: allele 'x' is not an integer; "
                     "it and the rest of the line read as 0\n"
                     "ldpairs: genotypes.txt:3: warning: the line gives 1 of the 4 alleles that 2 "
                     "markers need; the missing ones read as 0\n"
                     "ldpairs: genotypes.txt:4: warning: the data end here: a data line needs an "
                     "individual label, a population label and alleles; this line and all after "
                     "it are not read\n");
    EXPECT_EQ(dir.read("popAtmp.dat"), "a1  1  2  3  4\na2  5  0  0  0\na3  9  0  0  0\n");
}

TEST_F(Ldpairs, RefusalsEndTheRunBeforeAnyFileIsWritten) {
    std::string many_individuals, many_populations;
    for (int i = 0; i <= 1500; ++i)
        many_individuals += "i" + std::to_string(i) + " A 1 2 3 4\n";
    for (int p = 0; p <= 50; ++p)
        many_populations += "i P" + std::to_string(p) + " 1 2 3 4\n";
    struct Case {
        std::string text;
        std::string markers;
        std::string err;
    };
    const Case cases[] = {
        {typical, "200",
         "ldpairs: genotypes.txt: 200 markers asked for; at most 150 are supported"},
        {many_individuals, "2", "ldpairs: genotypes.txt:1501: more than 1500 individuals"},
        {many_populations, "2", "ldpairs: genotypes.txt: more than 50 populations"},
        {"x A 1 1 1 1\n" + std::string(30, 'i') + " A 1 1 1 1\n", "2",
         "ldpairs: genotypes.txt:2: the individual label"},
        {"x " + std::string(29, 'P') + "x 1 1 1 1\n", "2",
         "ldpairs: genotypes.txt:1: the population label"},
        {"x A 1 1 1 70000\n", "2",
         "ldpairs: genotypes.txt:1: marker 2: allele 70000 is outside -32768..32767"},
        {"x A 1 1 1 1\ny a/b 1 1 1 1\n", "2",
         "ldpairs: genotypes.txt:2: the population label 'a/b' holds the character 0x2F"},
    };
    for (const Case& c : cases) {
        RunResult r = run_on(c.text, c.markers);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_THAT(r.err, HasSubstr(c.err));
        EXPECT_THAT(r.out, Not(HasSubstr("Output to")));
        EXPECT_EQ(written(), std::vector<std::string>{}) << c.err;
    }
}

TEST_F(Ldpairs, DataFileThatCannotBeOpenedAtTheFirstPair) {
    fs::create_directory(dir / "popAtmp.dat"); // a directory where the file should be
    RunResult r = run_on(typical, "3");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Sorry, I cannot open popAtmp.dat, exit\n");
    EXPECT_EQ(r.out, report_of(5, {{3, "A"}, {2, "B"}}));
    EXPECT_EQ(dir.read("popA.out"), "=== Population A ===\n");
    EXPECT_FALSE(dir.exists("popB.out"));
    EXPECT_EQ(log(), "");
}

TEST_F(Ldpairs, DataFileThatCannotBeOpenedAtALaterPair) {
    // The analysis program of the first pair leaves a directory where the data file goes.
    dir.write_script("bin/tandex", standin_tandex.substr(0, standin_tandex.find("exit")) +
                                       "rm -f \"$1\"; mkdir \"$1\"\n");
    RunResult r = run_on(typical, "3");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Sorry, I cannot open popAtmp.dat, exit\n");
    EXPECT_EQ(dir.read("popA.out"), "=== Population A ===\n*** marker 1\n*** marker 2\n"
                                    "analysis of popAtmp.dat\n");
    EXPECT_FALSE(dir.exists("popB.out"));
}

TEST_F(Ldpairs, LongLabelsNameTheirFiles) {
    const std::string thirteen(13, 'L'), longest = std::string(28, 'm') + "Z";
    RunResult r = run_on("x " + thirteen + " 1 1 2 2\ny " + longest + " 3 3 4 4\n", "2");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& label : {thirteen, longest}) {
        EXPECT_EQ(dir.read("pop" + label + ".out"), "=== Population " + label +
                                                        " ===\n*** marker 1\n*** marker 2\n" +
                                                        "analysis of pop" + label + "tmp.dat\n");
        EXPECT_TRUE(dir.exists("pop" + label + "tmp.dat"));
    }
}

TEST_F(Ldpairs, ShellSpecialLabelsAreTakenLiterally) {
    const std::vector<std::string> labels = {
        "a;touch${IFS}INJECTED",
        "$(touch${IFS}INJECTED)",
        "`touch${IFS}INJECTED`",
        "x|touch${IFS}INJECTED",
        "x&&touch${IFS}INJECTED",
        "x>INJECTED",
        "<x",
        "*",
        "?",
        "[ab]",
        "'q'",
        "\"d\"",
        "#c",
        "~root",
        "!x",
        "{a,b}",
        "a'b'\"c\"",
        "$HOME",
    };
    std::string text;
    for (const std::string& label : labels)
        text += "i " + label + " 1 2 3 4\n";
    dir.write("a", "");
    dir.write("b", ""); // names that "*", "?" and "[ab]" would otherwise match
    RunResult r = run_on(text, "2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> expected = {"a", "b"};
    for (const std::string& label : labels) {
        SCOPED_TRACE(label);
        expected.push_back("pop" + label + ".out");
        expected.push_back("pop" + label + "tmp.dat");
        EXPECT_EQ(dir.read("pop" + label + ".out"), "=== Population " + label +
                                                        " ===\n*** marker 1\n*** marker 2\n" +
                                                        "analysis of pop" + label + "tmp.dat\n");
        EXPECT_THAT(log(), HasSubstr("tandex pop" + label + "tmp.dat\ni  1  2  3  4\n"));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written(), expected) << "no command was injected and no stray file made";
}

TEST_F(Ldpairs, MarkerHeadersStayLiteralBesideMatchingFiles) {
    dir.write("aaa", "");
    dir.write("zzz", "");
    RunResult r = run_on("x A 1 1 2 2\n", "2");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("popA.out"),
              "=== Population A ===\n*** marker 1\n*** marker 2\nanalysis of popAtmp.dat\n");
}

TEST_F(Ldpairs, FailingAnalysisIsReportedAndTheRunGoesOn) {
    env.push_back({"STANDIN_STATUS", "3"});
    RunResult r = run_on(typical, "3");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              report_of(5, {{3, "A"}, {2, "B"}}) + "Output to popA.out\nOutput to popB.out\n");
    std::vector<std::string> lines = testsupport::lines_of(r.err);
    ASSERT_EQ(lines.size(), 7u) << r.err;
    EXPECT_EQ(lines[0], "ldpairs: warning: 'tandex popAtmp.dat >>popA.out' failed with exit "
                        "status 3");
    EXPECT_EQ(lines[5], "ldpairs: warning: 'tandex popBtmp.dat >>popB.out' failed with exit "
                        "status 3");
    EXPECT_EQ(lines[6], "ldpairs: 6 of 20 commands failed; their results are missing from the "
                        "output files");
    std::vector<std::string> logged = testsupport::lines_of(log());
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [](const std::string& l) { return l.rfind("tandex ", 0) == 0; }),
              6)
        << "every pair was analysed";
    EXPECT_EQ(testsupport::lines_of(dir.read("popB.out")).size(), 10u);
}

TEST_F(Ldpairs, ManyFailuresAreCountedAfterTheFirstTen) {
    env.push_back({"STANDIN_STATUS", "1"});
    RunResult r = run_on("x A 1 1 2 2 3 3 4 4 5 5 6 6\n", "6"); // 15 pairs
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines = testsupport::lines_of(r.err);
    ASSERT_EQ(lines.size(), 12u) << r.err;
    EXPECT_EQ(lines[10], "ldpairs: warning: further failed commands are counted, not shown");
    EXPECT_EQ(lines[11], "ldpairs: 15 of 46 commands failed; their results are missing from the "
                         "output files");
}

TEST_F(Ldpairs, MissingAnalysisProgramIsNamed) {
    // A copy of ldpairs alone in a directory, with a PATH that holds no tandex.
    fs::copy_file(LDPAIRS_EXE, dir / "bin" / "ldpairs");
    fs::remove(dir / "bin" / "tandex");
    dir.write("genotypes.txt", "x A 1 1 2 2\n");
    RunOptions options;
    options.cwd = dir.path();
    options.env = {{"PATH", "/usr/bin:/bin"}};
    RunResult r = testsupport::run_program(
        {(dir / "bin" / "ldpairs").string(), "genotypes.txt", "2"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("ldpairs: warning: the analysis program 'tandex' was not found, "
                                 "neither on PATH nor beside ldpairs: 'tandex popAtmp.dat "
                                 ">>popA.out' produced no result\n"));
    EXPECT_THAT(r.err, HasSubstr("ldpairs: 1 of 4 commands failed"));
}

TEST_F(Ldpairs, AnalysisProgramBesideLdpairsIsFoundLast) {
    // The copy's own directory holds a tandex; one earlier on PATH still wins.
    fs::create_directory(dir / "own");
    fs::copy_file(LDPAIRS_EXE, dir / "own" / "ldpairs");
    dir.write_script("own/tandex", "echo beside\n");
    dir.write("genotypes.txt", "x A 1 1 2 2\n");
    RunOptions options;
    options.cwd = dir.path();
    for (const auto& [path, expected] :
         {std::pair<std::string, std::string>{"/usr/bin:/bin", "beside"},
          {(dir / "bin").string() + ":/usr/bin:/bin", "analysis of popAtmp.dat"}}) {
        options.env = {{"PATH", path}, {"STANDIN_LOG", (dir / "analysis.log").string()}};
        RunResult r = testsupport::run_program(
            {(dir / "own" / "ldpairs").string(), "genotypes.txt", "2"}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(testsupport::lines_of(dir.read("popA.out")).back(), expected);
    }
}

class LdpairsInterrupted : public Ldpairs, public testing::WithParamInterface<int> {};

TEST_P(LdpairsInterrupted, StopsTheRunAndTheRunningCommand) {
    const int sig = GetParam();
    // The analysis of the first pair hangs until it is stopped; "started" tells it is running.
    dir.write_script("bin/tandex", "echo \"$1\" >> \"$STANDIN_LOG\"; : > started; sleep 30; "
                                   ": > finished\n");
    dir.write("genotypes.txt", typical);
    RunOptions options;
    options.cwd = dir.path();
    options.env = env;
    pid_t pid = testsupport::start_program({LDPAIRS_EXE, "genotypes.txt", "3"}, options,
                                           dir / "stdout.txt", dir / "stderr.txt");

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!dir.exists("started") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(dir.exists("started"));
    kill(pid, sig);
    RunResult r = testsupport::wait_program(pid);
    EXPECT_EQ(r.status, -1) << "it does not exit normally";
    EXPECT_EQ(r.signal, sig) << "it dies of the signal, so its caller sees why";
    EXPECT_EQ(log(), "popAtmp.dat\n") << "no command ran after the interruption";
    EXPECT_THAT(dir.read("stderr.txt"), HasSubstr("ldpairs: interrupted"));
    EXPECT_THAT(dir.read("stdout.txt"), Not(HasSubstr("Output to")));
    EXPECT_FALSE(dir.exists("finished")) << "the running analysis was ended too";
}

INSTANTIATE_TEST_SUITE_P(Signals, LdpairsInterrupted, testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                             return info.param == SIGINT ? "SIGINT" : "SIGTERM";
                         });

} // namespace
