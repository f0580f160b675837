#include "tandex/analysis.h"

#include <gtest/gtest.h>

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
