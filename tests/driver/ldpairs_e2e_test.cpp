// ldpairs run as a user runs it, in a fresh directory, with a stand-in analysis program first on
// PATH that records what it was given.
#include "tests/support/process.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

// The start-up report that opens the standard output, also in runs that end with an error. A lone
// --help or --version leaves it out. The limits it prints are those that the refusal tests go
// beyond by one.
const std::string startup = "\nKelvane,Vantreck 25-10-2001\nMax # of populations 50\n"
                            "Max # of individuals 1500\nMax # of markers 150\n";

// Logs its argument and the data file it found (and, where asked, the environment the driver
// gave it), then prints one line of "analysis".
const std::string standin_tandex = R"(
{ echo "tandex $*"; cat "$1"; } >> "$STANDIN_LOG"
if [ -n "$STANDIN_ENV_LOG" ]; then
    echo "$LDPAIRS_POPULATION: $LDPAIRS_MARKERS; HW ${LDPAIRS_HW_MARKERS-unset}" >> "$STANDIN_ENV_LOG"
fi
echo "analysis of $1"
# The first analysis may put something in the place of a file of the run.
if [ -n "$STANDIN_PLANT" ] && [ "$LDPAIRS_MARKERS" = "1 2" ]; then eval "$STANDIN_PLANT"; fi
# Pairs that match a pattern ("1 2", "* 7") may pass where the rest fail, so that the run goes on.
if [ -n "$STANDIN_PASSING_PAIR" ]; then
    case "$LDPAIRS_MARKERS" in $STANDIN_PASSING_PAIR) exit 0 ;; esac
fi
exit "${STANDIN_STATUS:-0}"
)";

// An analysis that says it has started, then, in the run started with STANDIN_HOLD, waits (up to
// 20 s) until the test writes "go"; other runs do not wait, so that a second run that should
// have been refused ends at once.
const std::string waiting_tandex =
    "echo \"$1\" >> \"$STANDIN_LOG\"; : > started\n"
    "[ -n \"$STANDIN_HOLD\" ] || exit 0\n"
    "i=0; while [ ! -e go ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n";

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
        env = {dir.stand_in("tandex", standin_tandex),
               {"STANDIN_LOG", (dir / "analysis.log").string()}};
    }

    // Runs the program to its end in the test's directory with the current env, so a test changes
    // env before the call. With merge set, both output streams arrive together in the result's
    // out.
    RunResult ldpairs(const std::vector<std::string>& args, bool merge = false) {
        std::vector<std::string> argv{LDPAIRS_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options;
        options.cwd = dir.path();
        options.env = env;
        options.merge_streams = merge;
        return testsupport::run_program(argv, options);
    }

    // ldpairs, run again (for up to 5 s) while the folder's lock is still held by processes of an
    // earlier run that are ending.
    RunResult ldpairs_once_the_folder_is_free(const std::vector<std::string>& args) {
        // Only a status of 1 together with the lock's name in the messages leads to another try,
        // so a different failure is returned at once. If the lock is still held at the deadline,
        // the refused result itself comes back and the caller's check shows its text.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        RunResult r = ldpairs(args);
        while (r.status == 1 && r.err.find(".ldpairs.lock") != std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            r = ldpairs(args);
        }
        return r;
    }

    // Overwrites genotypes.txt on each call but clears neither the outputs nor the analysis log.
    // Tests that loop over cases and check those must remove them first.
    RunResult run_on(const std::string& genotypes, const std::string& markers) {
        dir.write("genotypes.txt", genotypes);
        return ldpairs({"genotypes.txt", markers});
    }

    // A log that does not exist reads as empty, so comparing with "" is how a test states that no
    // analysis ran.
    std::string log() const { return dir.exists("analysis.log") ? dir.read("analysis.log") : ""; }

    // Starts ldpairs on the typical data in the background and returns once its stand-in analysis
    // has written "started" (or fails the test after 20 s).
    pid_t start_until_analysing(const std::vector<int>& ignored_signals = {}) {
        dir.write("genotypes.txt", typical);
        RunOptions options;
        options.cwd = dir.path();
        options.env = env;
        // The hold goes into this run's copy of the environment, not into env. A later run in the
        // same test therefore has no STANDIN_HOLD, and its analyses do not wait.
        options.env.push_back({"STANDIN_HOLD", "1"});
        options.ignored_signals = ignored_signals;
        // The output goes to files because the run is still going when this returns; tests read
        // stdout.txt and stderr.txt once they have waited for the process. The caller must pass
        // the returned pid to wait_program.
        pid_t pid = testsupport::start_program({LDPAIRS_EXE, "genotypes.txt", "3"}, options,
                                               dir / "stdout.txt", dir / "stderr.txt");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!dir.exists("started") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // This is an EXPECT because an ASSERT returns without a value and cannot be used in a
        // function that returns a pid. Tests repeat the check as an ASSERT after the call, so that
        // they do not go on without a running analysis.
        EXPECT_TRUE(dir.exists("started"));
        return pid;
    }

    // Names in the working directory, apart from the test's own and the run's record (whose
    // own tests read it).
    std::vector<std::string> written() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            std::string name = entry.path().filename().string();
            if (name != "bin" && name != "genotypes.txt" && name != "analysis.log" &&
                name != ".ldpairs.lock" && name != "ldpairs_run.txt")
                names.push_back(name);
        }
        // A directory iterator gives names in no particular order, so they are sorted, and
        // expected lists have to be in byte order as well.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Builds the whole standard output up to the first "Output to" line, start-up report included. The
// populations must be given in the order the driver prints them, which is label order. A count is
// padded to five columns: 3 individuals in A give "    3 of population A".
std::string report_of(int individuals, const std::vector<std::pair<int, std::string>>& pops) {
    std::string out = startup + "\nNumber of individuals=" + std::to_string(individuals) + "\n";
    for (const auto& [count, label] : pops) {
        char line[80];
        std::snprintf(line, sizeof line, "%5d of population %s\n", count, label.c_str());
        out += line;
    }
    return out + "Number of populations=" + std::to_string(pops.size()) + "\n\n";
}

// Three markers make the pairs 1 2, 1 3 and 2 3, so each of the two populations gets three
// analyses. The file mixes A and B, which shows that the driver groups the individuals before it
// writes any data.
TEST_F(Ldpairs, TypicalRun) {
    RunResult r = run_on(typical, "3");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              report_of(5, {{3, "A"}, {2, "B"}}) + "Output to popA.out\nOutput to popB.out\n");

    // The three analyses of A print the same line because the pairs reuse one data file name. Only
    // the marker headers between them tell the pairs apart.
    const std::string analysis = "analysis of popAtmp.dat\n";
    EXPECT_EQ(dir.read("popA.out"), "=== Population A ===\n"
                                    "*** marker 1\n*** marker 2\n" +
                                        analysis + "*** marker 1\n*** marker 3\n" + analysis +
                                        "*** marker 2\n*** marker 3\n" + analysis);
    // The log holds a copy of the data file as each analysis found it, so it shows the pairs that
    // were overwritten later. For pair 1 3, a1 keeps its first, second, fifth and sixth alleles: 1
    // 2 5 6. Alleles are set in at least two columns, and wider ones such as 123 push the line
    // out.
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
    // Each marker's Hardy-Weinberg test goes with the first pair of its population that holds it;
    // a value set by the user does not reach the analysis.
    env.push_back({"LDPAIRS_HW_MARKERS", "1 2"});
    RunResult r = run_on("a1 A 1 2 3 4 5 6 7 8\nb1 B 1 1 2 2 3 3 4 4\na2 A 1 1 2 2 3 3 4 4\n", "4");
    ASSERT_EQ(r.status, 0) << r.err;
    // Pair 1 2 is the first to hold markers 1 and 2, pair 1 3 brings in 3 and pair 1 4 brings in
    // 4. The other three pairs bring in none, so their list is empty. The count starts afresh for
    // B, which gets the same lists as A.
    EXPECT_EQ(dir.read("env.log"), "A: 1 2; HW 1 2\nA: 1 3; HW 3\nA: 1 4; HW 4\nA: 2 3; HW \n"
                                   "A: 2 4; HW \nA: 3 4; HW \n"
                                   "B: 1 2; HW 1 2\nB: 1 3; HW 3\nB: 1 4; HW 4\nB: 2 3; HW \n"
                                   "B: 2 4; HW \nB: 3 4; HW \n");
    EXPECT_THAT(log(), HasSubstr("tandex popAtmp.dat\n")) << "the command line is as before";
}

