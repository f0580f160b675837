/*
 * Checks how pair data text becomes genotypes. The parsing tests hand a string to parse_data with
 * a made-up file name, while the last two go through read_data_file and the file system. A parsed
 * individual carries a label and two markers, which are compared with g() or fed to
 * hash_genotypes. Failures arrive as common::Error, turned into the text a user would see.
 * AlleleOrder is tried by itself, on genotypes built without parsing.
 */
#include "tandex/input.h"

#include "common/diagnostic.h"

#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tandex;

namespace {

Genotype g(int a, int b) {
    return make_genotype(a, b);
}

// Returns the whole diagnostic, program name included, for text that parse_data rejects. Text that
// parses gives "(no error)", which matches no expected message, so the caller's comparison fails
// with a readable value.
std::string error_of(const std::string& text) {
    try {
        parse_data(text, "pair.dat");
    } catch (const common::Error& e) {
        return common::format_diagnostic("tandex", e.diagnostic());
    }
    return "(no error)";
}

} // namespace

TEST(Input, ReadsTheDriversLayout) {
    // " %2hd %2hd" per marker: single-digit alleles are blank-padded.
    auto inds = parse_data("ind7  3 12 104 108\nind8 12  3  0  0\n", "pair.dat");
    ASSERT_EQ(inds.size(), 2u);
    EXPECT_EQ(inds[0].label, "ind7");
    EXPECT_EQ(inds[0].marker[0], g(3, 12));
    EXPECT_EQ(inds[0].marker[1], g(104, 108));
    EXPECT_EQ(inds[1].marker[0], g(3, 12)) << "genotypes are unordered";
    EXPECT_FALSE(inds[1].marker[1].typed());
}

TEST(Input, LineEndsTabsBlankLinesAndMissingCodesReadAlike) {
    // Row b lacks one allele at its second marker and row c both at its first, so the variants can
    // write the missing code as 0, -1 or -9 and must still give equal genotypes.
    const std::string lf = "a 148 152 201 205\nb 152 152 -9 205\nc 0 0 201 201\n";
    const std::string variants[] = {
        "a 148 152 201 205\r\nb 152 152 -9 205\r\nc 0 0 201 201\r\n",
        "a\t148\t152\t201\t205\n\n  \t\nb 152  152\t-9 205   \nc 0 0 201 201",
        "\r\na 152 148 205 201\r\nb 152 152 -1 205\r\n\r\nc -9 -9 201 201\r\n",
    };
    auto expected = parse_data(lf, "lf.dat");
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_TRUE(expected[1].marker[1].half_typed());
    EXPECT_FALSE(expected[1].marker[1].typed());
    for (const std::string& text : variants) {
        auto got = parse_data(text, "v.dat");
        ASSERT_EQ(got.size(), expected.size()) << text;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].label, expected[i].label);
            EXPECT_EQ(got[i].marker[0], expected[i].marker[0]) << text;
            EXPECT_EQ(got[i].marker[1], expected[i].marker[1]) << text;
        }
        EXPECT_EQ(hash_genotypes(got), hash_genotypes(expected)) << text;
    }
}

TEST(Input, AlleleCodesCoverTheSigned16BitRange) {
    // The lowest code, -32768, parses but counts as missing, like 0 or -9, so "+5 -32768" is half
    // typed, with the typed allele 5 in hi.
    auto inds = parse_data("x 32767 1 +5 -32768\n", "pair.dat");
    EXPECT_EQ(inds[0].marker[0], g(1, 32767));
    EXPECT_TRUE(inds[0].marker[1].half_typed());
    EXPECT_EQ(inds[0].marker[1].hi, 5);
}

TEST(Input, MalformedLinesNameFileLineAndFault) {
    struct Case {
        std::string text, message;
    } cases[] = {
        {"a 1 2 3\n", "pair.dat:1: expected 5 fields (a label and two alleles for each of two "
                      "markers), found 4"},
        {"a 1 2 3 4\n\nb 1 2 3 4 5\n", "pair.dat:3: expected 5 fields"},
        {"a 1 2 3 4\r\nb 1 x 3 4\r\n", "pair.dat:2: allele 'x' is not an integer"},
        {"a 1 2.5 3 4\n", "pair.dat:1: allele '2.5' is not an integer"},
        {"a 1 2 3 4x\n", "pair.dat:1: allele '4x' is not an integer"},
        {"a 1 2 3 +-4\n", "pair.dat:1: allele '+-4' is not an integer"},
        {"a 1 2 3\r4\n", "pair.dat:1: expected 5 fields"},
        {"a 1 2 3 32768\n", "pair.dat:1: allele '32768' is out of range (-32768 to 32767)"},
        {"a 1 -32769 3 4\n", "pair.dat:1: allele '-32769' is out of range"},
        {"a 1 2 99999999999999 4\n", "pair.dat:1: allele '99999999999999' is out of range"},
    };
    for (const Case& c : cases) {
        std::string error = error_of(c.text);
        // rfind from position 0 can match only at the start, so this is a prefix test and a case
        // may give just the opening of its message.
        EXPECT_EQ(error.rfind("tandex: " + c.message, 0), 0u)
            << "input: " << c.text << "\nerror: " << error;
    }
}

