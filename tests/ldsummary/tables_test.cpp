/*
 * Runs report text through the whole path from parse_population over summarize to the two printed
 * tables, and compares the tables and messages literally. Warnings from parsing and from
 * summarizing gather in one vector that the test owns, so their order is part of what is checked.
 * Gaps in a run lead to NA rows and a warning, whereas files that contradict each other end in a
 * common::Error that names the file at fault. The inputs are assembled from marker lines and fixed
 * summary lines, so a change to the summary keys has to be repeated in the expected columns here.
 */
#include "ldsummary/tables.h"
#include "tests/ldsummary/fixture.h"
#include "tests/ldsummary/summary_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace ldsummary;

namespace {

// Not testable: NA wherever tandex has no value.
const std::string untestable =
    "summary: n=40 genotypes=1x5 P=NA SE=NA permutations=NA G=NA df=NA T2=NA T2_df=NA T2_P=NA "
    "r2max=0.2 alleles=1/2 seed=7 T2_perm_P=NA T2_perm_SE=NA T2_permutations=NA R2=NA "
    "R2_null=NA R2_excess=NA r2max_P=NA r2max_SE=NA r2max_permutations=NA min_count=NA "
    "rare_pairs=NA Dprime=NA r2hap=NA EM=NA LRT=NA LRT_df=NA LRT_chi2_P=NA LRT_P=NA LRT_SE=NA "
    "LRT_permutations=NA Dprime_spread=NA r2hap_spread=NA\n";

// The summary lines as a tandex from before the haplotype keys wrote them.
std::string older_summaries(std::string text) {
    // Cuts from the Dprime key up to the newline, which stays, so each line keeps its first 24 of
    // 35 keys. The search goes on from the cut and finds the next line's key.
    for (std::size_t at = 0; (at = text.find(" Dprime=", at)) != std::string::npos;)
        text.erase(at, text.find('\n', at) - at);
    return text;
}
// The 22 columns from T2_perm_P to r2hap_spread, with the values that summary() writes. The
// leading tab lets it follow a row's seed directly; a new key at the end of the summary line must
// be added here and in later_na.
const std::string later = "\t0.03\t0.002\t8000\t0.052\t0.021\t0.031\t0.004\t0.0005\t50000\t5\t3"
                          "\t0.42\t0.17\tconverged\t33.6\t24\t0.091\t0.39\t0.068\t51\t0.002"
                          "\t0.001";
// The same 22 columns for a pair that was not testable or has no output.
const std::string later_na = "\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA"
                             "\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA";

// North: three markers, all testable. South: (1,2) not testable, (1,3) failed, the run stopped
// before (2,3). East: stopped before its first pair.
const std::string north = "=== Population North ===\n"
                          "*** marker 1\n*** marker 2\n" +
                          summary("0.01") + "*** marker 1\n*** marker 3\n" + summary("0.04") +
                          "*** marker 2\n*** marker 3\n" + summary("0.03");
// The text ends after the marker lines of (1,3) with no summary line, which is what makes that
// pair a failed one. It uses untestable, which has to be defined above it, since objects at
// namespace scope are initialised in the order of their definitions.
const std::string south = "=== Population South ===\n"
                          "*** marker 1\n*** marker 2\n" +
                          untestable + "*** marker 1\n*** marker 3\n";
const std::string east = "=== Population East ===\n";

// Files are given as (name, text) and parsed in the order given. All parsing warnings therefore
// come before those of summarize, and of two clashing files the later one is blamed.
RunSummary run_of(const std::vector<std::pair<std::string, std::string>>& files,
                  std::vector<common::Diagnostic>& warnings) {
    std::vector<PopulationFile> parsed;
    for (const auto& [name, text] : files)
        parsed.push_back(parse_population(text, name, warnings));
    return summarize(std::move(parsed), warnings);
}

} // namespace