TEST_F(Ldpairs, RunningOffsetsHandEachPopulationItsOwnIndividuals) {
    // Populations of 3, 2 and 4 individuals, mixed in the file.
    RunResult r = run_on("c1 C 1 1 2 2\na1 A 3 3 4 4\nb1 B 5 5 6 6\nc2 C 7 7 8 8\na2 A 9 9 1 1\n"
                         "c3 C 2 2 3 3\nb2 B 4 4 5 5\na3 A 6 6 7 7\nc4 C 8 8 9 9\n",
                         "2");
    // Sorted, the nine individuals stand as three of A, two of B and four of C, so the populations
    // start at positions 0, 3 and 5. A wrong start would put another population's individuals into
    // a data file, and the log below would show it.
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
    // The smallest run that is analysed: two markers make one pair, and a population may hold a
    // single individual. A negative allele and one of four digits show that the columns are a
    // minimum width, not a fixed one.
    RunResult r = run_on("solo S -5 1234 0 0\n", "2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("popS.out"),
              "=== Population S ===\n*** marker 1\n*** marker 2\nanalysis of popStmp.dat\n");
    EXPECT_EQ(dir.read("popStmp.dat"), "solo -5 1234  0  0\n");
}

TEST_F(Ldpairs, FewerThanTwoMarkersAreReportedThenRefused) {
    // Each argument is paired with the number it converts to: text without leading digits gives 0,
    // and "1x" gives 1. The refusal follows the complete report, so the input has been read and
    // grouped by then, yet no output file exists and no analysis has run.
    for (const auto& [markers, value] : std::vector<std::pair<std::string, int>>{
             {"1", 1}, {"0", 0}, {"-3", -3}, {"none", 0}, {"1x", 1}}) {
        RunResult r = run_on(typical, markers);
        EXPECT_EQ(r.status, 1) << markers;
        EXPECT_EQ(r.out, report_of(5, {{3, "A"}, {2, "B"}})) << markers;
        EXPECT_EQ(r.err, "ldpairs: the number of markers '" + markers + "' reads as " +
                             std::to_string(value) +
                             "; a pair needs at least 2: give the number of markers per "
                             "individual as the second argument (line 1 has 6 alleles: 3 "
                             "markers?)\n");
        EXPECT_EQ(written(), std::vector<std::string>{}) << markers;
        EXPECT_EQ(log(), "") << markers;
    }
}

TEST_F(Ldpairs, MarkerCountIsConvertedLikeAtoi) {
    // Each of these reads as 2 markers: one pair per population.
    for (const char* markers : {"2", " 2", "\t2", "+2", "2abc", "02", "2 "}) {
        fs::remove(dir / "analysis.log");
        RunResult r = run_on("x A 1 1 2 2 3 3\n", markers);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(log(), "tandex popAtmp.dat\nx  1  1  2  2\n") << '"' << markers << '"';
        // Text after the digits is named; the line's third marker, as before.
        std::string warnings = std::string(markers) == "2abc"
                                   ? "ldpairs: warning: the number of markers '2abc' has text "
                                     "after its digits; it is read as 2\n"
                                   : "";
        // A blank after the number, as in "2 ", does not count as text after the digits and brings
        // no warning. For "2abc" the warning about the argument stands before the one about the
        // file, which all the spellings get because the line has 6 alleles and 2 markers use 4.
        EXPECT_EQ(r.err, warnings + "ldpairs: genotypes.txt:1: warning: 1 line holds more "
                                    "alleles than 2 markers use, and the extra ones are ignored; "
                                    "line 1 has 6 alleles: 3 markers?\n")
            << '"' << markers << '"';
    }
}

// Compares status, output and messages in full for each way of calling the program. The adir
// directory is made to be passed as a data file: it opens, but reading it fails, which gives a
// different message from a name that cannot be opened.
TEST_F(Ldpairs, CommandLine) {
    dir.write("genotypes.txt", typical);
    fs::create_directory(dir / "adir");
    const std::string full_path = fs::canonical(LDPAIRS_EXE).string();
    const std::string syntax = startup + "syntax: " + full_path + " <data file> <#loci>";
    auto unknown_option = [](const std::string& option) {
        return "ldpairs: unknown option '" + option +
               "'\nTry 'ldpairs --help' for more information.\n";
    };
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    // The number of arguments decides before their spelling does. One argument other than --help
    // or --version, such as -h, gets the syntax line and status 1. With two or more, a leading
    // option is refused as unknown with status 2, and that holds for --help and --version too.
    const Case cases[] = {
        {{}, 1, syntax, ""},
        {{"genotypes.txt"}, 1, syntax, ""},
        {{"nosuch.txt", "3"}, 1, startup, "Sorry, I cannot open nosuch.txt, exit\n"},
        {{"./nosuch/../x.txt", "3"}, 1, startup, "Sorry, I cannot open ./nosuch/../x.txt, exit\n"},
        {{"adir", "3"}, 1, startup, "ldpairs: adir:1: cannot read the file: Is a directory\n"},
        {{"genotypes.txt", "1", "extra", "more"},
         1,
         report_of(5, {{3, "A"}, {2, "B"}}),
         "ldpairs: the number of markers '1' reads as 1; a pair needs at least 2: give the "
         "number of markers per individual as the second argument (line 1 has 6 alleles: 3 "
         "markers?)\n"},
        {{"-x", "genotypes.txt"}, 2, startup, unknown_option("-x")},
        {{"--help", "3"}, 2, startup, unknown_option("--help")},
        {{"--version", "genotypes.txt", "3"}, 2, startup, unknown_option("--version")},
        {{"-h"}, 1, syntax, ""},
        {{"genotypes.txt", "151"},
         1,
         startup,
         "ldpairs: genotypes.txt: 151 markers asked for; at most 150 are supported\n"},
    };
    // These runs share one directory, which works because none of them gets as far as writing an
    // output file. The check after the loop confirms it: only adir is there, besides the names
    // that written() leaves out.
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
    // The program is started as ./name from its own directory, so the name it is given holds no
    // useful path. The full path in the message must have been worked out by the program itself.
    options.cwd = exe.parent_path();
    RunResult r = testsupport::run_program({"./" + exe.filename().string()}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, startup + "syntax: " + exe.string() + " <data file> <#loci>");
}

TEST_F(Ldpairs, OpenFailureComesFirstWhenBothStreamsShareAFile) {
    // Standard output that does not go to a terminal is normally buffered, while the standard
    // error stream is not. With both in one place, the message about the file therefore comes
    // before the start-up report.
    RunResult r = ldpairs({"nosuch.txt", "2"}, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Sorry, I cannot open nosuch.txt, exit\n" + startup);
}

TEST_F(Ldpairs, EmptyFile) {
    // An empty file is a valid input with no individuals. The run succeeds with a count of 0 and
    // has no population to write files for, even though the three markers asked for are found
    // nowhere.
    RunResult r = run_on("", "3");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, report_of(0, {}));
    EXPECT_EQ(written(), std::vector<std::string>{});
}

TEST_F(Ldpairs, EarlyEndOfDataAndMalformedAllelesAreWarnedAbout) {
    // Four kinds of line in one file: a complete one, one with a bad allele, one that is too short
    // and an empty one. Only the empty line ends the data, so the individual called lost after it
    // is not read although its line is well formed.
    RunResult r = run_on("a1 A 1 2 3 4\na2 A 5 x 7 8\na3 A 9\n\nlost A 1 1 1 1\n", "2");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "ldpairs: genotypes.txt:2: warning: marker 1: allele 'x' is not an integer; "
                     "it reads as missing (write 0 for a missing allele)\n"
                     "ldpairs: genotypes.txt:3: warning: the line gives 1 of the 4 alleles that 2 "
                     "markers need; the missing ones read as 0\n"
                     "ldpairs: genotypes.txt:4: warning: the data end here: a data line needs an "
                     "individual label, a population label and alleles; this line and all after "
                     "it are not read\n");
    // The bad allele becomes 0 in its own place, and 7 and 8 after it keep theirs. The short line
    // is filled up with zeros. Two markers make a single pair, so this file shows everything that
    // was read.
    EXPECT_EQ(dir.read("popAtmp.dat"), "a1  1  2  3  4\na2  5  0  7  8\na3  9  0  0  0\n");
}

