/*
 * Feeds hand-built population outputs to the parser and checks the three ways it can answer: a
 * filled PopulationFile, warnings beside a result, or a thrown common::Error. The texts are joined
 * from the constant strings below and the fixture functions, then go through parse() into
 * parse_population; one test calls read_population for a file that cannot be opened. Failed or
 * unfinished pairs are expected to give warnings and keep the rest readable, while malformed or
 * contradictory text must throw. Expected line numbers are counted from 1 in the joined text, so a
 * line added to a shared string shifts them. The tests share constants only, so they can run in
 * any order.
 */
#include "ldsummary/parse.h"

#include "common/formats.h"
#include "tests/ldsummary/fixture.h"
#include "tests/ldsummary/summary_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ldsummary;

namespace {

// What tandex writes for a testable pair, and for one whose exact test is not testable.
const std::string summary_ok =
    "summary: n=48 genotypes=7x6 P=0.0123 SE=0.0011 permutations=10000 G=52.1 df=30 T2=40.2 "
    "T2_df=24 T2_P=0.0201 r2max=0.31 alleles=152/201 seed=12345 T2_perm_P=0.0302 "
    "T2_perm_SE=0.0021 T2_permutations=6600 R2=0.052 R2_null=0.021 R2_excess=0.031 "
    "r2max_P=0.004 r2max_SE=0.0005 r2max_permutations=50000 min_count=5 rare_pairs=3 "
    "Dprime=0.42 r2hap=0.17 EM=converged LRT=33.6 LRT_df=24 LRT_chi2_P=0.091 LRT_P=0.39 "
    "LRT_SE=0.068 LRT_permutations=51 Dprime_spread=0.002 r2hap_spread=0.001";
// Has the same 35 keys in the same order as summary_ok. Only n, genotypes, seed, min_count,
// rare_pairs and EM keep a value here; the others are NA, which the parser must accept as a report
// without a P rather than refuse as a bad number.
const std::string summary_untestable =
    "summary: n=40 genotypes=1x5 P=NA SE=NA permutations=NA G=NA df=NA T2=NA T2_df=NA T2_P=NA "
    "r2max=NA alleles=NA seed=12345 T2_perm_P=NA T2_perm_SE=NA T2_permutations=NA R2=NA "
    "R2_null=NA R2_excess=NA r2max_P=NA r2max_SE=NA r2max_permutations=NA min_count=5 "
    "rare_pairs=0 Dprime=NA r2hap=NA EM=known LRT=NA LRT_df=NA LRT_chi2_P=NA LRT_P=NA "
    "LRT_SE=NA LRT_permutations=NA Dprime_spread=NA r2hap_spread=NA";
// The per-marker lines that tandex writes before its summary line.
const std::string marker_lines =
    "marker: marker=1 N=48 alleles=7 Ho=0.71 He=0.75 Hs=0.748 F_IS=0.05 HW_P=0.31 HW_SE=0.03 "
    "HW_permutations=645\n"
    "marker: marker=2 N=50 alleles=6 Ho=NA He=NA Hs=NA F_IS=NA HW_P=NA HW_SE=NA "
    "HW_permutations=NA\n";

// Three markers, all pairs present: one with report text, one untestable, one plain.
const std::string three_markers = "=== Population North ===\n"
                                  "*** marker 1\n"
                                  "*** marker 2\n"
                                  "tandex 1.0: pair file /tmp/x\n"
                                  "*** markers typed: 2\n"
                                  "\n" +
                                  marker_lines + summary_ok +
                                  "\n"
                                  "*** marker 1\n"
                                  "*** marker 3\n" +
                                  summary_untestable +
                                  "\n"
                                  "*** marker 2\n"
                                  "*** marker 3\n"
                                  "free text\n" +
                                  summary_ok + "\n";

// Gives the text the fixed file name popNorth.out, which the tests then look for in warnings and
// errors. Without a warnings argument the warnings are dropped, so a test that cares about them
// must pass its own vector.
PopulationFile parse(const std::string& text, std::vector<common::Diagnostic>* warnings = nullptr) {
    std::vector<common::Diagnostic> own;
    // Both branches of the conditional are lvalues of one type, so it yields a reference and no
    // copy: warnings land in the caller's vector.
    return parse_population(text, "popNorth.out", warnings ? *warnings : own);
}

// A marker line as the pairs that leave the marker's test to another pair write it.
std::string without_test(const std::string& marker_line) {
    // The line is written twice so that carried_once() leaves the first copy whole and takes the
    // Hardy-Weinberg keys out of the second; cutting off the first copy's length leaves the
    // shortened one. The argument must be one whole line with its line end, or the two copies
    // would run together.
    return fixture::carried_once(marker_line + marker_line).substr(marker_line.size());
}

// Callers pass a key with its value, as in "P=0.0123", because the search is for plain text: "P="
// alone would also hit "T2_P=" and "LRT_P=". The searched text must not be empty, since an empty
// match is found at each position and the loop would not end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    // Stepping over the inserted text keeps it from being searched again. When "\n" becomes
    // "\r\n", the new text holds the old one, and a restart at the same place would find it
    // forever.
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    // A text that does not occur leaves the string as it was and gives no signal, so an edit of
    // summary_ok's values must be carried into the cases that replace them.
    return s;
}

} // namespace

