/*
 * Checks the diagnostics given on genotype text that has already been read: whether it is genotype
 * data at all, whether its lines fit the number of markers, and whether that number is large
 * enough. Each table row goes through checked(), which reads the text, runs one check on the
 * result and returns only that check's messages. A row then compares both the verdict and the
 * messages, since a check may accept a file and still warn.
 */
#include "genotypes/file_checks.h"
#include "tests/genotypes/support.h"

#include <gmock/gmock.h>

namespace {

using genotypes_test::read_text;
using testing::HasSubstr;

// The checks' own diagnostics, after reading text; the reading's are tested with the reader.
template <typename Check>
std::vector<std::string> checked(const std::string& text, int markers, bool* ok, Check check) {
    // The text must pass the reader even when it is a header, a GENEPOP file or comma-separated,
    // because recognising those is left to the checks.
    const auto r = read_text(text, markers);
    EXPECT_TRUE(r.ok) << text;
    genotypes_test::Lines lines;
    *ok = check(r.file, lines);
    return lines.lines;
}

TEST(FileChecks, TellAFileThatIsNoGenotypeData) {
    struct ShapeCase {
        const char* name;
        std::string text;
        // Matched as a part of the message, so a row may give just its beginning.
        std::string error; // empty: the file is taken as genotype data
    };
    // Two sound lines, put after a doubtful first line to show that good data further down does
    // not hide it.
    const std::string data = "x A 1 2 3 4\ny B 5 6 7 8\n";
    // A first line counts as a header only if it holds no allele: "NA ? 3 4" passes thanks to its
    // numbers, while "NA loc1" is told. The title "Nancy cats 1995" reads as an individual with
    // one allele, so a Pop line has to be noticed even when data was read.
    const std::vector<ShapeCase> cases = {
        {"genotype data", data, ""},
        {"an empty file", "", ""},
        {"blank lines only", "\n \t\n\n", ""},
        {"missing codes on line 1", "x A NA ? 3 4\n" + data, ""},
        {"numbered loci on line 1", "id pop 1 1 2 2\n" + data, ""},
        {"a header line", "id pop loc1 loc1 loc2 loc2\n" + data,
         "genotypes.txt:1: line 1 looks like a header ('loc1' stands where an allele is due, "
         "and the line holds no allele): remove it, or convert the file with ldconvert"},
        {"a header with missing codes", "id pop NA loc1\n" + data,
         "genotypes.txt:1: line 1 looks like a header"},
        {"a header of two fields", "id pop\n" + data,
         "genotypes.txt:1: no individual was read: line 1 has 2 fields"},
        {"a GENEPOP file", "Cats of Nancy\nfca8\nfca23\nPOP\nA1 , 0101 0202\n",
         "genotypes.txt:4: this looks like a GENEPOP file (a 'Pop' line)"},
        {"a GENEPOP file with a one-word title", "cats\nfca8, fca23\npop\nA1 , 0101 0202\n",
         "genotypes.txt:3: this looks like a GENEPOP file"},
        {"a GENEPOP title that reads as an individual", "Nancy cats 1995\nfca8\nPop\nA1 , 0101\n",
         "genotypes.txt:3: this looks like a GENEPOP file (a 'Pop' line)"},
        {"GENEPOP individuals without a Pop line", "cats\nfca8\nA1 , 0101 0202\n",
         "genotypes.txt:3: this looks like a GENEPOP file (a comma between the individual and "
         "its genotypes)"},
        {"a comma-separated file", "id,pop,fca8,fca8\nx,A,1,2\n",
         "genotypes.txt:1: this looks like a comma-separated file; fields are separated by "
         "blanks or tabs: convert it with ldconvert"},
        {"a comma-separated file with blanks", "id, pop, fca8, fca8\nx, A, 1, 2\n",
         "genotypes.txt:1: this looks like a comma-separated file"},
        {"a semicolon-separated file", "x;A;1;2\n",
         "genotypes.txt:1: this looks like a semicolon-separated file"},
        {"a blank line before the data", "\n" + data,
         "genotypes.txt:1: no individual was read: line 1 is blank, and a blank line ends the "
         "data: remove the blank lines before line 2"},
    };
    for (const ShapeCase& c : cases) {
        bool ok = false;
        // With 2 markers throughout, the shape of the text alone decides the outcome.
        const auto lines = checked(c.text, 2, &ok, genotypes::check_genotype_file);
        EXPECT_EQ(ok, c.error.empty()) << c.name;
        if (c.error.empty())
            EXPECT_THAT(lines, testing::IsEmpty()) << c.name;
        else
            EXPECT_THAT(lines, testing::ElementsAre(HasSubstr(c.error))) << c.name;
    }
}

TEST(FileChecks, CompareTheNumberOfMarkersWithTheAlleleFields) {
    struct FieldsCase {
        int markers;
        std::string text;
        bool ok;
        // Together with ok = true this is a warning, with ok = false an error.
        std::string message; // empty: none
    };
    // 18 alleles after the label and the population, which is nine markers.
    const std::string nine = "x A 1 1 2 2 3 3 4 4 5 5 6 6 7 7 8 8 9 9\n";
    const FieldsCase cases[] = {
        {9, nine + nine, true, ""},
        {8, "short A 1 1\n" + nine + nine, true,
         "genotypes.txt:2: warning: 2 lines hold more alleles than 8 markers use, and the extra "
         "ones are ignored; line 2 has 18 alleles: 9 markers?"},
        {2, "x A 1 2 3 4 5\n", true,
         "1 line holds more alleles than 2 markers use, and the extra ones are ignored; line 1 "
         "has 5 alleles, an odd number"},
        {10, nine + "y A 1 1\n", false,
         "genotypes.txt:1: no line gives the alleles of marker 10; the most markers any line "
         "gives is 9 (line 1 has 18 alleles): give the number of markers the file holds"},
        {3, "x A 1 1 2 2 3\ny A 1 1 2 2 3 3\n", true, ""},
        {3, "x A 1 1 2 2 3\n", false, "no line gives the alleles of marker 3"},
        {3, "", true, ""},
    };
    for (const FieldsCase& c : cases) {
        bool ok = false;
        const auto lines = checked(c.text, c.markers, &ok, genotypes::check_marker_fields);
        EXPECT_EQ(ok, c.ok) << c.markers << ": " << c.text;
        if (c.message.empty())
            EXPECT_THAT(lines, testing::IsEmpty()) << c.text;
        else
            EXPECT_THAT(lines, testing::ElementsAre(HasSubstr(c.message))) << c.text;
    }
}

TEST(FileChecks, AMarkerCountBelowTwoIsRefusedAsTypedWithAHintFromTheLines) {
    struct Case {
        // Kept beside the number because the message quotes both: 'x' is shown as typed and reads
        // as 0.
        const char* typed;
        int markers;
        std::string text;
        std::string error; // empty: accepted
    };
    const Case cases[] = {
        {"2", 2, "x A 1 1 2 2\n", ""},
        {"1", 1, "x A 1 1\n",
         "the number of markers '1' reads as 1; a pair needs at least 2: give the number of "
         "markers per individual as the second argument"},
        {"x", 0, "x A 1 1 2 2 3 3\n",
         "the number of markers 'x' reads as 0; a pair needs at least 2: give the number of "
         "markers per individual as the second argument (line 1 has 6 alleles: 3 markers?)"},
        {"-1", -1, "x A 1 1 2\n",
         "the number of markers '-1' reads as -1; a pair needs at least 2: give the number of "
         "markers per individual as the second argument (line 1 has 3 alleles, an odd number)"},
    };
    for (const Case& c : cases) {
        bool ok = false;
        // Wraps the check to fit checked(), which passes only the file and the receiver of
        // messages; the typed text comes in by capture.
        const auto lines = checked(c.text, c.markers, &ok, [&](const auto& file, auto& to) {
            return genotypes::check_marker_count(file, c.typed, to);
        });
        EXPECT_EQ(ok, c.error.empty()) << c.typed;
        if (c.error.empty())
            EXPECT_THAT(lines, testing::IsEmpty());
        else
            EXPECT_THAT(lines, testing::ElementsAre(c.error)) << c.typed;
    }
}

} // namespace
