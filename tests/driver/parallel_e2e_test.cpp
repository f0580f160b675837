// ldpairs with several populations at a time (LDPAIRS_JOBS) and its progress line, run with a
// stand-in analysis program first on PATH.
#include "tests/support/process.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <optional>
#include <sched.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

// Copies its data file into the report, so that the output files show what it was given.
const std::string standin_tandex = R"(
cat "$1"
echo "analysis of $1"
echo "Hardy-Weinberg tests of ${LDPAIRS_HW_MARKERS-unset}"
# The first pair of each population may pass where the rest fail, so that the run goes on.
[ -n "$STANDIN_PASSING_PAIR" ] && [ "$LDPAIRS_MARKERS" = "$STANDIN_PASSING_PAIR" ] && exit 0
exit "${STANDIN_STATUS:-0}"
)";

// Five populations of 1 to 4 individuals, mixed in the file, four markers: six pairs each.
const std::string genotypes = "c1 C 1 1 2 2 3 3 4 4\na1 A 5 5 6 6 7 7 8 8\ne1 E 9 9 1 2 3 4 5 6\n"
                              "b1 B 7 8 9 1 2 3 4 5\nc2 C 6 7 8 9 1 2 3 4\na2 A 5 6 7 8 9 1 2 3\n"
                              "d1 D 4 5 6 7 8 9 1 2\nc3 C 3 4 5 6 7 8 9 1\nb2 B 2 3 4 5 6 7 8 9\n"
                              "e2 E 1 3 5 7 9 2 4 6\nd2 D 8 1 3 5 7 9 2 4\nc4 C 6 8 1 3 5 7 9 2\n";
// In the order of the expected output, which is not the order of first appearance in the data file
// (C, A, E, B, D).
const std::vector<std::string> labels = {"A", "B", "C", "D", "E"};

class ParallelLdpairs : public testing::Test {
  protected:
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> env;

    void SetUp() override {
        dir.write("genotypes.txt", genotypes);
        // Tests that write another bin/tandex later keep this environment entry; just the script
        // changes.
        env = {dir.stand_in("tandex", standin_tandex)};
    }

    // Without a value LDPAIRS_JOBS is not added at all, while an empty string adds it with an
    // empty value. The tests treat these as two separate cases.
    RunOptions options(const std::optional<std::string>& jobs, const fs::path& cwd) const {
        RunOptions o;
        o.cwd = cwd;
        o.env = env;
        if (jobs)
            o.env.push_back({"LDPAIRS_JOBS", *jobs});
        return o;
    }

    // ldpairs genotypes.txt 4 in a folder of its own, named `run`.
    RunResult ldpairs(const std::optional<std::string>& jobs, const std::string& run = ".") {
        // The folder must exist before the program can start in it. The data file is passed with
        // its folder in front, since `run` may lie a level below it.
        fs::create_directories(dir / run);
        return testsupport::run_program({LDPAIRS_EXE, (dir / "genotypes.txt").string(), "4"},
                                        options(jobs, dir / run));
    }

    // The files of a run's folder, by name; its record, which names the settings and times of the
    // run, aside.
    std::map<std::string, std::string> files(const std::string& run = ".") const {
        std::map<std::string, std::string> found;
        // The listing does not go into subfolders, and folders themselves are skipped, so with the
        // default run neither bin nor the folders of other runs count.
        for (const auto& entry : fs::directory_iterator(dir / run))
            if (entry.is_regular_file() && entry.path().filename() != "genotypes.txt" &&
                entry.path().filename() != ".ldpairs.lock" &&
                entry.path().filename() != "ldpairs_run.txt")
                found[entry.path().filename().string()] = testsupport::read_file(entry.path());
        return found;
    }
};

// What standard output holds before the first population is reported. It is tied to `genotypes`: 2
// + 2 + 4 + 2 + 2 = 12 individuals in 5 populations, so a change there needs one here.
std::string report_lines() {
    return "\nKelvane,Vantreck 25-10-2001\nMax # of populations 50\nMax # of individuals 1500\n"
           "Max # of markers 150\n\nNumber of individuals=12\n    2 of population A\n"
           "    2 of population B\n    4 of population C\n    2 of population D\n"
           "    2 of population E\nNumber of populations=5\n\n";
}

