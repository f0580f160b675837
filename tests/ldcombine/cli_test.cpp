// ldcombine's command line in-process: options and their variables, the driver's refusals under
// ldcombine's name, the locus file, the output folder and the summary.
#include "ldcombine/cli.h"

#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using testsupport::TempDir;

namespace {

using Outcome = testsupport::Captured;

// The program gets a lookup into `env` in place of the process environment, so a variable set on
// the machine running the tests cannot change a result. A name not in the map gives null, as
// `getenv` does for an unset variable. The pointer returned otherwise points into the map's own
// string, which stays valid because `env` outlives the captured call.
Outcome run(const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env = {}) {
    return testsupport::capture([&](std::FILE* out, std::FILE* err) {
        return ldcombine::run_program(args, out, err, [&env](const char* name) -> const char* {
            auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.c_str();
        });
    });
}

// Two populations, three markers; marker 1 and 2 strongly associated in both.
const char* const genotypes = "a1 A 1 1 5 5 7 8\na2 A 2 2 6 6 7 7\na3 A 1 1 5 5 8 8\n"
                              "a4 A 2 2 6 6 7 8\na5 A 1 2 5 6 7 7\na6 A 1 1 5 5 8 8\n"
                              "b1 B 3 3 5 5 7 7\nb2 B 4 4 6 6 8 8\nb3 B 3 3 5 5 7 8\n"
                              "b4 B 4 4 6 6 7 7\nb5 B 3 3 5 5 8 8\n";

// Index 0 is the header; the pairs follow in the order (1, 2), (1, 3), (2, 3), so with three
// markers `lines[3]` is the pair (2, 3).
std::vector<std::string> table_lines(const TempDir& dir, const std::string& folder = "out") {
    return testsupport::lines_of(dir.read(folder + "/ld_stratified.tsv"));
}

} // namespace

// No `g.txt` is created here. Every case must fail on the command line alone with status 2,
// whereas a genotype file that cannot be opened gives status 1.
TEST(Cli, AWrongCommandLineIsAUsageErrorThatSaysWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        const char* message;
    };
    // Each message is a fragment that must occur somewhere in the error text. Options are tried
    // both as `--threads 0` and as `--threads=many`. `-n` and `--permutations` are two spellings
    // of one option, so giving one of each counts as giving it twice.
    const Case cases[] = {
        {{}, {}, "no genotype file given"},
        {{"g.txt"}, {}, "no number of markers given"},
        {{"g.txt", "3", "4"}, {}, "but '4' follows them"},
        {{"-x", "g.txt", "3"}, {}, "unknown option '-x'"},
        {{"--min-count", "3", "g.txt", "3"}, {}, "unknown option '--min-count'"},
        {{"--threads", "0", "g.txt", "3"}, {}, "option --threads: '0' is not a whole number"},
        {{"--threads=many", "g.txt", "3"}, {}, "'many' is not a whole number from 1 to 4096"},
        {{"g.txt", "3", "--threads"}, {}, "option --threads needs a value"},
        {{"-n", "0", "g.txt", "3"}, {}, "option -n: '0' is not a whole number from 1"},
        {{"--loci", "", "g.txt", "3"}, {}, "option --loci needs a value"},
        {{"-o", "a", "-o", "b", "g.txt", "3"}, {}, "the output folder is given twice"},
        {{"-n", "5", "--permutations=6", "g.txt", "3"}, {}, "option --permutations is given twice"},
        {{"--help=x"}, {}, "option --help takes no value"},
        {{"g.txt", "3"},
         {{"TANDEX_STOP_AFTER", "lots"}},
         "environment variable TANDEX_STOP_AFTER: 'lots' is not a whole number"},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.args, c.env);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_TRUE(r.err.starts_with("ldcombine: ")) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Try 'ldcombine --help' for more information."), std::string::npos);
        // Errors leave standard output empty, so redirected output never receives the text of a
        // refusal.
        EXPECT_EQ(r.out, "");
    }
    // Both variables hold bad values, and only TANDEX_STOP_AFTER may be complained about. A
    // mention of TANDEX_MIN_COUNT would show that ldcombine reads it.
    EXPECT_EQ(run({"g.txt", "3"}, {{"TANDEX_STOP_AFTER", "lots"}, {"TANDEX_MIN_COUNT", "x"}})
                  .err.find("TANDEX_MIN_COUNT"),
              std::string::npos)
        << "ldcombine has no minimum count";
    // Help that was asked for is a success: it goes to standard output with status 0, unlike the
    // hint that ends a usage error.
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: ldcombine [options] GENOTYPES K"), std::string::npos);
    EXPECT_NE(run({"--version"}).out.find("ldcombine "), std::string::npos);
}