TEST(Tables, PairsAndCombinedTablesOfARun) {
    std::vector<common::Diagnostic> warnings;
    RunSummary run =
        run_of({{"popNorth.out", north}, {"popSouth.out", south}, {"popEast.out", east}}, warnings);
    // East holds no pair at all, so the number comes from the other files, and East still gets a
    // row for each of the three pairs.
    EXPECT_EQ(run.markers, 3);

    // North's q: BH over its three P values (0.01, 0.04, 0.03).
    const std::string none = "\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA" + later_na;
    // T2's and the LRT's q: each test's P are the same in North's three pairs (0.03, 0.39).
    const std::string t2_lrt = "\t0.03\t0.03\t0.39\t0.39", na4 = "\tNA\tNA\tNA\tNA";
    // BH by hand: 0.01 x 3/1 = 0.03; 0.03 x 3/2 = 0.045, lowered to the 0.04 of the next larger P;
    // 0.04 x 3/3 = 0.04. The q over the population and over the run agree, because no other
    // population has a P. Rows follow the order of the files, then the pairs.
    EXPECT_EQ(pairs_table(run),
              "population\tmarker_1\tmarker_2\tn\tgenotypes\tP\tSE\tpermutations\tG\tdf\tT2\t"
              "T2_df\tT2_P\tr2max\talleles\tseed\tT2_perm_P\tT2_perm_SE\tT2_permutations\tR2\t"
              "R2_null\tR2_excess\tr2max_P\tr2max_SE\tr2max_permutations\tmin_count\trare_pairs\t"
              "Dprime\tr2hap\tEM\tLRT\tLRT_df\tLRT_chi2_P\tLRT_P\tLRT_SE\tLRT_permutations\t"
              "Dprime_spread\tr2hap_spread\tq\tq_population\tq_run\tP_at_floor\tT2_q_population\t"
              "T2_q_run\tLRT_q_population\tLRT_q_run\n"
              "North\t1\t2\t48\t7x6\t0.01\t0.001\t10000\t52.1\t30\t40.2\t24\t0.02\t0.31\t152/"
              "201\t7" +
                  later + "\t0.03\t0.03\t0.03\t0" + t2_lrt +
                  "\n"
                  "North\t1\t3\t48\t7x6\t0.04\t0.001\t10000\t52.1\t30\t40.2\t24\t0.02\t0.31\t152/"
                  "201\t7" +
                  later + "\t0.04\t0.04\t0.04\t0" + t2_lrt +
                  "\n"
                  "North\t2\t3\t48\t7x6\t0.03\t0.001\t10000\t52.1\t30\t40.2\t24\t0.02\t0.31\t152/"
                  "201\t7" +
                  later + "\t0.04\t0.04\t0.04\t0" + t2_lrt +
                  "\n"
                  "South\t1\t2\t40\t1x5\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\t0.2\t1/2\t7" +
                  later_na + "\tNA\tNA\tNA\tNA" + na4 +
                  "\n"
                  "South\t1\t3" +
                  none + "\tNA\tNA\tNA\tNA" + na4 +
                  "\n"
                  "South\t2\t3" +
                  none + "\tNA\tNA\tNA\tNA" + na4 +
                  "\n"
                  "East\t1\t2" +
                  none + "\tNA\tNA\tNA\tNA" + na4 +
                  "\n"
                  "East\t1\t3" +
                  none + "\tNA\tNA\tNA\tNA" + na4 +
                  "\n"
                  "East\t2\t3" +
                  none + "\tNA\tNA\tNA\tNA" + na4 + "\n");

    // Only North is testable anywhere, so each combined P is North's own and q is BH over them.
    EXPECT_EQ(
        combined_table(run),
        "marker_1\tmarker_2\tpopulations\tchi2\tdf\tP\tq\tR2_excess\tsignificant_populations\n"
        "1\t2\t1\t9.21034\t2\t0.01\t0.03\t0.031\t1\n"
        "1\t3\t1\t6.43775\t2\t0.04\t0.04\t0.031\t1\n"
        "2\t3\t1\t7.01312\t2\t0.03\t0.04\t0.031\t1\n");

    // The failed pair at parsing; then each file's missing pairs, as a range where they run on.
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0].file, "popSouth.out");
    EXPECT_EQ(warnings[0].line, 5);
    EXPECT_NE(warnings[0].message.find("pair (1,3)"), std::string::npos);
    // The failed pair (1,3) was reported at parsing and is not listed again; only (2,3), which
    // never began, counts as missing.
    EXPECT_EQ(warnings[1].file, "popSouth.out");
    EXPECT_EQ(warnings[1].message, "no output for pair (2,3); NA in the tables");
    EXPECT_EQ(warnings[2].file, "popEast.out");
    EXPECT_EQ(warnings[2].message,
              "no output for pairs (1,2) to (2,3) (3 pairs; the run stopped early?); NA in the "
              "tables");
}