// One line for each population in the order given, so comparing against it checks the order of the
// reports as well as their number.
std::string output_lines(const std::vector<std::string>& of) {
    std::string out;
    for (const std::string& label : of)
        out += "Output to pop" + label + ".out\n";
    return out;
}

// The search goes on one character after the last match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST_F(ParallelLdpairs, GivesTheOutputAndFilesOfTheSerialRunWhateverTheNumberOfJobs) {
    // A, the first, ends last when the populations run side by side.
    dir.write_script("bin/tandex", "[ \"$1\" = popAtmp.dat ] && sleep 0.05\n" + standin_tandex);
    // The serial run is the yardstick for all the others, so its own output is checked first;
    // otherwise every run could agree on a wrong result.
    RunResult serial = ldpairs(std::nullopt, "serial");
    ASSERT_EQ(serial.status, 0) << serial.err;
    ASSERT_EQ(serial.out, report_lines() + output_lines(labels));
    const auto expected = files("serial");
    // Five populations leave two files each.
    ASSERT_EQ(expected.size(), 10u);
    ASSERT_THAT(expected.at("popC.out"), HasSubstr("=== Population C ===\n*** marker 1\n"
                                                   "*** marker 2\nc1  1  1  2  2\n"));
    // Besides plain numbers the list has an empty value, 0 and auto, a number above the five
    // populations and one too large for 32 bits. All must be accepted and change nothing in the
    // result.
    for (const std::string jobs : {"", "1", "2", "3", "4", "0", "auto", "50", "99999999999"}) {
        SCOPED_TRACE("LDPAIRS_JOBS=" + jobs);
        // A folder for each value, so that files left by one run cannot pass for those of the
        // next.
        const std::string run = "jobs" + jobs;
        RunResult r = ldpairs(jobs, run);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, serial.out);
        // Compares names and whole contents, so a missing, extra or mixed-up file fails here.
        EXPECT_EQ(files(run), expected);
    }
}

// The processors ldpairs counts: those this process may use.
int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call can fail where the kernel's processor mask is larger than a cpu_set_t; the
    // library's count then stands in.
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return static_cast<int>(std::thread::hardware_concurrency());
    return CPU_COUNT(&set);
}

TEST_F(ParallelLdpairs, AnalysesGetNoThreadsFromTheDriverWhenSerialOrWhenTheUserChose) {
    // The expansion has no colon, so a variable that is set but empty prints as empty and not as
    // "unset". The row with "3" depends on that difference.
    dir.write_script("bin/tandex", "echo \"threads ${TANDEX_THREADS-unset}\"\n");
    struct Case {
        std::optional<std::string> jobs, user_threads;
        std::string threads;
    };
    // The first two rows are serial runs with nothing set by the user. In the others the user's
    // value has to come through unchanged, even an empty one, although several populations may run
    // at once.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "unset"},
        {"1", std::nullopt, "unset"},
        {"2", "7", "7"},
        {"3", "", ""},
        {"0", "1", "1"},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("LDPAIRS_JOBS=" + c.jobs.value_or("(unset)"));
        const std::string run = "case" + std::to_string(k++);
        fs::create_directories(dir / run);
        RunOptions o = options(c.jobs, dir / run);
        if (c.user_threads)
            o.env.push_back({"TANDEX_THREADS", *c.user_threads});
        RunResult r =
            testsupport::run_program({LDPAIRS_EXE, (dir / "genotypes.txt").string(), "4"}, o);
        ASSERT_EQ(r.status, 0) << r.err;
        // Four markers give 4 * 3 / 2 = 6 pairs, and each analysis prints its line once, so all
        // six must have seen the same value.
        for (const std::string& label : labels)
            EXPECT_EQ(
                count_of(files(run).at("pop" + label + ".out"), "threads " + c.threads + "\n"), 6u)
                << label;
    }
}

