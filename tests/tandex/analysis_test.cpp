#include "engine/analysis.h"

#include "report/report.h"
#include "tandex/input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

using namespace tandex;

namespace {

// Twelve individuals typed at both markers, with some association.
const char* const typed_pairs = "i1 1 1 5 5\n"
                                "i2 1 2 5 6\n"
                                "i3 2 2 6 6\n"
                                "i4 1 2 5 6\n"
                                "i5 1 1 5 6\n"
                                "i6 2 2 6 7\n"
                                "i7 1 3 5 7\n"
                                "i8 3 3 7 7\n"
                                "i9 2 3 6 7\n"
                                "i10 1 1 5 5\n"
                                "i11 2 2 5 6\n"
                                "i12 1 3 6 7\n";

PairAnalysis analyze_text(const std::string& text, Settings settings = {}) {
    return analyze(parse_data(text, "a.dat"), settings);
}

} // namespace

TEST(Analysis, MissingGenotypesAreLeftOutOfEveryTwoMarkerStatistic) {
    // Added individuals are untyped at one marker, some with alleles (9, 8) seen
    // nowhere else: they must change the single-marker summaries only.
    const std::string extra = "m1 0 0 5 5\n"
                              "m2 9 9 -9 -9\n"
                              "m3 9 1 0 6\n"
                              "m4 0 2 8 8\n"
                              "m5 3 3 -9 8\n";
    PairAnalysis base = analyze_text(typed_pairs);
    PairAnalysis with = analyze_text(std::string(typed_pairs) + extra);

    EXPECT_EQ(with.sample.individuals, 17u);
    EXPECT_EQ(with.sample.both, 12u);
    EXPECT_EQ(with.sample.typed1, 15u);
    EXPECT_EQ(with.sample.typed2, 14u);
    EXPECT_EQ(with.marker[0].alleles.size(), 4u) << "allele 9 counts at marker 1 alone";
    EXPECT_EQ(with.marker[0].half_typed, 1);
    EXPECT_EQ(with.marker[1].half_typed, 2);

    EXPECT_EQ(with.rows, base.rows);
    EXPECT_EQ(with.cols, base.cols);
    EXPECT_DOUBLE_EQ(with.g, base.g);
    EXPECT_EQ(with.g_df, base.g_df);
    EXPECT_EQ(with.ld.alleles1, base.ld.alleles1);
    EXPECT_EQ(with.ld.alleles2, base.ld.alleles2);
    ASSERT_EQ(with.ld.pairs.size(), base.ld.pairs.size());
    for (std::size_t i = 0; i < base.ld.pairs.size(); ++i) {
        EXPECT_DOUBLE_EQ(with.ld.pairs[i].delta, base.ld.pairs[i].delta);
        EXPECT_DOUBLE_EQ(with.ld.pairs[i].r, base.ld.pairs[i].r);
    }
    EXPECT_DOUBLE_EQ(with.ld.t2, base.ld.t2);
}

TEST(Analysis, UntestablePairsRunNoPermutations) {
    struct Case {
        const char* text;
        Testability status;
    } cases[] = {
        {"", Testability::no_individuals},
        {"a 1 2 0 0\nb 1 1 5 5\nc 0 0 5 6\n", Testability::single_genotype},
        {"a 1 2 5 5\nb 1 1 5 6\nc 2 2 6 6\nd 1 3 5 5\n", Testability::all_margins_single},
    };
    for (const Case& c : cases) {
        PairAnalysis a = analyze_text(c.text);
        EXPECT_EQ(a.testability.status, c.status) << c.text;
        EXPECT_EQ(a.exact.permutations, 0u) << c.text;
    }
    PairAnalysis a = analyze_text("a 1 2 5 5\nb 1 1 5 6\nc 0 0 5 6\n");
    EXPECT_EQ(a.testability.status, Testability::all_margins_single);
    EXPECT_EQ(a.sample.both, 2u);
}

TEST(Analysis, SameDataAndSeedGiveTheSameStream) {
    Settings s;
    s.stop_after = 0;
    s.permutations = 3000;
    PairAnalysis a = analyze_text(typed_pairs, s);
    PairAnalysis b = analyze_text(typed_pairs, s);
    EXPECT_EQ(a.exact.extreme, b.exact.extreme);

    // The same records written differently: the stream follows the parsed data.
    std::string crlf;
    for (char c : std::string(typed_pairs))
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(analyze_text(crlf, s).exact.extreme, a.exact.extreme);

    // Other seeds give other streams.
    bool differs = false;
    for (std::uint64_t seed = 1; seed <= 5 && !differs; ++seed) {
        s.seed = seed;
        differs = analyze_text(typed_pairs, s).exact.extreme != a.exact.extreme;
    }
    EXPECT_TRUE(differs);
}