TEST(Cli, TheDriversRefusalsAndWarningsComeUnderLdcombinesName) {
    struct Case {
        const char* file;
        const char* markers;
        int status;
        const char* message;
    };
    // Status 1 is a refusal and status 0 a run that goes on after a warning. The line `a1 A 1 1 2
    // 2` holds two alleles for each of two markers, so asking for 3 markers finds none for the
    // third, while `2x` is read as 2 and runs. 151 is the first count above the limit of 150.
    const Case cases[] = {
        {"id pop m1a m1b m2a m2b\na1 A 1 1 2 2\n", "2", 1,
         "ldcombine: g.txt:1: line 1 looks like a header"},
        {"a1 A 1 1 2 2\n", "1", 1, "ldcombine: the number of markers '1' reads as 1"},
        {"a1 A 1 1 2 2\n", "151", 1, "ldcombine: g.txt: 151 markers asked for; at most 150"},
        {"a1 A 1 1 2 2\n", "3", 1, "ldcombine: g.txt:1: no line gives the alleles of marker 3"},
        {"a1 A 1 1 2 2\na2 A 1 2 2 3\n", "2x", 0,
         "ldcombine: warning: the number of markers '2x' has text after its digits"},
        {"a1 A 1 NA 2 2\na2 A 1 2 2 3\n", "2", 0, "ldcombine: g.txt:1: warning: marker 1:"},
        {"a1,A,1,1,2,2\n", "2", 1, "ldcombine: g.txt:1: this looks like a comma-separated file"},
    };
    for (const Case& c : cases) {
        // Each case has its own folder, so a table written by a case that succeeds cannot be
        // mistaken for the output of a later refusal.
        TempDir dir;
        dir.write("g.txt", c.file);
        const Outcome r = run({(dir / "g.txt").string(), c.markers, "-o", (dir / "out").string()});
        EXPECT_EQ(r.status, c.status) << c.message << "\n" << r.err;
        // The file as typed names it; here that is its full path.
        std::string expected = c.message;
        // The 5 is the length of `g.txt`. Messages about the number of markers alone contain no
        // file name and are left as they are.
        if (auto at = expected.find("g.txt"); at != std::string::npos)
            expected.replace(at, 5, (dir / "g.txt").string());
        EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
        // The search above would still pass if a message under the other name were printed as
        // well, so its absence is checked separately.
        EXPECT_EQ(r.err.find("ldpairs:"), std::string::npos) << r.err;
        // A warning must not cost the user the table, and a refusal must not leave one behind.
        EXPECT_EQ(dir.exists("out/ld_stratified.tsv"), c.status == 0);
    }
    TempDir dir;
    const Outcome missing = run({(dir / "none.txt").string(), "2"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("none.txt: cannot open the file: "), std::string::npos);
}

TEST(Cli, TheTableGoesIntoTheOutputFolderAndTheSummaryCountsWhatWasTested) {
    TempDir dir;
    dir.write("g.txt", genotypes);
    // Neither `out` nor `out/deeper` exists yet, so the run has to create both levels.
    const Outcome r = run({(dir / "g.txt").string(), "3", "--threads", "2", "-o",
                           (dir / "out/deeper").string(), "--seed=9"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "no progress line off a terminal";
    // Three markers make 3 * 2 / 2 = 3 pairs, and the 6 and 5 individuals add up to the 11 in the
    // first line.
    EXPECT_NE(r.out.find("11 individuals in 2 populations, 3 markers, 3 pairs\n"
                         "    6 of population A\n    5 of population B\n"),
              std::string::npos)
        << r.out;
    // The seed and the threads come from the command line. The limit of 100000 and the stop after
    // 200 are the defaults, as neither an option nor a variable sets them here.
    EXPECT_NE(r.out.find("at most 100000, stopping after 200 as extreme; seed 9; 2 threads"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("3 pairs tested, 0 testable in no population (NA); 0 of 6"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("wrote " + (dir / "out/deeper/ld_stratified.tsv").string()),
              std::string::npos);
    const auto lines = table_lines(dir, "out/deeper");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "marker_1\tmarker_2\tpopulations\tn\tP\tSE\tpermutations\tq");
    // The pair (1, 2) is tested in 2 populations with 11 individuals. The columns after these are
    // left unchecked here.
    EXPECT_TRUE(lines[1].starts_with("1\t2\t2\t11\t")) << lines[1];
    // No file under the `.part` name may remain once the run has succeeded.
    EXPECT_FALSE(dir.exists("out/deeper/ld_stratified.tsv.part"));

    // An ordinary file already has the folder's name, so the folder cannot be made.
    TempDir blocked;
    blocked.write("g.txt", genotypes);
    blocked.write("out", "a file where the folder should be");
    const Outcome no_folder =
        run({(blocked / "g.txt").string(), "3", "-o", (blocked / "out").string()});
    EXPECT_EQ(no_folder.status, 1);
    EXPECT_NE(no_folder.err.find("out: cannot make the output folder"), std::string::npos)
        << no_folder.err;
    // Here the output folder exists, but a directory sits where the table should go, so the
    // failure comes from writing the file and not from making the folder.
    std::filesystem::create_directories(blocked / "dir/ld_stratified.tsv");
    const Outcome no_file =
        run({(blocked / "g.txt").string(), "3", "-o", (blocked / "dir").string()});
    EXPECT_EQ(no_file.status, 1);
    EXPECT_NE(no_file.err.find("ld_stratified.tsv: cannot write: "), std::string::npos)
        << no_file.err;
}

// The permutations are drawn population by population in an order of their genotypes, from a
// stream seeded by the genotypes: the labels, which set the driver's order, change nothing in the
// table. The listing puts numbered populations in the order of their numbers.
TEST(Cli, OtherLabelsGiveTheSameTableAndNumbersAreListedInOrder) {
    const std::string third = "c1 C 1 2 5 6 7 7\nc2 C 1 1 5 6 8 8\nc3 C 2 2 6 6 7 8\n"
                              "c4 C 1 2 5 5 7 7\nc5 C 2 2 5 6 8 8\n";
    // Replaces the one character after the first space and keeps the rest of the line. In `a1 A 1
    // 1`, `at` is 3: `a1 ` is kept, `A` becomes the new label and ` 1 1` follows. This relies on
    // the labels in the source text being single characters.
    auto relabel = [&](const char* a, const char* b, const char* c) {
        std::string text = std::string(genotypes) + third;
        std::string out;
        for (const std::string& line : testsupport::lines_of(text)) {
            const std::size_t at = line.find(' ') + 1;
            const char population = line[at];
            out += line.substr(0, at) +
                   (population == 'A'   ? a
                    : population == 'B' ? b
                                        : c) +
                   line.substr(at + 1) + "\n";
        }
        return out;
    };
    // The lines stay in the same order in all three texts, with the 6 individuals of the first
    // population on top. Compared as text, "10" would come before "2" and "9"; the expected
    // listing 2, 9, 10 needs a comparison by number. The last case reorders the names
    // alphabetically, which moves the first population to the end.
    const struct {
        const char* what;
        std::string text;
        const char* listing;
    } cases[] = {
        {"letters", relabel("A", "B", "C"),
         "    6 of population A\n    5 of population B\n    5 of population C\n"},
        {"numbers", relabel("10", "9", "2"),
         "    5 of population 2\n    5 of population 9\n    6 of population 10\n"},
        {"names in another order", relabel("Zeta", "Alpha", "Mid"),
         "    5 of population Alpha\n    5 of population Mid\n    6 of population Zeta\n"},
    };
    std::string first;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("g.txt", c.text);
        // With `--stop-after 0` no pair stops early, so each one runs the full 3000 permutations.
        const Outcome r = run({(dir / "g.txt").string(), "3", "-o", (dir / "out").string(), "-n",
                               "3000", "--stop-after", "0"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Joining the listing to the end of the line before it checks the order from its first
        // entry on.
        EXPECT_NE(r.out.find(std::string("3 pairs\n") + c.listing), std::string::npos) << r.out;
        const std::string table = dir.read("out/ld_stratified.tsv");
        // The first case supplies the reference table, and the later ones must match it byte for
        // byte.
        if (first.empty())
            first = table;
        EXPECT_EQ(table, first);
    }
}

TEST(Cli, ThePermutationOptionsWinOverTheirVariables) {
    TempDir dir;
    dir.write("g.txt", genotypes);
    const std::string g = (dir / "g.txt").string(), out = (dir / "out").string();
    const std::map<std::string, std::string> env = {{"TANDEX_PERMUTATIONS", "40"},
                                                    {"TANDEX_STOP_AFTER", "1"}};
    // The permutations column of a row: the pair (1, 2) is strongly associated, (1, 3) not.
    auto permutations = [&](std::size_t row) {
        const std::string line = table_lines(dir).at(row);
        std::vector<std::string> fields;
        // `tab` is capped at the line's length so that the last field, which has no tab after it,
        // is still collected. For `a\tb`, of length 3, the fields start at 0 and 2; `at` then
        // becomes 4 and the loop ends.
        for (std::size_t at = 0, tab; at <= line.size(); at = tab + 1) {
            tab = std::min(line.find('\t', at), line.size());
            fields.push_back(line.substr(at, tab - at));
        }
        // Index 6 holds only for a table made without a locus file, since locus names add two
        // columns before this one.
        return fields.at(6);
    };
    ASSERT_EQ(run({g, "3", "-o", out}, env).status, 0);
    // The associated pair reaches the limit of 40 although a single extreme permutation would have
    // stopped it.
    EXPECT_EQ(permutations(1), "40");
    // TANDEX_STOP_AFTER=1: it stops at its first extreme permutation, wherever the stream puts it.
    EXPECT_LT(std::stoi(permutations(2)), 40) << "stopped at the first extreme permutation";
    // The same variables are still set, so 99 in both rows shows that each option overrides its
    // variable. The run replaces the table of the one before.
    ASSERT_EQ(run({g, "3", "-o", out, "-n", "99", "--stop-after", "0"}, env).status, 0);
    EXPECT_EQ(permutations(1), "99");
    EXPECT_EQ(permutations(2), "99");
}

TEST(Cli, TheLocusFileNamesTheMarkersOrIsRefusedWithWhatIsWrong) {
    TempDir dir;
    dir.write("g.txt", genotypes);
    const std::string g = (dir / "g.txt").string(), out = (dir / "out").string();
    // Windows line endings and a blank line at the end are accepted. The row check below expects a
    // tab right after `fca23`, so a carriage return kept in the name would fail it.
    dir.write("good.loci", "fca8\r\nfca23\r\nfca45\r\n\r\n");
    const Outcome good = run({g, "3", "-o", out, "--loci", (dir / "good.loci").string()});
    ASSERT_EQ(good.status, 0) << good.err;
    const auto lines = table_lines(dir);
    EXPECT_TRUE(lines[0].starts_with("marker_1\tmarker_2\tlocus_1\tlocus_2\tpopulations\t"));
    EXPECT_TRUE(lines[3].starts_with("2\t3\tfca23\tfca45\t")) << lines[3];

    struct Case {
        const char* text;
        const char* message;
    };
    // The third text holds exactly three names, so skipping its blank line would let it pass. A
    // blank line between names is refused with its line number instead.
    const Case cases[] = {
        {"fca8\nfca23\n", "bad.loci: 2 locus names for 3 markers"},
        {"fca8\nfca23\nfca45\nfca77\n", "bad.loci: 4 locus names for 3 markers"},
        {"fca8\n\nfca23\nfca45\n", "bad.loci:2: the line is blank"},
        {"fca8\nfca\t23\nfca45\n", "bad.loci:2: the locus name holds a tab"},
    };
    for (const Case& c : cases) {
        TempDir bad;
        bad.write("bad.loci", c.text);
        const Outcome r =
            run({g, "3", "-o", (bad / "out").string(), "--loci", (bad / "bad.loci").string()});
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(bad.exists("out/ld_stratified.tsv"));
    }
    // `out` already holds the table of the good run, so this case checks the status and the
    // message but not whether a table exists.
    const Outcome missing = run({g, "3", "-o", out, "--loci", (dir / "none.loci").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("ldcombine: " + (dir / "none.loci").string()), std::string::npos)
        << missing.err;
}