TEST_F(ParallelLdpairs, AMalformedNumberOfJobsIsAUsageError) {
    // Signs, blanks, fractions, trailing characters and capitals are all refused. The runs share
    // one folder, so a file left by one of them would also fail the check on the next.
    for (const std::string jobs : {"x", "-1", "2x", " 2", "1.5", "auto4", "AUTO"}) {
        RunResult r = ldpairs(jobs);
        EXPECT_EQ(r.status, 2) << jobs;
        EXPECT_EQ(r.err, "ldpairs: LDPAIRS_JOBS is '" + jobs +
                             "'; give the number of populations to run at once (1 or more), or "
                             "0 or auto for one per processor\n");
        EXPECT_THAT(r.out, Not(HasSubstr("Number of individuals"))) << "nothing was read";
        EXPECT_EQ(files(), (std::map<std::string, std::string>{})) << jobs;
    }
}

TEST_F(ParallelLdpairs, FailedCommandsAreShownAndCountedAsInASerialRun) {
    env.push_back({"STANDIN_STATUS", "1"});
    // Pair "1 2" succeeds in each population and the rest fail. Were there no success among the
    // first ten analyses, the run would stop early, as the next test shows, and the totals below
    // would not be reached.
    env.push_back({"STANDIN_PASSING_PAIR", "1 2"});
    for (const std::string jobs : {"1", "4"}) {
        SCOPED_TRACE("LDPAIRS_JOBS=" + jobs);
        RunResult r = ldpairs(jobs, "jobs" + jobs);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, report_lines() + output_lines(labels)) << "every population ran";
        std::vector<std::string> lines = testsupport::lines_of(r.err);
        // Ten failures shown in full, one notice that the rest are just counted, and the closing
        // total.
        ASSERT_EQ(lines.size(), 12u) << r.err;
        EXPECT_EQ(count_of(r.err, "' failed with exit status 1\n"), 10u) << r.err;
        EXPECT_EQ(count_of(r.err, "ldpairs: warning: further failed commands are counted, not "
                                  "shown\n"),
                  1u);
        // 30 pairs, 5 of them passing, 5 * (1 + 6 * 3) commands.
        EXPECT_EQ(lines.back(), "ldpairs: 25 of 95 commands failed; their results are missing "
                                "from the output files");
    }
}

TEST_F(ParallelLdpairs, ARunWhoseFirstTenAnalysesAllFailStopsEveryPopulation) {
    env.push_back({"STANDIN_STATUS", "2"});
    for (const std::string jobs : {"1", "4"}) {
        SCOPED_TRACE("LDPAIRS_JOBS=" + jobs);
        RunResult r = ldpairs(jobs, "jobs" + jobs);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(count_of(r.err, "ldpairs: the first 10 analysis commands all failed"), 1u)
            << r.err;
        EXPECT_EQ(count_of(r.err, "' failed with exit status 2\n"), 10u) << r.err;
        std::size_t analysed = 0;
        for (const char* label : {"A", "B", "C", "D", "E"}) {
            const std::string out =
                dir.path() / ("jobs" + jobs) / ("pop" + std::string(label) + ".out");
            // A population that was never started has no output file.
            if (fs::exists(out))
                analysed += count_of(testsupport::read_file(out), "analysis of ");
        }
        // Populations running beside the one that stopped end at their next command.
        EXPECT_LT(analysed, 30u);
        // Ten failures have to happen before the run can stop, and each of them has printed its
        // line by then.
        EXPECT_GE(analysed, 10u);
    }
}