// The first report holds "*** markers typed: 2", which begins much like a marker header. Three
// pairs and no warnings show that it is read as report text. Marker 3 has no marker line at all,
// and that gives no warning either.
TEST(Parse, ReadsHeaderPairsAndSummaryFields) {
    std::vector<common::Diagnostic> warnings;
    PopulationFile f = parse(three_markers, &warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(f.label, "North");
    // The highest marker number seen in the headers, here from pairs (1,3) and (2,3).
    EXPECT_EQ(f.markers, 3);
    // A fatal check, because the lines below index the vector; a plain EXPECT would go on and read
    // past its end.
    ASSERT_EQ(f.pairs.size(), 3u);
    EXPECT_EQ(f.pairs[0].marker_1, 1);
    EXPECT_EQ(f.pairs[0].marker_2, 2);
    EXPECT_EQ(f.pairs[0].line, 2);
    EXPECT_EQ(f.pairs[2].marker_1, 2);
    EXPECT_EQ(f.pairs[2].marker_2, 3);

    // The summary is optional and is dereferenced next, so the test has to stop here if it is
    // empty.
    ASSERT_TRUE(f.pairs[0].summary);
    // fields() gives the values as the text that was read, in key order and without the keys.
    // Comparing all 35 strings catches a value that slips by one place as well as one that was
    // reformatted.
    EXPECT_EQ(f.pairs[0].summary->fields(),
              (std::vector<std::string>{
                  "48",     "7x6",   "0.0123", "0.0011", "10000",   "52.1",      "30",
                  "40.2",   "24",    "0.0201", "0.31",   "152/201", "12345",     "0.0302",
                  "0.0021", "6600",  "0.052",  "0.021",  "0.031",   "0.004",     "0.0005",
                  "50000",  "5",     "3",      "0.42",   "0.17",    "converged", "33.6",
                  "24",     "0.091", "0.39",   "0.068",  "51",      "0.002",     "0.001"}));
    // The P is held a second time as a number, next to its text in fields(). It is optional, and
    // empty when the text is NA.
    ASSERT_TRUE(f.pairs[0].summary->p);
    EXPECT_DOUBLE_EQ(*f.pairs[0].summary->p, 0.0123);

    ASSERT_TRUE(f.pairs[1].summary); // a report, but no P
    EXPECT_FALSE(f.pairs[1].summary->p);
    // The first field is n, and 40 occurs only in the untestable line, so this shows that the
    // second pair got its own summary and not a neighbour's.
    EXPECT_EQ(f.pairs[1].summary->fields()[0], "40");
}

// A summary line may stop at certain keys only: after seed (13 keys), after rare_pairs (24), after
// LRT_permutations (33), or at the full 35. The shorter lines are accepted, and fields() still
// returns the full number of entries with NA for the keys they lack, so code that indexes by
// summary_field works for each of them.
TEST(Parse, ReportsOfAnOlderTandexEndAtSeed) {
    const std::string old_summary = "summary: n=48 genotypes=7x6 P=0.0123 SE=0.0011 "
                                    "permutations=10000 G=52.1 df=30 T2=40.2 T2_df=24 T2_P=0.0201 "
                                    "r2max=0.31 alleles=152/201 seed=12345";
    PopulationFile f =
        parse("=== Population North ===\n*** marker 1\n*** marker 2\n" + old_summary + "\n");
    ASSERT_EQ(f.pairs.size(), 1u);
    ASSERT_TRUE(f.pairs[0].summary);
    // A copy of the list, so the checks below can index it without asking the summary again.
    const std::vector<std::string> fields = f.pairs[0].summary->fields();
    // Checked before the loop, which runs to the size of the vector: a list that came back short
    // would otherwise pass with fewer keys tested, or none.
    ASSERT_EQ(fields.size(), common::summary_field::count);
    EXPECT_EQ(fields[common::summary_field::seed], "12345");
    // Starts at the first key after seed; the key's name is printed on failure, since the value
    // alone would not tell which one was wrong.
    for (std::size_t k = common::summary_field::first_count; k < fields.size(); ++k)
        EXPECT_EQ(fields[k], "NA") << common::summary_keys[k];
    EXPECT_DOUBLE_EQ(*f.pairs[0].summary->p, 0.0123);

    // From before the haplotype keys: they read as NA.
    const std::size_t at = summary_ok.find(" Dprime=");
    PopulationFile g = parse("=== Population North ===\n*** marker 1\n*** marker 2\n" +
                             summary_ok.substr(0, at) + "\n");
    ASSERT_TRUE(g.pairs[0].summary);
    const std::vector<std::string> composite = g.pairs[0].summary->fields();
    ASSERT_EQ(composite.size(), common::summary_field::count);
    EXPECT_EQ(composite[common::summary_field::rare_pairs], "3");
    for (std::size_t k = common::summary_field::composite_count; k < composite.size(); ++k)
        EXPECT_EQ(composite[k], "NA") << common::summary_keys[k];

    // From before the spreads of D' and r^2: they read as NA.
    PopulationFile h = parse("=== Population North ===\n*** marker 1\n*** marker 2\n" +
                             summary_ok.substr(0, summary_ok.find(" Dprime_spread=")) + "\n");
    ASSERT_TRUE(h.pairs[0].summary);
    const std::vector<std::string> haplotype = h.pairs[0].summary->fields();
    ASSERT_EQ(haplotype.size(), common::summary_field::count);
    EXPECT_EQ(haplotype[common::summary_field::lrt_permutations], "51");
    for (std::size_t k = common::summary_field::haplotype_count; k < haplotype.size(); ++k)
        EXPECT_EQ(haplotype[k], "NA") << common::summary_keys[k];
}

// The parser accepts four words for EM: converged, capped, known and ridge. The other two values
// in this document's summary lines are converged and known, so this is the test that ridge passes.
TEST(Parse, ARidgeOfTheHaplotypeEmIsRead) {
    // Both edits swap a value in place, so the line keeps its 35 keys and differs from summary_ok
    // in the EM word and one spread only.
    const std::string ridge = replace_all(replace_all(summary_ok, "EM=converged", "EM=ridge"),
                                          "Dprime_spread=0.002", "Dprime_spread=0.0405");
    PopulationFile f =
        parse("=== Population North ===\n*** marker 1\n*** marker 2\n" + ridge + "\n");
    ASSERT_TRUE(f.pairs[0].summary);
    const std::vector<std::string> fields = f.pairs[0].summary->fields();
    EXPECT_EQ(fields[common::summary_field::em], "ridge");
    EXPECT_EQ(fields[common::summary_field::d_prime_spread], "0.0405");
}

// Each variant must read the same as the plain text, warnings included.
TEST(Parse, LineEndsAndTrailingBlanksDoNotMatter) {
    // Serves as the reference: the variants are compared with this result instead of with a second
    // copy of the expected values.
    const PopulationFile plain = parse(three_markers);
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"CR LF", replace_all(three_markers, "\n", "\r\n")},
        {"Windows echo blank", replace_all(three_markers, "\n", " \r\n")},
        {"trailing tabs", replace_all(three_markers, "\n", "\t\n")},
        {"no final line end", three_markers.substr(0, three_markers.size() - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<common::Diagnostic> warnings;
        PopulationFile f = parse(c.text, &warnings);
        EXPECT_TRUE(warnings.empty());
        EXPECT_EQ(f.label, "North");
        // Must hold before the loop, which uses one index for both lists.
        ASSERT_EQ(f.pairs.size(), plain.pairs.size());
        for (std::size_t k = 0; k < f.pairs.size(); ++k) {
            // Fatal, so that the dereference of both summaries below is reached only when both
            // exist or both are absent.
            ASSERT_EQ(f.pairs[k].summary.has_value(), plain.pairs[k].summary.has_value());
            if (f.pairs[k].summary) {
                // A carriage return or tab that was not stripped would stay attached to the last
                // value, as in "0.001\r", and show up here.
                EXPECT_EQ(f.pairs[k].summary->values, plain.pairs[k].summary->values);
            }
        }
    }
}

// A failed pair does not stop the reading and does not vanish: it stays in the list with an empty
// summary, and each one adds a warning in file order.
TEST(Parse, PairWithoutSummaryLineIsFailedWithWarning) {
    // (1,3) failed silently, (1,4) left only its error text, (2,3) had "summary:" mid-report but
    // not as its last line, (2,4) was the last pair and failed too.
    const std::string text = "=== Population North ===\n"
                             "*** marker 1\n"
                             "*** marker 2\n" +
                             summary_ok +
                             "\n"
                             "*** marker 1\n"
                             "*** marker 3\n"
                             "*** marker 1\n"
                             "*** marker 4\n"
                             "something went wrong\n"
                             "*** marker 2\n"
                             "*** marker 3\n" +
                             summary_ok +
                             "\n"
                             "trailing text\n"
                             "*** marker 2\n"
                             "*** marker 4\n";
    std::vector<common::Diagnostic> warnings;
    PopulationFile f = parse(text, &warnings);
    // All five pairs are listed, though just the first has a usable summary.
    ASSERT_EQ(f.pairs.size(), 5u);
    EXPECT_TRUE(f.pairs[0].summary);
    for (int k = 1; k < 5; ++k)
        EXPECT_FALSE(f.pairs[k].summary) << k;
    ASSERT_EQ(warnings.size(), 4u);
    EXPECT_EQ(warnings[0].file, "popNorth.out");
    EXPECT_EQ(warnings[0].line, 5);
    EXPECT_NE(warnings[0].message.find("pair (1,3)"), std::string::npos) << warnings[0].message;
    EXPECT_NE(warnings[1].message.find("pair (1,4)"), std::string::npos);
    EXPECT_EQ(warnings[3].line, 14);
    EXPECT_NE(warnings[3].message.find("pair (2,4)"), std::string::npos);
}

// A population header alone is a valid file with nothing in it, unlike an empty file, which is an
// error. The label is taken character for character, punctuation included.
TEST(Parse, PopulationWithNoPairs) {
    std::vector<common::Diagnostic> warnings;
    PopulationFile f = parse("=== Population a;b*c ===\n", &warnings);
    EXPECT_EQ(f.label, "a;b*c");
    EXPECT_EQ(f.markers, 0);
    EXPECT_TRUE(f.pairs.empty());
    EXPECT_TRUE(warnings.empty());
}

// A first marker header as the last line of the file is a run that stopped, so it is a warning and
// adds no pair. The same header followed by other text is an error, tested further down as "lone
// marker header".
TEST(Parse, RunStoppedBetweenTheTwoMarkerHeaders) {
    std::vector<common::Diagnostic> warnings;
    PopulationFile f = parse("=== Population North ===\n*** marker 1\n*** marker 2\n" + summary_ok +
                                 "\n*** marker 1\n",
                             &warnings);
    EXPECT_EQ(f.pairs.size(), 1u);
    ASSERT_EQ(warnings.size(), 1u);
    // The line of the header that was left alone, after the population header, two marker headers
    // and a summary.
    EXPECT_EQ(warnings[0].line, 5);
    EXPECT_NE(warnings[0].message.find("stopped early"), std::string::npos);
}

TEST(Parse, SummaryLineCutShortAtTheEndOfTheFileIsAMissingPair) {
    // A killed run leaves its last line unended; the same line with its line end is refused.
    const std::string head = "=== Population North ===\n*** marker 1\n*** marker 2\n" + summary_ok +
                             "\n*** marker 1\n*** marker 3\n";
    // Six characters from the blank on leave " T2_pe", so the line ends inside a key. It then has
    // 14 whole fields and a fragment, 15 in all, a length that no tandex version writes.
    const std::string cut = summary_ok.substr(0, summary_ok.find(" T2_perm_SE=") + 6);
    std::vector<common::Diagnostic> warnings;
    PopulationFile f = parse(head + cut, &warnings);
    ASSERT_EQ(f.pairs.size(), 2u);
    EXPECT_TRUE(f.pairs[0].summary);
    EXPECT_FALSE(f.pairs[1].summary);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].line, 7);
    EXPECT_NE(warnings[0].message.find("pair (1,3): the summary line is cut short"),
              std::string::npos)
        << warnings[0].message;
    // With a line end the line was written to its end, so a wrong number of fields can no longer
    // be explained by a stopped run and the whole file is refused.
    EXPECT_THROW(parse(head + cut + "\n"), common::Error);
}

