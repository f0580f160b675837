/*
 * Most tests send a small genotype text through parsing, analysis and rendering, then look for
 * exact wording or compare the key=value fields with figures worked by hand or taken from the
 * analysis. One fills in an analysis directly, to fix the format of the summary line. Positions in
 * the report matter: the settings line, two marker lines and the summary are its last four lines,
 * and the helpers index from the end. A second group of helpers generates genotype pairs, renames
 * their allele codes and maps the resulting report back, so that whole reports can be compared as
 * text.
 */
#include "report/report.h"
#include "tandex/input.h"

#include "common/chisquare.h"
#include "common/formats.h"
#include "common/text.h"
#include "engine/rng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace tandex;
using common::appendf;

namespace {

PairAnalysis analyze_text(const std::string& text, Settings settings = {}) {
    return analyze(parse_data(text, "r.dat"), settings);
}

// Returns the last line without its newline. The search for the previous newline starts at size()
// - 2 to step over the final one: in "ab\ncd\n" it starts at 4, finds 2, and the two characters
// from 3 on are "cd". A report of one line has no earlier newline and is taken from 0.
std::string last_line(const std::string& report) {
    EXPECT_FALSE(report.empty());
    EXPECT_EQ(report.back(), '\n');
    std::size_t start = report.rfind('\n', report.size() - 2);
    return report.substr(start == std::string::npos ? 0 : start + 1,
                         report.size() - 1 - (start == std::string::npos ? 0 : start + 1));
}

// The lines of a report.
std::vector<std::string> lines_of(const std::string& report) {
    std::vector<std::string> lines;
    // Each line must end in a newline, the last one too, because the next line's start is worked
    // out from the newline found. An empty report gives no lines.
    for (std::size_t at = 0; at < report.size();) {
        std::size_t end = report.find('\n', at);
        lines.push_back(report.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// "prefix: k=v k=v ..." as ordered keys and values.
std::vector<std::pair<std::string, std::string>> fields_of(const std::string& line,
                                                           const std::string& prefix) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(line.rfind(prefix + ": ", 0), 0u) << line;
    std::vector<std::pair<std::string, std::string>> fields;
    for (std::size_t at = prefix.size() + 2, end; at < line.size(); at = end + 1) {
        // The last field has no space after it; the clamp to the line's length makes it end there,
        // and the next start then lies past the end and stops the loop.
        end = std::min(line.find(' ', at), line.size());
        const std::string field = line.substr(at, end - at);
        const std::size_t eq = field.find('=');
        EXPECT_NE(eq, std::string::npos) << line;
        // The split is at the first '=', so a later one would stay in the value.
        fields.emplace_back(field.substr(0, eq), field.substr(eq + 1));
    }
    return fields;
}

std::string value_of(const std::vector<std::pair<std::string, std::string>>& fields,
                     const std::string& key) {
    for (const auto& [k, v] : fields)
        if (k == key)
            return v;
    // A missing key is recorded as a failure but does not stop the test, so the other keys are
    // still checked.
    ADD_FAILURE() << "no key " << key;
    return "";
}

} // namespace

TEST(Report, SummaryLineOfATestablePair) {
    // Hand-set figures so that the format itself is under test.
    PairAnalysis a;
    a.settings.seed = 77;
    a.settings.min_count = 3;
    a.sample.both = 57;
    a.rows = 7;
    a.cols = 6;
    // The two kinds of result have different estimates. A run stopped early has P = extreme /
    // permutations, here 20 / 1621 = 0.0123381. A run to the full number counts the observed table
    // as well, as in t2_permutation below: (11 + 1) / (100000 + 1) = 0.000119999.
    a.exact = ExactResult{1621, 20, true, 20.0 / 1621, 0.00273};
    a.g = 45.2103;
    a.g_df = 30;
    a.ld.n = 57;
    a.ld.alleles1 = {148, 152};
    a.ld.alleles2 = {201, 205};
    a.ld.defined_pairs = 2;
    a.ld.t2 = 15.32;
    a.ld.t2_df = 1;
    a.ld.t2_p = 9.0664e-05;
    a.ld.r2_mean = 0.0509;
    // These figures agree with one another: 0.0178571 is 1 / 56, that is 1 / (n - 1) for n = 57,
    // and the excess below is 0.0509 - 0.0178571.
    a.ld.r2_null = 0.0178571;
    a.ld.r2_excess = 0.0330429;
    a.t2_permutation = ExactResult{100000, 11, false, 12.0 / 100001, 0.000346};
    // The first listed pair supplies three summary keys: alleles=152/201 from its codes and
    // r2max=0.1936, the square of its r of 0.44, while its permutation P comes from the entry of
    // listed_p at the same index.
    a.listed = {AllelePairLd{152, 201, 0.05, 0.44, 0.1936, 11.03, 0.0009}};
    a.listed_p = {ExactResult{40000, 200, true, 0.005, 0.00035}};
    a.rare_pairs = 1;
    a.haplotypes.n = 57;
    a.haplotypes.runs = {EmRun{{}, EmStatus::converged, 12, -80.5}};
    a.haplotypes.lrt = 14.25;
    a.haplotypes.lrt_df = 1;
    a.haplotype_ld.d_prime = 0.4125;
    a.haplotype_ld.r2 = 0.0925;
    a.lrt_defined = true;
    a.lrt_chi2_p = 0.00016;
    a.lrt_permuted = true;
    a.lrt.result = ExactResult{6200, 20, true, 20.0 / 6200, 0.00072};
    // The whole line is compared, so key order, spacing and the rounding to six significant digits
    // are all fixed here: 20 / 6200 is printed as 0.00322581. The spreads are 0 because the low
    // and high values have not been set yet.
    EXPECT_EQ(summary_line(a),
              "summary: n=57 genotypes=7x6 P=0.0123381 SE=0.00273 permutations=1621 G=45.2103 "
              "df=30 T2=15.32 T2_df=1 T2_P=9.0664e-05 r2max=0.1936 alleles=152/201 seed=77 "
              "T2_perm_P=0.000119999 T2_perm_SE=0.000346 T2_permutations=100000 R2=0.0509 "
              "R2_null=0.0178571 R2_excess=0.0330429 r2max_P=0.005 r2max_SE=0.00035 "
              "r2max_permutations=40000 min_count=3 rare_pairs=1 Dprime=0.4125 r2hap=0.0925 "
              "EM=converged LRT=14.25 LRT_df=1 LRT_chi2_P=0.00016 LRT_P=0.00322581 "
              "LRT_SE=0.00072 LRT_permutations=6200 Dprime_spread=0 r2hap_spread=0");
    a.haplotypes.runs[0].status = EmStatus::capped;
    EXPECT_NE(summary_line(a).find(" EM=capped "), std::string::npos);
    // Starts as likely as the best that spread D' or r^2 over more than 0.01: a ridge.
    a.haplotypes.runs[0].status = EmStatus::converged;
    // The run's own status stays converged, so the word "ridge" can come only from the ranges:
    // 0.44 - 0.4 = 0.04 for D' and 0.43 - 0.19 = 0.24 for r^2.
    a.haplotypes.d_prime_low = 0.4;
    a.haplotypes.d_prime_high = 0.44;
    a.haplotypes.r2_low = 0.19;
    a.haplotypes.r2_high = 0.43;
    EXPECT_NE(summary_line(a).find(" EM=ridge LRT=14.25 "), std::string::npos);
    EXPECT_NE(summary_line(a).find(" Dprime_spread=0.04 r2hap_spread=0.24"), std::string::npos);
}

TEST(Report, WhereThereIsNoTestTheValuesAreNAWithAReasonInWords) {
    const std::vector<std::string> exact_keys = {"P", "SE", "permutations", "G", "df"};
    const std::vector<std::string> t2_keys = {"T2",        "T2_df",      "T2_P",
                                              "T2_perm_P", "T2_perm_SE", "T2_permutations",
                                              "R2",        "R2_null",    "R2_excess"};
    const std::vector<std::string> top_keys = {"r2max", "alleles", "r2max_P", "r2max_SE",
                                               "r2max_permutations"};
    // The haplotype measures and the LRT need two alleles at each marker, not a testable table.
    const std::vector<std::string> lrt_keys = {"Dprime",     "r2hap", "LRT",    "LRT_df",
                                               "LRT_chi2_P", "LRT_P", "LRT_SE", "LRT_permutations"};
    // The four flags say which groups of keys hold values for the text; a false flag means that
    // the whole group reads NA. The groups are independent: one individual with two alleles at
    // each marker has haplotype values but no table to test.
    struct Case {
        const char* text;
        bool exact, t2, top, lrt;
        const char* reason;
    } cases[] = {
        {"", false, false, false, false,
         "exact test: not testable: no individual is typed at both"},
        {"a 4 4 1 2\nb 4 4 2 2\nc 4 4 1 1\n", false, false, false, false,
         "exact test: not testable: first marker has a single genotype among the individuals "
         "typed at both, so there is no contingency table"},
        // No allele's dosage varies at the first marker: no r, so no T2 (not T2 = 0, P = 1).
        {"a 1 2 5 5\nb 1 2 5 6\nc 1 2 6 6\nd 1 2 5 6\ne 1 2 6 5\n", false, false, false, true,
         "T2 not defined: no allele pair has a defined r"},
        {"solo 1 2 5 6\n", false, false, false, true, "exact test: not testable: "},
        // Composite LD exists (x = (1, 2, 0), y = (2, 2, 0): r^2 = 0.75), but every allele
        // has 3 copies, fewer than the 5 that r2max needs.
        {"a 1 2 5 5\nb 1 1 5 5\nc 2 2 6 6\n", false, true, false, true,
         "every genotype at first marker occurs once, so every permuted table is as probable"},
    };
    for (const Case& c : cases) {
        const std::string report = render_report(analyze_text(c.text));
        const auto fields = fields_of(last_line(report), "summary");
        auto expect_na = [&](const std::vector<std::string>& keys, bool exists) {
            // Comparing the two truth values checks both directions, so a value that should be
            // missing and a missing value that should exist both fail.
            for (const std::string& key : keys)
                EXPECT_EQ(value_of(fields, key) == "NA", !exists) << key << "\n" << report;
        };
        expect_na(exact_keys, c.exact);
        expect_na(t2_keys, c.t2);
        expect_na(top_keys, c.top);
        expect_na(lrt_keys, c.lrt);
        // Only the empty text has no EM state. A marker with a single allele still has one, since
        // its haplotypes can be counted.
        EXPECT_EQ(value_of(fields, "EM") == "NA", *c.text == '\0') << report;
        EXPECT_NE(report.find(c.reason), std::string::npos) << report;
    }
    EXPECT_NE(render_report(analyze_text(""))
                  .find("haplotype LD (EM): no individual is typed at both markers\n"),
              std::string::npos);
    const std::string single = render_report(analyze_text("a 4 4 1 2\nb 4 4 2 2\nc 4 4 1 1\n"));
    EXPECT_NE(single.find("D' and r^2 not defined: first marker has a single allele"),
              std::string::npos)
        << single;
    // With one allele at the first marker, no individual can be heterozygous at both, so phase is
    // never in doubt and the haplotypes are counted even though D' and r^2 do not exist.
    EXPECT_EQ(value_of(fields_of(last_line(single), "summary"), "EM"), "known");
    const std::string report = render_report(analyze_text("a 1 2 5 5\nb 1 1 5 5\nc 2 2 6 6\n"));
    // With two alleles at each marker T2 is n r^2, here 3 * 0.75 = 2.25.
    EXPECT_EQ(value_of(fields_of(last_line(report), "summary"), "T2"), "2.25");
    // All 2 x 2 = 4 allele pairs are left out: neither allele of the first marker reaches 5
    // copies, and a pair needs both of its alleles to do so.
    EXPECT_EQ(value_of(fields_of(last_line(report), "summary"), "rare_pairs"), "4");
}

TEST(Report, MarkerLinesAndTheSummaryEndTheReportWithAllKeysInOrder) {
    const char* data = "a 1 2 5 6\nb 1 1 5 5\nc 2 2 6 6\nd 1 2 5 6\ne 2 2 6 6\nf 1 1 5 6\n";
    const std::string report = render_report(analyze_text(data));
    const std::vector<std::string> lines = lines_of(report);
    // This has to be fatal, because the lines are indexed from the end below.
    ASSERT_GE(lines.size(), 3u);
    // The first and last occurrences coincide only if the summary is not repeated.
    EXPECT_EQ(report.find("summary:"), report.rfind("summary:")) << report;

    struct Expected {
        std::string line, prefix;
        const char* const* keys;
        std::size_t count;
    } expected[] = {
        {lines[lines.size() - 3], "marker", common::marker_keys, std::size(common::marker_keys)},
        {lines[lines.size() - 2], "marker", common::marker_keys, std::size(common::marker_keys)},
        {lines.back(), "summary", common::summary_keys, std::size(common::summary_keys)},
    };
    for (const Expected& e : expected) {
        const auto fields = fields_of(e.line, e.prefix);
        // Also fatal: the loop below uses the same index for the fields and for the expected keys.
        // Together they require the full set of keys in the order of the shared key lists, without
        // extras.
        ASSERT_EQ(fields.size(), e.count) << e.line;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            EXPECT_EQ(fields[i].first, e.keys[i]) << e.line;
            const std::string& value = fields[i].second;
            EXPECT_NE(value, "NA") << fields[i].first << " exists for this pair: " << e.line;
            // These four keys hold words or compound values such as 3x3, so they are left out of
            // the number check.
            if (fields[i].first == "genotypes" || fields[i].first == "alleles" ||
                fields[i].first == "marker" || fields[i].first == "EM")
                continue;
            char* end = nullptr;
            std::strtod(value.c_str(), &end);
            // The conversion must stop at the end of the string; a value with a number followed by
            // other characters fails here.
            EXPECT_EQ(*end, '\0') << fields[i].first << " is not a number: " << e.line;
        }
    }
    const auto first = fields_of(lines[lines.size() - 3], "marker");
    EXPECT_EQ(value_of(first, "marker"), "first");
    EXPECT_EQ(value_of(first, "N"), "6");
    // Only a and d are heterozygous at the first marker: 2 / 6.
    EXPECT_EQ(value_of(first, "Ho"), "0.333333");
    EXPECT_EQ(value_of(fields_of(lines[lines.size() - 2], "marker"), "marker"), "second");
    const auto summary = fields_of(lines.back(), "summary");
    EXPECT_EQ(value_of(summary, "genotypes"), "3x3");
    // Three genotypes at each marker give (3 - 1) * (3 - 1) = 4.
    EXPECT_EQ(value_of(summary, "df"), "4");
    // Two double heterozygotes (a and d): the EM ran.
    EXPECT_EQ(value_of(summary, "EM"), "converged");
}

// A pair without a double heterozygote, so the haplotypes are counted (12 copies):
// 1-5: 5, 1-6: 2, 2-5: 1, 2-6: 4; p1 = 7/12, q5 = 1/2. D = 5/12 - 7/24 = 1/8,
// D_max = min(7/12 1/2, 5/12 1/2) = 5/24: D' = 0.6 for every pair (up to sign), so
// Hedrick's D' = 0.6; r = (1/8) / sqrt(7/12 5/12 1/4) = 3 / sqrt(35), r^2 = 9/35.
// LRT = 2 sum c ln(p_ab / (p_a q_b)) = 2 (5 ln(10/7) + 2 ln(4/7) + ln(2/5) + 4 ln(8/5)).
TEST(Report, HaplotypeMeasuresOfAHandWorkedPair) {
    const char* data = "a 1 1 5 5\nb 1 1 6 6\nc 2 2 6 6\nd 1 2 5 5\ne 2 2 6 6\nf 1 1 5 5\n";
    const PairAnalysis a = analyze_text(data);
    const std::string report = render_report(a);
    const double r = 3 / std::sqrt(35.0);
    const double lrt = 2 * (5 * std::log(10.0 / 7) + 2 * std::log(4.0 / 7) + std::log(2.0 / 5) +
                            4 * std::log(8.0 / 5));
    // Counted frequencies are exact up to rounding, which is what allows the tolerance of 1e-12 on
    // the next line. If the EM had iterated, its stopping rule would limit the agreement.
    ASSERT_EQ(a.haplotypes.status(), EmStatus::phase_known);
    EXPECT_NEAR(a.haplotypes.lrt, lrt, 1e-12);
    for (const std::string& text :
         {std::string("haplotype LD (EM): 2 x 2 alleles, 0 double heterozygotes of 6; phase "
                      "known, frequencies counted\n"),
          std::string("  Hedrick's D' = 0.6, r^2 = 0.2571 (multi-allelic: Cramer's V^2)\n"),
          "  LRT = " + common::format_number(lrt, 4) + " on 1 df (for information), P = ",
          "    chi-square P = " + common::format_number(common::chi2_tail(lrt, 1)) + " ("})
        EXPECT_NE(report.find(text), std::string::npos) << text << "\n" << report;
    // The listing: composite Delta and r, then D' and the haplotype r, same signs.
    const std::size_t row = report.find("            1/5 ");
    ASSERT_NE(row, std::string::npos) << report;
    const std::string line = report.substr(row, report.find('\n', row) - row);
    EXPECT_NE(line.find("        0.6     0.5071"), std::string::npos) << line;
    // With two alleles at the second marker, what allele 1 shares too often with 5 it shares too
    // seldom with 6: D is 1/8 for 1/5 and -1/8 for 1/6. D' and r therefore keep their size and
    // change sign.
    const std::size_t other = report.find("            1/6 ");
    ASSERT_NE(other, std::string::npos) << report;
    EXPECT_NE(report.substr(other, report.find('\n', other) - other).find("       -0.6    -0.5071"),
              std::string::npos)
        << report;

    const auto summary = fields_of(last_line(report), "summary");
    EXPECT_EQ(value_of(summary, "Dprime"), "0.6");
    // The summary gives 9/35 to six digits, where the line for readers above has 0.2571.
    EXPECT_EQ(value_of(summary, "r2hap"), common::format_number(r * r));
    EXPECT_EQ(value_of(summary, "EM"), "known");
    EXPECT_EQ(value_of(summary, "LRT"), common::format_number(lrt));
    EXPECT_EQ(value_of(summary, "LRT_df"), "1");
    // A permutation P depends on the random draws, so it is compared with the analysis that was
    // rendered and not with a figure worked by hand.
    EXPECT_EQ(value_of(summary, "LRT_P"), common::format_number(a.lrt.result.p));
    EXPECT_EQ(value_of(summary, "LRT_permutations"), std::to_string(a.lrt.result.permutations));
}

TEST(Report, WithoutLrtPermutationsTheStatisticAndItsChiSquarePStay) {
    const char* data = "a 1 2 5 6\nb 1 1 5 5\nc 2 2 6 6\nd 1 2 5 6\ne 2 2 6 6\nf 1 1 5 6\n";
    Settings off;
    off.lrt_permutations = 0;
    const PairAnalysis with = analyze_text(data), without = analyze_text(data, off);
    const std::string report = render_report(without);
    EXPECT_NE(report.find("on 1 df (for information), no permutation P (--lrt-permutations 0)\n"),
              std::string::npos)
        << report;
    const auto fields = fields_of(last_line(report), "summary");
    for (const char* key : {"LRT_P", "LRT_SE", "LRT_permutations"})
        EXPECT_EQ(value_of(fields, key), "NA") << key;
    // The same data are analyzed with and without the permutations of this one test. The other P
    // values must come out identical, so switching it off may not shift the random draws that the
    // other tests use.
    const auto both = fields_of(last_line(render_report(with)), "summary");
    for (const char* key : {"LRT", "LRT_chi2_P", "Dprime", "P", "T2_perm_P", "r2max_P"})
        EXPECT_EQ(value_of(fields, key), value_of(both, key)) << key;
}

TEST(Report, MarkersAreNamedByTheirNumbersWhereTheDriverGaveThem) {
    // The last individual has one allele missing at the first marker and counts as untyped there,
    // which gives 3 typed against 4. The other three all carry 4 4, so the first marker is left
    // with a single genotype.
    const char* data = "a 4 4 1 2\nb 4 4 2 2\nc 4 4 1 1\nd 0 4 1 1\n";
    Settings numbered;
    numbered.marker_numbers = {3, 7};
    struct Case {
        Settings settings;
        std::vector<std::string> texts;
    } cases[] = {
        {numbered,
         {"tandex: 4 individuals; typed at marker 3: 3, at marker 7: 4, at both: 3\n",
          "untyped: 1 at marker 3, 0 at marker 7\n", "\nmarker 3: 3 typed, 1 allele,",
          "\nmarker 7: 4 typed, 2 alleles,", "not testable: marker 3 has a single genotype",
          "\nmarker: marker=3 N=3 ", "\nmarker: marker=7 N=4 "}},
        {Settings{},
         {"typed at first marker: 3, at second marker: 4,", "\nfirst marker: 3 typed",
          "\nsecond marker: 4 typed", "not testable: first marker has a single genotype",
          "\nmarker: marker=first ", "\nmarker: marker=second "}},
    };
    for (const Case& c : cases) {
        const std::string report = render_report(analyze_text(data, c.settings));
        for (const std::string& text : c.texts)
            EXPECT_NE(report.find(text), std::string::npos) << text << "\n" << report;
        // The numbers 3 and 7 differ from the positions 1 and 2, so a marker named by its position
        // would show up here in either case.
        EXPECT_EQ(report.find("marker 1"), std::string::npos) << report;
    }
}

TEST(Report, SectionsSayWhatEachPIs) {
    // The pattern gives three alleles at the first marker and four at the second, each with well
    // over 5 of the 80 copies, hence the 12 = 3 * 4 eligible pairs in the text expected below.
    std::string data;
    for (int i = 0; i < 40; ++i)
        data += "i " + std::to_string(1 + i % 3) + " " + std::to_string(1 + (i / 3) % 3) + " " +
                std::to_string(11 + (i * 7) % 4) + " " + std::to_string(11 + i % 4) + "\n";
    const std::string report = render_report(analyze_text(data));
    for (const char* text :
         {"  Hardy-Weinberg exact test: P = ", "\nexact test: ", "  T2 = ", "\n    chi-square P = ",
          " (an approximation, too small with rare alleles)\n", "expected with no association",
          "  P adjusted for the 12 eligible allele pairs (maxT): "})
        EXPECT_NE(report.find(text), std::string::npos) << text << "\n" << report;
}

// Marker 2 follows marker 1, so no permutation of 500 is as extreme: the human lines give the
// bound, the summary line keeps the number.
TEST(Report, APAtItsFloorIsShownAsABoundButSummarizedAsANumber) {
    std::string data;
    for (int i = 0; i < 60; ++i) {
        const int a = 1 + i % 4, b = 1 + (i / 4) % 4;
        data += "i " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(10 + a) +
                " " + std::to_string(10 + b) + "\n";
    }
    Settings settings;
    settings.permutations = 500;
    settings.lrt_permutations = 0;
    const PairAnalysis a = analyze_text(data, settings);
    // The wording checked below exists only for a P at its floor, so the test stops here if the
    // data no longer put it there.
    ASSERT_EQ(a.exact.extreme, 0u);
    const std::string report = render_report(a);
    EXPECT_NE(report.find("genotypes, P < 0.002 (SE "), std::string::npos) << report;
    EXPECT_NE(report.find(", 0 of 500 permutations as extreme\n"), std::string::npos) << report;
    EXPECT_NE(report.find("  T2 = "), std::string::npos);
    // The spaces around '=' matter: the summary line does contain this number, but as
    // "P=0.00199601", which this search does not match.
    EXPECT_EQ(report.find("P = 0.00199601"), std::string::npos) << report;
    // The allele-pair table: the strongest pairs are at the floor of the maxT P too.
    EXPECT_NE(report.find("      <0.002 "), std::string::npos) << report;
    const auto fields = fields_of(last_line(report), "summary");
    // With no extreme permutation the estimate is (0 + 1) / (500 + 1) = 0.00199601.
    EXPECT_EQ(value_of(fields, "P"), "0.00199601");
    EXPECT_EQ(value_of(fields, "permutations"), "500");
}

TEST(Report, ListsAtMostTenAllelePairs) {
    // Six alleles against five make 30 pairs. Each allele has between 16 and 24 of the 120 copies,
    // so none is left out and the limit of ten alone shortens the listing.
    std::string data;
    for (int i = 0; i < 60; ++i)
        data += "i " + std::to_string(1 + i % 6) + " " + std::to_string(1 + (i / 6) % 6) + " " +
                std::to_string(11 + (i * 7) % 5) + " " + std::to_string(11 + i % 5) + "\n";
    std::string report = render_report(analyze_text(data));
    ASSERT_NE(report.find("strongest allele pairs by r^2 (10 of 30 whose alleles both have at "
                          "least 5 copies; 0 left out):"),
              std::string::npos)
        << report;
    std::size_t table = report.find("alleles      Delta");
    ASSERT_NE(table, std::string::npos);
    std::size_t rows = 0;
    // Counts the lines between the heading and the footer that starts with "  P adjusted", which
    // is 12 characters long. The walk has no other end, so the footer has to follow the listing.
    for (std::size_t at = report.find('\n', table) + 1; report.compare(at, 12, "  P adjusted") != 0;
         at = report.find('\n', at) + 1)
        ++rows;
    EXPECT_EQ(rows, 10u) << report;
}

// The printed listing quotes the maxT-adjusted P only; the uncorrected chi-square P of each
// listed pair is on a key line of its own, in the listing's order, after the listing.
TEST(Report, TheListingQuotesCorrectedPOnly) {
    std::string data;
    for (int i = 0; i < 60; ++i)
        data += "i " + std::to_string(1 + i % 4) + " " + std::to_string(1 + (i / 4) % 3) + " " +
                std::to_string(11 + (i * 7) % 3) + " " + std::to_string(11 + i % 4) + "\n";
    const PairAnalysis a = analyze_text(data);
    // A single pair would fit any order, so at least two are needed for the check of the order to
    // mean something.
    ASSERT_GE(a.listed.size(), 2u);
    const std::string report = render_report(a);
    const std::vector<std::string> lines = lines_of(report);
    const auto header = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("alleles      Delta") != std::string::npos;
    });
    ASSERT_NE(header, lines.end()) << report;
    EXPECT_EQ(*header,
              "        alleles      Delta          r        r^2           P         SE     "
              "    D'      r hap");

    // One line for each listed pair lies between the heading and the footer, so the footer's place
    // follows from the analysis. A line too many or too few in the listing makes the prefix check
    // below fail.
    const auto footer = header + 1 + std::ptrdiff_t(a.listed.size());
    // Checked before either iterator is read, since the key line is expected right after the
    // footer.
    ASSERT_LT(footer + 1, lines.end());
    EXPECT_EQ(footer->rfind("  P adjusted", 0), 0u) << *footer;
    EXPECT_EQ(footer->find("chi2"), std::string::npos) << *footer;
    // The expected line is built from the analysis in the listing's own order, as " a/b=P" after
    // the prefix, and compared as a whole.
    std::string want = common::listed_chi2_prefix;
    for (const AllelePairLd& p : a.listed)
        want += " " + std::to_string(p.a) + "/" + std::to_string(p.b) + "=" +
                common::format_number(p.p);
    EXPECT_EQ(*(footer + 1), want);
    // The pair alone: its chi-square P on 1 df.
    EXPECT_NEAR(a.listed[0].p, common::chi2_tail(double(a.ld.n) * a.listed[0].r2, 1.0), 1e-12);
    // No listing, no line.
    const std::string single = render_report(analyze_text("a 1 1 5 6\nb 1 1 5 5\nc 1 1 6 6\n"));
    EXPECT_EQ(single.find(common::listed_chi2_prefix), std::string::npos) << single;
}