TEST_F(ParallelLdpairs, ADataFileThatCannotBeOpenedStopsTheRunOnceTheRunningPopulationsEnd) {
    // Two at a time: A (slow) and B start; B fails at once, so neither C, D nor E may start.
    dir.write_script("bin/tandex", "[ \"$1\" = popAtmp.dat ] && sleep 0.2\n" + standin_tandex);
    // A directory cannot be opened for writing even by root, whereas a file without write
    // permission could be.
    fs::create_directories(dir / "popBtmp.dat"); // a directory where the file should be
    RunResult r = ldpairs("2");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Sorry, I cannot open popBtmp.dat, exit\n");
    EXPECT_EQ(r.out, report_lines() + output_lines({"A"})) << "A ran to its end";
    EXPECT_EQ(count_of(dir.read("popA.out"), "analysis of popAtmp.dat\n"), 6u);
    // The header goes out before the data file is opened, so it is all that B leaves.
    EXPECT_EQ(dir.read("popB.out"), "=== Population B ===\n");
    for (const char* name : {"popC.out", "popD.out", "popE.out"})
        EXPECT_FALSE(dir.exists(name)) << name;
}

// Every process's parent, zombies included, from /proc.
std::map<pid_t, pid_t> parents() {
    std::map<pid_t, pid_t> parent;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        // Entries of /proc whose names are not plain numbers are no processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat;
        try {
            stat = testsupport::read_file(entry.path() / "stat");
        } catch (const std::exception&) {
            continue; // ended meanwhile
        }
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        std::size_t close = stat.rfind(')');
        // The parent's number starts four characters after the last parenthesis, and stoi stops at
        // the blank behind it. In "12 (sh) S 7 ..." the parenthesis is at 6 and the 7 at 10, so 12
        // gets parent 7.
        if (close != std::string::npos && close + 4 < stat.size())
            parent[std::stoi(name)] = std::stoi(stat.substr(close + 4));
    }
    return parent;
}

// The processes descending from `root`.
std::vector<pid_t> descendants_of(pid_t root) {
    // Climbs from each process through its parents until it meets `root`, so grandchildren are
    // found too, but not `root` itself. With root 100, its child 101 and that one's child 102, the
    // walk from 102 passes 101 and ends at 100. One snapshot serves all the walks; a walk gives up
    // at process 1 or at a parent the snapshot lacks.
    std::map<pid_t, pid_t> parent = parents();
    std::vector<pid_t> found;
    for (const auto& [pid, ppid] : parent)
        for (pid_t up = ppid; up > 1 && parent.count(up); up = parent[up])
            if (up == root) {
                found.push_back(pid);
                break;
            }
    return found;
}

// The processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
    // Direct children, without their descendants. One that has ended still counts until its parent
    // collects it, which the test of the freed cores relies on.
    std::vector<pid_t> found;
    for (const auto& [pid, ppid] : parents())
        if (ppid == parent)
            found.push_back(pid);
    return found;
}

// Alive and not a zombie.
bool running(pid_t pid) {
    std::string stat;
    try {
        stat = testsupport::read_file("/proc/" + std::to_string(pid) + "/stat");
    } catch (const std::exception&) {
        // No entry in /proc means the process has ended and was collected.
        return false;
    }
    std::size_t close = stat.rfind(')');
    // The state letter is two characters after the parenthesis. Text that cannot be understood
    // counts as running, so that a test waiting for the end fails instead of passing unproved.
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

bool wait_for(const std::function<bool()>& condition, int seconds = 20) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The condition is evaluated once more, after success as well as after the deadline. It must
    // therefore have no side effects and must stay true once it has been met.
    return condition();
}

// The lines of `text` that start with `prefix`, the prefix taken off.
std::vector<std::string> lines_after(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : testsupport::lines_of(text))
        if (line.compare(0, prefix.size(), prefix) == 0)
            found.push_back(line.substr(prefix.size()));
    return found;
}