// Each case breaks one rule and expects the first error thrown to name the right line and reason.
// Several sit just past a limit: n=1501 where 1500 is the most, a label of 30 characters where 29
// is the most, and a seed of 2^64 where 2^64 - 1 is the largest.
TEST(Parse, TextThatIsNotAnOutputOfTheDriverIsAnError) {
    const std::string head = "=== Population North ===\n";
    const std::string pair12 = "*** marker 1\n*** marker 2\n";
    auto with_summary = [&](const std::string& line) { return head + pair12 + line + "\n"; };
    struct Case {
        const char* name;
        std::string text;
        long line;
        // A fragment that must occur in the message, not the whole of it. It has to be specific
        // enough to tell the reasons apart: P=1e-400 must fail as not a number, not be rounded to
        // 0 and fail as a probability.
        const char* message;
    } cases[] = {
        {"empty file", "", 0, "not an output of ldpairs: the file is empty"},
        {"other first line", "individual pop m1 m2\n", 1, "not an output of ldpairs"},
        {"header without label", "=== Population  ===\n", 1, "has no label"},
        {"label with a blank", "=== Population North East ===\n", 1, "'North East'"},
        {"label too long", "=== Population " + std::string(30, 'x') + " ===\n", 1,
         "longer than 29"},
        {"second run appended", head + pair12 + summary_ok + "\n" + head, 5,
         "a second population header"},
        {"text before the first pair", head + "hello\n", 2, "text outside any pair"},
        {"marker header without number", head + "*** marker x\n", 2, "'*** marker NUMBER'"},
        {"marker 0", head + "*** marker 0\n", 2, "start at 1"},
        {"marker number too large", head + "*** marker 1001\n", 2, "above the largest"},
        {"pair in reverse", head + "*** marker 2\n*** marker 1\n", 3, "pair (2,1)"},
        {"same marker twice", head + "*** marker 2\n*** marker 2\n", 3, "pair (2,2)"},
        {"pair given twice", head + pair12 + summary_ok + "\n" + pair12, 5,
         "pair (1,2) appears a second time (first at line 2)"},
        {"lone marker header", head + "*** marker 1\nreport\n", 3,
         "line 2 is not followed by the pair's second marker header"},
        {"summary field missing", with_summary("summary: n=48 genotypes=7x6"), 4,
         "has 2 fields where tandex writes 35"},
        {"summary cut inside the haplotype keys",
         with_summary(summary_ok.substr(0, summary_ok.find(" LRT_P="))), 4,
         "has 30 fields where tandex writes 35"},
        {"EM status not a word tandex writes",
         with_summary(replace_all(summary_ok, "EM=converged", "EM=done")), 4,
         "EM=done is not converged, capped, known or ridge"},
        {"summary cut inside the spreads",
         with_summary(summary_ok.substr(0, summary_ok.find(" r2hap_spread="))), 4,
         "has 34 fields where tandex writes 35"},
        {"spread above 1",
         with_summary(replace_all(summary_ok, "r2hap_spread=0.001", "r2hap_spread=2")), 4,
         "r2hap_spread=2 is not between 0 and 1"},
        {"LRT P zero", with_summary(replace_all(summary_ok, "LRT_P=0.39", "LRT_P=0")), 4,
         "LRT_P=0 is not a probability above 0"},
        {"LRT chi-square P above 1",
         with_summary(replace_all(summary_ok, "LRT_chi2_P=0.091", "LRT_chi2_P=1.2")), 4,
         "LRT_chi2_P=1.2 is not a probability"},
        {"D' above 1", with_summary(replace_all(summary_ok, "Dprime=0.42", "Dprime=1.5")), 4,
         "Dprime=1.5 is not between 0 and 1"},
        {"LRT negative", with_summary(replace_all(summary_ok, "LRT=33.6", "LRT=-1")), 4,
         "LRT=-1 is negative"},
        {"LRT df not an integer", with_summary(replace_all(summary_ok, "LRT_df=24", "LRT_df=2.5")),
         4, "LRT_df=2.5 is not an integer"},
        {"later key not a probability",
         with_summary(replace_all(summary_ok, "r2max_P=0.004", "r2max_P=4")), 4,
         "r2max_P=4 is not a probability"},
        {"later count not an integer",
         with_summary(replace_all(summary_ok, "rare_pairs=3", "rare_pairs=3.5")), 4,
         "rare_pairs=3.5 is not an integer"},
        {"summary keys out of order",
         with_summary(replace_all(summary_ok, "P=0.0123 SE=0.0011", "SE=0.0011 P=0.0123")), 4,
         "field 3 is 'SE=0.0011' where tandex writes P=VALUE"},
        {"P not a number", with_summary(replace_all(summary_ok, "P=0.0123", "P=0.01x")), 4,
         "P=0.01x is not a number"},
        {"P not a probability", with_summary(replace_all(summary_ok, "P=0.0123", "P=1.5")), 4,
         "P=1.5 is not a probability"},
        {"P infinite", with_summary(replace_all(summary_ok, "P=0.0123", "P=inf")), 4,
         "P=inf is not a number"},
        // tandex never writes these: a permutation P is at least 1/(B + 1), and printf decimal.
        {"P zero", with_summary(replace_all(summary_ok, "P=0.0123", "P=0")), 4,
         "P=0 is not a probability above 0"},
        {"P below a double's range", with_summary(replace_all(summary_ok, "P=0.0123", "P=1e-400")),
         4, "P=1e-400 is not a number"},
        {"P in hexadecimal", with_summary(replace_all(summary_ok, "P=0.0123", "P=0x1p-3")), 4,
         "P=0x1p-3 is not a number"},
        {"n not an integer", with_summary(replace_all(summary_ok, "n=48", "n=4.5")), 4,
         "n=4.5 is not an integer"},
        // Counts that no run has: each would weigh the pair in the combined tables.
        {"n negative", with_summary(replace_all(summary_ok, "n=48", "n=-5")), 4,
         "n=-5 is not a whole number from 0 to 1500, the most individuals that ldpairs takes"},
        {"n of 20 digits", with_summary(replace_all(summary_ok, "n=48", "n=12345678901234567890")),
         4, "n=12345678901234567890 is not a whole number from 0 to 1500"},
        {"n above the driver's individuals",
         with_summary(replace_all(summary_ok, "n=48", "n=1501")), 4,
         "n=1501 is not a whole number from 0 to 1500"},
        {"permutations negative",
         with_summary(replace_all(summary_ok, "permutations=10000", "permutations=-1")), 4,
         "permutations=-1 is not a whole number from 0 to 1000000000000, the most that tandex "
         "runs"},
        {"a seed beyond 64 bits",
         with_summary(replace_all(summary_ok, "seed=12345", "seed=18446744073709551616")), 4,
         "seed=18446744073709551616 is not a whole number from 0 to 18446744073709551615 (a "
         "64-bit seed)"},
        {"df of 30 digits",
         with_summary(replace_all(summary_ok, "df=30", "df=123456789012345678901234567890")), 4,
         "df=123456789012345678901234567890 is not a whole number from 0 to 9007199254740992"},
        {"label with a control byte", "=== Population A\x1b]0;x\x07 ===\n", 1,
         "holds a character that ldpairs never writes in a label"},
        {"genotypes not RxC", with_summary(replace_all(summary_ok, "=7x6", "=7")), 4,
         "genotypes=7 is not ROWSxCOLUMNS"},
        {"alleles not A/B", with_summary(replace_all(summary_ok, "=152/201", "=152")), 4,
         "alleles=152 is not ALLELE/ALLELE"},
        {"empty value", with_summary(replace_all(summary_ok, "SE=0.0011", "SE=")), 4,
         "SE has no value"},
    };
    for (const Case& c : cases) {
        // Names the case in a failure report, since all cases fail at the same few checks.
        SCOPED_TRACE(c.name);
        try {
            parse(c.text);
            // Reached only when the parser accepted the text. The failure is recorded without
            // stopping, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const common::Error& e) {
            EXPECT_EQ(e.diagnostic().file, "popNorth.out");
            EXPECT_EQ(e.diagnostic().line, c.line);
            // Searches for the fragment and prints the full message on failure, so a reworded text
            // can be compared at once.
            EXPECT_NE(e.diagnostic().message.find(c.message), std::string::npos)
                << e.diagnostic().message;
        }
    }
}

