#include "src/platform.h"
#include "tests/driver/driver_fixture.h"
#include "tests/support/process.h"

#include <algorithm>
#include <cstring>
#include <gmock/gmock.h>
#include <vector>

namespace {

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

struct Expected {
    std::string id;
    std::string population;
    std::vector<int> alleles; // first and second allele of marker 1, 2, ...
};

struct ReadCase {
    const char* name;
    int markers;
    std::string text;
    std::vector<Expected> table;
    std::vector<std::string> warnings; // a substring of each warning line expected, in order
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

std::string echo_of(const std::vector<Expected>& table, int markers) {
    std::string out;
    for (const Expected& e : table) {
        out += e.id + " " + e.population;
        for (int i = 0; i < 2 * markers; ++i)
            out += " " + std::to_string(e.alleles[i]);
        out += "\n";
    }
    return out;
}

const std::vector<ReadCase> read_cases = {
    {"tokens",
     2,
     "i1 A 1 2 3 4\ni2 B 5 6 7 8\n",
     {{"i1", "A", {1, 2, 3, 4}}, {"i2", "B", {5, 6, 7, 8}}},
     {}},
    {"signs_and_leading_zeros", 2, "i1 A +5 -3 007 -0\n", {{"i1", "A", {5, -3, 7, 0}}}, {}},
    {"range_ends", 1, "i1 A -32768 32767\n", {{"i1", "A", {-32768, 32767}}}, {}},
    {"tabs_and_leading_blanks", 2, "  \ti1\tA \t1\t2 3\t\t4\n", {{"i1", "A", {1, 2, 3, 4}}}, {}},
    {"crlf",
     2,
     "i1 A 1 2 3 4\r\ni2 B 5 6 7 8\r\n",
     {{"i1", "A", {1, 2, 3, 4}}, {"i2", "B", {5, 6, 7, 8}}},
     {}},
    {"stray_carriage_returns", 1, "i\r1 A 1\r2 3\n", {{"i1", "A", {12, 3}}}, {}},
    {"last_line_without_lf",
     1,
     "i1 A 1 2\ni2 B 3 4",
     {{"i1", "A", {1, 2}}, {"i2", "B", {3, 4}}},
     {}},
    {"extra_pairs_ignored", 1, "i1 A 1 2 3 4\n", {{"i1", "A", {1, 2}}}, {}},
    // A token that is no integer is its own allele's loss only: the rest of the line is read.
    {"question_mark_is_one_missing_allele",
     3,
     "i1 A 1 2 ? 4 5 6\n",
     {{"i1", "A", {1, 2, 0, 4, 5, 6}}},
     {"genotypes.txt:1: warning: marker 2: allele '?' is not an integer; it reads as missing"}},
    {"na_in_the_middle_of_the_line",
     3,
     "i1 A 1 2 3 NA 5 6\n",
     {{"i1", "A", {1, 2, 3, 0, 5, 6}}},
     {"genotypes.txt:1: warning: marker 2: allele 'NA' is not an integer"}},
    {"fraction_is_missing_not_its_integer_part",
     2,
     "i1 A 1.5 2 3 4\n",
     {{"i1", "A", {0, 2, 3, 4}}},
     {"genotypes.txt:1: warning: marker 1: allele '1.5' is not an integer"}},
    {"digits_then_letters", 2, "i1 A 1 12a 3 4\n", {{"i1", "A", {1, 0, 3, 4}}}, {"'12a'"}},
    {"dash_alone", 2, "i1 A 1 2 - 4\n", {{"i1", "A", {1, 2, 0, 4}}}, {"marker 2: allele '-'"}},
    {"range_is_one_token_and_shifts_nothing",
     2,
     "i1 A 100-102 5 6 7\n",
     {{"i1", "A", {0, 5, 6, 7}}},
     {"marker 1: allele '100-102' is not an integer"}},
    {"comma_inside_a_token_on_a_short_line",
     2,
     "i1 A 1 2,3 4\n",
     {{"i1", "A", {1, 0, 4, 0}}},
     {"marker 1: allele '2,3' is not an integer", "gives 3 of the 4 alleles"}},
    {"several_bad_tokens_one_warning",
     3,
     "i1 A NA NA 3 4 ? 6\ni2 B 1 1 1 1 1 1\n",
     {{"i1", "A", {0, 0, 3, 4, 0, 6}}, {"i2", "B", {1, 1, 1, 1, 1, 1}}},
     {"genotypes.txt:1: warning: marker 1: allele 'NA' is not an integer, nor are 2 more "
      "alleles of the line; they read as missing"}},
    {"bad_token_beyond_the_markers_is_ignored", 1, "i1 A 1 2 NA\n", {{"i1", "A", {1, 2}}}, {}},
    {"two_of_three_pairs",
     3,
     "i1 A 1 2 3 4\n",
     {{"i1", "A", {1, 2, 3, 4, 0, 0}}},
     {"genotypes.txt:1: warning: the line gives 4 of the 6 alleles that 3 markers need"}},
    {"one_of_three_pairs",
     3,
     "i1 A 1 2\n",
     {{"i1", "A", {1, 2, 0, 0, 0, 0}}},
     {"gives 2 of the 6 alleles"}},
    {"single_negative_integer",
     2,
     "i1 A -7\n",
     {{"i1", "A", {-7, 0, 0, 0}}},
     {"gives 1 of the 4 alleles"}},
    {"no_markers_still_needs_three_tokens",
     0,
     "i1 A x\ni2 B\ni3 C y\n",
     {{"i1", "A", {}}},
     {"genotypes.txt:2: warning: the data end here"}},
    {"negative_marker_count", -2, "i1 A 1 2\n", {{"i1", "A", {}}}, {}},
    {"blank_line_between_data_ends_them",
     1,
     "i1 A 1 2\n\ni2 B 3 4\n",
     {{"i1", "A", {1, 2}}},
     {"genotypes.txt:2: warning: the data end here"}},
    {"blank_lines_after_the_data", 1, "i1 A 1 2\n\n \t\n\n", {{"i1", "A", {1, 2}}}, {}},
    {"two_tokens_end_the_data",
     1,
     "i1 A 1 2\ni2 B\n",
     {{"i1", "A", {1, 2}}},
     {"genotypes.txt:2: warning: the data end here"}},
    {"empty_file", 2, "", {}, {}},
    {"longest_label",
     1,
     std::string(29, 'x') + " " + std::string(29, 'P') + " 1 2\n",
     {{std::string(29, 'x'), std::string(29, 'P'), {1, 2}}},
     {}},
};

class ReadTest : public DriverTest,
                 public testing::WithParamInterface<std::tuple<ReadCase, bool>> {};

TEST_P(ReadTest, FillsTheTableInFileOrder) {
    const auto& [c, traced] = GetParam();
    trace = traced;
    CaptureStdout();
    CaptureStderr();
    bool ok = read(c.text, c.markers);
    std::string out = GetCapturedStdout();
    std::string err = GetCapturedStderr();

    ASSERT_TRUE(ok) << err;
    ASSERT_EQ(run.individual_cursor, static_cast<int>(c.table.size()));
    for (size_t i = 0; i < c.table.size(); ++i) {
        const Individual& record = individuals[i];
        EXPECT_STREQ(record.id, c.table[i].id.c_str());
        EXPECT_STREQ(record.population, c.table[i].population.c_str());
        for (int k = 0; k < MAX_MARKERS; ++k)
            for (int a = 0; a < 2; ++a) {
                size_t slot = static_cast<size_t>(2 * k + a);
                int want = slot < c.table[i].alleles.size() ? c.table[i].alleles[slot] : 0;
                ASSERT_EQ(record.alleles[k][a], want) << "record " << i << " marker " << k + 1;
            }
    }
    EXPECT_EQ(out, traced ? echo_of(c.table, std::max(c.markers, 0)) : "");
    std::vector<std::string> lines = testsupport::lines_of(err);
    ASSERT_EQ(lines.size(), c.warnings.size()) << err;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("ldpairs: ", 0), 0u) << lines[i];
        EXPECT_THAT(lines[i], HasSubstr(c.warnings[i]));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadTest,
                         testing::Combine(testing::ValuesIn(read_cases), testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_traced" : "");
                         });

TEST_F(DriverTest, CrLfAndLfFilesGiveTheSameTable) {
    const std::string lf = "a P 1 2 3 4\nb Q 5 6 7 8\n";
    ASSERT_TRUE(read(lf, 2));
    std::vector<Individual> first(individuals, individuals + 2);
    reset_tables();
    run.genotype_file = "genotypes.txt";
    std::string crlf;
    for (char c : lf)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ASSERT_TRUE(read(crlf, 2));
    EXPECT_EQ(std::memcmp(first.data(), individuals, sizeof(Individual) * 2), 0);
}

TEST_F(DriverTest, AnEofByteEndsTheDataOnlyInWindowsTextMode) {
    const std::string text = "a P 1 2 1 2\nb P 3 4 \x1A"
                             "5 6\nc P 7 8 7 8\n";
    const bool platform_default = eof_byte_ends_text;
    struct Case {
        bool ends;
        int individuals;
        const char* warning;
    };
    for (const Case& c :
         {Case{false, 3, "genotypes.txt:2: warning: marker 2: allele '\\x1a5' is not an integer"},
          Case{true, 2, "genotypes.txt:2: warning: the data end here at a 0x1A byte"}}) {
        reset_tables();
        run.genotype_file = "genotypes.txt";
        eof_byte_ends_text = c.ends;
        testing::internal::CaptureStderr();
        bool ok = read(text, 2);
        std::string err = testing::internal::GetCapturedStderr();
        eof_byte_ends_text = platform_default;
        ASSERT_TRUE(ok);
        EXPECT_EQ(run.individual_cursor, c.individuals) << c.ends;
        EXPECT_NE(err.find(c.warning), std::string::npos) << err;
    }
    // Only blanks after it: nothing is lost, so nothing is said.
    eof_byte_ends_text = true;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(read("a P 1 2\n\x1A \r\n", 1));
    eof_byte_ends_text = platform_default;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(DriverTest, LabelsThatDifferOnlyInCaseAreRefusedWhereFileNamesIgnoreCase) {
    const std::string text = "a North 1 2\nb South 1 2\nc NORTH 1 2\nd North 1 2\n";
    const bool platform_default = file_names_ignore_case;
    for (bool ignore_case : {false, true}) {
        reset_tables();
        run.genotype_file = "genotypes.txt";
        file_names_ignore_case = ignore_case;
        testing::internal::CaptureStderr();
        bool ok = read(text, 1);
        std::string err = testing::internal::GetCapturedStderr();
        file_names_ignore_case = platform_default;
        EXPECT_EQ(ok, !ignore_case);
        EXPECT_EQ(err, ignore_case ? "ldpairs: genotypes.txt:3: the population label 'NORTH' "
                                     "differs from 'North' (line 1) only in case; on this system "
                                     "both would name the same files popNorth.out and "
                                     "popNorthtmp.dat: give the populations labels that differ "
                                     "otherwise\n"
                                   : "");
    }
}

TEST_F(DriverTest, ReadsTheLongestUsableLineWhole) {
    // 150 markers of 6-character alleles and two 29-character labels: far beyond 998 characters.
    std::string line = std::string(29, 'i') + " " + std::string(29, 'p');
    for (int k = 1; k <= MAX_MARKERS; ++k)
        line += " -" + std::to_string(10000 + k) + " " + std::to_string(-(20000 + k));
    ASSERT_GT(line.size(), 2000u);
    ASSERT_TRUE(read(line + "\n" + "j p 1 1\n", MAX_MARKERS));
    ASSERT_EQ(run.individual_cursor, 2);
    EXPECT_EQ(individuals[0].alleles[0][0], -10001);
    EXPECT_EQ(individuals[0].alleles[149][0], -10150);
    EXPECT_EQ(individuals[0].alleles[149][1], -20150);
    EXPECT_STREQ(individuals[1].id, "j");
}

struct RefusalCase {
    const char* name;
    int markers;
    std::string text;
    std::string message;
};

TEST_F(DriverTest, RefusesInputThatBreaksALimit) {
    std::string many;
    for (int i = 0; i <= MAX_INDIVIDUALS; ++i)
        many += "i" + std::to_string(i) + " A 1 2\n";
    const std::vector<RefusalCase> cases = {
        {"long individual label", 1, "ok A 1 2\n" + std::string(30, 'x') + " A 1 2\n",
         "ldpairs: genotypes.txt:2: the individual label '" + std::string(30, 'x') +
             "' has 30 characters; a label has at most 29\n"},
        {"long population label", 1, "ok " + std::string(31, 'P') + " 1 2\n",
         "ldpairs: genotypes.txt:1: the population label '" + std::string(31, 'P') +
             "' has 31 characters; a label has at most 29\n"},
        {"allele above the range", 2, "i1 A 1 2 40000 3\n",
         "ldpairs: genotypes.txt:1: marker 2: allele 40000 is outside -32768..32767\n"},
        {"allele below the range", 1, "i1 A -32769 2\n",
         "ldpairs: genotypes.txt:1: marker 1: allele -32769 is outside -32768..32767\n"},
        {"huge allele", 1, "i1 A 1 +99999999999999999999\n",
         "ldpairs: genotypes.txt:1: marker 1: allele +99999999999999999999 is outside "
         "-32768..32767\n"},
        {"too many individuals", 1, many,
         "ldpairs: genotypes.txt:1501: more than 1500 individuals; that is the limit\n"},
        {"line too long", 1, "i1 A " + std::string(LINE_SIZE, '1') + "\n",
         "ldpairs: genotypes.txt:1: the line is longer than 65535 characters\n"},
        {"path separator in a population label", 1, "i1 ../x 1 2\n",
         "ldpairs: genotypes.txt:1: the population label '../x' holds the character 0x2F, "
         "which cannot stand in a file name\n"},
        {"backslash in a population label", 1, "i1 a\\b 1 2\n", "holds the character 0x5C"},
        {"control character in a population label", 1, "i1 a\x01z 1 2\n",
         "holds the character 0x01"},
    };
    for (const RefusalCase& c : cases) {
        reset_tables();
        run.genotype_file = "genotypes.txt";
        CaptureStderr();
        bool ok = read(c.text, c.markers);
        std::string err = GetCapturedStderr();
        EXPECT_FALSE(ok) << c.name;
        EXPECT_THAT(err, HasSubstr(c.message)) << c.name;
    }
}

TEST_F(DriverTest, ExactlyTheLimitOfIndividualsIsRead) {
    std::string text;
    for (int i = 0; i < MAX_INDIVIDUALS; ++i)
        text += "i" + std::to_string(i) + " A 1 2\n";
    ASSERT_TRUE(read(text, 1));
    EXPECT_EQ(run.individual_cursor, MAX_INDIVIDUALS);
}

TEST_F(DriverTest, EachKindOfWarningStopsAfterTenLinesAndCountsTheRest) {
    // Twelve lines that lack an allele and twelve with an NA: two kinds, each capped by itself.
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += "s" + std::to_string(i) + " A 1 2 3\nn" + std::to_string(i) + " A 1 NA 3 4\n";
    for (bool traced : {false, true}) {
        reset_tables();
        run.genotype_file = "genotypes.txt";
        trace = traced;
        CaptureStdout();
        CaptureStderr();
        ASSERT_TRUE(read(text, 2));
        GetCapturedStdout();
        std::vector<std::string> lines = testsupport::lines_of(GetCapturedStderr());
        ASSERT_EQ(lines.size(), 22u);
        auto count = [&](const char* part) {
            return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
                return l.find(part) != std::string::npos;
            });
        };
        EXPECT_EQ(count("the line gives 3 of the 4 alleles"), 10);
        EXPECT_EQ(count("allele 'NA' is not an integer"), 10);
        EXPECT_EQ(lines[1], "ldpairs: genotypes.txt:2: warning: marker 1: allele 'NA' is not an "
                            "integer; it reads as missing (write 0 for a missing allele)");
        EXPECT_EQ(lines[20], "ldpairs: genotypes.txt: warning: 12 lines hold alleles that are "
                             "not integers: 10 shown above, 2 more not shown");
        EXPECT_EQ(lines[21], "ldpairs: genotypes.txt: warning: 12 lines give fewer alleles than "
                             "the markers need: 10 shown above, 2 more not shown");
        EXPECT_EQ(individuals[23].alleles[1][1], 4) << "the last line is read past its NA";
    }
}