TEST_F(ParallelLdpairs, AnalysesOfAPopulationThatOutlastsTheOthersGetTheFreedCores) {
    // The five populations meet at their first pair, so that all five are running; E then waits
    // there until the test has seen the other four end.
    dir.write_script("bin/tandex", R"(echo "threads ${TANDEX_THREADS-unset}"
[ "$LDPAIRS_MARKERS" = "1 2" ] || exit 0
: > "$1.started"
i=0
while set -- *.started && [ $# -lt 5 ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done
[ "$LDPAIRS_POPULATION" = E ] || exit 0
i=0
while [ ! -e go ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done
)");
    // A started program inherits the set of processors it may use, so the driver arrives at the
    // same number as this process.
    const int cores = usable_cores();
    for (const std::string jobs : {"5", "0", "auto"}) {
        SCOPED_TRACE("LDPAIRS_JOBS=" + jobs);
        if (jobs != "5" && cores < 5) {
            std::printf("fewer than 5 cores: LDPAIRS_JOBS=%s runs fewer than 5 at once\n",
                        jobs.c_str());
            continue;
        }
        const fs::path run = dir / ("jobs" + jobs);
        fs::create_directories(run);
        pid_t pid =
            testsupport::start_program({LDPAIRS_EXE, (dir / "genotypes.txt").string(), "4"},
                                       options(jobs, run), run / "stdout.txt", run / "stderr.txt");
        // The guard and E's worker are left once the driver has collected the other four.
        ASSERT_TRUE(wait_for([&] {
            // E's start file rules out the early moment at which the driver has two children
            // because it is still starting its workers.
            return fs::exists(run / "popEtmp.dat.started") && children_of(pid).size() == 2;
        })) << children_of(pid).size();
        // Released any sooner, E could begin its second pair while another population still
        // counted as running, and get fewer cores than expected below.
        dir.write("jobs" + jobs + "/go", "");
        RunResult r = testsupport::wait_program(pid);
        ASSERT_EQ(r.status, 0) << testsupport::read_file(run / "stderr.txt");
        // The first pair ran with five populations at work. With 8 cores A, B and C get 2 threads
        // while D and E get 1; with 2 cores each of them gets 1, since the share never falls below
        // that.
        for (int p = 0; p < 5; ++p) {
            const std::string label = labels[p];
            std::vector<std::string> threads =
                lines_after(testsupport::read_file(run / ("pop" + label + ".out")), "threads ");
            ASSERT_EQ(threads.size(), 6u) << label;
            // Five running: the cores shared out, the remainder to the first.
            EXPECT_EQ(threads[0], std::to_string(std::max(1, cores / 5 + (p < cores % 5))))
                << label;
            // Just E's pairs 2 to 6 are checked. What A to D get after their first pair depends on
            // how many of the others have ended by then.
            for (int k = 1; label == "E" && k < 6; ++k)
                EXPECT_EQ(threads[k], std::to_string(cores)) << "pair " << k + 1;
        }
    }
}

// The parameter is the signal sent to the driver.
class ParallelLdpairsInterrupted : public ParallelLdpairs,
                                   public testing::WithParamInterface<int> {};

TEST_P(ParallelLdpairsInterrupted, StopsEveryPopulationAndLeavesNoProcessBehind) {
    const int sig = GetParam();
    // The first analysis of every population hangs until it is stopped.
    dir.write_script("bin/tandex", "echo \"$1\" >> analyses; : > \"$1.started\"; sleep 30; "
                                   ": > \"$1.finished\"\n");
    pid_t pid =
        testsupport::start_program({LDPAIRS_EXE, "genotypes.txt", "4"}, options("4", dir.path()),
                                   dir / "stdout.txt", dir / "stderr.txt");
    // All four commands must be running before the signal goes out, or the list of processes taken
    // next would be incomplete.
    ASSERT_TRUE(wait_for([&] {
        return dir.exists("popAtmp.dat.started") && dir.exists("popBtmp.dat.started") &&
               dir.exists("popCtmp.dat.started") && dir.exists("popDtmp.dat.started");
    }));
    // Taken before the signal: once the driver is gone its orphans get another parent and could
    // not be traced back to it.
    std::vector<pid_t> children = descendants_of(pid);
    EXPECT_GE(children.size(), 8u) << "four workers, each with a command";
    kill(pid, sig);
    RunResult r = testsupport::wait_program(pid);
    EXPECT_EQ(r.status, -1) << "it does not exit normally";
    EXPECT_EQ(r.signal, sig) << "it dies of the signal, so its caller sees why";
    for (pid_t child : children)
        EXPECT_TRUE(wait_for([&] { return !running(child); }))
            << "process " << child << " lives on";
    EXPECT_FALSE(dir.exists("popEtmp.dat")) << "no population started after the interruption";
    for (const char* label : {"A", "B", "C", "D"})
        EXPECT_FALSE(dir.exists(std::string("pop") + label + "tmp.dat.finished"))
            << "the analysis was ended";
    // Each analysis adds one line as it starts, so four lines are the four that were interrupted.
    EXPECT_EQ(testsupport::lines_of(dir.read("analyses")).size(), 4u)
        << "no command ran after the interruption";
    std::string err = dir.read("stderr.txt");
    EXPECT_EQ(count_of(err, "ldpairs: interrupted"), 1u) << err;
    EXPECT_THAT(dir.read("stdout.txt"), Not(HasSubstr("Output to")));
}

// sigabbrev_np turns SIGINT into INT, which can serve in a test name, where letters, digits and
// underscores are allowed.
INSTANTIATE_TEST_SUITE_P(Signals, ParallelLdpairsInterrupted,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// The parameter is the value of LDPAIRS_JOBS.
class ParallelLdpairsKilled : public ParallelLdpairs,
                              public testing::WithParamInterface<const char*> {};

TEST_P(ParallelLdpairsKilled, LeavesNoAnalysisRunning) {
    // kill -KILL gives the driver no chance to end its commands. Before, each analysis ran on
    // (here for 30 s), writing into the folder, and a run that started meanwhile was not refused.
    const std::string jobs = GetParam();
    dir.write_script("bin/tandex", "echo \"$1\" >> analyses; : > \"$1.started\"; sleep 30; "
                                   ": > \"$1.finished\"\n");
    pid_t pid =
        testsupport::start_program({LDPAIRS_EXE, "genotypes.txt", "4"}, options(jobs, dir.path()),
                                   dir / "stdout.txt", dir / "stderr.txt");
    // The populations that must be at work when the driver is killed: A alone in a serial run, the
    // first four of the five otherwise.
    const std::vector<std::string> running_first =
        jobs == "1" ? std::vector<std::string>{"A"} : std::vector<std::string>{"A", "B", "C", "D"};
    ASSERT_TRUE(wait_for([&] {
        return std::all_of(running_first.begin(), running_first.end(), [&](const std::string& p) {
            return dir.exists("pop" + p + "tmp.dat.started");
        });
    }));
    std::vector<pid_t> children = descendants_of(pid);
    EXPECT_GE(children.size(), 3 * running_first.size())
        << "a shell, a stand-in and its sleep each";
    kill(pid, SIGKILL);
    EXPECT_EQ(testsupport::wait_program(pid).signal, SIGKILL);
    // Looks again at each call, so the same list serves for the waiting and for the failure
    // message.
    auto living = [&] {
        std::vector<pid_t> alive;
        std::copy_if(children.begin(), children.end(), std::back_inserter(alive), running);
        return alive;
    };
    EXPECT_TRUE(wait_for([&] { return living().empty(); }, 5))
        << testing::PrintToString(living()) << " live on";
    for (const std::string& p : labels)
        EXPECT_FALSE(dir.exists("pop" + p + "tmp.dat.finished")) << p;
    EXPECT_EQ(testsupport::lines_of(dir.read("analyses")).size(), running_first.size());
    // Nothing holds the folder any more.
    dir.write_script("bin/tandex", standin_tandex);
    // Starts in the folder of the killed run, with whatever that left there, and must be neither
    // refused nor disturbed by it.
    RunResult next =
        testsupport::run_program({LDPAIRS_EXE, "genotypes.txt", "4"}, options(jobs, dir.path()));
    EXPECT_EQ(next.status, 0) << next.err;
}

INSTANTIATE_TEST_SUITE_P(Jobs, ParallelLdpairsKilled, testing::Values("1", "4"),
                         [](const auto& info) { return std::string("Jobs") + info.param; });

TEST_F(ParallelLdpairs, AnInterruptIgnoredByTheCallerStaysIgnoredInEveryWorker) {
    // Each analysis waits for the file "go", for at most 200 * 0.05 = 10 seconds, which keeps the
    // first four alive while the signals are sent.
    dir.write_script("bin/tandex", ": > \"$1.started\"\n"
                                   "i=0; while [ ! -e go ] && [ $i -lt 200 ]; do sleep 0.05; "
                                   "i=$((i+1)); done\n" +
                                       standin_tandex);
    RunOptions o = options("4", dir.path());
    // An ignored signal stays ignored in a program started afterwards, which is how a caller
    // passes this on.
    o.ignored_signals = {SIGINT};
    pid_t pid = testsupport::start_program({LDPAIRS_EXE, "genotypes.txt", "4"}, o,
                                           dir / "stdout.txt", dir / "stderr.txt");
    ASSERT_TRUE(wait_for([&] { return dir.exists("popDtmp.dat.started"); }));
    kill(pid, SIGINT);
    // Ctrl-C at a terminal reaches the whole foreground process group and not just the driver, so
    // the descendants get the signal as well.
    for (pid_t child : descendants_of(pid))
        kill(child, SIGINT);
    // Gives a process that wrongly reacts to the signal the time to end before the analyses are
    // released.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    dir.write("go", "");
    RunResult r = testsupport::wait_program(pid);
    EXPECT_EQ(r.status, 0) << dir.read("stderr.txt");
    EXPECT_EQ(dir.read("stdout.txt"), report_lines() + output_lines(labels));
    // E starts after the signals, in a place freed by one of the first four, and must still
    // complete its six pairs.
    EXPECT_EQ(count_of(dir.read("popE.out"), "analysis of popEtmp.dat\n"), 6u);
}

// Whether a drawing of the progress line starts at text[at]: "ldpairs: N of M pairs, ".
bool drawing_at(const std::string& text, std::size_t at) {
    if (text.compare(at, 9, "ldpairs: ") != 0)
        return false;
    std::size_t digits = text.find_first_not_of("0123456789", at + 9);
    // The closing total "ldpairs: 25 of 95 commands failed" also has a number and " of ", but no "
    // pairs, " before its line end, so it is not taken for a drawing.
    return digits > at + 9 && text.compare(digits, 4, " of ") == 0 &&
           text.find(" pairs, ", digits) < text.find('\n', digits);
}

// What a terminal shows, with each drawing of the progress line ("\r...\033[K") and each
// erasing ("\r\033[K") taken out, and CR LF back to LF.
std::string without_progress(const std::string& shown) {
    std::string text;
    // Each branch moves `i` past what it has dealt with, which is why the loop has no step of its
    // own. "\rldpairs: 0 of 30 pairs, ...\033[K\r\033[KOutput\r\n" loses its drawing, then the
    // erasure, and comes out as "Output\n".
    for (std::size_t i = 0; i < shown.size();) {
        if (shown.compare(i, 4, "\r\033[K") == 0) {
            i += 4;
        } else if (shown[i] == '\r' && drawing_at(shown, i + 1) &&
                   shown.find("\033[K", i) != std::string::npos) {
            // Skips to just behind the three characters that end the drawing.
            i = shown.find("\033[K", i) + 3;
        } else if (shown.compare(i, 2, "\r\n") == 0) {
            text += '\n';
            i += 2;
        } else {
            // Anything else is kept, a stray carriage return included, so that it shows up as a
            // difference in the comparison.
            text += shown[i++];
        }
    }
    return text;
}

TEST_F(ParallelLdpairs, ProgressLineOnATerminal) {
    for (const std::string jobs : {"1", "4"}) {
        SCOPED_TRACE("LDPAIRS_JOBS=" + jobs);
        const std::string run = "jobs" + jobs;
        fs::create_directories(dir / run);
        RunResult r = testsupport::run_on_terminal(
            {LDPAIRS_EXE, (dir / "genotypes.txt").string(), "4"}, options(jobs, dir / run));
        EXPECT_EQ(r.status, 0);
        EXPECT_THAT(r.out, HasSubstr("\rldpairs: 0 of 30 pairs, 0 of 5 populations, 0:00 "
                                     "elapsed\033[K"));
        // The count has to move during the run: this drawing belongs to the time when one last
        // population is still at work.
        EXPECT_THAT(r.out, HasSubstr(" of 30 pairs, 4 of 5 populations, "));
        // Every drawing is taken back before other text, and at the end.
        EXPECT_EQ(without_progress(r.out), report_lines() + output_lines(labels)) << r.out;
        // The last drawing; an erasure must follow it, or its text would stay on the screen after
        // the program has ended.
        std::size_t last = r.out.rfind(" pairs, ");
        EXPECT_NE(r.out.find("\r\033[K", last), std::string::npos) << "erased at the end";
    }
}

TEST_F(ParallelLdpairs, WarningsEraseTheProgressLineFirst) {
    env.push_back({"STANDIN_STATUS", "1"});
    env.push_back({"STANDIN_PASSING_PAIR", "1 2"});
    for (const std::string jobs : {"1", "4"}) {
        SCOPED_TRACE("LDPAIRS_JOBS=" + jobs);
        const std::string run = "jobs" + jobs;
        fs::create_directories(dir / run);
        RunResult r = testsupport::run_on_terminal(
            {LDPAIRS_EXE, (dir / "genotypes.txt").string(), "4"}, options(jobs, dir / run));
        EXPECT_EQ(r.status, 1);
        // Ten failures and the notice that further ones are just counted. The closing total does
        // not carry the word "warning".
        EXPECT_EQ(count_of(r.out, "ldpairs: warning: "), 11u);
        // Each message starts a line of its own: after an erasure or after a line end.
        for (std::size_t at = r.out.find("ldpairs: "); at != std::string::npos;
             at = r.out.find("ldpairs: ", at + 1)) {
            // The progress line begins with the same words as a message but follows a bare
            // carriage return, so it is left out of this check.
            if (drawing_at(r.out, at))
                continue;
            // Looking four characters back needs text in front of the first message, which the
            // report lines provide.
            EXPECT_TRUE(r.out.compare(at - 4, 4, "\r\033[K") == 0 || r.out[at - 1] == '\n')
                << r.out.substr(at < 80 ? 0 : at - 80, 100);
        }
        std::string text = without_progress(r.out);
        EXPECT_THAT(text, HasSubstr("ldpairs: 25 of 95 commands failed"));
        // A drawing that was broken off by other text would not have been taken out whole and
        // would show up here.
        EXPECT_THAT(text, Not(HasSubstr(" pairs, "))) << text;
    }
}

TEST_F(ParallelLdpairs, NoProgressLineWhenStandardErrorIsAFile) {
    // The standard output is still the terminal; only the standard error stream decides.
    env.push_back({"STANDIN_STATUS", "1"});
    env.push_back({"STANDIN_PASSING_PAIR", "1 2"});
    for (const std::string jobs : {"1", "4"}) {
        SCOPED_TRACE("LDPAIRS_JOBS=" + jobs);
        const std::string run = "jobs" + jobs;
        fs::create_directories(dir / run);
        RunResult r = testsupport::run_on_terminal(
            {"/bin/sh", "-c", "exec \"$0\" ../genotypes.txt 4 2>err.txt", LDPAIRS_EXE},
            options(jobs, dir / run));
        EXPECT_EQ(r.status, 1);
        std::string err = dir.read(run + "/err.txt");
        EXPECT_THAT(err, Not(HasSubstr("\r")));
        EXPECT_THAT(err, Not(HasSubstr("\033")));
        // The same twelve lines as in a run without a terminal: ten failures, the notice and the
        // total.
        EXPECT_EQ(testsupport::lines_of(err).size(), 12u) << err;
        EXPECT_THAT(r.out, Not(HasSubstr(" pairs, ")));
        // The carriage return is added by the terminal, which shows that standard output did go
        // there.
        EXPECT_THAT(r.out, HasSubstr("Output to popE.out\r\n"));
    }
}

} // namespace