// Goes through read_population, which opens the file itself; a file that cannot be opened throws
// and is not reported through the warnings vector.
TEST(Parse, UnreadableFileIsAnErrorNamingIt) {
    std::vector<common::Diagnostic> warnings;
    try {
        read_population("/nonexistent/popX.out", warnings);
        ADD_FAILURE() << "no error";
    } catch (const common::Error& e) {
        // The path is expected exactly as it was passed, with its directory.
        EXPECT_EQ(e.diagnostic().file, "/nonexistent/popX.out");
        EXPECT_NE(e.diagnostic().message.find("cannot open"), std::string::npos);
    }
}

// Markers are stored at their number minus one, so marker 2's data is at index 1. The lists are as
// long as the highest marker number, and a marker without a line has an empty entry.
TEST(Parse, MarkerLinesAreKeptOncePerMarker) {
    PopulationFile f = parse(fixture::north());
    ASSERT_EQ(f.marker_lines.size(), 4u);
    ASSERT_TRUE(f.marker_lines[0]);
    // The nine values after the marker key, joined by tabs in the order N, alleles, Ho, He, Hs,
    // F_IS, HW_P, HW_SE, HW_permutations. They are kept as the text that was read.
    EXPECT_EQ(f.marker_lines[0]->all_values(), "40\t4\t0.5\t0.7\t0.69\t0.1\t0.001\t0.0005\t4000");
    EXPECT_EQ(f.marker_lines[0]->line, 13); // the first pair's
    // The allele lists of tandex's text, once per marker.
    ASSERT_EQ(f.allele_names.size(), 4u);
    ASSERT_TRUE(f.allele_names[1]);
    EXPECT_EQ(*f.allele_names[1], (std::vector<std::string>{"100", "102", "104", "106", "108"}));
    EXPECT_EQ(*f.marker_lines[2]->hw_p, 0.0002);
    // Marker 4 has a line but no P for its test, which is different from having no line.
    EXPECT_FALSE(f.marker_lines[3]->hw_p);
    EXPECT_EQ(f.complete_markers, 4);
    // The seed is kept as text, so it is compared with a string.
    EXPECT_EQ(f.seed->value, "7");

    // Reports that name their markers "first" and "second" are read by order.
    const std::string unnamed = "=== Population A ===\n*** marker 2\n*** marker 5\n"
                                "marker: marker=first N=9 alleles=2 Ho=0.5 He=0.5 Hs=0.5 F_IS=0 "
                                "HW_P=1 HW_SE=0 HW_permutations=10\n"
                                "marker: marker=second N=8 alleles=2 Ho=0.5 He=0.5 Hs=0.5 F_IS=0 "
                                "HW_P=1 HW_SE=0 HW_permutations=10 later_key=1\n" +
                                summary("0.5");
    f = parse(unnamed);
    // One pair, yet five entries, because the highest marker number is 5. Markers 1, 3 and 4 have
    // empty ones.
    ASSERT_EQ(f.marker_lines.size(), 5u);
    EXPECT_EQ(*f.marker_lines[1]->n, 9);
    EXPECT_EQ(*f.marker_lines[4]->n, 8);
    EXPECT_FALSE(f.marker_lines[4]->hw_deficit_p); // an older tandex: no score tests
    EXPECT_EQ(f.marker_lines[4]->score_values, "");
    EXPECT_FALSE(f.marker_lines[0]);
    EXPECT_EQ(f.complete_markers, 5); // past the first row, so the run ends at marker 5
}

