/*
 * Checks what read_records makes of a text: the records in file order, the warnings that let a
 * read go on, and the errors that refuse it. The shared read_cases run through one parameterized
 * test, while refusals, options and limits have tests of their own. read_text wraps the text in a
 * temporary file named genotypes.txt in messages and collects each diagnostic as a printed line,
 * so expected messages carry that name and a line number. The last test calls read_records
 * directly, to reuse a GenotypeFile that is already filled.
 */
#include "common/limits.h"
#include "genotypes/reader.h"
#include "tests/genotypes/read_cases.h"
#include "tests/genotypes/support.h"

#include <algorithm>
#include <gmock/gmock.h>

namespace {

using genotypes_test::read_cases;
using genotypes_test::read_text;
using genotypes_test::ReadCase;
using testing::HasSubstr;

// Empty because the parameter is all that the test needs.
class ReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadTest, GivesTheRecordsInFileOrder) {
    const ReadCase& c = GetParam();
    const auto r = read_text(c.text, c.markers);
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.diagnostics);
    const auto& records = r.file.individuals;
    ASSERT_EQ(records.size(), c.table.size());
    for (size_t i = 0; i < c.table.size(); ++i) {
        EXPECT_EQ(records[i].id, c.table[i].id);
        EXPECT_EQ(records[i].population, c.table[i].population);
        // A negative marker count must give no alleles, hence the max. The size is asserted first,
        // as it bounds the indexes into the expected alleles.
        ASSERT_EQ(records[i].alleles.size(), static_cast<size_t>(std::max(c.markers, 0)));
        for (size_t k = 0; k < records[i].alleles.size(); ++k)
            for (size_t a = 0; a < 2; ++a)
                ASSERT_EQ(records[i].alleles[k][a], c.table[i].alleles[2 * k + a])
                    << "record " << i << " marker " << k + 1;
    }
    // Equal counts make the pairwise comparison below safe to index and also catch a warning that
    // no case expects.
    ASSERT_EQ(r.diagnostics.size(), c.warnings.size()) << testing::PrintToString(r.diagnostics);
    for (size_t i = 0; i < r.diagnostics.size(); ++i)
        EXPECT_THAT(r.diagnostics[i], HasSubstr(c.warnings[i]));
}

// The generator puts the case name into the test name in place of a running number.
INSTANTIATE_TEST_SUITE_P(Cases, ReadTest, testing::ValuesIn(read_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Read, CrLfAndLfFilesGiveTheSameRecords) {
    const std::string lf = "a P 1 2 3 4\nb Q 5 6 7 8\n";
    std::string crlf;
    // Each LF becomes CR LF; the temporary file is a binary stream, so both bytes reach the reader
    // on any platform.
    for (char c : lf)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const auto first = read_text(lf, 2);
    const auto second = read_text(crlf, 2);
    ASSERT_TRUE(first.ok && second.ok);
    ASSERT_EQ(first.file.individuals.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(first.file.individuals[i].id, second.file.individuals[i].id);
        EXPECT_EQ(first.file.individuals[i].population, second.file.individuals[i].population);
        EXPECT_EQ(first.file.individuals[i].alleles, second.file.individuals[i].alleles);
    }
}

TEST(Read, AnEofByteEndsTheDataOnlyInWindowsTextMode) {
    // The literal is split after \x1A because a hexadecimal escape takes in each hex digit that
    // follows, here the 5.
    const std::string text = "a P 1 2 1 2\nb P 3 4 \x1A"
                             "5 6\nc P 7 8 7 8\n";
    struct Case {
        bool ends;
        size_t individuals;
        const char* warning;
    };
    for (const Case& c :
         {Case{false, 3,
               "genotypes.txt:2: warning: marker 2: allele '\x1A"
               "5' is not an integer"},
          Case{true, 2, "genotypes.txt:2: warning: the data end here at a 0x1A byte"}}) {
        genotypes::ReadOptions options;
        options.eof_byte_ends_text = c.ends;
        const auto r = read_text(text, 2, options);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.file.individuals.size(), c.individuals) << c.ends;
        // Contains leaves room for other warnings beside the expected one.
        EXPECT_THAT(r.diagnostics, testing::Contains(HasSubstr(c.warning)));
    }
    // Only blanks after it: nothing is lost, so nothing is said.
    genotypes::ReadOptions ends;
    ends.eof_byte_ends_text = true;
    const auto r = read_text("a P 1 2\n\x1A \r\n", 1, ends);
    ASSERT_TRUE(r.ok);
    EXPECT_THAT(r.diagnostics, testing::IsEmpty());
}