TEST(Analysis, ASingletonPairIsNeitherR2maxNorSignificant) {
    // Twelve individuals; the last alone carries 150 at the first marker and 250 at
    // the second: r = 1 and n r^2 = 12 on 1 df (P = 0.0005) for that pair, while
    // the exact test finds nothing. Under permutation r^2 = 1 needs the carriers
    // paired again, a chance of 1/12.
    const std::string text = "i1 100 102 200 202\ni2 100 100 200 200\ni3 102 102 202 202\n"
                             "i4 100 102 200 200\ni5 100 100 202 200\ni6 102 102 202 200\n"
                             "i7 100 102 202 202\ni8 100 100 202 202\ni9 102 100 200 202\n"
                             "i10 100 102 200 202\ni11 102 102 200 200\ni12 150 100 250 200\n";
    PairAnalysis a = analyze_text(text);
    ASSERT_FALSE(a.listed.empty());
    EXPECT_FALSE(a.listed[0].a == 150 && a.listed[0].b == 250);
    for (const AllelePairLd& p : a.listed)
        EXPECT_TRUE(p.a != 150 && p.b != 250) << p.a << "/" << p.b;
    EXPECT_EQ(a.rare_pairs, 5u);
    EXPECT_GT(a.exact.p, 0.5);

    Settings all;
    all.min_count = 1;
    PairAnalysis b = analyze_text(text, all);
    auto it = std::find_if(b.listed.begin(), b.listed.end(),
                           [](const AllelePairLd& p) { return p.a == 150 && p.b == 250; });
    ASSERT_NE(it, b.listed.end()) << "listed when every allele counts";
    EXPECT_DOUBLE_EQ(it->r2, 1.0);
    EXPECT_LT(it->p, 0.001) << "the chi-square P it used to report";
    const ExactResult& p = b.listed_p[std::size_t(it - b.listed.begin())];
    EXPECT_GE(p.p, 0.05);
    EXPECT_NEAR(p.p, 1.0 / 12, 4 * p.se);
}

TEST(Analysis, RenamingIndividualsChangesNoNumber) {
    std::string renamed;
    for (const Individual& ind : parse_data(typed_pairs, "a.dat"))
        renamed += "sample_" + ind.label + "_x " + std::to_string(ind.marker[0].lo) + " " +
                   std::to_string(ind.marker[0].hi) + " " + std::to_string(ind.marker[1].lo) + " " +
                   std::to_string(ind.marker[1].hi) + "\n";
    EXPECT_EQ(render_report(analyze_text(renamed)), render_report(analyze_text(typed_pairs)));
}

TEST(Analysis, AMarkerHasTheSameHardyWeinbergResultInEveryPair) {
    // Marker A with marker B, then with marker C, and second to C: as the driver
    // writes the three pairs' files, the same individuals in the same order.
    std::mt19937 gen(4);
    std::string ab, ac, ca;
    for (int i = 0; i < 40; ++i) {
        const std::string a = std::to_string(1 + gen() % 4) + " " + std::to_string(1 + gen() % 3);
        const std::string b = std::to_string(11 + gen() % 5) + " " + std::to_string(11 + gen() % 5);
        const std::string c = i % 7 == 0 ? "0 0" : std::to_string(21 + gen() % 2) + " 22";
        const std::string label = "i" + std::to_string(i);
        ab += label + " " + a + " " + b + "\n";
        ac += label + " " + a + " " + c + "\n";
        ca += label + " " + c + " " + a + "\n";
    }
    Settings s;
    s.stop_after = 50;
    const HardyWeinberg first = analyze_text(ab, s).hw[0];
    ASSERT_TRUE(first.testable);
    for (const HardyWeinberg& other : {analyze_text(ac, s).hw[0], analyze_text(ca, s).hw[1]}) {
        EXPECT_EQ(other.test.permutations, first.test.permutations);
        EXPECT_EQ(other.test.extreme, first.test.extreme);
        EXPECT_EQ(other.test.p, first.test.p);
        EXPECT_EQ(other.f_is, first.f_is);
    }
    EXPECT_NE(analyze_text(ab, s).hw[1].test.p, first.test.p) << "another marker, another stream";
}