TEST(Parse, AMarkersHardyWeinbergTestComesFromThePairThatCarriesIt) {
    // Every pair with the test (a run of an older ldpairs), the first pair of each marker alone,
    // and either with a settings line before the marker lines: one reading.
    const PopulationFile every_pair = parse(fixture::north());
    for (const std::string& text :
         {fixture::carried_once(fixture::north()), fixture::with_settings(fixture::north()),
          fixture::with_settings(fixture::carried_once(fixture::north()))}) {
        std::vector<common::Diagnostic> warnings;
        const PopulationFile f = parse(text, &warnings);
        // The message is evaluated only when the check fails, so indexing the first warning does
        // no harm while the vector is empty.
        EXPECT_TRUE(warnings.empty()) << warnings[0].message;
        ASSERT_EQ(f.marker_lines.size(), 4u);
        for (std::size_t m = 0; m < 4; ++m) {
            SCOPED_TRACE(m + 1);
            const MarkerLine& want = *every_pair.marker_lines[m];
            const MarkerLine& got = *f.marker_lines[m];
            // Only values are compared, not line numbers, which move when a settings line is
            // added.
            EXPECT_EQ(got.all_values(), want.all_values());
            // These are optionals: two empty ones count as equal, which is what marker 4 needs,
            // having no P in either reading.
            EXPECT_EQ(got.hw_p, want.hw_p);
            EXPECT_EQ(got.n, want.n);
            EXPECT_EQ(got.f_is, want.f_is);
        }
        // Four markers give 4 * 3 / 2 = 6 pairs.
        EXPECT_EQ(f.pairs.size(), 6u);
    }
    // Guards the loop above: if carried_once() changed nothing, it would compare a text with
    // itself and prove nothing.
    EXPECT_NE(fixture::carried_once(fixture::north()), fixture::north()) << "keys were taken out";

    // (1,3), which carries marker 3's test, failed: NA, with a warning at marker 3's first line.
    const std::string head = "=== Population A ===\n*** marker 1\n*** marker 2\n";
    // Marker 1 as north() has it, for the comparison below.
    const std::string m1 = fixture::marker(1, {40, 4, "0.1", "0.001", "0.5", "0.7", "0.69"});
    const std::string m2 = fixture::marker(2, 38, 5, "-0.05", "0.2");
    const std::string m3 = fixture::marker(3, 20, 2, "0", "0.5");
    // Pair (1,3) has its two headers and no report. Pair (2,3) then gives the lines of markers 2
    // and 3 without the test, since earlier pairs were to carry it, so marker 3's test is nowhere
    // in the text.
    const std::string failed_13 = head + m1 + m2 + summary("0.5") + "*** marker 1\n*** marker 3\n" +
                                  "*** marker 2\n*** marker 3\n" + without_test(m2) +
                                  without_test(m3) + summary("0.5");
    std::vector<common::Diagnostic> warnings;
    const PopulationFile f = parse(failed_13, &warnings);
    // One warning for the failed pair, then one for the marker whose test was lost with it.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].message.find("pair (1,3): no summary line"), std::string::npos);
    EXPECT_EQ(warnings[1].file, "popNorth.out");
    EXPECT_EQ(warnings[1].line, 12);
    EXPECT_EQ(warnings[1].message, "marker 3: no pair of the file reports its Hardy-Weinberg test "
                                   "(the pair that carries it failed, or is missing); NA in the "
                                   "tables");
    // The six values that any marker line carries are kept, and only the three of the test become
    // NA.
    EXPECT_EQ(f.marker_lines[2]->all_values(), "20\t2\t0.6\t0.7\t0.69\t0\tNA\tNA\tNA");
    EXPECT_FALSE(f.marker_lines[2]->hw_p);
    // Marker 2's test came from pair (1,2). The later line without it must not wipe it out.
    EXPECT_EQ(*f.marker_lines[1]->hw_p, 0.2);

    // A line without the test before the one with it (a file put together by hand) takes the
    // test from the later one.
    const PopulationFile late = parse(head + without_test(m1) + m2 + summary("0.5") +
                                      "*** marker 1\n*** marker 3\n" + m1 + m3 + summary("0.5"));
    EXPECT_EQ(late.marker_lines[0]->all_values(), every_pair.marker_lines[0]->all_values());
    EXPECT_EQ(late.marker_lines[0]->hw_line, 9);
}