TEST(Read, LabelsThatDifferOnlyInCaseAreRefusedWhereFileNamesIgnoreCase) {
    // South stands between the two spellings, so a check against the previous line alone would
    // miss the clash. The second North repeats a label exactly and must not count as one.
    const std::string text = "a North 1 2\nb South 1 2\nc NORTH 1 2\nd North 1 2\n";
    for (bool ignore_case : {false, true}) {
        genotypes::ReadOptions options;
        options.file_names_ignore_case = ignore_case;
        const auto r = read_text(text, 1, options);
        EXPECT_EQ(r.ok, !ignore_case);
        // The whole list is compared: the clash is the only diagnostic, placed at the later
        // spelling and naming the line of the earlier one. Where case counts, nothing is said.
        EXPECT_EQ(r.diagnostics,
                  ignore_case ? std::vector<std::string>{"genotypes.txt:3: the population label "
                                                         "'NORTH' differs from 'North' (line 1) "
                                                         "only in case; on this system both would "
                                                         "name the same files popNorth.out and "
                                                         "popNorthtmp.dat: give the populations "
                                                         "labels that differ otherwise"}
                              : std::vector<std::string>{});
    }
}

TEST(Read, ReadsTheLongestUsableLineWhole) {
    // 150 markers of 6-character alleles and two 29-character labels: far beyond 998 characters.
    std::string line = std::string(29, 'i') + " " + std::string(29, 'p');
    // Each marker adds 14 characters, " -10001 -20001" for the first, so 150 of them and the 59
    // characters of the labels make 2159.
    for (int k = 1; k <= MAX_MARKERS; ++k)
        line += " -" + std::to_string(10000 + k) + " " + std::to_string(-(20000 + k));
    ASSERT_GT(line.size(), 2000u);
    // The short second line shows that reading goes on at the right place after the long one; its
    // lacking alleles bring no refusal.
    const auto r = read_text(line + "\n" + "j p 1 1\n", MAX_MARKERS);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.file.individuals.size(), 2u);
    EXPECT_EQ(r.file.individuals[0].alleles[0][0], -10001);
    // Index 149 is marker 150, the last one, so a line cut short anywhere would show here.
    EXPECT_EQ(r.file.individuals[0].alleles[149][0], -10150);
    EXPECT_EQ(r.file.individuals[0].alleles[149][1], -20150);
    EXPECT_EQ(r.file.individuals[1].id, "j");
}