struct ShapeCase {
    const char* name;
    std::string text;
    std::string error; // empty: the file is taken as genotype data
};

TEST_F(DriverTest, TellsAFileThatIsNoGenotypeData) {
    const std::string data = "x A 1 2 3 4\ny B 5 6 7 8\n";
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
        reset_tables();
        run.genotype_file = "genotypes.txt";
        CaptureStderr();
        ASSERT_TRUE(read(c.text, 2)) << c.name;
        GetCapturedStderr(); // the reading's own warnings are tested above
        CaptureStderr();
        bool ok = check_genotype_file();
        std::string err = GetCapturedStderr();
        EXPECT_EQ(ok, c.error.empty()) << c.name;
        if (c.error.empty())
            EXPECT_EQ(err, "") << c.name;
        else
            EXPECT_THAT(err, HasSubstr("ldpairs: " + c.error)) << c.name;
    }
}

struct FieldsCase {
    int markers;
    std::string text;
    bool ok;
    std::string message; // empty: none
};

TEST_F(DriverTest, ComparesTheNumberOfMarkersWithTheAlleleFields) {
    const std::string nine = "x A 1 1 2 2 3 3 4 4 5 5 6 6 7 7 8 8 9 9\n";
    const FieldsCase cases[] = {
        {9, nine + nine, true, ""},
        {8, "short A 1 1\n" + nine + nine, true,
         "ldpairs: genotypes.txt:2: warning: 2 lines hold more alleles than 8 markers use, and "
         "the extra ones are ignored; line 2 has 18 alleles: 9 markers?\n"},
        {2, "x A 1 2 3 4 5\n", true,
         "1 line holds more alleles than 2 markers use, and the extra "
         "ones are ignored; line 1 has 5 alleles, an odd number\n"},
        {10, nine + "y A 1 1\n", false,
         "ldpairs: genotypes.txt:1: no line gives the alleles of marker 10; the most markers any "
         "line gives is 9 (line 1 has 18 alleles): give the number of markers the file holds\n"},
        {3, "x A 1 1 2 2 3\ny A 1 1 2 2 3 3\n", true, ""},
        {3, "x A 1 1 2 2 3\n", false, "no line gives the alleles of marker 3"},
        {3, "", true, ""},
    };
    for (const FieldsCase& c : cases) {
        reset_tables();
        run.genotype_file = "genotypes.txt";
        CaptureStderr();
        ASSERT_TRUE(read(c.text, c.markers));
        GetCapturedStderr();
        CaptureStderr();
        bool ok = check_marker_fields();
        std::string err = GetCapturedStderr();
        EXPECT_EQ(ok, c.ok) << c.markers << ": " << c.text;
        if (c.message.empty())
            EXPECT_EQ(err, "") << c.text;
        else
            EXPECT_THAT(err, HasSubstr(c.message)) << c.text;
    }
}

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
        Individual a{}, b{};
        std::strcpy(a.population, c.a);
        std::strcpy(b.population, c.b);
        std::strcpy(a.id, "zzz"); // the individual label never takes part
        std::strcpy(b.id, "aaa");
        EXPECT_EQ(compare_population_labels(a, b), c.sign) << c.a << " vs " << c.b;
        EXPECT_EQ(compare_population_labels(b, a), -c.sign) << c.b << " vs " << c.a;
    }
}