// A marker whose individuals are all homozygous: no permuted table has as few heterozygotes,
// so the deficit P is at its floor, shown as a bound in the human line and as a number in the
// marker line; every table has at least as many heterozygotes (excess P = 1).
TEST(Report, TheScoreTestsOfAMarkerWithAHeterozygoteDeficit) {
    std::string data;
    for (int i = 0; i < 30; ++i) {
        const int a = 1 + i % 3;
        data += "i " + std::to_string(a) + " " + std::to_string(a) + " " +
                std::to_string(11 + (i * 7) % 3) + " " + std::to_string(11 + i % 4) + "\n";
    }
    Settings settings;
    settings.permutations = 500;
    const PairAnalysis a = analyze_text(data, settings);
    const std::string report = render_report(a);
    EXPECT_NE(report.find("  Hardy-Weinberg exact test: P < 0.002 (SE "), std::string::npos);
    EXPECT_NE(report.find("\n  heterozygote deficit (score test): P < 0.002 (SE "),
              std::string::npos)
        << report;
    // The excess test stops as soon as it has 200 extreme permutations, the default limit. Since
    // each permutation counts as extreme, that is after exactly 200 draws: P = 200 / 200 = 1, with
    // no spread and so SE 0. The deficit test finds none and uses its full 500.
    EXPECT_NE(report.find(", 0 of 500 permutations as extreme\n  heterozygote excess (score "
                          "test): P = 1 (SE 0), 200 of 200 permutations as extreme (stopped "
                          "early)\n"),
              std::string::npos)
        << report;
    const std::vector<std::string> lines = lines_of(report);
    const auto first = fields_of(lines[lines.size() - 3], "marker");
    // The same floor as for the pair's test, (0 + 1) / (500 + 1).
    EXPECT_EQ(value_of(first, "HW_deficit_P"), "0.00199601");
    EXPECT_EQ(value_of(first, "HW_deficit_permutations"), "500");
    EXPECT_EQ(value_of(first, "HW_excess_P"), "1");
    EXPECT_EQ(value_of(first, "HW_excess_SE"), "0");
    EXPECT_EQ(value_of(first, "HW_excess_permutations"), "200");
}