TEST_F(Ldpairs, HelpAndVersionAsTheOnlyArgument) {
    RunResult help = ldpairs({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // Searching backwards from position 0 can match only at the start of the text, so this checks
    // how the help begins. The loop below then looks for names and phrases anywhere in it.
    EXPECT_EQ(help.out.rfind("usage: ldpairs DATAFILE MARKERS\n", 0), 0u) << help.out;
    for (const char* part : {"DATAFILE", "MARKERS", "a negative number or any other token",
                             "current directory", "popP.out", "popPtmp.dat", "TANDEX_PERMUTATIONS",
                             "TANDEX_STOP_AFTER", "TANDEX_SEED", "LDPAIRS_HW_MARKERS"})
        EXPECT_THAT(help.out, HasSubstr(part));
    EXPECT_THAT(help.out, Not(HasSubstr("Kelvane"))) << "no start-up report";

    RunResult version = ldpairs({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "ldpairs " LDPAIRS_VERSION "\n");
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(written(), std::vector<std::string>{});
}

// Nine microsatellite markers, three populations of three cats: the shape of a real file.
const std::string cats =
    "N1 P01 123 135 194 206 138 142 149 155 220 228 176 182 129 133 212 218 141 147\n"
    "N2 P01 125 135 196 206 140 142 151 155 222 228 178 182 131 133 214 218 143 147\n"
    "N3 P01 123 137 194 208 138 144 149 157 220 230 176 184 129 135 212 220 141 149\n"
    "N4 P02 127 139 198 210 142 146 153 159 224 232 180 186 133 137 216 222 145 151\n"
    "N5 P02 125 139 196 210 140 146 151 159 222 232 178 186 131 137 214 222 143 151\n"
    "N6 P02 127 135 198 206 142 142 153 155 224 228 180 182 133 133 216 218 145 147\n"
    "N7 P03 123 139 194 210 138 146 149 159 220 232 176 186 129 137 212 222 141 151\n"
    "N8 P03 125 137 196 208 140 144 151 157 222 230 178 184 131 135 214 220 143 149\n"
    "N9 P03 127 137 198 208 142 144 153 157 224 230 180 184 133 135 216 220 145 149\n";

std::string replace_on_line(std::string text, int line, const std::string& from,
                            const std::string& to) {
    std::size_t start = 0;
    for (int i = 1; i < line; ++i)
        start = text.find('\n', start) + 1;
    std::size_t at = text.find(from, start);
    return text.replace(at, from.size(), to);
}

TEST_F(Ldpairs, WrongInputIsNamedNotAnalysed) {
    const std::vector<std::string> all_written = {"popP01.out", "popP01tmp.dat",
                                                  "popP02.out", "popP02tmp.dat",
                                                  "popP03.out", "popP03tmp.dat"};
    // NA, ? and 1.5 in the middle of lines 2, 5 and 9 (markers 4, 2 and 5).
    std::string missing = replace_on_line(cats, 2, " 151 ", " NA ");
    // Each change starts from the result of the one before. Line numbers stay right because no
    // replacement adds or removes a newline.
    missing = replace_on_line(missing, 5, " 210 ", " ? ");
    missing = replace_on_line(missing, 9, " 224 ", " 1.5 ");
    // The first line is complete, so marker 9 does have alleles and the run is not refused for a
    // marker that no line gives. The 300 lines after it hold 8 markers, which is 16 of the 18
    // alleles that 9 markers need.
    std::string short_lines = "full P01 1 1 2 2 3 3 4 4 5 5 6 6 7 7 8 8 9 9\n";
    for (int i = 0; i < 300; ++i)
        short_lines += "s" + std::to_string(i) + " P01 1 1 2 2 3 3 4 4 5 5 6 6 7 7 8 8\n";
    const std::string genepop = "Cats of Nancy, 9 loci\nfca8\nfca23\nfca43\nfca45\nfca77\n"
                                "fca78\nfca90\nfca96\nfca37\nPop\n"
                                "N1 , 0123 0194 0138 0149 0220 0176 0129 0212 0141\n";
    // Without blanks, a whole line of this text is a single word, so it cannot give the two labels
    // and the alleles that a data line needs.
    const std::string csv = "id,pop,fca8,fca8,fca23,fca23\nN1,P01,123,135,194,206\n";

    struct Case {
        const char* name;
        std::string text;
        std::string markers;
        int status;
        // The expected parts are substrings and several may come from one message, so err_lines is
        // compared separately to catch messages that no part mentions. For nine markers read as 10
        // there are 10 lines: nine lines are too short, and one more message refuses the run.
        std::vector<std::string> err;     // key words of the messages
        int err_lines;                    // how many lines the messages take
        std::vector<std::string> written; // the files in the directory afterwards
    };
    const Case cases[] = {
        {"nine markers as 9", cats, "9", 0, {}, 0, all_written},
        {"nine markers as 8",
         cats,
         "8",
         0,
         {"genotypes.txt:1: warning: 9 lines hold more alleles than 8 markers use",
          "line 1 has 18 alleles: 9 markers?"},
         1,
         all_written},
        {"nine markers as 10",
         cats,
         "10",
         1,
         {"genotypes.txt:9: warning: the line gives 18 of the 20 alleles",
          "genotypes.txt:1: no line gives the alleles of marker 10",
          "the most markers any line gives is 9"},
         10,
         {}},
        {"nine markers as abc",
         cats,
         "abc",
         1,
         {"the number of markers 'abc' reads as 0", "line 1 has 18 alleles: 9 markers?"},
         1,
         {}},
        {"nine markers as 9x",
         cats,
         "9x",
         0,
         {"warning: the number of markers '9x' has text after its digits; it is read as 9"},
         1,
         all_written},
        {"a header line",
         "id pop fca8 fca8 fca23 fca23 fca43 fca43 fca45 fca45 fca77 fca77 fca78 fca78 fca90 "
         "fca90 fca96 fca96 fca37 fca37\n" +
             cats,
         "9",
         1,
         {"genotypes.txt:1: warning: marker 1: allele 'fca8' is not an integer",
          "genotypes.txt:1: line 1 looks like a header",
          "remove it, or convert the file with ldconvert"},
         2,
         {}},
        {"a GENEPOP file",
         genepop,
         "9",
         1,
         {"genotypes.txt:1: warning: marker 1: allele 'Nancy,'",
          "genotypes.txt:2: warning: the "
          "data end here",
          "genotypes.txt:11: this looks like a GENEPOP file", "ldconvert"},
         4,
         {}},
        {"a comma-separated file",
         csv,
         "2",
         1,
         {"genotypes.txt:1: this looks like a comma-separated file", "ldconvert"},
         2,
         {}},
        {"NA, ? and 1.5 in the middle of lines",
         missing,
         "9",
         0,
         {"genotypes.txt:2: warning: marker 4: allele 'NA' is not an integer",
          "genotypes.txt:5: warning: marker 2: allele '?' is not an integer",
          "genotypes.txt:9: warning: marker 5: allele '1.5' is not an integer"},
         3,
         all_written},
        {"300 short lines",
         short_lines,
         "9",
         0,
         {"genotypes.txt:2: warning: the line gives 16 of the 18 alleles",
          "genotypes.txt:11: warning: the line gives 16 of the 18 alleles",
          "genotypes.txt: warning: 300 lines give fewer alleles than the markers need: 10 "
          "shown above, 290 more not shown"},
         11,
         {"popP01.out", "popP01tmp.dat"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The outputs of the case before would otherwise be counted as written by this one, above
        // all in the cases that expect no files.
        for (const std::string& name : written())
            fs::remove_all(dir / name);
        RunResult r = run_on(c.text, c.markers);
        EXPECT_EQ(r.status, c.status);
        for (const std::string& part : c.err)
            EXPECT_THAT(r.err, HasSubstr(part));
        EXPECT_EQ(testsupport::lines_of(r.err).size(), static_cast<size_t>(c.err_lines)) << r.err;
        EXPECT_EQ(written(), c.written);
        if (c.status != 0)
            EXPECT_THAT(r.out, Not(HasSubstr("Output to")));
        else
            EXPECT_THAT(r.out, HasSubstr("Output to popP01.out\n"));
    }
    // The allele after each bad token was read: line 9's last markers reach the analysis.
    run_on(missing, "9");
    // This is the last pair, markers 8 and 9, so the file shows the final four alleles of each
    // line. The bad token stands in marker 5 of N9, and the alleles after it have not shifted.
    EXPECT_EQ(dir.read("popP03tmp.dat"), "N7 212 222 141 151\nN8 214 220 143 149\n"
                                         "N9 216 220 145 149\n");
    // Pair 4 5 is the place where the bad token itself shows: N9 has 153 157 for marker 4, then 0
    // for the token and 230 for its partner.
    EXPECT_THAT(log(), HasSubstr("tandex popP03tmp.dat\nN7 149 159 220 232\nN8 151 157 222 230\n"
                                 "N9 153 157  0 230\n"));
}

TEST_F(Ldpairs, RefusalsEndTheRunBeforeAnyFileIsWritten) {
    std::string many_individuals, many_populations;
    // Both loops include their upper bound, so they make 1501 individuals and 51 populations, one
    // more than the driver takes.
    for (int i = 0; i <= 1500; ++i)
        many_individuals += "i" + std::to_string(i) + " A 1 2 3 4\n";
    for (int p = 0; p <= 50; ++p)
        many_populations += "i P" + std::to_string(p) + " 1 2 3 4\n";
    struct Case {
        std::string text;
        std::string markers;
        std::string err;
    };
    // Each text breaks one limit and the others are kept. Both long labels have 30 characters, one
    // more than the longest that LongLabelsNameTheirFiles runs with. Where a single line is to
    // blame its number is expected in the message; too many populations are reported for the file
    // as a whole.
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
    // Opening a directory for writing fails whatever the permissions are, so this also works when
    // the tests run as root.
    fs::create_directory(dir / "popAtmp.dat"); // a directory where the file should be
    RunResult r = run_on(typical, "3");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Sorry, I cannot open popAtmp.dat, exit\n");
    EXPECT_EQ(r.out, report_of(5, {{3, "A"}, {2, "B"}}));
    // The population's header is written before its first data file is opened, so it is there,
    // while the marker headers of the pair are not. The run ends at that point, which is why B has
    // no output file.
    EXPECT_EQ(dir.read("popA.out"), "=== Population A ===\n");
    EXPECT_FALSE(dir.exists("popB.out"));
    EXPECT_EQ(log(), "");
}

TEST_F(Ldpairs, DataFileThatCannotBeOpenedAtALaterPair) {
    // The analysis program of the first pair leaves a directory where the data file goes.
    dir.write_script("bin/tandex", standin_tandex.substr(0, standin_tandex.rfind("exit")) +
                                       "rm -f \"$1\"; mkdir \"$1\"\n");
    RunResult r = run_on(typical, "3");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Sorry, I cannot open popAtmp.dat, exit\n");
    EXPECT_EQ(dir.read("popA.out"), "=== Population A ===\n*** marker 1\n*** marker 2\n"
                                    "analysis of popAtmp.dat\n");
    EXPECT_FALSE(dir.exists("popB.out"));
}

TEST_F(Ldpairs, LongLabelsNameTheirFiles) {
    // The longest label has 28 letters and a final Z, 29 characters in all. A label of 30 is
    // refused, so this is the edge of what is accepted. The last letter differs from the rest so
    // that a name cut short by one would not match.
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
    // Each label would mean something to a shell if it were passed on unquoted: a command, a
    // redirection, a pattern, a quote or a home directory. Labels end at a blank, so ${IFS} stands
    // where a command would need one. If one were run, it would leave a file named INJECTED.
    const std::vector<std::string> labels = {
        "a;touch${IFS}INJECTED",
        "$(touch${IFS}INJECTED)",
        "`touch${IFS}INJECTED`",
        "`id`", // a backquote and nothing else that needs quoting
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
    // Each label is a population with one individual, so each gets its own two files and one
    // analysis.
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
    // The list is sorted like the one from written(). Comparing the whole directory shows a file
    // made by mistake under any name, not just INJECTED.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written(), expected) << "no command was injected and no stray file made";
}

TEST_F(Ldpairs, MarkerHeadersStayLiteralBesideMatchingFiles) {
    // The marker headers begin with three asterisks, which a shell would replace by the names in
    // the directory if they were not quoted. These two files give such a pattern something to
    // match.
    dir.write("aaa", "");
    dir.write("zzz", "");
    RunResult r = run_on("x A 1 1 2 2\n", "2");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("popA.out"),
              "=== Population A ===\n*** marker 1\n*** marker 2\nanalysis of popAtmp.dat\n");
}

// A failed analysis costs its own result and the final status, but the pairs after it still run
// and both populations are finished. With six analyses in all, the run stays under the ten
// failures in a row at which it would stop.
TEST_F(Ldpairs, FailingAnalysisIsReportedAndTheRunGoesOn) {
    env.push_back({"STANDIN_STATUS", "3"});
    RunResult r = run_on(typical, "3");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              report_of(5, {{3, "A"}, {2, "B"}}) + "Output to popA.out\nOutput to popB.out\n");
    std::vector<std::string> lines = testsupport::lines_of(r.err);
    // One line for each of the six failed pairs, then the summary. The summary counts more than
    // analyses: a population takes one command for its header and three for each pair, two marker
    // headers and the analysis. Three pairs make 10 commands, and two populations make 20.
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
    // The pairs with marker 7 pass: never more than five failures in a row.
    env.push_back({"STANDIN_STATUS", "1"});
    env.push_back({"STANDIN_PASSING_PAIR", "* 7"});
    // Seven markers make 21 pairs. The six that hold marker 7 pass and 15 fail. The first five
    // pairs fail and 1 7 passes, and later runs of failures are shorter, so the run is not
    // stopped. One header and 21 times three commands give the 64 in the summary.
    RunResult r = run_on("x A 1 1 2 2 3 3 4 4 5 5 6 6 7 7\n", "7"); // 21 pairs
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines = testsupport::lines_of(r.err);
    // Ten failures are shown in full, the eleventh line says that more are only counted, and the
    // summary comes last.
    ASSERT_EQ(lines.size(), 12u) << r.err;
    EXPECT_EQ(lines[10], "ldpairs: warning: further failed commands are counted, not shown");
    EXPECT_EQ(lines[11], "ldpairs: 15 of 64 commands failed; their results are missing from the "
                         "output files");
}

std::size_t analyses_in(const std::string& log) {
    std::vector<std::string> logged = testsupport::lines_of(log);
    return static_cast<std::size_t>(
        std::count_if(logged.begin(), logged.end(),
                      [](const std::string& l) { return l.rfind("tandex ", 0) == 0; }));
}

TEST_F(Ldpairs, ARunWhoseAnalysesFailFromSomePointOnStopsAfterTenInARow) {
    // Before, only the first ten analyses were watched: a run that passed once ran to its end.
    struct Case {
        const char* name;
        const char* passing; // the pairs that pass
        int markers;
        std::size_t analyses; // run before the stop, or all
        bool stops;
    };
    // In the first case pair 1 2 passes and ten failures follow, 11 analyses in all. In the second
    // the six pairs with marker 1 pass first, which makes 16. In the third, marker 1 meets 2 to 10
    // and fails nine times before 1 11 passes, so the limit of ten is not reached and all 55 pairs
    // run.
    const Case cases[] = {
        {"passes once, then fails", "1 2", 6, 11, true},
        {"passes for marker 1, then fails", "1 *", 7, 6 + 10, true},
        {"nine in a row between passes runs on", "* 11", 11, 55, false},
    };
    env.push_back({"STANDIN_STATUS", "1"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "analysis.log");
        // env is restored after the run, so the pattern of one case does not stay in the list for
        // the next.
        auto saved = env;
        env.push_back({"STANDIN_PASSING_PAIR", c.passing});
        std::string line = "x A";
        // The number of markers varies from case to case, so the single individual's line is built
        // to match: one pair of alleles per marker.
        for (int m = 1; m <= c.markers; ++m)
            line += " 1 2";
        RunResult r = run_on(line + "\n", std::to_string(c.markers));
        env = saved;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(analyses_in(log()), c.analyses);
        std::vector<std::string> lines = testsupport::lines_of(r.err);
        // The number of lines is the same whether the run stops or goes on to its end, so the last
        // line is what tells the two apart.
        ASSERT_EQ(lines.size(), 12u) << r.err;
        if (c.stops) {
            EXPECT_EQ(lines.back(), "ldpairs: the last 10 analysis commands all failed, so the run "
                                    "stops here: see the messages above (has the disk filled up, "
                                    "or the analysis program changed?)");
            EXPECT_THAT(r.out, Not(HasSubstr("Output to")));
        } else {
            EXPECT_THAT(lines.back(), HasSubstr(" commands failed; their results are missing"));
            EXPECT_THAT(r.out, HasSubstr("Output to popA.out"));
        }
    }
}

TEST_F(Ldpairs, ARunWhoseFirstTenAnalysesAllFailStops) {
    // As a wrong TANDEX_* value does: every pair would fail and say so.
    env.push_back({"STANDIN_STATUS", "2"});
    RunResult r = run_on("x A 1 1 2 2 3 3 4 4 5 5 6 6\n", "6"); // 15 pairs
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines = testsupport::lines_of(r.err);
    ASSERT_EQ(lines.size(), 12u) << r.err;
    // This message differs from the one for a run that has had a pass: when nothing has worked
    // from the start, it points to a wrong setting or a program that does not run, not to
    // something that changed on the way.
    EXPECT_EQ(lines[11], "ldpairs: the first 10 analysis commands all failed, so the run stops "
                         "here: see the first message above (a wrong TANDEX_* value, or an "
                         "analysis program that does not run?)");
    std::vector<std::string> logged = testsupport::lines_of(log());
    // Ten of the 15 pairs were tried. The run stops at the tenth failure, so the "Output to" line
    // of the population is not printed.
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [](const std::string& l) { return l.rfind("tandex ", 0) == 0; }),
              10);
    EXPECT_THAT(r.out, Not(HasSubstr("Output to")));
}

TEST_F(Ldpairs, AnalysisProgramBesideLdpairsIsFoundLast) {
    // The copy's own directory holds a tandex; one earlier on PATH still wins.
    fs::create_directory(dir / "own");
    fs::copy_file(LDPAIRS_EXE, dir / "own" / "ldpairs");
    // This script prints a word of its own and logs nothing, so the last line of popA.out shows
    // which of the two programs was used.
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

// The byte joins the end of one record to the start of the next, as no newline stands between
// them. The last allele of b therefore reads as the digit 3, the byte and the letter c, and what
// follows becomes extra alleles on that line. Individual c is lost, but d after it is read, which
// gives three individuals.
TEST_F(Ldpairs, AnEofByteNeitherEndsTheDataSilentlyNorReachesTheTerminalRaw) {
    // Off Windows, 0x1A is an ordinary byte: here it spoils one allele, with a warning.
    RunResult r = run_on("a P 1 2 3 4\nb P 2 2 3 3\x1A"
                         "c P 1 1 4 4\nd P 1 2 3 3\n",
                         "2");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Number of individuals=3"));
    EXPECT_THAT(r.err, HasSubstr("genotypes.txt:2: warning: marker 2: allele '3\\x1ac' is not an "
                                 "integer"));
    // A refused label is shown with its control bytes escaped.
    r = run_on("a P\x1B[31m 1 2 3 4\n", "2");
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("the population label 'P\\x1b[31m' holds the character 0x1B"));
    // Looks for the raw escape byte anywhere in the messages, as the check before it would also
    // pass if the label were printed a second time unescaped.
    EXPECT_EQ(r.err.find('\x1B'), std::string::npos);
}

TEST_F(Ldpairs, DataFileThatCannotBeWrittenInFullEndsTheRunBeforeItsAnalysis) {
    // A file size limit lets the data file open and its writes fail part of the way, as a full
    // disk does. The first data file of 60 individuals is over 1 KiB; the headers are not.
    std::string genotypes;
    // With pair 1 2, a line takes 28 bytes for the first ten individuals and 29 for the others, so
    // the data file would be 1730 bytes long.
    for (int i = 0; i < 60; ++i)
        genotypes += "individual" + std::to_string(i) + " A 101 102 103 104 105 106\n";
    dir.write("genotypes.txt", genotypes);
    RunOptions options;
    options.cwd = dir.path();
    options.env = env;
    // The shell sets the limit and then replaces itself with ldpairs, which inherits it. The
    // signal for exceeding the limit would normally end the process. An ignored signal stays
    // ignored across exec, so the write fails with an error instead and the driver can report it.
    RunResult r = testsupport::run_program(
        {"/bin/sh", "-c",
         std::string("trap '' XFSZ; ulimit -f 2; exec ") + LDPAIRS_EXE + " genotypes.txt 3"},
        options);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("ldpairs: popAtmp.dat: cannot write the file: File too large"));
    EXPECT_EQ(log(), "") << "no analysis ran on a truncated file";
    EXPECT_THAT(r.out, Not(HasSubstr("Output to")));
}

TEST_F(Ldpairs, NothingIsWrittenThroughAPlantedSymbolicLink) {
    // Both links stand at names of population B, while A is handled first. That popA.out is
    // missing afterwards shows that the names of all populations are checked before the first file
    // is made.
    for (const char* planted : {"popB.out", "popBtmp.dat"}) {
        SCOPED_TRACE(planted);
        fs::remove_all(dir / "elsewhere");
        fs::create_directory(dir / "elsewhere");
        dir.write("elsewhere/victim", "keep me\n");
        // Removing a symbolic link removes the link and not the file it points to. This clears the
        // link of the round before, so each round has exactly one.
        for (const char* name : {"popA.out", "popAtmp.dat", "popB.out", "popBtmp.dat"})
            fs::remove(dir / name);
        fs::create_symlink(dir / "elsewhere" / "victim", dir / planted);
        RunResult r = run_on(typical, "3");
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr(std::string("ldpairs: ") + planted + ": is a symbolic link"));
        EXPECT_EQ(dir.read("elsewhere/victim"), "keep me\n");
        EXPECT_EQ(log(), "") << "no command ran";
        EXPECT_FALSE(dir.exists("popA.out")) << "nothing was written, not even for A";
    }
}