// Marker 1 with four alleles, marker 2 with two: the permuted test and the enumerated one.
std::string two_kinds_of_marker(int n, bool homozygous) {
    std::mt19937 gen(9);
    std::string text;
    for (int i = 0; i < n; ++i) {
        const int a = 1 + int(gen() % 4), b = homozygous && i % 2 == 0 ? a : 1 + int(gen() % 4);
        text += "i" + std::to_string(i) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
                std::to_string(5 + int(gen() % 2)) + " " + std::to_string(5 + int(gen() % 2)) +
                "\n";
    }
    return text;
}

TEST(Analysis, TheHardyWeinbergBudgetAndWhichMarkersAreTested) {
    const std::string text = two_kinds_of_marker(40, false);
    const PairAnalysis both = analyze_text(text);
    ASSERT_TRUE(both.hw[0].permuted);
    ASSERT_TRUE(both.hw[1].enumerated);
    struct Case {
        const char* what;
        std::uint64_t permutations, hw_permutations, hw_stop_after;
        std::array<bool, 2> tested;
        bool permuted;          // marker 1's P from permutations
        std::uint64_t drawn;    // its permutations, where permuted and not stopped early
        bool second_enumerated; // marker 2's exact P
    } cases[] = {
        {"no permutation P", 100000, 0, 200, {true, true}, false, 0, true},
        {"a small budget", 100000, 30, 0, {true, true}, true, 30, true},
        {"capped by -n", 25, 1000, 0, {true, true}, true, 25, true},
        {"the second marker's alone", 100000, Settings::as_pair, 0, {false, true}, false, 0, true},
        {"the first marker's alone", 100000, 500, 0, {true, false}, true, 500, false},
        {"neither", 100000, Settings::as_pair, 200, {false, false}, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings s;
        s.permutations = c.permutations;
        s.hw_permutations = c.hw_permutations;
        s.hw_stop_after = c.hw_stop_after;
        s.hw_tested = c.tested;
        const PairAnalysis a = analyze_text(text, s);
        EXPECT_EQ(a.hw[0].permuted, c.permuted);
        if (c.permuted) {
            EXPECT_EQ(a.hw[0].test.permutations, c.drawn);
        }
        EXPECT_EQ(a.hw[1].enumerated, c.second_enumerated);
        if (c.second_enumerated) {
            EXPECT_EQ(a.hw[1].test.p, both.hw[1].test.p);
        }
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(a.hw[k].carried, c.tested[k]);
            // The figures stay in every pair.
            EXPECT_EQ(a.hw[k].typed, both.hw[k].typed);
            EXPECT_EQ(a.hw[k].f_is, both.hw[k].f_is);
            EXPECT_EQ(a.hw[k].hs, both.hw[k].hs);
        }
        // The pair's own tests do not depend on the markers' tests.
        if (c.permutations == both.settings.permutations) {
            EXPECT_EQ(summary_line(a), summary_line(both));
        }
    }
}

TEST(Analysis, ThreadsStartOnlyForALoopPastItsFirstStretch) {
    struct Case {
        const char* what;
        std::string text;
        std::uint64_t permutations, stop_after, lrt_permutations;
        std::size_t loops; // that run past their first stretch
    } cases[] = {
        {"every test stops early", two_kinds_of_marker(40, false), 100000, 200, 10000, 0},
        // Far from its proportions, marker 1's test runs to B, past its first stretch.
        {"a Hardy-Weinberg test runs on", two_kinds_of_marker(300, true), 40000, 200, 0, 1},
        {"and the pair's loop too", two_kinds_of_marker(300, true), 40000, 0, 0, 2},
    };
    for (const Case& c : cases) {
        Settings s;
        s.permutations = c.permutations;
        s.stop_after = c.stop_after;
        s.lrt_permutations = c.lrt_permutations;
        s.threads = 3;
        const PairAnalysis fixed = analyze_text(c.text, s);
        EXPECT_EQ(fixed.threads_started, c.loops > 0) << c.what;
        // A caller that lends its idle cores is asked by each loop past its stretch, and the
        // counts it gives (none spare, a few, more from loop to loop) leave the report as it is.
        for (const std::vector<unsigned>& lent :
             {std::vector<unsigned>{1}, std::vector<unsigned>{4}, std::vector<unsigned>{1, 3}}) {
            std::size_t asked = 0;
            s.threads_when_needed = [&] { return lent[std::min(asked++, lent.size() - 1)]; };
            const PairAnalysis a = analyze_text(c.text, s);
            EXPECT_EQ(asked, c.loops) << c.what;
            EXPECT_EQ(render_report(a), render_report(fixed)) << c.what << ", " << lent.back();
        }
    }
}