TEST(Input, EmptyFileHasNoIndividuals) {
    EXPECT_TRUE(parse_data("", "e.dat").empty());
    EXPECT_TRUE(parse_data("\n \r\n\t\n", "e.dat").empty());
}

TEST(Input, HashFollowsTheGenotypesNotTheLabelsNorTheAlleleCodes) {
    auto base = parse_data("a 1 2 3 4\nb 2 2 3 3\nc 1 1 3 4\n", "h.dat");
    const char* changed[] = {
        "a 1 2 3 4\nb 2 2 3 5\nc 1 1 3 4\n", // another genotype
        "b 2 2 3 3\na 1 2 3 4\nc 1 1 3 4\n", // the order of individuals
        "a 1 2 3 4\nb 2 2 3 3\n",            // an individual fewer
        "a 3 4 1 2\nb 3 3 2 2\nc 3 4 1 1\n", // the markers swapped
    };
    for (const char* text : changed)
        EXPECT_NE(hash_genotypes(parse_data(text, "h.dat")), hash_genotypes(base)) << text;
    // In the second text marker 1 maps 1 to 7 and 2 to 5, and marker 2 maps 3 to 14 and 4 to 2. In
    // the third, code 1 replaces 2 at one marker and 3 at the other, so each marker has its own
    // renumbering.
    const char* same[] = {
        // Renaming individuals, as a conversion to safe labels does.
        "x_1 1 2 3 4\nlonger-label 2 2 3 3\nc 1 1 3 4\n",
        // Alleles renumbered at each marker, as another laboratory might call them.
        "a 7 5 14 2\nb 5 5 14 14\nc 7 7 14 2\n",
        "a 2 1 1 200\nb 1 1 1 1\nc 2 2 1 200\n",
    };
    for (const char* text : same)
        EXPECT_EQ(hash_genotypes(parse_data(text, "h.dat")), hash_genotypes(base)) << text;
}

TEST(Input, AllelesAreRankedByCopiesThenByTheirCarriersOrder) {
    struct Case {
        std::vector<Genotype> genotypes;
        std::vector<std::int16_t> codes; // by rank
    } cases[] = {
        {{}, {}},
        {{make_genotype(0, 0)}, {}},
        // 9 has three copies, 4 two (a half-typed genotype's one allele counts), 2 one.
        {{make_genotype(2, 9), make_genotype(9, 9), make_genotype(0, 4), make_genotype(4, 0)},
         {9, 4, 2}},
        // Two copies each: the first carried first; 7 and 3 both first in genotype 0,
        // then 3 in genotype 1 before 7 in genotype 2.
        {{make_genotype(7, 3), make_genotype(3, 5), make_genotype(7, 5)}, {3, 7, 5}},
        // 8 and 6 only ever together: nothing but their codes tells them apart.
        {{make_genotype(8, 6), make_genotype(6, 8), make_genotype(1, 1)}, {6, 8, 1}},
    };
    for (const Case& c : cases) {
        const AlleleOrder order(c.genotypes);
        EXPECT_EQ(order.codes(), c.codes);
        for (std::size_t r = 0; r < c.codes.size(); ++r)
            EXPECT_EQ(order.rank(c.codes[r]), r);
        for (const Genotype& g : c.genotypes) {
            // Rank order can reverse code order: 2/9 in the third case has ranks 2 and 0, so the
            // recoded pair must be sorted again to keep lo <= hi. Nor may rank 0 turn into a
            // missing allele, hence the typed checks.
            const Genotype coded = order.recode(g);
            EXPECT_EQ(coded.typed(), g.typed());
            EXPECT_EQ(coded.half_typed(), g.half_typed());
            EXPECT_LE(coded.lo, coded.hi);
        }
    }
}

TEST(Input, FileErrorsNameTheFile) {
    const std::string missing = "/nonexistent-dir/pair.dat";
    try {
        read_data_file(missing);
        FAIL() << "no error for a missing file";
    } catch (const common::Error& e) {
        EXPECT_EQ(common::format_diagnostic("tandex", e.diagnostic()),
                  "tandex: " + missing + ": cannot open: No such file or directory");
    }
    const std::string dir = std::filesystem::temp_directory_path().string();
    try {
        read_data_file(dir);
        FAIL() << "no error for a directory";
    } catch (const common::Error& e) {
        EXPECT_EQ(e.diagnostic().file, dir);
        // On Linux a directory can be opened and only reading it fails, so just the start of the
        // message is fixed here.
        EXPECT_EQ(e.diagnostic().message.rfind("cannot", 0), 0u) << e.what();
    }
}

TEST(Input, ReadsAFileWithLineNumbersInErrors) {
    testsupport::TempDir dir;
    dir.write("pair.dat", "a 1 2 3 4\r\nb 1 2 3 4\r\nc 1 2 3\r\n");
    auto path = dir / "pair.dat";
    try {
        read_data_file(path.string());
        FAIL() << "no error for a short line";
    } catch (const common::Error& e) {
        const std::string message = common::format_diagnostic("tandex", e.diagnostic());
        EXPECT_EQ(message.rfind("tandex: " + path.string() + ":3: expected 5 fields", 0), 0u)
            << message;
    }
}