TEST_F(Ldpairs, APathReplacedDuringTheRunIsNotWrittenThrough) {
    // The first analysis puts something in the place of a file of the run, as someone else might
    // between two commands; the check before the run cannot see it.
    struct Case {
        const char* name;
        const char* plant;
        const char* err;
    };
    // The plant is run by the first analysis, so the files have been in use already when they are
    // replaced. For the output file it is not enough that a regular file stands at the name:
    // another regular file, or none at all, also ends the run. The data file may be replaced only
    // by something that is refused when the next pair comes to write it.
    const Case cases[] = {
        {"a link at the data file", "rm popAtmp.dat; ln -s elsewhere/victim popAtmp.dat",
         "ldpairs: popAtmp.dat: is a symbolic link; ldpairs does not write through one\n"},
        {"a FIFO at the data file", "rm popAtmp.dat; mkfifo popAtmp.dat",
         "ldpairs: popAtmp.dat: is a FIFO, not a regular file; ldpairs writes the data of each "
         "pair to this name: remove it, or run in another folder\n"},
        {"a link at the output file", "rm popA.out; ln -s elsewhere/victim popA.out",
         "ldpairs: popA.out: was replaced by a symbolic link while the run wrote it; ldpairs does "
         "not write to what was put in its place, and the run stops here\n"},
        {"another file at the output file", "echo x > new; mv new popA.out",
         "ldpairs: popA.out: was replaced by another file while the run wrote it; ldpairs does "
         "not write to what was put in its place, and the run stops here\n"},
        {"the output file removed", "rm popA.out",
         "ldpairs: popA.out: was removed while the run wrote it; the run stops here, as the "
         "results of this population would be incomplete\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This takes away the elsewhere directory and the planted files of the case before. Links
        // are removed as links, without following them.
        for (const std::string& name : written())
            fs::remove_all(dir / name);
        fs::remove(dir / "analysis.log");
        fs::create_directory(dir / "elsewhere");
        dir.write("elsewhere/victim", "keep me\n");
        auto saved = env;
        env.push_back({"STANDIN_PLANT", c.plant});
        dir.write("genotypes.txt", typical);
        RunResult r = ldpairs({"genotypes.txt", "3"});
        env = saved;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(dir.read("elsewhere/victim"), "keep me\n");
        // The log is written before the plant is carried out, so the first analysis is counted. A
        // second one would mean that the driver went on after the replacement.
        EXPECT_EQ(analyses_in(log()), 1u) << "no command ran after the first analysis";
        EXPECT_EQ(r.out, report_of(5, {{3, "A"}, {2, "B"}}));
    }
}

TEST_F(Ldpairs, AFifoOrADirectoryAtANameOfTheRunFailsItsPopulationWithoutBlocking) {
    // Before, a FIFO blocked the run for ever, and a directory at pop*.out failed each command
    // of that population while "Output to" was still printed for it.
    struct Case {
        const char* name;
        bool fifo;
        const char* err;
        std::string b_out; // what popB.out holds afterwards
    };
    // The three cases differ in how far B gets. When popB.out itself cannot be used, nothing of B
    // is written. When only the data file cannot be used, the population header is already in
    // popB.out before the failure is found.
    const Case cases[] = {
        {"popB.out", true,
         "ldpairs: popB.out: is a FIFO, not a regular file; ldpairs writes the population's "
         "results to this name: remove it, or run in another folder\n",
         ""},
        {"popB.out", false,
         "ldpairs: popB.out: is a directory; ldpairs writes the population's results to this "
         "name: remove it, or run in another folder\n",
         ""},
        {"popBtmp.dat", true,
         "ldpairs: popBtmp.dat: is a FIFO, not a regular file; ldpairs writes the data of each "
         "pair to this name: remove it, or run in another folder\n",
         "=== Population B ===\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fifo ? "a FIFO at " : "a directory at ") + c.name);
        for (const std::string& name : written())
            fs::remove_all(dir / name);
        if (c.fifo)
            ASSERT_EQ(mkfifo((dir / c.name).c_str(), 0600), 0);
        else
            fs::create_directory(dir / c.name);
        dir.write("genotypes.txt", typical);
        RunOptions options;
        options.cwd = dir.path();
        options.env = env;
        // Opening a FIFO can wait without end for the other side, so the run is given 20 seconds.
        // The timeout program then ends it and returns status 124, which the status check tells
        // apart from the expected 1.
        RunResult r = testsupport::run_program(
            {"/usr/bin/timeout", "20", LDPAIRS_EXE, "genotypes.txt", "3"}, options);
        EXPECT_EQ(r.status, 1) << "124: it blocked";
        EXPECT_EQ(r.err, c.err);
        // A is complete and announced and B is not. Unlike a file replaced during the run, an
        // unusable name costs just the population it belongs to.
        EXPECT_EQ(r.out, report_of(5, {{3, "A"}, {2, "B"}}) + "Output to popA.out\n");
        // The log is not cleared between cases, so it grows by A's three analyses each time: 3, 6,
        // then 9. A remainder would mean that some of B's pairs ran or some of A's did not.
        EXPECT_EQ(analyses_in(log()) % 3, 0u) << "A ran all its pairs, B none";
        // In the first two cases popB.out is the FIFO or the directory itself, and reading a FIFO
        // here could block the test.
        if (std::string(c.name) != "popB.out") {
            EXPECT_EQ(dir.read("popB.out"), c.b_out);
        }
    }
}

TEST_F(Ldpairs, PopulationsWhoseFilesAreOneFileInTheFolderAreRefused) {
    // A hard link stands in for a folder that ignores case (a case-folding mount, a shared
    // folder): there popNorth.out and popnorth.out are one file, and one population's results
    // would overwrite the other's. The folder itself is asked, on every system.
    struct Case {
        const char* name;
        std::string genotypes;
        const char *existing, *link;
        const char* err;
    };
    // The cases cover two output files, two data files, and an output file that is also a data
    // file. The last can happen within a single population and has its own message. In the second
    // case the existing file and the link are in the other order, while the message still names
    // the later population's file first.
    const Case cases[] = {
        {"labels that differ only in case", "x North 1 1 2 2\ny north 1 2 2 1\n", "popNorth.out",
         "popnorth.out",
         "ldpairs: popnorth.out: is the same file as popNorth.out in this folder (the folder "
         "ignores case, or one is a hard link to the other), so populations 'north' and 'North' "
         "would write over each other's results: give them labels that differ otherwise, or run "
         "in another folder\n"},
        {"their data files", "x North 1 1 2 2\ny north 1 2 2 1\n", "popnorthtmp.dat",
         "popNorthtmp.dat",
         "ldpairs: popnorthtmp.dat: is the same file as popNorthtmp.dat in this folder"},
        {"labels that differ otherwise", "x A 1 1 2 2\ny B 1 2 2 1\n", "popA.out", "popB.out",
         "ldpairs: popB.out: is the same file as popA.out in this folder"},
        {"one population's two files", "x A 1 1 2 2\n", "popA.out", "popAtmp.dat",
         "ldpairs: popAtmp.dat: is the same file as popA.out (a hard link), so the run would "
         "write the one over the other: remove it, or run in another folder\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : written())
            fs::remove_all(dir / name);
        dir.write(c.existing, "earlier results\n");
        // Both names now lead to one file, which a comparison of the names as text could not
        // reveal. In the case with A and B the names have nothing in common but their pattern, so
        // the files themselves must be compared.
        fs::create_hard_link(dir / c.existing, dir / c.link);
        RunResult r = run_on(c.genotypes, "2");
        EXPECT_EQ(r.status, 1);
        // Some cases give just the beginning of the message, so a prefix is compared here and the
        // number of lines on the next one.
        EXPECT_THAT(r.err, testing::StartsWith(c.err));
        EXPECT_EQ(testsupport::lines_of(r.err).size(), 1u) << r.err;
        std::vector<std::string> planted = {c.existing, c.link};
        std::sort(planted.begin(), planted.end());
        EXPECT_EQ(written(), planted) << "nothing was written, and the look-up left nothing";
        EXPECT_EQ(dir.read(c.existing), "earlier results\n");
        EXPECT_EQ(log(), "");
    }
    // Labels that differ only in case, each with its own files, run as ever.
    for (const std::string& name : written())
        fs::remove_all(dir / name);
    RunResult r = run_on("x North 1 1 2 2\ny north 1 2 2 1\n", "2");
    EXPECT_EQ(r.status, 0) << r.err;
    // In byte order the capital N comes before the small one, which sets the order of this list.
    // Four names mean that the two populations did not share a file. This needs a test directory
    // that tells the cases apart.
    EXPECT_EQ(written(), (std::vector<std::string>{"popNorth.out", "popNorthtmp.dat",
                                                   "popnorth.out", "popnorthtmp.dat"}));
}

TEST_F(Ldpairs, AReportThatCannotBeWrittenFailsTheRun) {
    // Before, ldpairs ended with status 0 whatever became of its standard output.
    struct Case {
        const char* name;
        const char* jobs;
        bool closed_pipe; // a pipe nobody reads any more, as after "| head -1" has ended
        bool ignores_sigpipe;
        int status, signal;
        const char* err;
    };
    // Writing to /dev/full fails as on a full disk. A pipe without a reader raises SIGPIPE, which
    // ends the process with no message of its own. With that signal ignored, the write returns an
    // error and the driver can report it and exit with 1. The case with two jobs checks that the
    // parallel run notices the failure as well.
    const Case cases[] = {
        {"a full disk", "1", false, false, 1, 0,
         "ldpairs: cannot write the standard output: No space left on device\n"},
        {"a full disk, populations in parallel", "2", false, false, 1, 0,
         "ldpairs: cannot write the standard output: No space left on device\n"},
        {"a closed pipe", "1", true, false, -1, SIGPIPE, ""},
        {"a closed pipe, SIGPIPE ignored", "1", true, true, 1, 0,
         "ldpairs: cannot write the standard output: Broken pipe\n"},
    };
    dir.write("genotypes.txt", typical);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The shell receives the path of ldpairs as $0 and replaces itself with it, so the status
        // and signal seen by the test are those of ldpairs. The messages go to err.txt because the
        // standard output is the stream that is made to fail.
        std::string script = std::string(c.ignores_sigpipe ? "trap '' PIPE; " : "") +
                             "exec \"$0\" genotypes.txt 3 2>err.txt" +
                             (c.closed_pipe ? "" : " >/dev/full");
        RunOptions options;
        options.cwd = dir.path();
        options.env = env;
        options.env.push_back({"LDPAIRS_JOBS", c.jobs});
        std::vector<std::string> argv = {"/bin/sh", "-c", script, LDPAIRS_EXE};
        RunResult r;
        if (c.closed_pipe) {
            int ends[2];
            ASSERT_EQ(pipe(ends), 0);
            // Closing the reading end before the program starts means that no write can find a
            // reader, whatever the timing.
            close(ends[0]);
            // start_program takes a path for the output, so the pipe is passed by its name under
            // /proc/self/fd. The writing end must stay open until the program has been started,
            // and the test closes its own copy afterwards.
            pid_t pid = testsupport::start_program(
                argv, options, "/proc/self/fd/" + std::to_string(ends[1]), dir / "unused.txt");
            close(ends[1]);
            r = testsupport::wait_program(pid);
        } else {
            r = testsupport::run_program(argv, options);
        }
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.signal, c.signal);
        EXPECT_EQ(dir.read("err.txt"), c.err);
        EXPECT_EQ(testsupport::lines_of(dir.read("popB.out")).size(), 10u) << "the run was whole";
    }
}

TEST_F(Ldpairs, ControlBytesOfTheInputReachTheTerminalEscaped) {
    // A label too long to read is shown in the message, escaped. Before, C1 bytes (0x9B is CSI)
    // passed as they were.
    struct Case {
        std::string bytes, shown;
    };
    // The third case is the same control character as the second, encoded in UTF-8. It is valid
    // text but still a control character, so both of its bytes must be escaped.
    const Case cases[] = {
        {"\x1b", "\\x1b"},
        {"\x9b", "\\x9b"},
        {"\xc2\x9b", "\\xc2\\x9b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // The thirty letters make the label too long, which is what gets it quoted in a message.
        // The bytes stand near its start, and three of the letters after them are part of what is
        // looked for.
        const std::string label = "x" + c.bytes + std::string(30, 'i');
        RunResult r = run_on("a P 1 2 3 4\n" + label + " P 1 2 3 4\n", "2");
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr("genotypes.txt:2: "));
        EXPECT_THAT(r.err, HasSubstr("'x" + c.shown + "iii"));
        EXPECT_EQ(r.err.find(c.bytes), std::string::npos) << "the raw bytes passed";
    }
    // A label in UTF-8 stays readable.
    RunResult r = run_on("a P 1 2 3 4\nx\xc3\xa9" + std::string(30, 'i') + " P 1 2 3 4\n", "2");
    // The two bytes C3 A9 encode a printable letter, so they must come through unchanged. An
    // escape for every byte above 0x7F would fail here.
    EXPECT_THAT(r.err, HasSubstr("'x\xc3\xa9iii"));
}

TEST_F(Ldpairs, APopulationLabelReachesTheReportEscaped) {
    // The report lines print the label, and a C1 byte (0x9B is CSI) would act on the terminal;
    // a UTF-8 label prints as it is.
    RunResult r = run_on("a N\x9b 1 2 3 4\nb N\x9b 1 1 3 3\nc \xc3\x98 1 2 3 4\n", "2");
    // A label with such a byte is accepted, unlike one with the escape character 0x1B, so the run
    // succeeds. What is checked is how the label is printed, in the count and in the "Output to"
    // line.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("    2 of population N\\x9b\n"));
    EXPECT_THAT(r.out, HasSubstr("Output to popN\\x9b.out\n"));
    EXPECT_THAT(r.out, HasSubstr("Output to pop\xc3\x98.out\n"));
    EXPECT_EQ(r.out.find('\x9b'), std::string::npos) << "the raw byte passed";
}

// One way for an analysis to fail, with the start of the warning it must cause. The name becomes
// part of the test's name, so it may hold only letters, digits and underscores.
struct EndOfAnalysis {
    const char* name;
    std::string tandex; // the stand-in's script; none when empty
    // Has no effect when the script is empty, because then there is no file whose permissions
    // could matter.
    bool executable;
    const char* warning;
};

// GoogleTest finds this function through the type's namespace and uses it to print the parameter.
// Without it, a failure would show the bytes of the struct.
void PrintTo(const EndOfAnalysis& end, std::ostream* os) {
    *os << end.name;
}

class LdpairsAnalysisEnds : public Ldpairs, public testing::WithParamInterface<EndOfAnalysis> {};

TEST_P(LdpairsAnalysisEnds, IsReportedForWhatItIs) {
    // ldpairs alone in a folder with the stand-in, so that no other tandex can be found.
    const EndOfAnalysis& end = GetParam();
    // The copy stands beside the script, and the PATH given below holds only the system's
    // directories. The script can thus be found just by the search next to ldpairs, and removing
    // it leaves nothing to find.
    fs::copy_file(LDPAIRS_EXE, dir / "bin" / "ldpairs");
    dir.write_script("bin/tandex", end.tandex);
    if (end.tandex.empty())
        fs::remove(dir / "bin" / "tandex");
    else if (!end.executable)
        fs::permissions(dir / "bin" / "tandex", fs::perms::owner_read | fs::perms::owner_write);
    dir.write("genotypes.txt", "x A 1 1 2 2\n");
    RunOptions options;
    options.cwd = dir.path();
    options.env = {{"PATH", "/usr/bin:/bin"}};
    RunResult r = testsupport::run_program(
        {(dir / "bin" / "ldpairs").string(), "genotypes.txt", "2"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(end.warning));
    // One pair takes four commands: the population header, two marker headers and the analysis.
    // Only the analysis fails, in whichever way, so the count is the same for all the cases.
    EXPECT_THAT(r.err, HasSubstr("ldpairs: 1 of 4 commands failed"));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, LdpairsAnalysisEnds,
    testing::Values(
        EndOfAnalysis{"KilledBySIGKILL", "kill -KILL $$\n", true,
                      "ldpairs: warning: 'tandex popAtmp.dat >>popA.out' was killed by signal 9"},
        EndOfAnalysis{"KilledBySIGSEGV", "kill -SEGV $$\n", true,
                      "ldpairs: warning: 'tandex popAtmp.dat >>popA.out' was killed by signal 11"},
        EndOfAnalysis{"CannotBeRun", "exit 0\n", false,
                      "ldpairs: warning: the analysis program 'tandex' cannot be run: "},
        EndOfAnalysis{"NotFound", "", true,
                      "ldpairs: warning: the analysis program 'tandex' was not found, neither on "
                      "PATH nor beside ldpairs: 'tandex popAtmp.dat >>popA.out' produced no "
                      "result\n"},
        EndOfAnalysis{"FailsWithItsOwnStatus", "exit 2\n", true,
                      "ldpairs: warning: 'tandex popAtmp.dat >>popA.out' failed with exit "
                      "status 2"}),
    [](const auto& info) { return std::string(info.param.name); });

class LdpairsInterrupted : public Ldpairs, public testing::WithParamInterface<int> {};

TEST_P(LdpairsInterrupted, StopsTheRunAndTheRunningCommand) {
    const int sig = GetParam();
    // The analysis of the first pair hangs until it is stopped; "started" tells it is running.
    dir.write_script("bin/tandex", "echo \"$1\" >> \"$STANDIN_LOG\"; : > started; sleep 30; "
                                   ": > finished\n");
    // Waiting for "started" ensures that the signal arrives while an analysis is running, not
    // during the reading of the data.
    pid_t pid = start_until_analysing();
    ASSERT_TRUE(dir.exists("started"));
    // The signal is sent to ldpairs alone, not to its process group as a terminal would do, so
    // stopping the analysis is left to the driver.
    kill(pid, sig);
    RunResult r = testsupport::wait_program(pid);
    // The result has a status of -1 and the signal's number when a process was ended by a signal.
    // Ending with an ordinary exit status after catching it would fail both checks.
    EXPECT_EQ(r.status, -1) << "it does not exit normally";
    EXPECT_EQ(r.signal, sig) << "it dies of the signal, so its caller sees why";
    EXPECT_EQ(log(), "popAtmp.dat\n") << "no command ran after the interruption";
    EXPECT_THAT(dir.read("stderr.txt"), HasSubstr("ldpairs: interrupted"));
    EXPECT_THAT(dir.read("stdout.txt"), Not(HasSubstr("Output to")));
    EXPECT_FALSE(dir.exists("finished")) << "the running analysis was ended too";
}

INSTANTIATE_TEST_SUITE_P(Signals, LdpairsInterrupted,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(Ldpairs, AnEndlessLineIsRefusedAtTheLimitNotReadToItsEnd) {
    // /dev/zero never ends: before, the reader went on until it was killed.
    RunResult r = ldpairs({"/dev/zero", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("ldpairs: /dev/zero:1: the line is longer than 65535 characters"));
}

TEST_F(Ldpairs, ASecondRunInTheSameFolderIsRefusedUntilTheFirstHasEnded) {
    // The first run's analysis waits until the test lets it go on, or is killed.
    dir.write_script("bin/tandex", waiting_tandex);
    // The value 0 stands for a first run that is left to finish; with SIGTERM it is stopped in the
    // middle. Both must free the folder.
    for (int sig : {0, SIGTERM}) {
        SCOPED_TRACE(sig == 0 ? "the first run ends" : "the first run dies of a signal");
        // Both files may be left from the round before. An old "started" would end the wait too
        // early, and an old "go" would let the first run finish before the second is tried.
        fs::remove(dir / "started");
        fs::remove(dir / "go");
        pid_t first = start_until_analysing();
        ASSERT_TRUE(dir.exists("started"));
        const std::string out_before = dir.read("popA.out");
        // This run lacks STANDIN_HOLD, so if the lock failed to stop it, its analyses would end at
        // once and the status check would fail without a long wait.
        RunResult second = ldpairs({"genotypes.txt", "3"});
        EXPECT_EQ(second.status, 1);
        EXPECT_EQ(second.err, "ldpairs: .ldpairs.lock: another ldpairs run (process " +
                                  std::to_string(first) +
                                  ") is writing in this folder; wait for it to end, or run in "
                                  "another folder\n");
        EXPECT_EQ(dir.read("popA.out"), out_before) << "the second run wrote nothing";
        if (sig != 0)
            kill(first, sig);
        // Written in both rounds: it releases the waiting analysis of the first run, or one that
        // has outlived the signal. The first process must have been waited for before the third
        // run starts.
        dir.write("go", "");
        testsupport::wait_program(first);
        // An interrupted analysis may take a moment longer than its driver to end.
        RunResult third = ldpairs_once_the_folder_is_free({"genotypes.txt", "3"});
        EXPECT_EQ(third.status, 0) << "the lock went with the first run: " << third.err;
    }
}

TEST_F(Ldpairs, AnAnalysisThatOutlivesAKilledDriverKeepsTheFolderUntilItEnds) {
    // The analysis leaves a process behind in a session of its own, which nothing of the run's
    // can end: it writes a late report to its output, once the test lets it. Before, the lock
    // went with the killed driver, a second run started in the folder, and the late report
    // landed in the second run's popA.out.
    dir.write_script("bin/tandex",
                     "if [ -n \"$STANDIN_HOLD\" ]; then\n"
                     "    setsid sh -c 'echo $$ > orphan; i=0; while [ ! -e go ] && [ $i -lt 400 "
                     "]; do sleep 0.05; i=$((i+1)); done; echo late report; : > orphan.done' "
                     "2>/dev/null &\n"
                     "fi\n" +
                         waiting_tandex);
    pid_t first = start_until_analysing();
    ASSERT_TRUE(dir.exists("started"));
    // SIGKILL cannot be caught, so the driver has no chance to stop its analysis or to tidy up.
    // Whatever still holds the folder afterwards does not depend on the driver.
    kill(first, SIGKILL);
    EXPECT_EQ(testsupport::wait_program(first).signal, SIGKILL);
    // The orphan starts beside the analysis and may name itself after it has started.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The shell creates the file before echo fills it, so an empty file means that the number is
    // still to come. Converting empty text to a number would throw.
    while ((!dir.exists("orphan") || dir.read("orphan").empty()) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(dir.exists("orphan"));
    const pid_t orphan = std::stoi(dir.read("orphan"));

    RunResult second = ldpairs({"genotypes.txt", "3"});
    EXPECT_EQ(second.status, 1);
    // The message differs from the one for two live runs: it says that the process named has ended
    // and that an analysis of it is what still holds the folder.
    EXPECT_EQ(second.err, "ldpairs: .ldpairs.lock: an analysis that an earlier ldpairs run "
                          "(process " +
                              std::to_string(first) +
                              ", which has ended) started is still writing in this folder; "
                              "wait for it to end, or run in another folder\n");
    // Signal 0 is not delivered; the call only tells whether the process exists. It rules out that
    // the second run was refused for some other reason after the orphan had gone.
    EXPECT_EQ(kill(orphan, 0), 0) << "the orphan still ran when the second run was refused";

    dir.write("go", "");
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The orphan makes this file after its report, so once it is there the late text has been
    // written and the third run starts after it. Another short wait for the lock follows, as the
    // process may take a moment to end.
    while (!dir.exists("orphan.done") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(dir.exists("orphan.done"));
    RunResult third = ldpairs_once_the_folder_is_free({"genotypes.txt", "3"});
    EXPECT_EQ(third.status, 0) << third.err;
    // The waiting script prints nothing to its standard output, so a clean run leaves just the
    // headers of the three pairs. The late report would show up as an additional line.
    EXPECT_EQ(dir.read("popA.out"), "=== Population A ===\n*** marker 1\n*** marker 2\n"
                                    "*** marker 1\n*** marker 3\n*** marker 2\n*** marker 3\n")
        << "no late report in the run after it";
}

TEST_F(Ldpairs, AnInterruptIgnoredByTheCallerStaysIgnored) {
    // Started as nohup or a background job of a non-interactive shell starts it.
    dir.write_script("bin/tandex", waiting_tandex);
    // The program starts with SIGINT ignored. A process that set its own handler regardless would
    // be interrupted by the signal below and print the message that the last checks look for.
    pid_t pid = start_until_analysing({SIGINT});
    ASSERT_TRUE(dir.exists("started"));
    kill(pid, SIGINT);
    // A signal that was not ignored gets time to take effect while the analysis is still waiting.
    // If "go" came at once, the run might be over before the difference could show.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    dir.write("go", "");
    RunResult r = testsupport::wait_program(pid);
    EXPECT_EQ(r.status, 0) << dir.read("stderr.txt");
    // This script logs one line per analysis, so two populations with three pairs each give six
    // lines. Only the first analysis has to wait; the others find "go" already there.
    EXPECT_EQ(testsupport::lines_of(log()).size(), 6u) << "every pair was analysed";
    EXPECT_THAT(dir.read("stderr.txt"), Not(HasSubstr("interrupted")));
    EXPECT_THAT(dir.read("stdout.txt"), HasSubstr("Output to popB.out"));
}

} // namespace
