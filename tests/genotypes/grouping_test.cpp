/*
 * Checks how genotype records are put in order of their population label and cut into one table
 * entry per population. Text goes through read_text with one marker, then sort_by_population, then
 * group_by_population, all on the same GenotypeFile. The sort has to come first, because an entry
 * describes one unbroken stretch of records by its start and count. The comparison has a test of
 * its own, since the order of the table rests on it.
 */
#include "common/limits.h"
#include "genotypes/grouping.h"
#include "tests/genotypes/support.h"

#include <gmock/gmock.h>

namespace {

using genotypes_test::read_text;
using testing::HasSubstr;

// The order is that of plain bytes, neither numeric nor alphabetic: "10" precedes "9" because '1'
// is less than '9'. 0xFF against '~' (0x7E) must give 1; compared as signed chars, 0xFF would be
// -1 and the result would turn round.
TEST(ComparePopulationLabels, OrdersBytesAsUnsigned) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"A", "A", 0},     {"10", "9", -1},  {"Zulu", "alpha", -1},
        {"ab", "abc", -1}, {"abc", "ab", 1}, {"\x80", "z", 1},
        {"a", "A", 1},     {"", "a", -1},    {"pop\xff", "pop~", 1},
    };
    for (const Case& c : cases) {
        // The individual label never takes part.
        const genotypes::Individual a{"zzz", c.a, {}}, b{"aaa", c.b, {}};
        // Exactly -1, 0 or 1 is required, not just a value of the right sign, and swapping the
        // arguments must negate it.
        EXPECT_EQ(genotypes::compare_population_labels(a, b), c.sign) << c.a << " vs " << c.b;
        EXPECT_EQ(genotypes::compare_population_labels(b, a), -c.sign) << c.b << " vs " << c.a;
    }
}

struct Grouped {
    bool ok = false;
    genotypes::GenotypeFile file;
    std::vector<std::string> diagnostics;
};

Grouped sort_and_group(const std::string& text) {
    auto r = read_text(text, 1);
    // ASSERT_TRUE cannot stand here, as it needs a function that returns void.
    EXPECT_TRUE(r.ok);
    Grouped g;
    g.file = std::move(r.file);
    // Fresh lines for the grouping alone: warnings from the read stay behind in r and never reach
    // g.diagnostics.
    genotypes_test::Lines lines;
    genotypes::sort_by_population(g.file);
    g.ok = genotypes::group_by_population(g.file, lines);
    g.diagnostics = lines.lines;
    return g;
}

TEST(Group, CountsAddUpAndEachPopulationIsOneStretch) {
    // Sorted, these are a1 a2 a3, b1 b2, c1 c2 c3 c4, so the stretches start at 0, 3 and 5.
    const Grouped g = sort_and_group("b1 B 1 1\na1 A 2 2\nc1 C 3 3\na2 A 4 4\nc2 C 5 5\n"
                                     "c3 C 6 6\nb2 B 7 7\na3 A 8 8\nc4 C 9 9\n");
    ASSERT_TRUE(g.ok);
    const auto& populations = g.file.populations;
    const auto& individuals = g.file.individuals;
    ASSERT_EQ(populations.size(), 3u);
    const char* labels[] = {"A", "B", "C"};
    const size_t counts[] = {3, 2, 4};
    size_t offset = 0;
    for (size_t p = 0; p < populations.size(); ++p) {
        EXPECT_EQ(populations[p].label, labels[p]);
        EXPECT_EQ(populations[p].count, counts[p]);
        EXPECT_EQ(populations[p].first, offset);
        for (size_t i = offset; i < offset + counts[p]; ++i)
            EXPECT_EQ(individuals[i].population, labels[p]) << "record " << i;
        offset += counts[p];
    }
    EXPECT_EQ(offset, individuals.size());
    // Within a population, the file order stays, and each record keeps its alleles.
    EXPECT_EQ(individuals[5].id, "c1");
    EXPECT_EQ(individuals[8].id, "c4");
    EXPECT_EQ(individuals[8].alleles[0][0], 9);
}

TEST(Group, AnEmptyFileHasNoPopulations) {
    const Grouped g = sort_and_group("");
    EXPECT_TRUE(g.ok);
    EXPECT_TRUE(g.file.populations.empty());
}

TEST(Group, ShapesOfTheTable) {
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, size_t>> entries;
    };
    // The last row puts "popz" first because 'z' is 0x7A and the byte after "pop" in the other
    // label is 0xC3.
    const Case cases[] = {
        {"x A 1 1\n", {{"A", 1}}},
        {"x A 1 1\ny B 1 1\n", {{"A", 1}, {"B", 1}}},
        {"w A 1 1\nx A 1 1\ny A 1 1\nz Z 1 1\n", {{"A", 3}, {"Z", 1}}},
        {"x A 1 1\ny A 1 1\nz A 1 1\n", {{"A", 3}}},
        {"x 9 1 1\ny 10 1 1\nz alpha 1 1\nw Zulu 1 1\nv a 1 1\nu A 1 1\n",
         {{"10", 1}, {"9", 1}, {"A", 1}, {"Zulu", 1}, {"a", 1}, {"alpha", 1}}},
        {"x pop\xc3\xa9 1 1\ny popz 1 1\n", {{"popz", 1}, {"pop\xc3\xa9", 1}}},
    };
    for (const Case& c : cases) {
        const Grouped g = sort_and_group(c.text);
        ASSERT_TRUE(g.ok) << c.text;
        // Must stop the test on a mismatch, since the loop indexes both tables by the expected
        // size.
        ASSERT_EQ(g.file.populations.size(), c.entries.size()) << c.text;
        for (size_t p = 0; p < c.entries.size(); ++p) {
            EXPECT_EQ(g.file.populations[p].label, c.entries[p].first) << c.text;
            EXPECT_EQ(g.file.populations[p].count, c.entries[p].second) << c.text;
        }
    }
}

// Labels P100 to P149 are equally long, so their byte order is also their numeric order and P149
// ends the table.
TEST(Group, FiftyPopulationsFitAndFiftyOneAreRefused) {
    std::string text;
    for (int p = 0; p < MAX_POPULATIONS; ++p)
        text += "i P" + std::to_string(100 + p) + " 1 1\n";
    const Grouped fifty = sort_and_group(text);
    ASSERT_TRUE(fifty.ok);
    ASSERT_EQ(fifty.file.populations.size(), static_cast<size_t>(MAX_POPULATIONS));
    EXPECT_EQ(fifty.file.populations.back().label, "P149");

    // P999 sorts behind the other fifty, so it is the label at which the limit is passed and the
    // one the message names.
    const Grouped more = sort_and_group(text + "i P999 1 1\n");
    EXPECT_FALSE(more.ok);
    EXPECT_EQ(more.diagnostics, std::vector<std::string>{"genotypes.txt: more than 50 populations "
                                                         "(population label 'P999'); that is "
                                                         "the limit"});
}

} // namespace