class GroupTest : public DriverTest, public testing::WithParamInterface<bool> {
  protected:
    int sort_and_group(const std::string& text, std::string* out = nullptr) {
        EXPECT_TRUE(read(text, 1));
        CaptureStdout();
        sort_individuals();
        int n = group_populations();
        std::string printed = GetCapturedStdout();
        if (out != nullptr)
            *out = printed;
        return n;
    }
};

TEST_P(GroupTest, CountsAddUpAndOffsetsPointAtEachPopulation) {
    trace = GetParam();
    std::string out;
    int n = sort_and_group("b1 B 1 1\na1 A 2 2\nc1 C 3 3\na2 A 4 4\nc2 C 5 5\nc3 C 6 6\n"
                           "b2 B 7 7\na3 A 8 8\nc4 C 9 9\n",
                           &out);
    ASSERT_EQ(n, 3);
    const char* labels[] = {"A", "B", "C"};
    const int counts[] = {3, 2, 4};
    int offset = 0;
    for (int p = 0; p < n; ++p) {
        EXPECT_STREQ(populations[p].label, labels[p]);
        EXPECT_EQ(populations[p].count, counts[p]);
        for (int i = offset; i < offset + counts[p]; ++i)
            EXPECT_STREQ(individuals[i].population, labels[p]) << "record " << i;
        offset += counts[p];
    }
    EXPECT_EQ(offset, run.number_of_individuals);
    for (int p = n; p < MAX_POPULATIONS; ++p) {
        EXPECT_STREQ(populations[p].label, " ");
        EXPECT_EQ(populations[p].count, 0);
    }
    // Within a population, the file order stays.
    EXPECT_STREQ(individuals[5].id, "c1");
    EXPECT_STREQ(individuals[8].id, "c4");
    const std::string report = "    3 of population A\n    2 of population B\n"
                               "    4 of population C\n";
    const std::string listing = "\nPopulation and individuals IDs after sorting:\n"
                                "A a1\nA a2\nA a3\nB b1\nB b2\nC c1\nC c2\nC c3\nC c4\n";
    EXPECT_EQ(out, trace ? listing + report : report);
}

