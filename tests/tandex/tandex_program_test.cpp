// The tandex executable as the driver runs it: `tandex FILE`, the report on the
// standard output, errors on the standard error stream.
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

using testsupport::run_program;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

// Runs the tandex executable on small genotype files and checks what a caller can see: exit
// status, standard output and standard error. Most tests write a data file into their own TempDir
// through tandex_on, run the program there, and pick values out of the report with summary_of,
// field_of or hw_permutations_of. The thread tests compare whole reports byte for byte across
// thread counts, then check how many permutations were drawn, which shows that a population still
// stops in the part of the loop it was chosen for. Status 0 goes with a report, 1 with unreadable
// or malformed data, and 2 with wrong usage.
const std::string tandex = TANDEX_EXE;

// A population as the driver writes it: " %2hd %2hd" per marker, 0 for missing.
const char* const driver_file = "ind1  3  5 104 108\n"
                                "ind2  3  3 104 104\n"
                                "ind3  5  5 108 108\n"
                                "ind4  3  5 104 108\n"
                                "ind5  3  3 104 108\n"
                                "ind6  5 12 108 112\n"
                                "ind7 12 12 112 112\n"
                                "ind8  3 12 104 112\n"
                                "ind9  0  0 104 108\n"
                                "ind10  5 12 108 112\n"
                                "ind11  3  3 104 104\n"
                                "ind12 12 12 108 112\n";

// The same records hand-written: tabs, -9 for missing, alleles in another order, CR LF.
const char* const hand_file = "ind1\t5\t3\t108\t104\r\n"
                              "ind2\t3\t3\t104\t104\r\n"
                              "\r\n"
                              "ind3\t5\t5\t108\t108\r\n"
                              "ind4 3 5 104 108\r\n"
                              "ind5 3 3 108 104\r\n"
                              "ind6 12 5 112 108\r\n"
                              "ind7 12 12 112 112\r\n"
                              "ind8 3 12 104 112\r\n"
                              "ind9 -9 -9 104 108\r\n"
                              "ind10 5 12 108 112\r\n"
                              "ind11 3 3 104 104\r\n"
                              "ind12 12 12 108 112\r\n";

// Writes the content under a bare name and runs the program with the directory as its working
// directory, so messages begin with "p.dat:2:" and not with a temporary path. The options go
// before the file name, as the usage line has it. The run settings are taken by value, so setting
// cwd leaves the caller's copy alone and one RunOptions can serve several calls.
RunResult tandex_on(const TempDir& dir, const std::string& name, const std::string& content,
                    std::vector<std::string> options = {}, RunOptions run = {}) {
    dir.write(name, content);
    std::vector<std::string> argv{tandex};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(name);
    run.cwd = dir.path();
    return run_program(argv, run);
}

// The summary is the last line of the report. An empty report gives an empty string, so a failed
// run shows up as a failed comparison and back() is not called on an empty vector.
std::string summary_of(const std::string& report) {
    auto lines = testsupport::lines_of(report);
    return lines.empty() ? "" : lines.back();
}

} // namespace

// A plain run with neither options nor marker names set by the test, so the markers are called
// "first" and "second".
TEST(TandexProgram, WritesAReportEndingInTheSummaryLine) {
    TempDir dir;
    RunResult r = tandex_on(dir, "popAtmp.dat", driver_file);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // This has to be an ASSERT: the next check calls back(), which is undefined on an empty
    // string.
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    // rfind with position 0 can match only at the start, so this is a prefix test. Of the 12
    // records, ind9 is untyped at the first marker, which leaves n=11. Three alleles allow 3
    // homozygous and 3 heterozygous genotypes, and the 11 individuals show all 6 at both markers,
    // hence 6x6.
    EXPECT_EQ(summary_of(r.out).rfind("summary: n=11 genotypes=6x6 P=", 0), 0u) << r.out;
    // The leading newline ties each text to the start of a line, so the same words inside another
    // line do not count. The second marker has 12 typed because ind9 is missing only at the first;
    // single-marker counts do not require typing at both.
    for (const char* section :
         {"\nfirst marker: 11 typed, 3 alleles", "\nsecond marker: 12 typed",
          "\nexact test: 6 x 6 genotypes, P = ", "\ncomposite LD: 3 x 3",
          "\nmarker: marker=first N=11 alleles=3 ", "\nmarker: marker=second N=12 alleles=3 "})
        EXPECT_NE(r.out.find(section), std::string::npos) << section << "\n" << r.out;
}