TEST(Read, RefusesInputThatBreaksALimit) {
    struct RefusalCase {
        const char* name;
        int markers;
        std::string text;
        // A part of the last diagnostic, which is where the error stands.
        std::string message;
    };
    std::string many;
    for (int i = 0; i <= MAX_INDIVIDUALS; ++i)
        many += "i" + std::to_string(i) + " A 1 2\n";
    // Messages quote the text as typed: the huge allele keeps its plus sign and all its digits,
    // which no int could hold. In "1 2 40000 3" the third allele belongs to marker 2. In "../x"
    // the dots pass and the slash, 0x2F, is the character named.
    const std::vector<RefusalCase> cases = {
        {"long individual label", 1, "ok A 1 2\n" + std::string(30, 'x') + " A 1 2\n",
         "genotypes.txt:2: the individual label '" + std::string(30, 'x') +
             "' has 30 characters; a label has at most 29"},
        {"long population label", 1, "ok " + std::string(31, 'P') + " 1 2\n",
         "genotypes.txt:1: the population label '" + std::string(31, 'P') +
             "' has 31 characters; a label has at most 29"},
        {"allele above the range", 2, "i1 A 1 2 40000 3\n",
         "genotypes.txt:1: marker 2: allele 40000 is outside -32768..32767"},
        {"allele below the range", 1, "i1 A -32769 2\n",
         "genotypes.txt:1: marker 1: allele -32769 is outside -32768..32767"},
        {"huge allele", 1, "i1 A 1 +99999999999999999999\n",
         "genotypes.txt:1: marker 1: allele +99999999999999999999 is outside -32768..32767"},
        {"too many individuals", 1, many,
         "genotypes.txt:1501: more than 1500 individuals; that is the limit"},
        {"line too long", 1, "i1 A " + std::string(genotypes::LINE_SIZE, '1') + "\n",
         "genotypes.txt:1: the line is longer than 65535 characters"},
        {"path separator in a population label", 1, "i1 ../x 1 2\n",
         "genotypes.txt:1: the population label '../x' holds the character 0x2F, which cannot "
         "stand in a file name"},
        {"backslash in a population label", 1, "i1 a\\b 1 2\n", "holds the character 0x5C"},
        {"control character in a population label", 1, "i1 a\x01z 1 2\n",
         "holds the character 0x01"},
    };
    for (const RefusalCase& c : cases) {
        const auto r = read_text(c.text, c.markers);
        EXPECT_FALSE(r.ok) << c.name;
        // Guards the call of back(), which is undefined on an empty vector.
        ASSERT_FALSE(r.diagnostics.empty()) << c.name;
        EXPECT_THAT(r.diagnostics.back(), HasSubstr(c.message)) << c.name;
    }
}

TEST(Read, ANulByteInADataLineIsAnErrorNamingItsLine) {
    // Before, the NUL ended the line there, and so the data: fewer individuals, status 0.
    using namespace std::string_literals;
    struct NulCase {
        const char* name;
        std::string text;
        std::string message; // empty: read without an error
    };
    const std::string nul = "the line holds a NUL byte (column ";
    // Columns count from 1, so the NUL in "a\0" is in column 2. The s suffix keeps the bytes after
    // a NUL, which a string built from a plain literal would lose. Two literals are split after \0
    // because a following 2 would join the octal escape.
    const std::vector<NulCase> cases = {
        {"in an individual label",
         "a1 P 1 2\na\0"
         "2 P 1 2\na3 P 2 1\n"s,
         "genotypes.txt:2: " + nul + "2)"},
        {"after a population label", "a1 P\0 1 2\n"s, "genotypes.txt:1: " + nul + "5)"},
        {"between the alleles", "a1 P 1 2\na2 P 1\0 2\n"s, "genotypes.txt:2: " + nul + "7)"},
        {"at the start of a line", "a1 P 1 2\n\0a2 P 1 2\n"s, "genotypes.txt:2: " + nul + "1)"},
        {"alone on a line", "a1 P 1 2\n\0\na2 P 1 2\n"s, "genotypes.txt:2: " + nul + "1)"},
        {"in text after the data end, which is not read",
         "a1 P 1 2\n\na\0"
         "2 P 1 2\n"s,
         ""},
    };
    for (const NulCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = read_text(c.text, 1);
        EXPECT_EQ(r.ok, c.message.empty());
        if (c.message.empty()) {
            EXPECT_THAT(r.diagnostics,
                        testing::ElementsAre(HasSubstr("genotypes.txt:2: warning: the data end")));
            continue;
        }
        ASSERT_FALSE(r.diagnostics.empty());
        EXPECT_THAT(r.diagnostics.back(), testing::StartsWith(c.message));
    }
}