TEST_P(GroupTest, EmptyTableGivesResetEntries) {
    trace = GetParam();
    std::string out;
    EXPECT_EQ(sort_and_group("", &out), 0);
    EXPECT_EQ(out, trace ? "\nPopulation and individuals IDs after sorting:\n" : "");
    for (const Population& entry : populations) {
        EXPECT_STREQ(entry.label, " ");
        EXPECT_EQ(entry.count, 0);
    }
}

TEST_P(GroupTest, ShapesOfTheTable) {
    trace = GetParam();
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, int>> entries;
    };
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
        reset_tables();
        run.genotype_file = "genotypes.txt";
        int n = sort_and_group(c.text);
        ASSERT_EQ(n, static_cast<int>(c.entries.size())) << c.text;
        for (int p = 0; p < n; ++p) {
            EXPECT_EQ(populations[p].label, c.entries[p].first) << c.text;
            EXPECT_EQ(populations[p].count, c.entries[p].second) << c.text;
        }
    }
}

TEST_P(GroupTest, FiftyPopulationsFitAndFiftyOneAreRefused) {
    trace = GetParam();
    std::string text;
    for (int p = 0; p < MAX_POPULATIONS; ++p)
        text += "i P" + std::to_string(100 + p) + " 1 1\n";
    EXPECT_EQ(sort_and_group(text), MAX_POPULATIONS);
    EXPECT_STREQ(populations[MAX_POPULATIONS - 1].label, "P149");

    reset_tables();
    run.genotype_file = "genotypes.txt";
    CaptureStderr();
    EXPECT_EQ(sort_and_group(text + "i P999 1 1\n"), -1);
    EXPECT_THAT(GetCapturedStderr(),
                HasSubstr("ldpairs: genotypes.txt: more than 50 populations (population label "
                          "'P999'); that is the limit"));
}

INSTANTIATE_TEST_SUITE_P(Trace, GroupTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "traced" : "plain"; });

} // namespace