// The score tests' keys after HW_permutations: read, kept apart from the exact test's values,
// and part of what must be the same in every pair of a marker.
TEST(Parse, MarkerLinesWithTheScoreTests) {
    // Sixteen fields: the ten up to HW_permutations and three for each of the two score tests.
    const std::string line1 = "marker: marker=2 N=9 alleles=3 Ho=0.5 He=0.5 Hs=0.5 F_IS=0 HW_P=1 "
                              "HW_SE=0 HW_permutations=10 HW_deficit_P=0.02 HW_deficit_SE=0.004 "
                              "HW_deficit_permutations=1000 HW_excess_P=1 HW_excess_SE=0 "
                              "HW_excess_permutations=200\n";
    // Has an unknown key after the score tests, and permutation counts of 0, both of which must be
    // accepted.
    const std::string line2 = "marker: marker=5 N=8 alleles=2 Ho=0.5 He=0.5 Hs=0.5 F_IS=0 HW_P=1 "
                              "HW_SE=0 HW_permutations=0 HW_deficit_P=0.7 HW_deficit_SE=0 "
                              "HW_deficit_permutations=0 HW_excess_P=0.6 HW_excess_SE=0 "
                              "HW_excess_permutations=0 later_key=1\n";
    const std::string head = "=== Population A ===\n*** marker 2\n*** marker 5\n";
    PopulationFile f = parse(head + line1 + line2 + summary("0.5"));
    ASSERT_EQ(f.marker_lines.size(), 5u);
    const MarkerLine& m = *f.marker_lines[1];
    EXPECT_EQ(m.all_values(), "9\t3\t0.5\t0.5\t0.5\t0\t1\t0\t10");
    // Held as a tab-joined text of their own, so that all_values() keeps its nine columns whether
    // or not a report has the score tests.
    EXPECT_EQ(m.score_values, "0.02\t0.004\t1000\t1\t0\t200");
    EXPECT_EQ(*m.hw_deficit_p, 0.02);
    EXPECT_EQ(*m.hw_excess_p, 1);
    EXPECT_EQ(*f.marker_lines[4]->hw_deficit_p, 0.7);

    // Changes one score value of marker 2 and leaves the rest of the line alike, so the error
    // below can come only from comparing the score tests. The count 13 is the length of
    // "HW_excess_P=1".
    std::string other = line1;
    other.replace(other.find("HW_excess_P=1"), 13, "HW_excess_P=0.9");
    try {
        // A second pair with marker 2 is needed, because the comparison is between a marker's line
        // and the one read for it before.
        parse(head + line1 + line2 + summary("0.5") + "*** marker 2\n*** marker 7\n" + other +
              "marker: marker=7 N=8 alleles=2 Ho=0.5 He=0.5 Hs=0.5 F_IS=0 HW_P=1 HW_SE=0 "
              "HW_permutations=0\n" +
              summary("0.5"));
        ADD_FAILURE() << "no error";
    } catch (const common::Error& e) {
        EXPECT_NE(e.diagnostic().message.find("the marker line of marker 2 differs"),
                  std::string::npos)
            << e.diagnostic().message;
    }
}

