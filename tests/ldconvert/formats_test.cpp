// Each format's fixture, written by hand from the format's documentation, against the driver file
// and the .loci file it must give; one malformed fixture per format against its message.
#include "tests/ldconvert/run.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using ldconvert_test::convert;
using ldconvert_test::fixture;
using testsupport::TempDir;

// A well-formed fixture with what its conversion must give. Both tests that loop over the table
// treat `vcf` rows specially, so a wrong flag either drops a format from the variants test or runs
// VCF in a build that cannot read it.
struct FixtureCase {
    const char* input;
    const char* expected; // stem of the .expected.txt and .expected.loci files
    std::vector<std::string> options;
    bool vcf;
};

// Two tests share this table: a row added here is compared byte for byte as it stands and, unless
// it is VCF, again in each variant of its text. The VCF row needs `--populations` because its
// expected file has populations that the VCF itself does not carry.
const FixtureCase fixture_cases[] = {
    {"genepop.gen", "genepop", {}, false},
    {"structure.str", "structure", {}, false},
    {"genalex.csv", "genalex", {}, false},
    {"table.csv", "table", {}, false},
    {"vcf.vcf", "vcf", {"--populations", fixture("vcf.populations")}, true},
};

// Takes `options` by value, so the paths are appended to a copy and the table's own vector stays
// as it is for the next use. The order is options, input, output.
std::vector<std::string> with(std::vector<std::string> options, const std::string& input,
                              const std::string& output) {
    options.push_back(input);
    options.push_back(output);
    return options;
}

TEST(Formats, EachFixtureConvertsToTheExpectedFiles) {
    for (const FixtureCase& c : fixture_cases) {
        SCOPED_TRACE(c.input);
        if (c.vcf && ldconvert_test::vcf_untested())
            continue;
        // A new directory for each row, so that no output of the row before can stand in for a
        // missing one or break the check on out.labels.
        TempDir dir;
        auto r = convert(with(c.options, fixture(c.input), (dir / "out.txt").string()));
        // A failed conversion ends the test here, with the program's own message, before files
        // that may not exist are read.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dir.read("out.txt"),
                  testsupport::read_file(fixture(std::string(c.expected) + ".expected.txt")));
        // The command line names out.txt alone; the .loci file takes its stem from there.
        EXPECT_EQ(dir.read("out.loci"),
                  testsupport::read_file(fixture(std::string(c.expected) + ".expected.loci")));
        // The .labels file lists labels changed by `--fix-labels`, which no row passes, so none
        // may appear.
        EXPECT_FALSE(dir.exists("out.labels"));
    }
}

// The ways users' files differ from the documented layout without being wrong.
TEST(Formats, LineEndsByteOrderMarksTrailingBlanksAndTabsReadAlike) {
    // Each variant rewrites the whole text of a fixture. The last one cuts exactly one byte, so a
    // fixture has to be non-empty and end in a single '\n' for it to test what its name says.
    const std::pair<const char*, std::function<std::string(const std::string&)>> variants[] = {
        {"CR LF",
         [](const std::string& t) {
             std::string out;
             for (char c : t)
                 out += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return out;
         }},
        {"byte-order mark", [](const std::string& t) { return "\xEF\xBB\xBF" + t; }},
        {"trailing blanks and tabs",
         [](const std::string& t) {
             std::string out;
             for (char c : t)
                 out += c == '\n' ? std::string(" \t \n") : std::string(1, c);
             return out;
         }},
        {"no final line end", [](const std::string& t) { return t.substr(0, t.size() - 1); }},
    };
    for (const FixtureCase& c : fixture_cases) {
        if (c.vcf)
            continue; // htslib reads VCF
        for (const auto& [what, change] : variants) {
            SCOPED_TRACE(std::string(c.input) + ", " + what);
            TempDir dir;
            // The changed text keeps the fixture's file name, so content is the one thing that
            // differs from the plain conversion.
            dir.write(c.input, change(testsupport::read_file(fixture(c.input))));
            auto r = convert(with(c.options, (dir / c.input).string(), (dir / "out.txt").string()));
            ASSERT_EQ(r.status, 0) << r.err;
            // The expected file is that of the unchanged fixture: a stray '\r', blank or mark that
            // got into a label or an allele would show up as a difference here.
            EXPECT_EQ(dir.read("out.txt"),
                      testsupport::read_file(fixture(std::string(c.expected) + ".expected.txt")));
        }
    }
}

TEST(Formats, AMalformedFixtureOfEachFormatGivesItsMessageAndNoOutput) {
    const struct {
        const char* input;
        const char* message; // after "ldconvert: FIXTURE"
        bool vcf;
    } cases[] = {
        {"genepop-bad.gen",
         ":5: locus Lox2: genotype '10010' has 5 digits where the file's genotypes have 6", false},
        {"structure-bad.str",
         ":3: the row has 5 columns where the first individual's row (line 2) has 6", false},
        {"genalex-bad.csv",
         ":5: 5 columns where the sample, the population and two columns for each of 2 loci "
         "make 6",
         false},
        {"table-bad.tsv", ":3: locus L22: '98:102:104' holds more than two alleles", false},
        {"vcf-bad.vcf", ":5: site rs1, sample s2: 3 alleles in one genotype; ldpairs takes two",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        if (c.vcf && ldconvert_test::vcf_untested())
            continue;
        TempDir dir;
        // No `--from` is given, so a malformed file must still be recognised as its format to
        // reach that format's message.
        auto r = convert({fixture(c.input), (dir / "out.txt").string()});
        EXPECT_EQ(r.status, 1);
        // Compares the whole of standard error, so an additional warning fails the test as well.
        EXPECT_EQ(r.err, "ldconvert: " + fixture(c.input) + c.message + "\n");
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "something was left behind";
    }
}

TEST(Formats, TheGuessIsSaidAndFromOverridesIt) {
    TempDir dir;
    auto guessed = convert({fixture("genepop.gen"), (dir / "a.txt").string()});
    EXPECT_NE(guessed.out.find("read as GENEPOP (guessed from a 'Pop' line"), std::string::npos)
        << guessed.out;
    // Read as a table, the GENEPOP file has no individual column that makes sense.
    auto forced =
        convert({"--from", "structure", fixture("genepop.gen"), (dir / "b.txt").string()});
    // The run fails, yet the next check finds the note on the format in its standard output: the
    // choice is reported even when reading then goes wrong.
    EXPECT_EQ(forced.status, 1);
    EXPECT_NE(forced.out.find("read as STRUCTURE (as --from says)"), std::string::npos);
}

TEST(Formats, DetectionNamesWhatItCannotTell) {
    const struct {
        const char* content;
        const char* message;
    } cases[] = {
        {"N1 North 110 106 102 102\nN2 North 110 110 102 104\n",
         ":1: two labels and then integers from the first line on: this looks like ldpairs' own "
         "genotype format already; if it is another format, name it with --from"},
        {"just some words\nand more words here\n",
         ": cannot tell the format from the content; name it with --from genepop, structure, "
         "genalex, table or vcf"},
        {"", ": the file is empty"},
    };
    // Messages that blame a line begin with ":1:", those about the whole file with ": ", and both
    // are appended directly to the path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        TempDir dir;
        dir.write("in.txt", c.content);
        auto r = convert({(dir / "in.txt").string(), (dir / "out.txt").string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ldconvert: " + (dir / "in.txt").string() + c.message + "\n");
    }
}

} // namespace