namespace {

// A genotype file of n individuals, alleles drawn from skewed frequencies over k and m
// codes (1..k, 1..m); with `follow`, a gamete's marker-2 allele follows its marker-1 allele
// with that chance; `missing` genotypes untyped, one in five of them half-typed.
std::string generated_pair(std::uint64_t seed, int n, int k, int m, double follow,
                           double missing = 0) {
    Xoshiro256 rng(seed);
    // Keeps the top 53 of the 64 bits, as many as a double holds exactly, and scales them into [0,
    // 1). The value 1 cannot occur, which the next line relies on.
    auto uniform = [&rng] { return double(rng.next() >> 11) * 0x1p-53; };
    // The product of two uniform numbers leans towards 0, so low codes are common and high ones
    // rare. With 6 alleles and draws of 0.5 and 0.5 the code is 1 + int(1.5) = 2. The product
    // stays below 1, so the code stays within 1 to `alleles`.
    auto skewed = [&](int alleles) { return 1 + int(alleles * uniform() * uniform()); };
    std::string text;
    for (int i = 0; i < n; ++i) {
        int a[2] = {skewed(k), skewed(k)}, b[2];
        // The remainder folds the first marker's codes into the second's range when it has fewer
        // alleles: with m = 5, code 7 is followed by 1 + 6 % 5 = 2.
        for (int g = 0; g < 2; ++g)
            b[g] = uniform() < follow ? 1 + (a[g] - 1) % m : skewed(m);
        // One number is drawn here even when `missing` is 0; changing the order or number of draws
        // would change each later individual and so the data that a given seed stands for.
        if (uniform() < missing) {
            // A half-typed individual loses one allele at the first marker; otherwise the whole
            // second marker is missing. So both forms of missing genotype occur in the file.
            if (uniform() < 0.2)
                a[0] = 0;
            else
                b[0] = b[1] = 0;
        }
        appendf(text, "i%d %d %d %d %d\n", i, a[0], a[1], b[0], b[1]);
    }
    return text;
}

// Each marker's codes sent to others by a bijection drawn from `seed`: random new codes,
// in random order; 0 stays missing.
struct Renumbering {
    // For each marker the two maps are inverses of one another. The missing code 0 is in neither,
    // so it has to be handled before a lookup with at(), which throws on an unknown code.
    std::map<int, int> to[2], back[2];
};

Renumbering renumbering(const std::vector<Individual>& individuals, std::uint64_t seed) {
    Xoshiro256 rng(seed);
    Renumbering r;
    for (int k = 0; k < 2; ++k) {
        // An ordered set makes the draws below depend only on which codes occur and on the seed,
        // not on the order of the individuals.
        std::set<int> codes, used;
        for (const Individual& ind : individuals)
            for (int a : {ind.marker[k].lo, ind.marker[k].hi})
                if (a > 0)
                    codes.insert(a);
        for (int a : codes) {
            int b;
            // New codes start at 1, since 0 means missing, and a code already used is drawn again,
            // which keeps the map one-to-one. An even seed draws from a wide range. An odd one
            // draws from a range only two larger than the number of codes, so the new codes are
            // nearly the old ones in another order.
            do
                b = 1 + int(rng.below(seed % 2 == 0 ? 32767 : std::uint32_t(codes.size()) + 2));
            while (!used.insert(b).second);
            r.to[k][a] = b;
            r.back[k][b] = a;
        }
    }
    return r;
}

std::string renumbered(const std::vector<Individual>& individuals, const Renumbering& r) {
    std::string text;
    for (const Individual& ind : individuals) {
        text += ind.label;
        // The alleles are written in the order of their old codes, so the new text may have the
        // larger code first. Parsing has to give the same genotype either way.
        for (int k = 0; k < 2; ++k)
            for (int a : {ind.marker[k].lo, ind.marker[k].hi})
                appendf(text, " %d", a > 0 ? r.to[k].at(a) : 0);
        text += '\n';
    }
    return text;
}

// The report with its allele codes sent back by `back`: each marker's allele list sorted by
// code again, the listed pairs' codes and the summary's `alleles` mapped.
std::string codes_mapped(const std::string& report, const std::map<int, int> (&back)[2]) {
    // Works line by line with one piece of state: after a marker's heading the allele entries are
    // collected, and the Hardy-Weinberg line ends them. Only these lists are sorted again. The
    // listed pairs keep the order they were printed in, so a comparison of two reports also shows
    // whether their ranking depends on the codes.
    std::string out;
    int marker = -1; // whose allele list the lines hold
    std::vector<std::pair<int, std::string>> alleles;
    auto flush = [&] {
        std::sort(alleles.begin(), alleles.end());
        // Rebuilds the report's own layout, six entries to a line, the first after two spaces and
        // the others after three. A marker with 7 alleles gives a line of six and a line of one.
        for (std::size_t i = 0; i < alleles.size(); ++i) {
            out += (i % 6 == 0 ? "  " : "   ") + alleles[i].second;
            if (i % 6 == 5 || i + 1 == alleles.size())
                out += '\n';
        }
        alleles.clear();
    };
    for (const std::string& line : lines_of(report)) {
        if (line.rfind("first marker: ", 0) == 0 || line.rfind("second marker: ", 0) == 0) {
            marker = line[0] == 'f' ? 0 : 1;
            out += line + '\n';
            continue;
        }
        if (marker >= 0 && line.rfind("  Hardy-Weinberg", 0) != 0) {
            // "  102: 47 (0.5875)   104: 17 (0.2125)"
            std::istringstream entries(line);
            std::string code, count, frequency;
            while (entries >> code >> count >> frequency) {
                // The code is read with its colon, as "102:"; the conversion stops at the colon.
                const int a = back[marker].at(std::stoi(code));
                alleles.emplace_back(a, std::to_string(a) + ": " + count + " " + frequency);
            }
            continue;
        }
        // The line that ends the list is not itself an entry: the sorted list is written first,
        // and then the line goes on through the branches below to be copied.
        if (marker >= 0) {
            flush();
            marker = -1;
        }
        std::size_t slash = line.find('/');
        if (line.rfind("summary: ", 0) == 0) {
            // The 9 is the length of " alleles=", so the position is that of the value. The
            // leading space keeps the search from matching the end of a longer key.
            const std::size_t at = line.find(" alleles=") + 9;
            const std::size_t end = line.find(' ', at);
            // Without a listed pair there are no codes to map, and the line is copied as it is.
            if (line.compare(at, 2, "NA") == 0) {
                out += line + '\n';
                continue;
            }
            // The slash is looked for again from the value on, since the one found above is the
            // first in the whole line.
            slash = line.find('/', at);
            out += line.substr(0, at) +
                   std::to_string(back[0].at(std::stoi(line.substr(at, slash - at)))) + '/' +
                   std::to_string(back[1].at(std::stoi(line.substr(slash + 1, end - slash - 1)))) +
                   line.substr(end) + '\n';
        } else if (line.rfind("listed_chi2_P:", 0) == 0) {
            // "listed_chi2_P: A/B=P ..."
            std::istringstream entries(line.substr(14));
            std::string entry;
            out += "listed_chi2_P:";
            while (entries >> entry) {
                const std::size_t at = entry.find('/'), is = entry.find('=');
                out += ' ' + std::to_string(back[0].at(std::stoi(entry.substr(0, at)))) + '/' +
                       std::to_string(back[1].at(std::stoi(entry.substr(at + 1, is - at - 1)))) +
                       entry.substr(is);
            }
            out += '\n';
        } else if (slash != std::string::npos && slash <= 15 && line.rfind("   ", 0) == 0) {
            // A listed allele pair: "  %13s ...", the pair right-aligned.
            const std::size_t begin = line.find_first_not_of(' ');
            const int a = back[0].at(std::stoi(line.substr(begin, slash - begin)));
            // The piece runs through column 15, just past the field, and the conversion stops at
            // the space there. For 152/201 the slash is at 11 and the four characters after it are
            // "201 ".
            const int b = back[1].at(std::stoi(line.substr(slash + 1, 15 - slash)));
            char pair[32];
            // The mapped codes may have another number of digits, so the pair is aligned again in
            // the same width; the rest of the line then starts at column 15 as before.
            std::snprintf(pair, sizeof pair, "  %13s",
                          (std::to_string(a) + '/' + std::to_string(b)).c_str());
            out += pair + line.substr(15) + '\n';
        } else {
            out += line + '\n';
        }
    }
    return out;
}

} // namespace