TEST(TandexProgram, NamesTheMarkersAsTheDriverNumbersThem) {
    TempDir dir;
    RunOptions env;
    // The names come from the environment and not from the command line: the two numbers replace
    // "first" and "second" in the order given.
    env.env = {{"LDPAIRS_MARKERS", "3 7"}, {"LDPAIRS_POPULATION", "North"}};
    RunResult numbered = tandex_on(dir, "a.dat", driver_file, {}, env);
    ASSERT_EQ(numbered.status, 0) << numbered.err;
    for (const char* text : {"typed at marker 3: 11, at marker 7: 12", "\nmarker 3: 11 typed",
                             "\nmarker 7: 12 typed", "\nmarker: marker=3 ", "\nmarker: marker=7 "})
        EXPECT_NE(numbered.out.find(text), std::string::npos) << text << "\n" << numbered.out;

    // A value that is not two numbers is no error here: the run succeeds and falls back to "first"
    // and "second". LDPAIRS_HW_MARKERS is stricter, and a malformed value there ends with status
    // 2.
    env.env = {{"LDPAIRS_MARKERS", "3 and 7"}};
    RunResult malformed = tandex_on(dir, "a.dat", driver_file, {}, env);
    EXPECT_EQ(malformed.status, 0);
    EXPECT_NE(malformed.out.find("\nfirst marker: 11 typed"), std::string::npos);
    // Only the names differ.
    EXPECT_EQ(summary_of(malformed.out), summary_of(numbered.out));
}

TEST(TandexProgram, ReportsAreIdenticalByteForByte) {
    TempDir dir;
    RunResult first = tandex_on(dir, "a.dat", driver_file);
    RunResult again = tandex_on(dir, "a.dat", driver_file);
    // The hand-written file has the same individuals in the same order, but with tabs, swapped
    // alleles, -9, CR LF and a blank line. Equal output means these are normalised before anything
    // is drawn or printed. The file is b.dat here, so the report cannot contain the file name
    // either.
    RunResult hand = tandex_on(dir, "b.dat", hand_file);
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(again.out, first.out);
    EXPECT_EQ(hand.out, first.out) << "the stream follows the records, not their spelling";

    // This pins the default seed to 19950501. A changed default would alter existing reports, and
    // it also appears in the full summary expected for an untestable pair.
    RunResult seeded = tandex_on(dir, "a.dat", driver_file, {"--seed", "19950501"});
    EXPECT_EQ(seeded.out, first.out) << "the default seed, given explicitly";
    RunResult other = tandex_on(dir, "a.dat", driver_file, {"--seed", "8"});
    // The summary prints the seed, so this inequality alone would hold even if the draws ignored
    // it; the next check confirms which seed was reported.
    EXPECT_NE(summary_of(other.out), summary_of(first.out));
    EXPECT_NE(summary_of(other.out).find(" seed=8"), std::string::npos);
}

TEST(TandexProgram, EnvironmentVariablesStandInForOptions) {
    TempDir dir;
    // Both runs use settings that differ from the defaults for the seed at least, so a variable
    // that was ignored would make the two reports differ.
    RunResult by_option =
        tandex_on(dir, "a.dat", driver_file, {"--seed", "42", "-n", "999", "--stop-after", "0"});
    RunOptions env;
    env.env = {{"TANDEX_SEED", "42"}, {"TANDEX_PERMUTATIONS", "999"}, {"TANDEX_STOP_AFTER", "0"}};
    RunResult by_env = tandex_on(dir, "a.dat", driver_file, {}, env);
    ASSERT_EQ(by_option.status, 0);
    EXPECT_EQ(by_env.out, by_option.out);
    // The space in front keeps T2_permutations and the other longer keys from matching, and the
    // one behind keeps 999 from matching the start of a longer number.
    EXPECT_NE(summary_of(by_env.out).find(" permutations=999 "), std::string::npos);
}