TEST(Tables, CombinesOverThePopulationsWhereThePairWasTestable) {
    // A has P for (1,2) and (1,3), B for (1,2) alone, and (2,3) is untestable in both, so the
    // three rows combine two, one and no populations.
    const std::string a = "=== Population A ===\n*** marker 1\n*** marker 2\n" + summary("0.05") +
                          "*** marker 1\n*** marker 3\n" + summary("0.01") +
                          "*** marker 2\n*** marker 3\n" + untestable;
    const std::string b = "=== Population B ===\n*** marker 1\n*** marker 2\n" + summary("0.05") +
                          "*** marker 1\n*** marker 3\n" + untestable +
                          "*** marker 2\n*** marker 3\n" + untestable;
    std::vector<common::Diagnostic> warnings;
    RunSummary run = run_of({{"popA.out", a}, {"popB.out", b}}, warnings);
    // An untestable pair has its summary line, so it does not count as missing output.
    EXPECT_TRUE(warnings.empty());
    // Every pair keeps a row, even one that no population could test. For (1,2), chi2 is -2 (ln
    // 0.05 + ln 0.05) = 11.9829 with 2 df per population. BH then runs over the two P that exist:
    // 0.01 x 2/1 = 0.02 is lowered to 0.0174787, so both rows show the same q. Both populations
    // count as significant at (1,2), where q is exactly 0.05, so the limit itself is included.
    ASSERT_EQ(run.combined.size(), 3u);
    // (1,2): both, 0.0025 (1 + ln 400); (1,3): A alone; (2,3): neither.
    EXPECT_EQ(
        combined_table(run),
        "marker_1\tmarker_2\tpopulations\tchi2\tdf\tP\tq\tR2_excess\tsignificant_populations\n"
        "1\t2\t2\t11.9829\t4\t0.0174787\t0.0174787\t0.031\t2\n"
        "1\t3\t1\t9.21034\t2\t0.01\t0.0174787\t0.031\t1\n"
        "2\t3\t0\tNA\tNA\tNA\tNA\tNA\t0\n");
}

TEST(Tables, MissingPairsInTheMiddleAndAtTheEnd) {
    // Marker 4 in the second pair sets the size to 4 markers and six pairs, of which (1,3), (2,4)
    // and (3,4) are absent.
    const std::string text = "=== Population A ===\n*** marker 1\n*** marker 2\n" + summary("0.5") +
                             "*** marker 1\n*** marker 4\n" + summary("0.5") +
                             "*** marker 2\n*** marker 3\n" + summary("0.5");
    std::vector<common::Diagnostic> warnings;
    RunSummary run = run_of({{"popA.out", text}}, warnings);
    ASSERT_EQ(warnings.size(), 2u);
    // A gap of one pair is named alone. (2,4) and (3,4) follow each other in pair order and share
    // one message, while (2,3) keeps them apart from (1,3).
    EXPECT_EQ(warnings[0].message, "no output for pair (1,3); NA in the tables");
    EXPECT_EQ(warnings[1].message,
              "no output for pairs (2,4) to (3,4) (2 pairs; the run stopped early?); NA in the "
              "tables");
    // Counts the pairs with a P in this population, not the six of the full run.
    EXPECT_EQ(run.populations[0].testable, 3);
}

TEST(Tables, NoPairsAnywhere) {
    std::vector<common::Diagnostic> warnings;
    RunSummary run = run_of({{"popA.out", "=== Population A ===\n"}}, warnings);
    // The first newline is also the last character, so no row follows the header.
    EXPECT_EQ(pairs_table(run).find('\n') + 1, pairs_table(run).size()); // the header alone
    EXPECT_EQ(combined_table(run), "marker_1\tmarker_2\tpopulations\tchi2\tdf\tP\tq\tR2_excess\t"
                                   "significant_populations\n");
    // An empty run is no error: both tables keep their headers, and one warning takes the place of
    // a list of missing pairs.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].message.find("no file holds a marker pair"), std::string::npos);
}

TEST(Tables, APopulationInTwoFilesIsAnError) {
    std::vector<common::Diagnostic> warnings;
    try {
        // The two paths differ only in their directory; the clash is found by the population name
        // inside the text. The result is dropped, as only the exception matters.
        run_of({{"a/popNorth.out", north}, {"b/popNorth.out", north}}, warnings);
        ADD_FAILURE() << "no error";
    } catch (const common::Error& e) {
        EXPECT_EQ(e.diagnostic().file, "b/popNorth.out");
        EXPECT_NE(e.diagnostic().message.find("population North is also in a/popNorth.out"),
                  std::string::npos)
            << e.diagnostic().message;
    }
}

