#include "tandex/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <vector>

using namespace tandex;

namespace {

PairAnalysis analyze_text(const std::string& text, Settings settings = {}) {
    return analyze(parse_data(text, "r.dat"), settings);
}

std::string last_line(const std::string& report) {
    EXPECT_FALSE(report.empty());
    EXPECT_EQ(report.back(), '\n');
    std::size_t start = report.rfind('\n', report.size() - 2);
    return report.substr(start == std::string::npos ? 0 : start + 1,
                         report.size() - 1 - (start == std::string::npos ? 0 : start + 1));
}

} // namespace

TEST(Report, SummaryLineOfATestablePair) {
    // Hand-set figures so that the format itself is under test.
    PairAnalysis a;
    a.settings.seed = 77;
    a.sample.both = 57;
    a.rows = 7;
    a.cols = 6;
    a.exact = ExactResult{1621, 20, true, 20.0 / 1621, 0.00273};
    a.g = 45.2103;
    a.g_df = 30;
    a.ld.n = 57;
    a.ld.alleles1 = {148, 152};
    a.ld.alleles2 = {201, 205};
    a.ld.pairs = {AllelePairLd{
                      152,
                      201,
                      0.05,
                      0.44,
                      0.1936,
                      11.03,
                      0.0009,
                  },
                  AllelePairLd{148, 205, 0.01, -0.1, 0.01, 0.57, 0.45}};
    a.ld.defined_pairs = 2;
    a.ld.t2 = 15.32;
    a.ld.t2_df = 1;
    a.ld.t2_p = 9.0664e-05;
    EXPECT_EQ(summary_line(a),
              "summary: n=57 genotypes=7x6 P=0.0123381 SE=0.00273 permutations=1621 G=45.2103 "
              "df=30 T2=15.32 T2_df=1 T2_P=9.0664e-05 r2max=0.1936 alleles=152/201 seed=77");
}

TEST(Report, UntestablePairsHaveNAAndAReasonInWords) {
    struct Case {
        const char* text;
        const char* summary;
        const char* reason;
    } cases[] = {
        {"",
         "summary: n=0 genotypes=0x0 P=NA SE=NA permutations=NA G=NA df=NA T2=NA T2_df=NA "
         "T2_P=NA r2max=NA alleles=NA seed=19950501",
         "exact test: not testable: no individual is typed at both markers"},
        {"a 4 4 1 2\nb 4 4 2 2\nc 4 4 1 1\n",
         "summary: n=3 genotypes=1x3 P=NA SE=NA permutations=NA G=NA df=NA T2=NA T2_df=NA "
         "T2_P=NA r2max=NA alleles=NA seed=19950501",
         "exact test: not testable: marker 1 has a single genotype among the individuals typed "
         "at both, so there is no contingency table"},
        // Composite LD still exists: x = (1, 2, 0), y = (2, 2, 0) for alleles 1 and 5,
        // r^2 = 36 / (6 * 8) = 0.75 for all four pairs, T2 = 1 * 3 * 4 * 0.75 / 4.
        {"a 1 2 5 5\nb 1 1 5 5\nc 2 2 6 6\n",
         "summary: n=3 genotypes=3x2 P=NA SE=NA permutations=NA G=NA df=NA T2=2.25 T2_df=1 "
         "T2_P=0.133614 r2max=0.75 alleles=1/5 seed=19950501",
         "exact test: not testable: every genotype at marker 1 occurs once, so every permuted "
         "table is as probable as the observed one"},
    };
    for (const Case& c : cases) {
        std::string report = render_report(analyze_text(c.text));
        EXPECT_EQ(last_line(report), c.summary) << report;
        EXPECT_NE(report.find(c.reason), std::string::npos) << report;
    }
}

TEST(Report, SummaryIsTheLastLineWithAllKeysInOrder) {
    const char* data = "a 1 2 5 6\nb 1 1 5 5\nc 2 2 6 6\nd 1 2 5 6\ne 2 2 6 6\nf 1 1 5 6\n";
    std::string report = render_report(analyze_text(data));
    std::string line = last_line(report);
    ASSERT_EQ(line.rfind("summary: ", 0), 0u) << report;
    EXPECT_EQ(report.find("summary:"), report.rfind("summary:")) << report;

    const char* keys[] = {"n",  "genotypes", "P",    "SE",    "permutations", "G",   "df",
                          "T2", "T2_df",     "T2_P", "r2max", "alleles",      "seed"};
    std::vector<std::string> fields;
    for (std::size_t at = 9, end; at < line.size(); at = end + 1) {
        end = std::min(line.find(' ', at), line.size());
        fields.push_back(line.substr(at, end - at));
    }
    ASSERT_EQ(fields.size(), std::size(keys)) << line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string key = std::string(keys[i]) + "=";
        ASSERT_EQ(fields[i].rfind(key, 0), 0u) << line;
        const std::string value = fields[i].substr(key.size());
        EXPECT_NE(value, "NA") << keys[i] << " exists for this pair: " << line;
        if (key == "genotypes=" || key == "alleles=")
            continue;
        char* end = nullptr;
        std::strtod(value.c_str(), &end);
        EXPECT_EQ(*end, '\0') << keys[i] << " is not a number: " << line;
    }
    EXPECT_EQ(fields[1], "genotypes=3x3");
    EXPECT_EQ(fields[6], "df=4");
}

TEST(Report, ListsAtMostTenAllelePairs) {
    std::string data;
    for (int i = 0; i < 60; ++i)
        data += "i " + std::to_string(1 + i % 6) + " " + std::to_string(1 + (i / 6) % 6) + " " +
                std::to_string(11 + (i * 7) % 5) + " " + std::to_string(11 + i % 5) + "\n";
    std::string report = render_report(analyze_text(data));
    ASSERT_NE(report.find("strongest allele pairs by r^2 (10 of 30):"), std::string::npos)
        << report;
    std::size_t table = report.find("alleles      Delta");
    ASSERT_NE(table, std::string::npos);
    std::size_t rows = 0;
    for (std::size_t at = report.find('\n', table) + 1; report.compare(at, 8, "summary:") != 0;
         at = report.find('\n', at) + 1)
        ++rows;
    EXPECT_EQ(rows, 10u) << report;
}