// Individuals written as "abcd": alleles a b at marker 1, 1c 1d at marker 2.
std::string individuals(const std::string& codes) {
    std::string data;
    int i = 0;
    // A code is 6 characters and a space, hence the step of 7. The bound at + 6 accepts the last
    // code, which has no space after it. In the populations below, each literal but the last must
    // end in a space, or the codes after the join would be read out of step.
    for (std::size_t at = 0; at + 6 <= codes.size(); at += 7) {
        char line[64];
        // "211113" as the first code becomes "i0 2 1 11 13": one character for each allele of the
        // first marker, then two for each of the second. The precision in %.2s is needed because
        // the pointers lead into the middle of a longer string.
        std::snprintf(line, sizeof line, "i%d %c %c %.2s %.2s\n", i++, codes[at], codes[at + 1],
                      &codes[at + 2], &codes[at + 4]);
        data += line;
    }
    return data;
}

// Value of one key in the summary line, or an empty string when the key is absent.
std::string field_of(const std::string& report, const std::string& key) {
    const std::string summary = summary_of(report);
    // The space before the key makes it match whole: without it "permutations" would also be found
    // inside "T2_permutations".
    const std::size_t at = summary.find(" " + key + "=");
    if (at == std::string::npos)
        return "";
    // Skips the space, the key and the equals sign. For the last key on the line no space follows,
    // so find returns npos; the count is then far too large and substr cuts it at the end of the
    // string.
    const std::size_t from = at + key.size() + 2;
    return summary.substr(from, summary.find(' ', from) - from);
}

// tandex's report of `data` on 1, 2, 3 threads and on `cores`: one report, which it returns.
std::string report_at_every_thread_count(const TempDir& dir, const std::string& data,
                                         const std::vector<std::string>& options,
                                         const std::string& cores) {
    // Holds the report of the first run, on one thread, which serves as the reference for the
    // others.
    std::string first;
    // The machine's own count may repeat 1, 2 or 3, which costs one more run and changes nothing.
    // Odd counts such as 3 divide the work unevenly.
    for (const std::string& threads : std::vector<std::string>{"1", "2", "3", cores}) {
        RunOptions run;
        run.env = {{"TANDEX_THREADS", threads}};
        RunResult r = tandex_on(dir, "p.dat", data, options, run);
        EXPECT_EQ(r.status, 0) << r.err;
        if (first.empty())
            first = r.out;
        // The whole report is compared, so statistics that a case does not list among its stops
        // are still covered.
        EXPECT_EQ(r.out, first) << "TANDEX_THREADS=" << threads;
    }
    return first;
}