TEST(Report, RenumberedAllelesGiveTheSameReportButForTheCodes) {
    // Small real-like pairs (a ridge, a colony, a breed, SNPs whose tables are drawn from the
    // margins, missing and half-typed genotypes, one allele at a marker) and many-allele ones; each
    // under bijections of both markers' codes, into codes far apart and into nearly the same.
    struct Case {
        const char* name;
        std::string data;
    } cases[] = {
        {"a ridge, 7",
         "a 1 4 5 8\nb 2 4 5 7\nc 1 2 5 5\nd 2 2 5 5\ne 1 1 6 7\nf 1 2 6 6\ng 1 4 5 6\n"},
        {"colony, 9 cats, 6 x 8", generated_pair(1, 9, 6, 8, 0.3)},
        {"colony, 14 cats, 4 x 4", generated_pair(2, 14, 4, 4, 0.2)},
        {"colony, 23 cats, 7 x 5", generated_pair(3, 23, 7, 5, 0.5, 0.1)},
        {"breed, 50 cattle, 11 x 7", generated_pair(4, 50, 11, 7, 0.3, 0.05)},
        {"breed, 50 cattle, no LD", generated_pair(5, 50, 8, 9, 0)},
        {"SNPs, 300", generated_pair(6, 300, 2, 2, 0.6)},
        {"one allele at marker 2", generated_pair(7, 20, 5, 1, 0)},
        {"many alleles, 60, 12 x 15", generated_pair(8, 60, 12, 15, 0.4)},
        {"many alleles, 40, 20 x 20", generated_pair(9, 40, 20, 20, 0.2)},
        {"many alleles, 200, 10 x 10", generated_pair(10, 200, 10, 10, 0.3)},
    };
    // Each of the ten pairs is analyzed four times, once as given and three times renumbered, so
    // the permutation budgets are kept small. They need only be the same for all four.
    Settings settings;
    settings.permutations = 1000;
    settings.lrt_permutations = 200;
    settings.threads = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Individual> individuals = parse_data(c.data, "r.dat");
        const std::string report = render_report(analyze(individuals, settings));
        // Seeds 11 and 13 are odd and give codes close together; 12 is even and gives codes far
        // apart.
        for (std::uint64_t seed : {11, 12, 13}) {
            const Renumbering r = renumbering(individuals, seed);
            const std::string text = renumbered(individuals, r);
            // If the bijection had changed nothing, the comparison below would prove nothing.
            ASSERT_NE(text, c.data);
            const std::string other = render_report(analyze(parse_data(text, "r.dat"), settings));
            // The whole text is compared, permutation P values included. It therefore also
            // requires that the shuffles and the starts of the EM do not depend on how the alleles
            // are numbered.
            EXPECT_EQ(codes_mapped(other, r.back), report) << "bijection " << seed;
        }
    }
}