// Two kinds of error: a marker line that is malformed by itself, and reports that are well formed
// but disagree on a marker's data, the seed or the number of summary keys. Keys are checked by
// name as well as by count: two cases have nine fields, and the one that lacks HW_P is reported as
// a wrong field 8, not as a wrong count.
TEST(Parse, MarkerLinesAndSettingsThatCannotComeFromOneRunAreErrors) {
    const std::string head = "=== Population A ===\n*** marker 1\n*** marker 2\n";
    const std::string m1 = fixture::marker(1, 40, 4, "0.1", "0.001");
    const std::string m2 = fixture::marker(2, 38, 5, "-0.05", "0.2");
    const std::string m3 = fixture::marker(3, 20, 2, "0", "0.5");
    struct Case {
        std::string text;
        long line;
        // Doubles as the trace text in the loop, so the cases have no separate name.
        std::string message;
    } cases[] = {
        {head + m1 + m2 + summary("0.5") + "*** marker 1\n*** marker 3\n" +
             fixture::marker(1, 41, 4, "0.1", "0.001") + m3 + summary("0.5"),
         9,
         "the marker line of marker 1 differs from its line at 4: the reports "
         "cannot come from one run on the same data"},
        // Only the keys that both lines have are compared: N here, the test there.
        {head + m1 + m2 + summary("0.5") + "*** marker 1\n*** marker 3\n" +
             without_test(fixture::marker(1, 41, 4, "0.1", "0.001")) + m3 + summary("0.5"),
         9, "the marker line of marker 1 differs from its line at 4"},
        {head + without_test(m1) + m2 + summary("0.5") + "*** marker 1\n*** marker 3\n" +
             fixture::marker(1, 40, 4, "0.1", "0.001") + m3 + summary("0.5") +
             "*** marker 1\n*** marker 4\n" + fixture::marker(1, 40, 4, "0.1", "0.002"),
         14, "the marker line of marker 1 differs from its line at 9"},
        {head + m3, 4, "marker line: marker=3 is neither marker of pair (1,2)"},
        {head + m1 + m2 + m1, 6, "marker line: a third marker line in the report of pair (1,2)"},
        {head + "marker: marker=1 N=40\n", 4,
         "marker line: has 2 fields where tandex writes 16 (7 where the Hardy-Weinberg test is in "
         "another pair)"},
        {head + "marker: marker=1 N=4 alleles=2 Ho=0.5 He=0.5 Hs=0.5 F_IS=0 HW_P=1 HW_SE=0\n", 4,
         "marker line: has 9 fields where tandex writes 16 (7 where the Hardy-Weinberg test is in "
         "another pair)"},
        {head + "marker: marker=1 N=4 alleles=2 Ho=0.5 He=0.5 Hs=0.5 F_IS=0 HW_SE=0 "
                "HW_permutations=10\n",
         4, "marker line: field 8 is 'HW_SE=0' where tandex writes HW_P=VALUE"},
        {head + "marker: marker=1 N=4.5 alleles=2 Ho=0.5 He=0.5 Hs=0.5 F_IS=0 HW_P=1 HW_SE=0 "
                "HW_permutations=10\n",
         4, "marker line: N=4.5 is not an integer"},
        {head + "marker: marker=1 N=4 alleles=2 Ho=0.5 He=0.5 Hs=0.5 F_IS=0 HW_P=0 HW_SE=0 "
                "HW_permutations=10\n",
         4, "marker line: HW_P=0 is not a probability above 0"},
        {head + "marker: marker=1 N=4 alleles=2 Ho=0.5 He=0.5 Hs=0.5 FIS=0 HW_P=1 HW_SE=0 "
                "HW_permutations=10\n",
         4, "marker line: field 7 is 'FIS=0' where tandex writes F_IS=VALUE"},
        {head + "marker: marker=1 N=4 alleles=3 Ho=0.5 He=0.5 Hs=0.5 F_IS=0 HW_P=1 HW_SE=0 "
                "HW_permutations=10 HW_deficit_P=0.5 HW_deficit_SE=0.1\n",
         4,
         "marker line: has 12 fields, some of the score tests' but not all, where tandex writes "
         "16"},
        {head + "marker: marker=1 N=4 alleles=3 Ho=0.5 He=0.5 Hs=0.5 F_IS=0 HW_P=1 HW_SE=0 "
                "HW_permutations=10 HW_deficit_P=0 HW_deficit_SE=0 HW_deficit_permutations=10 "
                "HW_excess_P=1 HW_excess_SE=0 HW_excess_permutations=10\n",
         4, "marker line: HW_deficit_P=0 is not a probability above 0"},
        {head + "marker: marker=1 N=4 alleles=3 Ho=0.5 He=0.5 Hs=0.5 F_IS=0 HW_P=1 HW_SE=0 "
                "HW_permutations=10 HW_deficit_P=1 HW_deficit_SE=0 HW_deficit_permutations=10 "
                "HW_excess_P=1 HW_excess_SE=0 HW_excess_permutations=1.5\n",
         4, "marker line: HW_excess_permutations=1.5 is not an integer"},
        {head + summary("0.5") + "*** marker 1\n*** marker 3\n" +
             std::string(summary("0.5")).replace(summary("0.5").find("seed=7"), 6, "seed=9"),
         7, "seed=9, but the summary line at 4 has seed=7: the reports cannot come from one run"},
        {head + summary("0.5") + "*** marker 1\n*** marker 3\n" +
             summary("0.5").substr(0, summary("0.5").find(" Dprime=")) + "\n",
         7,
         "the summary line has 24 keys (up to rare_pairs, as an older tandex writes), but the one "
         "at 4 has 35 keys: reports of two versions of tandex cannot come from one run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            parse(c.text);
            ADD_FAILURE() << "no error";
        } catch (const common::Error& e) {
            EXPECT_EQ(e.diagnostic().file, "popNorth.out");
            EXPECT_EQ(e.diagnostic().line, c.line);
            // Matched as a fragment, which lets a case give just the part of the message that
            // tells it from the others.
            EXPECT_NE(e.diagnostic().message.find(c.message), std::string::npos)
                << e.diagnostic().message;
        }
    }
}