// The counterpart of the refusal at one individual more.
TEST(Read, ExactlyTheLimitOfIndividualsIsRead) {
    std::string text;
    for (int i = 0; i < MAX_INDIVIDUALS; ++i)
        text += "i" + std::to_string(i) + " A 1 2\n";
    const auto r = read_text(text, 1);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.file.individuals.size(), static_cast<size_t>(MAX_INDIVIDUALS));
}

// Twelve lines that lack an allele and twelve with an NA: two kinds, each capped by itself.
std::string twelve_of_each_kind() {
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += "s" + std::to_string(i) + " A 1 2 3\nn" + std::to_string(i) + " A 1 NA 3 4\n";
    return text;
}

TEST(Read, EachKindOfWarningStopsAfterTenLinesAndCountsTheRest) {
    const auto r = read_text(twelve_of_each_kind(), 2);
    ASSERT_TRUE(r.ok);
    const std::vector<std::string>& lines = r.diagnostics;
    ASSERT_EQ(lines.size(), 22u);
    // Counts the diagnostics that contain part. The summaries are worded differently and so do not
    // add to either count.
    auto count = [&](const char* part) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(part) != std::string::npos;
        });
    };
    EXPECT_EQ(count("the line gives 3 of the 4 alleles"), 10);
    EXPECT_EQ(count("allele 'NA' is not an integer"), 10);
    EXPECT_EQ(lines[1], "genotypes.txt:2: warning: marker 1: allele 'NA' is not an integer; it "
                        "reads as missing (write 0 for a missing allele)");
    // The summaries come after the warnings for single lines, bad alleles before lacking ones,
    // although the file starts with a short line.
    EXPECT_EQ(lines[20], "genotypes.txt: warning: 12 lines hold alleles that are not integers: 10 "
                         "shown above, 2 more not shown");
    EXPECT_EQ(lines[21], "genotypes.txt: warning: 12 lines give fewer alleles than the markers "
                         "need: 10 shown above, 2 more not shown");
    EXPECT_EQ(r.file.individuals[23].alleles[1][1], 4) << "the last line is read past its NA";
}

// Nothing of one read carries over into the next: the warnings' counts, the labels seen, the
// records and the shape start afresh.
TEST(Read, EachReadStartsAfresh) {
    genotypes::ReadOptions ignore_case;
    ignore_case.file_names_ignore_case = true;
    // The two texts differ only in North and NORTH. If the labels seen outlived the first read,
    // the second would be refused as a clash; if the warning counts did, its diagnostics would
    // differ.
    const auto first = read_text(twelve_of_each_kind() + "x North 1 2\n", 2, ignore_case);
    ASSERT_TRUE(first.ok);
    const auto second = read_text(twelve_of_each_kind() + "x NORTH 1 2\n", 2, ignore_case);
    ASSERT_TRUE(second.ok) << testing::PrintToString(second.diagnostics);
    EXPECT_EQ(second.diagnostics, first.diagnostics);
    EXPECT_EQ(second.file.individuals.size(), 25u);

    genotypes_test::Lines lines;
    // A copy that already holds 25 records and two markers, so what is left over in the file
    // itself would show.
    genotypes::GenotypeFile file = first.file;
    std::FILE* f = genotypes_test::file_of("y B 5 6\n");
    ASSERT_TRUE(genotypes::read_records(f, file, lines));
    // The stream stays the caller's: read_records leaves it open.
    std::fclose(f);
    ASSERT_EQ(file.individuals.size(), 1u);
    EXPECT_EQ(file.individuals[0].id, "y");
    // Fields are counted after the two labels, so "y B 5 6" has 2; the earlier text had lines with
    // 4.
    EXPECT_EQ(file.shape.most_fields, 2);
    EXPECT_EQ(file.shape.first_text_line, 1);
}

} // namespace