TEST(Report, ARidgeIsSaidInOneSentenceAndAPointChangesNothing) {
    // Seven individuals, three double heterozygotes: a ridge of the likelihood.
    const char* ridge = "a 1 4 5 8\nb 2 4 5 7\nc 1 2 5 5\nd 2 2 5 5\ne 1 1 6 7\nf 1 2 6 6\n"
                        "g 1 4 5 6\n";
    struct Case {
        const char* name;
        std::string data;
        bool ridge;
    } cases[] = {
        {"ridge", ridge, true},
        {"one maximum", generated_pair(21, 80, 3, 3, 0.5), false},
        {"phase known", "a 1 1 5 5\nb 1 1 6 6\nc 2 2 6 6\nd 1 2 5 5\ne 2 2 6 6\nf 1 1 5 5\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PairAnalysis a = analyze_text(c.data);
        const std::string report = render_report(a);
        const std::size_t at = report.find("  The data do not fix the haplotype frequencies: ");
        // The sentence, the word in the EM field and the size of the spreads must agree in each
        // case, present together or absent together.
        EXPECT_EQ(at != std::string::npos, c.ridge) << report;
        const auto fields = fields_of(last_line(report), "summary");
        EXPECT_EQ(value_of(fields, "EM") == "ridge", c.ridge);
        const double d_spread = std::stod(value_of(fields, "Dprime_spread"));
        const double r2_spread = std::stod(value_of(fields, "r2hap_spread"));
        // Either measure alone is enough for a ridge, with the same limit of 0.01 that the
        // hand-filled summary above steps over.
        EXPECT_EQ(d_spread > 0.01 || r2_spread > 0.01, c.ridge);
        // Without the sentence `at` is npos, so the checks of its wording below are for the ridge
        // only.
        if (!c.ridge)
            continue;
        const HaplotypeEstimate& e = a.haplotypes;
        const std::string sentence = report.substr(at, report.find('\n', at) - at);
        // The numbers are taken from the estimate and formatted to four digits, so the test checks
        // that the sentence quotes the analysis without fixing the values themselves.
        for (const std::string& part :
             {std::to_string(e.reaching) + " of the " + std::to_string(e.runs.size()) + " starts",
              "D' from " + common::format_number(e.d_prime_low, 4) + " to " +
                  common::format_number(e.d_prime_high, 4),
              "r^2 from " + common::format_number(e.r2_low, 4) + " to " +
                  common::format_number(e.r2_high, 4)})
            EXPECT_NE(sentence.find(part), std::string::npos) << part << "\n" << sentence;
        EXPECT_EQ(sentence.back(), '.');
        EXPECT_EQ(common::format_number(e.d_prime_spread()), value_of(fields, "Dprime_spread"));
    }
}

// The settings in force stand just before the marker lines, each budget after its cap, and a
// test left to another pair, or without permutations, reads as such.
TEST(Report, TheSettingsLineAndTheHardyWeinbergTestsOfThisPair) {
    // The first marker has three alleles and gets its P from permutations; the second has two and
    // is summed exactly. One text thus covers both ways of testing.
    const char* data = "a 1 2 5 6\nb 1 1 5 5\nc 2 3 6 6\nd 1 2 5 6\ne 2 3 6 6\nf 1 3 5 6\n";
    struct Case {
        const char* what;
        // Settings::as_pair makes a Hardy-Weinberg budget follow the pair's own, so the defaults
        // show 100000 and 200. An explicit value is still capped by the pair's permutations:
        // 100000 becomes 500 in the second case, as does the 10000 of the likelihood-ratio test.
        // The stopping limit of 9 stands although the pair's is 3.
        std::uint64_t permutations, stop_after, lrt_permutations, hw_permutations, hw_stop_after;
        std::array<bool, 2> tested;
        std::string settings;
        const char* first_test;  // the first marker's test, as the report words it
        const char* first_score; // its score tests; nullptr: none in this report
    } cases[] = {
        {"the defaults",
         100000,
         200,
         10000,
         Settings::as_pair,
         Settings::as_pair,
         {true, true},
         "permutations=100000 stop_after=200 seed=19950501 min_count=5 LRT_permutations=10000 "
         "LRT_stop_after=20 HW_permutations=100000 HW_stop_after=200",
         "  Hardy-Weinberg exact test: P = ",
         "  heterozygote deficit (score test): P = "},
        {"the budgets capped by -n",
         500,
         3,
         10000,
         100000,
         9,
         {true, true},
         "permutations=500 stop_after=3 seed=19950501 min_count=5 LRT_permutations=500 "
         "LRT_stop_after=20 HW_permutations=500 HW_stop_after=9",
         "  Hardy-Weinberg exact test: P = ",
         "  heterozygote excess (score test): P = "},
        {"no Hardy-Weinberg permutations",
         100000,
         200,
         10000,
         0,
         Settings::as_pair,
         {true, true},
         "permutations=100000 stop_after=200 seed=19950501 min_count=5 LRT_permutations=10000 "
         "LRT_stop_after=20 HW_permutations=0 HW_stop_after=200",
         "  Hardy-Weinberg exact test: no permutation P (--hw-permutations 0)\n",
         "  heterozygote deficit and excess (score tests): no permutation P (--hw-permutations "
         "0)\n"},
        {"the test in another pair",
         100000,
         200,
         10000,
         Settings::as_pair,
         Settings::as_pair,
         {false, true},
         "permutations=100000 stop_after=200 seed=19950501 min_count=5 LRT_permutations=10000 "
         "LRT_stop_after=20 HW_permutations=100000 HW_stop_after=200",
         "  Hardy-Weinberg exact test: in the population's first pair with this marker\n",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings s;
        s.permutations = c.permutations;
        s.stop_after = c.stop_after;
        s.lrt_permutations = c.lrt_permutations;
        s.hw_permutations = c.hw_permutations;
        s.hw_stop_after = c.hw_stop_after;
        s.hw_tested = c.tested;
        const PairAnalysis a = analyze_text(data, s);
        const std::string report = render_report(a);
        const std::vector<std::string> lines = lines_of(report);
        ASSERT_GE(lines.size(), 4u);
        // The fourth line from the end, before the two marker lines and the summary.
        EXPECT_EQ(lines[lines.size() - 4],
                  std::string("settings: version=") + TANDEX_VERSION + " " + c.settings);
        EXPECT_EQ(report.find("\nsettings:"), report.rfind("\nsettings:"));
        EXPECT_NE(report.find(c.first_test), std::string::npos) << report;
        // Cuts out the first marker's section, because the second marker prints score tests of its
        // own in each case and would satisfy or spoil the searches below.
        const std::string first_section =
            report.substr(report.find("\nfirst marker: "),
                          report.find("\nsecond marker: ") + 1 - report.find("\nfirst marker: "));
        if (c.first_score)
            EXPECT_NE(first_section.find(c.first_score), std::string::npos) << first_section;
        else
            EXPECT_EQ(first_section.find("heterozygote"), std::string::npos) << first_section;
        const auto first = fields_of(lines[lines.size() - 3], "marker");
        // Absent where another pair reports the tests, NA where they have no permutation P.
        ASSERT_EQ(first.size(), c.tested[0] ? std::size(common::marker_keys) : 7u);
        if (c.tested[0]) {
            for (const char* key : {"HW_P", "HW_permutations", "HW_deficit_P", "HW_deficit_SE",
                                    "HW_excess_P", "HW_excess_permutations"})
                EXPECT_EQ(value_of(first, key) == "NA", c.hw_permutations == 0) << key;
        }
        // The second marker has two alleles: its P need no permutations.
        const auto second = fields_of(lines[lines.size() - 2], "marker");
        // This holds in the case with a budget of 0 too, since an exact sum draws nothing; the
        // permutation count is then 0, not NA.
        EXPECT_NE(value_of(second, "HW_P"), "NA");
        EXPECT_NE(value_of(second, "HW_deficit_P"), "NA");
        EXPECT_EQ(value_of(second, "HW_excess_permutations"), "0");
        EXPECT_NE(report.find("  heterozygote deficit (score test): P = " +
                              value_of(second, "HW_deficit_P") +
                              "; excess: P = " + value_of(second, "HW_excess_P") +
                              " (exact, summed over every heterozygote count)\n"),
                  std::string::npos)
            << report;
    }
}