TEST(Tables, FilesThatCannotComeFromOneRunAreRefusedNamingTwoOfThem) {
    // Replaces every occurrence, so that all summary lines of a file stay consistent with each
    // other and differ only from the other file. The search resumes behind the inserted text,
    // which is therefore not matched again.
    auto with = [](std::string text, const std::string& from, const std::string& to) {
        for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
            text.replace(at, from.size(), to);
        return text;
    };
    // Three markers, all pairs: a whole run of its own.
    const std::string three = "=== Population Cats ===\n*** marker 1\n*** marker 2\n" +
                              summary("0.5") + "*** marker 1\n*** marker 3\n" + summary("0.5") +
                              "*** marker 2\n*** marker 3\n" + summary("0.5");
    struct Case {
        // Shown by SCOPED_TRACE, to tell which case failed.
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        // Null when the run is given no locus names.
        const char* loci;
        // The file that the error has to name: the later of two clashing files, or the list of
        // names.
        std::string file;
        // Only has to occur within the message, so a case may leave out the ending.
        std::string message;
    } cases[] = {
        {"different numbers of markers",
         {{"popNorth.out", fixture::north()}, {"popCats.out", three}},
         nullptr,
         "popCats.out",
         "the pairs of this file end at marker 3, but popNorth.out holds marker 4 (different "
         "numbers of markers): the files cannot come from one run"},
        {"a population twice",
         {{"a/popNorth.out", fixture::north()}, {"b/popNorth.out", fixture::north()}},
         nullptr,
         "b/popNorth.out",
         "population North is also in a/popNorth.out (one run writes each population once): "
         "the files cannot come from one run"},
        {"another seed",
         {{"popNorth.out", fixture::north()},
          {"popSouth.out", with(fixture::south(), "seed=7", "seed=8")}},
         nullptr,
         "popSouth.out",
         "seed=8, but popNorth.out:15 has seed=7 (one run gives every pair the same settings): the "
         "files cannot come from one run"},
        {"another minimum count",
         {{"popNorth.out", fixture::north()},
          {"popSouth.out", with(fixture::south(), "min_count=5", "min_count=3")}},
         nullptr,
         "popSouth.out",
         "min_count=3, but popNorth.out:15 has min_count=5"},
        {"reports of two versions of tandex",
         {{"popNorth.out", fixture::north()}, {"popSouth.out", older_summaries(fixture::south())}},
         nullptr,
         "popSouth.out",
         "summary lines of 24 keys (up to rare_pairs, as an older tandex writes), but "
         "popNorth.out:15 has 35 keys (reports of two versions of tandex): the files cannot come "
         "from one run"},
        {"too few locus names",
         {{"popNorth.out", fixture::north()}},
         "A\nB\nC\n",
         "x.loci",
         "3 locus names, but the run has 4 markers (popNorth.out)"},
        {"too many locus names",
         {{"popNorth.out", fixture::north()}},
         "A\nB\nC\nD\nE\n",
         "x.loci",
         "5 locus names, but the run has 4 markers (popNorth.out)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<common::Diagnostic> warnings;
        // Parsing happens outside the try block, so an error thrown there fails the test and
        // cannot pass for the refusal expected from summarize.
        std::vector<PopulationFile> parsed;
        for (const auto& [name, text] : c.files)
            parsed.push_back(parse_population(text, name, warnings));
        // Owns the names for as long as summarize uses the pointer; it stays empty when the case
        // has none.
        std::optional<common::Loci> loci;
        if (c.loci)
            loci = common::parse_loci(c.loci, "x.loci");
        try {
            summarize(std::move(parsed), warnings, loci ? &*loci : nullptr);
            // Reached only when summarize accepts the files.
            ADD_FAILURE() << "no error";
        } catch (const common::Error& e) {
            EXPECT_EQ(e.diagnostic().file, c.file);
            EXPECT_NE(e.diagnostic().message.find(c.message), std::string::npos)
                << e.diagnostic().message;
        }
    }
}

// A run stopped within the first row of pairs shows fewer markers, and is one run all the same;
// with the names, the run has as many markers as they say.
TEST(Tables, ARunStoppedEarlyIsNotAnotherRun) {
    // Pairs run row by row, so a file that ends within the first row says nothing about how many
    // markers follow. The three-marker file above is different: it reaches (2,3), which in a run
    // of four would come after (1,4).
    const std::string stopped =
        "=== Population East ===\n*** marker 1\n*** marker 2\n" + summary("0.5");
    std::vector<common::Diagnostic> warnings;
    // The elements of a braced list are evaluated from left to right, so North is parsed, and its
    // warnings are added, before East.
    RunSummary run = summarize({parse_population(fixture::north(), "popNorth.out", warnings),
                                parse_population(stopped, "popEast.out", warnings)},
                               warnings);
    // North supplies the number of markers; East then lacks 6 - 1 = 5 pairs.
    EXPECT_EQ(run.markers, 4);
    // Calling back() on an empty vector is undefined, so the test has to stop here if there is no
    // warning.
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back().message,
              "no output for pairs (1,3) to (3,4) (5 pairs; the run stopped early?); NA in the "
              "tables");

    warnings.clear();
    // The file itself gets no further than marker 2, but five names make a run of five markers,
    // and the names are accepted rather than refused as too many.
    common::Loci loci = common::parse_loci("A\nB\nC\nD\nE\n", "x.loci");
    run = summarize({parse_population(stopped, "popEast.out", warnings)}, warnings, &loci);
    EXPECT_EQ(run.markers, 5);
    // All 5 x 4 / 2 pairs have a combined row, although only the first was written.
    EXPECT_EQ(run.combined.size(), 10u);
}