TEST(TandexProgram, TheReportIsTheSameForAnyNumberOfThreads) {
    // hardware_concurrency may return 0 when the count is unknown, and TANDEX_THREADS=0 is a usage
    // error, so at least 1 is passed.
    const std::string cores = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    // Where a statistic stopped: within the first stretch, on the one stream; in
    // the blocks; or at its B.
    enum Stop { stretch, blocks, at_b };
    // Draws up to and including this number belong to the first stretch. The case with B = 20481
    // goes 4097 draws beyond it.
    const std::uint64_t first_stretch = 16384;
    struct Case {
        const char* name;
        std::string data;
        std::vector<std::string> options;
        // The key is a summary key. The B beside it must agree with the case's options: with -n
        // 200000 the exact test's entry says 200000. A statistic left out has no claim made about
        // where it stops.
        std::map<std::string, std::pair<Stop, std::uint64_t>> stops; // with that statistic's B
    } cases[] = {
        // Every statistic stops within the first stretch, on the caller's stream.
        {"null",
         individuals("211113 121311 221111 311311 331111 221113 311312 131311 231212 221111 "
                     "131213 221112 121213 131212 321211 221113 231312 321212 211212 131212 "
                     "111311 231213 211113 111312 111212 131313 121312 221211 111212 311311 "
                     "231111 321311 121212 111212 311113 211112 311211 211311 311211 131311"),
         {},
         {{"permutations", {stretch, 100000}},
          {"T2_permutations", {stretch, 100000}},
          {"r2max_permutations", {stretch, 100000}},
          {"LRT_permutations", {stretch, 10000}}}},
        // The exact test and r2max stop in the blocks; T2 and the LRT, by its own B,
        // run to the end.
        {"late",
         individuals("211113 121112 111211 321311 331313 211211 221112 331313 121311 311311 "
                     "221212 211211 111111 231213 111112 121112 131113 221212 321112 231213 "
                     "231213 221212 211213 121211 221212 121111 231213 321311 111113 121112 "
                     "231213 331313 311311 331212 321112 211311 311311 311111 131213 211211"),
         {"-n", "200000", "--stop-after", "1", "--lrt-permutations", "100000", "--lrt-stop-after",
          "2"},
         {{"permutations", {blocks, 200000}},
          {"T2_permutations", {at_b, 200000}},
          {"r2max_permutations", {blocks, 200000}},
          {"LRT_permutations", {at_b, 100000}}}},
        // Not a whole block past the first stretch.
        {"all B",
         individuals("111111 221212 331313 121112 131113 231213 111111 221212 331313 121112 "
                     "131113 231213 111111 221212 331313 121112 131113 231213"),
         {"-n", "20481", "--lrt-permutations", "20481", "--lrt-stop-after", "0"},
         {{"permutations", {at_b, 20481}},
          {"T2_permutations", {at_b, 20481}},
          {"LRT_permutations", {at_b, 20481}}}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string report = report_at_every_thread_count(dir, c.data, c.options, cores);
        for (const auto& [key, stop] : c.stops) {
            // stoull throws on an empty string or on NA, so a missing key or an untested statistic
            // fails the test here.
            const std::uint64_t drawn = std::stoull(field_of(report, key));
            const auto [where, b] = stop;
            // Comparing two truth values checks both directions: a statistic marked at_b must
            // reach its B, and one marked otherwise must stop short of it.
            EXPECT_EQ(drawn == b, where == at_b) << key;
            EXPECT_LE(drawn, b) << key;
            if (where != at_b) {
                // For early stops this separates the two places. In the "late" case the exact test
                // must stop between 16385 and 199999; in the "null" case it must stop at 16384 or
                // sooner.
                EXPECT_EQ(drawn > first_stretch, where == blocks) << key;
            }
        }
    }
}

// The permutations a marker line gives its Hardy-Weinberg test: `which` "first" or "second".
std::string hw_permutations_of(const std::string& report, const std::string& which) {
    for (const std::string& line : testsupport::lines_of(report))
        if (line.rfind("marker: marker=" + which + " ", 0) == 0) {
            const std::size_t at = line.find(" HW_permutations=");
            // 17 is the length of " HW_permutations=". The rest of the line is taken as the value,
            // which relies on this key being the last on its line.
            return at == std::string::npos ? "" : line.substr(at + 17);
        }
    return "";
}

// Every loop of the analysis, the Hardy-Weinberg tests' and the LRT's EMs included, on
// threads past a first stretch: where each P stops is checked to lie in its range, and the
// report must not change with the threads.
TEST(TandexProgram, EveryLoopGivesTheSameReportForAnyNumberOfThreads) {
    const std::string cores = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    // Limits used to build the ranges below. An LRT that stops after more than 512 but at most
    // 4096 draws has left the serial part and is still in its first stretch. The Hardy-Weinberg
    // tests have a longer first stretch, 32768.
    constexpr std::uint64_t hw_stretch = 32768, lrt_serial = 512, lrt_stretch = 4096;
    struct Stop {
        const char* key; // a summary key, or HW1 / HW2 for the markers' tests
        // The lower limit is exclusive and the upper inclusive. {99999, 100000} therefore demands
        // exactly 100000, the full B, while {hw_stretch, 149999} with -n 150000 demands a stop
        // after the first stretch but before B.
        std::uint64_t above, at_most;
    };
    // The populations are chosen for where their statistics stop, so small edits matter: the
    // second differs from the first in two individuals, and its LRT is expected beyond 4096 draws
    // where the first's is not. In the last case --hw-permutations asks for 1000000 but -n 40000
    // is the smaller, so HW1 must end at exactly 40000.
    struct Case {
        const char* name;
        std::string data;
        std::vector<std::string> options;
        std::vector<Stop> stops;
    } cases[] = {
        {"the LRT's EMs on the threads within the first stretch",
         individuals("441415 251415 121115 651414 551515 121511 321512 441114 411313 511511 "
                     "311112 161111 661111 331313 611414 551212 441211 511212 511112 331513 "
                     "441112 221313 241512 231215 261512 451415 111312 451413 621214 531212 "
                     "141114 351211 461515 551114 611115 441414 111513 621112 441114 541511 "
                     "111113 661514 551511 121114 631113 651213 421314 221214 321413 131211 "
                     "341415 351315 151113 351112 221312 111411 631112 461114 131315 521512"),
         {},
         {{"LRT_permutations", lrt_serial, lrt_stretch}, {"HW1", 0, hw_stretch}}},
        {"the LRT and the exact test in the blocks",
         individuals("441415 251415 121115 651414 551515 121511 321512 441114 411313 511511 "
                     "311112 161111 661111 331313 611111 551212 441211 511212 511112 331513 "
                     "441112 221313 241512 231215 261512 451415 111312 451413 621214 531212 "
                     "141114 351211 461515 551114 611115 441414 111513 621112 441114 541511 "
                     "111113 661514 551511 121114 631113 651213 421314 221214 321413 131211 "
                     "341415 351315 151113 351112 221312 111411 631113 461114 131315 521512"),
         {},
         {{"LRT_permutations", lrt_stretch, 9999}, {"permutations", lrt_stretch, 99999}}},
        {"every P of the pair at B, a Hardy-Weinberg test past its first stretch",
         individuals("161512 311413 411312 331313 531211 111111 441511 651115 141512 531513 "
                     "111112 151114 641413 411314 441414 641114 441513 351211 411411 331115 "
                     "531513 211213 321513 331512 241214 351112 431113 261212 441111 341314 "
                     "221211 261315 551414 411311 651111 161111 621112 441511 361311 211311 "
                     "431413 251312 441114 441314 161412 521212 111111 261513 461111 241214 "
                     "361313 331313 331313 551314 361212 111111 351415 251313 411411 221115"),
         {},
         {{"permutations", 99999, 100000},
          {"LRT_permutations", 9999, 10000},
          {"HW1", hw_stretch, 99999},
          {"HW2", 0, hw_stretch}}},
        {"a Hardy-Weinberg test stopping late by its own H",
         individuals("221315 551515 221415 421212 511112 551113 641414 521512 441413 451514 "
                     "311315 231515 661111 161411 121113 411515 431513 111115 231213 131313 "
                     "451415 151314 661314 531114 331515 131413 331411 661313 331313 331313 "
                     "161213 621312 611513 641211 661111 111213 551313 661513 441314 441414 "
                     "441114 541514 461513 251311 111512 411411 331115 151115 511511 511212 "
                     "211415 121315 441311 221111 111515 231414 331313 551411 151514 141113"),
         {"-n", "150000", "--hw-stop-after", "3"},
         {{"HW1", hw_stretch, 149999}, {"HW2", 0, hw_stretch}}},
        {"a Hardy-Weinberg test at its B, capped by -n",
         individuals("111312 631512 541415 551311 331414 551515 221215 521414 331313 441512 "
                     "431414 661414 321513 441515 641312 351113 211115 361311 331211 611111 "
                     "661111 631312 251114 221111 561113 111515 351214 131111 241415 331514 "
                     "621112 221412 621112 151115 441414 441414 111111 541315 221414 541514 "
                     "141311 131113 611312 641114 441414 331313 441513 441314 331115 661111 "
                     "611413 441313 461414 331214 561115 551312 211211 331313 331313 551515"),
         {"-n", "40000", "--hw-permutations", "1000000", "--hw-stop-after", "3"},
         {{"HW1", 39999, 40000}, {"T2_permutations", 39999, 40000}}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string report = report_at_every_thread_count(dir, c.data, c.options, cores);
        for (const Stop& stop : c.stops) {
            const std::string key = stop.key;
            // HW1 and HW2 are not summary keys: they stand for the first and second marker's
            // lines, where the Hardy-Weinberg counts are printed.
            const std::string value = key == "HW1"   ? hw_permutations_of(report, "first")
                                      : key == "HW2" ? hw_permutations_of(report, "second")
                                                     : field_of(report, key);
            // Stops the test with the key's name before stoull would throw on an empty string.
            ASSERT_FALSE(value.empty()) << key;
            const std::uint64_t drawn = std::stoull(value);
            EXPECT_GT(drawn, stop.above) << key;
            EXPECT_LE(drawn, stop.at_most) << key;
        }
    }
}

// Each marker's Hardy-Weinberg test where LDPAIRS_HW_MARKERS has it; the other marker's
// report says where its test is and its line leaves the test's three keys out, the rest the
// same. A wrong value is a usage error.
TEST(TandexProgram, TheHardyWeinbergTestsThisPairCarries) {
    TempDir dir;
    // A null pointer leaves the variable unset, while an empty string sets it to nothing. The two
    // differ for LDPAIRS_HW_MARKERS: unset, the pair carries both tests; empty, it carries
    // neither.
    auto run_with = [&](const char* markers, const char* value) {
        RunOptions run;
        if (markers)
            run.env.push_back({"LDPAIRS_MARKERS", markers});
        if (value)
            run.env.push_back({"LDPAIRS_HW_MARKERS", value});
        return tandex_on(dir, "a.dat", driver_file, {}, run);
    };
    auto lines_starting = [](const std::string& report, const std::string& start) {
        std::vector<std::string> found;
        for (const std::string& line : testsupport::lines_of(report))
            if (line.rfind(start, 0) == 0)
                found.push_back(line);
        return found;
    };
    // Two references are needed because the marker lines contain the markers' names, "3" and "7"
    // in one and "first" and "second" in the other.
    const RunResult numbered = run_with("3 7", nullptr), unnumbered = run_with(nullptr, nullptr);
    ASSERT_EQ(numbered.status, 0) << numbered.err;
    struct Case {
        const char* markers; // LDPAIRS_MARKERS, nullptr: unset
        const char* value;   // LDPAIRS_HW_MARKERS
        // Indexed by position in the pair, first marker then second, and not by marker number:
        // with markers "3 7" the value "7" gives {false, true}.
        std::array<bool, 2> carried;
        // For a carried test this text must be absent from its line. Where both tests are left out
        // the text stops before the marker number, so that it fits both lines.
        const char* where; // the human line of a test not carried
    } cases[] = {
        {"3 7", "3 7", {true, true}, "first pair with"},
        {"3 7", "7", {false, true}, "in the population's first pair with marker 3"},
        {"3 7", "\t3 ", {true, false}, "in the population's first pair with marker 7"},
        {"3 7", "", {false, false}, "in the population's first pair with marker "},
        {nullptr, "", {false, false}, "in the population's first pair with this marker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const RunResult r = run_with(c.markers, c.value);
        ASSERT_EQ(r.status, 0) << r.err;
        const RunResult& all = c.markers ? numbered : unnumbered;
        const auto want = lines_starting(all.out, "marker: ");
        const auto got = lines_starting(r.out, "marker: ");
        // The human-readable line is printed for both markers even when a test is not carried; it
        // then tells where the test is to be found.
        const auto tests = lines_starting(r.out, "  Hardy-Weinberg exact test: ");
        ASSERT_EQ(want.size(), 2u);
        ASSERT_EQ(got.size(), 2u);
        ASSERT_EQ(tests.size(), 2u);
        for (int k = 0; k < 2; ++k) {
            // The Hardy-Weinberg keys close the marker line, so cutting the reference line at "
            // HW_P=" gives exactly what is expected when the test is left out.
            EXPECT_EQ(got[k], c.carried[k] ? want[k] : want[k].substr(0, want[k].find(" HW_P=")));
            EXPECT_EQ(tests[k].find(c.where) != std::string::npos, !c.carried[k]) << tests[k];
        }
        // The pair's own tests do not change.
        EXPECT_EQ(summary_of(r.out), summary_of(all.out));
    }
    struct Bad {
        const char* markers;
        const char* value;
        const char* message;
    } bad[] = {
        {"3 7", "5", "tandex: LDPAIRS_HW_MARKERS: '5' names marker 5, not one of the pair's"},
        {"3 7", "3;7", "tandex: LDPAIRS_HW_MARKERS: '3;7' is not a list of marker numbers"},
        {nullptr, "1", "tandex: LDPAIRS_HW_MARKERS: '1' names marker 1 but LDPAIRS_MARKERS"},
    };
    for (const Bad& c : bad) {
        const RunResult r = run_with(c.markers, c.value);
        // A usage error leaves standard output empty, so the caller cannot take a partial report
        // for a result.
        EXPECT_EQ(r.status, 2) << c.value;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// The Monte Carlo P counts the observed table among the draws. If none of 999 permutations is as
// extreme, P is (0 + 1) / (999 + 1) = 0.001, never 0.
TEST(TandexProgram, PerfectAssociationGivesOneOverBPlusOne) {
    std::string data;
    for (int i = 0; i < 24; ++i) {
        // Cycles through four homozygous genotypes, six individuals each, and the second marker's
        // allele is always the first's plus 10. For i = 5, g is 2 and the line is "i5 2 2 12 12".
        // The first marker thus determines the second completely.
        int g = 1 + i % 4;
        char line[64];
        std::snprintf(line, sizeof line, "i%d %d %d %d %d\n", i, g, g, 10 + g, 10 + g);
        data += line;
    }
    TempDir dir;
    RunResult r = tandex_on(dir, "a.dat", data, {"-n", "999"});
    ASSERT_EQ(r.status, 0) << r.err;
    // permutations=999 shows that the test ran to its B and did not stop early.
    EXPECT_EQ(summary_of(r.out).rfind("summary: n=24 genotypes=4x4 P=0.001 SE=0.001 "
                                      "permutations=999 ",
                                      0),
              0u)
        << r.out;
}

TEST(TandexProgram, UntestablePairsStillGetAReport) {
    TempDir dir;
    // The first individual is typed only at the second marker and the other only at the first, so
    // each marker has data but no individual counts for the pair.
    RunResult r = tandex_on(dir, "a.dat", "a 0 0 1 2\nb 3 4 0 0\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("not testable: no individual is typed at both markers"),
              std::string::npos);
    // Compared in full because it fixes the names and order of the keys: an untestable pair keeps
    // them all and writes NA for the values, so a reader of the line finds the same fields as for
    // a tested pair.
    EXPECT_EQ(summary_of(r.out),
              "summary: n=0 genotypes=0x0 P=NA SE=NA permutations=NA G=NA df=NA T2=NA T2_df=NA "
              "T2_P=NA r2max=NA alleles=NA seed=19950501 T2_perm_P=NA T2_perm_SE=NA "
              "T2_permutations=NA R2=NA R2_null=NA R2_excess=NA r2max_P=NA r2max_SE=NA "
              "r2max_permutations=NA min_count=5 rare_pairs=0 Dprime=NA r2hap=NA EM=NA LRT=NA "
              "LRT_df=NA LRT_chi2_P=NA LRT_P=NA LRT_SE=NA LRT_permutations=NA "
              "Dprime_spread=NA r2hap_spread=NA");
}

TEST(TandexProgram, ErrorsGoToStandardErrorWithTheRightStatus) {
    struct Case {
        std::string content;
        std::vector<std::string> options;
        std::vector<std::pair<std::string, std::string>> env;
        // 1 for faults in the data file, 2 for faults in the options or the environment.
        int status;
        std::string message;
    } cases[] = {
        {"a 1 2 3 4\nb 1 2 3\n", {}, {}, 1, "tandex: p.dat:2: expected 5 fields"},
        {"a 1 2 3 4\r\nb 1 2 3 q\r\n", {}, {}, 1, "tandex: p.dat:2: allele 'q' is not an integer"},
        {driver_file, {"-n", "zero"}, {}, 2, "tandex: option -n: 'zero' is not a whole number"},
        {driver_file, {"--frobnicate"}, {}, 2, "tandex: unknown option '--frobnicate'"},
        {driver_file,
         {},
         {{"TANDEX_THREADS", "0"}},
         2,
         "tandex: environment variable TANDEX_THREADS: '0' is not a whole number from 1 to 4096"},
        {driver_file,
         {},
         {{"TANDEX_SEED", "x"}},
         2,
         "tandex: environment variable TANDEX_SEED: 'x' is not a whole number"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        RunOptions run;
        run.env = c.env;
        RunResult r = tandex_on(dir, "p.dat", c.content, c.options, run);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_EQ(r.out, "") << c.message;
        // Only the start of the message is fixed, so text may follow it. In the second case the
        // line number is still 2 although the lines end in CR LF.
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
    }
}

TEST(TandexProgram, MissingFileAndMissingArgument) {
    TempDir dir;
    RunOptions here;
    // The directory is new and nothing is written to it, so nope.dat cannot exist there.
    here.cwd = dir.path();
    RunResult missing = run_program({tandex, "nope.dat"}, here);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    // The whole message is compared, including the system's text for a missing file.
    EXPECT_EQ(missing.err, "tandex: nope.dat: cannot open: No such file or directory\n");

    RunResult none = run_program({tandex}, here);
    // Leaving out the argument is wrong usage and gives 2, whereas a named file that cannot be
    // opened gives 1.
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err.rfind("tandex: no data file given", 0), 0u) << none.err;
}

TEST(TandexProgram, HelpAndVersion) {
    // Neither option needs a data file, so no directory is set up. Both write to standard output
    // and succeed, unlike the run without arguments above.
    RunResult help = run_program({tandex, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: tandex [options] FILE\n", 0), 0u);
    EXPECT_EQ(help.err, "");
    RunResult version = run_program({tandex, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("tandex ", 0), 0u);
}
