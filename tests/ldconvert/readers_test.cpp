// The readers' options, their guesses, and what the driver would refuse, refused here first.
#include "ldconvert/text.h"
#include "tests/ldconvert/run.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using ldconvert_test::convert;
using ldconvert_test::fixture;
using testsupport::TempDir;

// Converts `content` (as file `name`) with `options`; the result and OUTPUT's text.
struct Converted {
    ldconvert_test::Result result;
    // Stays empty when the program wrote no out.txt, which is how the tests for refused input
    // check that nothing was written.
    std::string output;
    // The path as the program was given it, needed to build the messages expected from it.
    std::string input_path;
};

// Each call works in a directory of its own and reads back out.txt alone; tests that look at the
// .loci or .labels file call `convert` themselves. The two paths go after the options, on a
// by-value copy, so callers can reuse their vectors.
Converted convert_text(const std::string& name, const std::string& content,
                       std::vector<std::string> options = {}) {
    TempDir dir;
    dir.write(name, content);
    options.push_back((dir / name).string());
    options.push_back((dir / "out.txt").string());
    Converted c{convert(options), "", (dir / name).string()};
    // A refused conversion leaves no file to read, and that is a result to report to the caller,
    // not a failure of the helper.
    if (dir.exists("out.txt"))
        c.output = dir.read("out.txt");
    return c;
}

// Cuts "ldconvert: PATH" off the front, so that "ldconvert: /d/g.gen:4: no comma" becomes ":4: no
// comma" and expected messages need no temporary path. If the error starts otherwise, for instance
// by blaming a names file, it comes back whole and a failed comparison shows everything. The final
// line end stays, which is why callers add "\n" to what they expect.
std::string error_of(const Converted& c) {
    std::string prefix = "ldconvert: " + c.input_path;
    return c.result.err.rfind(prefix, 0) == 0 ? c.result.err.substr(prefix.size()) : c.result.err;
}

TEST(Genepop, PopulationsAreNamedByTheirLastIndividualByNumberOrFromAFile) {
    TempDir dir;
    // CR LF ends and an empty line between the names: the file still counts as two names, and no
    // '\r' may end up in a label.
    dir.write("names.txt", "Upper valley\r\n\r\nLower\n");
    const struct {
        std::vector<std::string> options;
        const char* first; // population label of the first individual
        const char* last;
    } cases[] = {
        {{}, "UV03", "LV02"},
        {{"--populations", "number"}, "1", "2"},
        {{"--population-names", (dir / "names.txt").string(), "--fix-labels"},
         "Upper_valley",
         "Lower"},
    };
    for (const auto& c : cases) {
        auto r = convert_text("g.gen", testsupport::read_file(fixture("genepop.gen")), c.options);
        ASSERT_EQ(r.result.status, 0) << r.result.err;
        auto lines = testsupport::lines_of(r.output);
        // "UV01 " and "LV02 " are five characters long, so the search from position 5 finds the
        // blank after the population label, and the cut keeps the individual and its population,
        // as in "UV01 UV03".
        EXPECT_EQ(lines.front().substr(0, lines.front().find(' ', 5)),
                  std::string("UV01 ") + c.first);
        EXPECT_EQ(lines.back().substr(0, lines.back().find(' ', 5)), std::string("LV02 ") + c.last);
    }
    // One 'Pop' line against two names. The names file is blamed, without a line, because it is
    // the count that is wrong.
    auto wrong = convert_text("g.gen", "t\nA\nPop\nx, 0101\n",
                              {"--population-names", (dir / "names.txt").string()});
    EXPECT_EQ(wrong.result.err, "ldconvert: " + (dir / "names.txt").string() +
                                    ": 2 population names for the 1 populations ('Pop' lines) "
                                    "of " +
                                    wrong.input_path + "\n");
}

TEST(Genepop, LocusNamesOnOneLineTwoDigitAllelesAndMalformedRecords) {
    auto good =
        convert_text("g.gen", "title\nA, B,C\nPOP\nx1 , 0102 0000 0303\nx2,0101 0302 0303\n");
    // All locus names on one line, 'POP' in capitals and a comma without blanks around it are
    // accepted. Two-digit alleles lose their leading zero (0102 gives 1 2), 0000 gives 0 0, the
    // order within a genotype is kept (0302 gives 3 2), and the population is named x2 after its
    // last individual.
    ASSERT_EQ(good.result.status, 0) << good.result.err;
    EXPECT_EQ(good.output, "x1 x2 1 2 0 0 3 3\nx2 x2 1 1 3 2 3 3\n");
    const struct {
        const char* content;
        const char* message;
    } errors[] = {
        {"t\nA\nB\nPop\nx , 0101 01a2\n",
         ":5: locus B: genotype '01a2' is not digits; GENEPOP writes 0102 or 102105, 0000 or "
         "000000 when missing"},
        {"t\nA\nPop\nx , 01010\n",
         ":4: locus A: genotype '01010' has 5 digits; GENEPOP writes 2 digits per allele (0102) "
         "or 3 (102105)"},
        {"t\nA\nPop\nx , 0101 0101\n", ":4: more genotypes than the 1 loci"},
        {"t\nA\nB\nPop\nx , 0101\ny , 0101 0202\n", ":5: 1 genotypes for 2 loci"},
        {"t\nA\nB\n", ": no 'Pop' line: a GENEPOP file has a title line, the locus names, and a "
                      "'Pop' line before each population"},
        {"t\nA\nPop\nx 0101\n",
         ":4: no comma: an individual is written 'name , genotypes', and a 'Pop' line stands "
         "alone"},
    };
    for (const auto& e : errors) {
        SCOPED_TRACE(e.content);
        // The format is named because the guess rests on a 'Pop' line, which one of these files
        // lacks; without `--from` that case would not be sure to reach the GENEPOP reader.
        auto r = convert_text("g.gen", e.content, {"--from", "genepop"});
        EXPECT_EQ(r.result.status, 1);
        EXPECT_EQ(error_of(r), std::string(e.message) + "\n");
    }
}

TEST(Structure, GuessesOneRowPerIndividualAndThePopulationColumnAndOptionsOverride) {
    const std::string one_row = "a 3 145 151 66 -9\nb 3 145 145 66 66\n";
    auto guessed = convert_text("s.str", one_row);
    ASSERT_EQ(guessed.result.status, 0) << guessed.result.err;
    // With the 3 taken as the population, four values remain after the label: two loci of two
    // columns each. The -9 counts as missing by default and is written as 0.
    EXPECT_EQ(guessed.output, "a 3 145 151 66 0\nb 3 145 145 66 66\n");
    EXPECT_NE(guessed.result.out.find("guessed --markernames 0, --onerowperind 1, --extracols 0, "
                                      "--popdata 1"),
              std::string::npos)
        << guessed.result.out;

    // The same rows with the population column taken as an extra column, and -9 as an allele.
    auto told = convert_text(
        "s.str", one_row,
        {"--from", "structure", "--popdata", "0", "--extracols", "1", "--missing", "66"});
    ASSERT_EQ(told.result.status, 0) << told.result.err;
    // Now the 3 is skipped as an extra column and everyone falls into population 1. Since
    // `--missing` replaces the default, 66 becomes 0 while -9 passes through as an ordinary
    // allele.
    EXPECT_EQ(told.output, "a 1 145 151 0 -9\nb 1 145 145 0 0\n");

    // With `--popdata 0` all three values after the label are genotypes, which cannot be paired
    // into loci. The error names the options that would change the count.
    auto odd =
        convert_text("s.str", "a 1 2 3\nb 1 2 3\n", {"--from", "structure", "--popdata", "0"});
    EXPECT_EQ(error_of(odd), ":1: 3 genotype columns do not make 2 columns per locus; set "
                             "--popdata, --extracols or --onerowperind\n");
}

TEST(Structure, TwoRowsMustBelongToOneIndividual) {
    auto r = convert_text("s.str", "L1 L2\na 1 2 3\nb 1 2 3\n",
                          {"--from", "structure", "--onerowperind", "0"});
    EXPECT_EQ(error_of(r), ":3: the label 'b' is not the label 'a' of the row before; each "
                           "individual has two rows\n");
}

TEST(Genalex, SemicolonsQuotedCellsAndOtherDataAfterABlankColumn) {
    std::string text = testsupport::read_file(fixture("genalex.csv"));
    // Swaps every comma for a semicolon, so the output can equal the expected file as long as the
    // fixture uses commas as separators and not inside its cells.
    std::string semicolons;
    for (char c : text)
        semicolons += c == ',' ? ';' : c;
    auto r = convert_text("g.csv", semicolons);
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(r.output, testsupport::read_file(fixture("genalex.expected.txt")));

    // The first row says 1 locus, 2 samples and 1 population of 2. The locus takes columns 3 and
    // 4, and the blank fifth header cell ends the genotypes, so X and Y are not read as a locus.
    // The quotes keep "P, one" in one cell.
    auto extra = convert_text("g.csv",
                              "1,2,1,2\nt,,,\"P, one\"\nSample,Pop,L,,,X,Y\n"
                              "a,\"P, one\",1,2,,0.5,0.7\nb,\"P, one\",0,0\n",
                              {"--fix-labels"});
    ASSERT_EQ(extra.result.status, 0) << extra.result.err;
    // `--fix-labels` replaces the blank but keeps the comma, since only white space would split a
    // field in the driver's file. Individual b's row stops after its genotype, which is allowed.
    EXPECT_EQ(extra.output, "a P,_one 1 2\nb P,_one 0 0\n");
}

TEST(Genalex, CountsThatDisagreeWithTheSheetAreWarnedAbout) {
    // The first row claims 3 samples in all and 3 in population P, while the sheet has two rows.
    // Each wrong count gets its own warning, and the rows that are there are converted all the
    // same.
    auto r = convert_text("g.csv", "1,3,1,3\nt,,,P\nSample,Pop,L,\na,P,1,2\nb,P,1,1\n");
    ASSERT_EQ(r.result.status, 0);
    EXPECT_NE(r.result.err.find(":1: warning: the first row says 3 samples; the sheet holds 2"),
              std::string::npos)
        << r.result.err;
    EXPECT_NE(r.result.err.find(
                  ":1: warning: the first row gives population P 3 samples; the sheet holds 2"),
              std::string::npos);
}

TEST(Table, GenotypeCellsInEveryWrittenForm) {
    // Besides the separators, the cases cover undivided digits, which are halved (098100 gives 98
    // and 100), and missing values: NA, 0 and an empty cell make both alleles 0, while 98/NA loses
    // just the one.
    const struct {
        const char* cells; // two loci, tab-separated
        const char* alleles;
    } cases[] = {
        {"110/106\t98/98", "110 106 98 98"},
        {"110:106\t98:100", "110 106 98 100"},
        {"110-106\t98-100", "110 106 98 100"},
        {"110106\t098100", "110 106 98 100"},
        {"NA\t0", "0 0 0 0"},
        {"\t98/NA", "0 0 98 0"},
        {"110|106\t0/0", "110 106 0 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cells);
        // Without `--columns-per-locus 1`, L1 and L2 could also be taken for the two allele
        // columns of a single locus.
        auto r = convert_text("t.tsv", std::string("id\tpop\tL1\tL2\nx\tP\t") + c.cells + "\n",
                              {"--columns-per-locus", "1"});
        ASSERT_EQ(r.result.status, 0) << r.result.err;
        EXPECT_EQ(r.output, std::string("x P ") + c.alleles + "\n");
    }
    const struct {
        const char* rows;
        const char* message;
    } errors[] = {
        {"x P 11010 98/98\n",
         ":2: locus L1: genotype '11010' is neither two alleles with a separator (110/106) nor "
         "an even number of digits (110106)"},
        {"x P 110106 98/98\ny P 1010 98/98\n",
         ":3: locus L1: genotype '1010' has 4 digits where the locus's genotypes have 6"},
        {"x P 110/4x 98/98\n", ":2: locus L1: allele '4x' is not an integer"},
        {"x P 40000/1 98/98\n",
         ":2: locus L1: allele 40000 is outside -32768..32767, the range ldpairs reads; recode "
         "the locus"},
        {"x P 110/106\n", ":2: 3 columns where the header row has 4"},
    };
    for (const auto& e : errors) {
        SCOPED_TRACE(e.rows);
        auto r = convert_text("t.txt", std::string("id pop L1 L2\n") + e.rows,
                              {"--from", "table", "--columns-per-locus", "1"});
        EXPECT_EQ(r.result.status, 1);
        EXPECT_EQ(error_of(r), std::string(e.message) + "\n");
    }
}

TEST(Table, ColumnsAreGuessedFromTheHeaderOrNamed) {
    // A spreadsheet's export: the population before the individual, a column that is no locus.
    std::string text = "site;indiv;sex;A_1;A_2;B_1;B_2\nS1;i1;f;12;14;7;7\nS2;i2;m;12;12;7;9\n";
    // With sex left out, four columns remain after the two labels, which makes two loci of two
    // columns. The output puts the individual first although the site comes first in the table.
    auto r = convert_text("t.csv", text, {"--ignore-column", "sex"});
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(r.output, "i1 S1 12 14 7 7\ni2 S2 12 12 7 9\n");
    // Column numbers in the message count from 1, just as the options take them.
    EXPECT_NE(r.result.out.find("guessed --individual-column 2 ('indiv'), --population-column 1 "
                                "('site'), --columns-per-locus 2"),
              std::string::npos)
        << r.result.out;
    // The same table without `--ignore-column`: sex and the four allele columns make 5. The
    // header's line is blamed, because the columns are at fault and not a row.
    auto odd = convert_text("t.csv", text);
    EXPECT_EQ(error_of(odd), ":1: 5 locus columns, an odd number for two columns per locus; "
                             "name the other columns with --ignore-column, or give "
                             "--columns-per-locus 1\n");
    // One option gives the name and the other the number, but both mean column 3, so the check has
    // to compare the columns they resolve to and not the words given.
    auto same =
        convert_text("t.csv", text, {"--individual-column", "sex", "--population-column", "3"});
    // Status 2, with the hint to `--help`, marks a wrong command line; faults in the input file
    // give status 1.
    EXPECT_EQ(same.result.status, 2);
    EXPECT_EQ(same.result.err,
              "ldconvert: the individual and the population column are the same; name them with "
              "--individual-column and --population-column\n"
              "Try 'ldconvert --help' for more information.\n");
    auto unknown = convert_text("t.csv", text, {"--individual-column", "name"});
    EXPECT_EQ(unknown.result.status, 2);
    EXPECT_EQ(unknown.result.err, "ldconvert: --individual-column 'name' names no column of " +
                                      unknown.input_path +
                                      "\nTry 'ldconvert --help' for more information.\n");
}

// R's write.csv and pandas' to_csv leave the header of the row names empty, R's write.table
// leaves it out: that column is the individuals' unless another is named so, and either option
// can name it by its number.
TEST(Table, RowNamesAreTheIndividualsUnlessAnotherColumnIsNamedSo) {
    const std::string csv = "\"\",\"pop\",\"L1\"\n\"a\",\"P\",\"1/2\"\n";
    const struct {
        const char* what;
        std::string content;
        std::vector<std::string> options;
        const char* output;
        // Text looked for in standard output; nullptr means that the case does not check for a
        // note, not that there must be none.
        const char* note;
    } cases[] = {
        {"write.csv", csv, {}, "a P 1 2\n", "holds row names: the individuals"},
        {"pandas", ",pop,L1\na,P,1/2\nb,P,\n", {}, "a P 1 2\nb P 0 0\n", nullptr},
        {"write.table, tab-separated and unquoted",
         "pop\tL1\na\tP\t1/2\n",
         {},
         "a P 1 2\n",
         nullptr},
        {"write.table, blank-separated and quoted",
         "\"pop\" \"L1\"\n\"a b\" \"P\" \"1/2\"\n",
         {"--fix-labels"},
         "a_b P 1 2\n",
         nullptr},
        {"another column named as the individuals",
         "\"\",\"id\",\"pop\",\"L1\"\n\"1\",\"a\",\"P\",\"1/2\"\n",
         {},
         "a P 1 2\n",
         "holds row names; left out"},
        {"named by number",
         csv,
         {"--individual-column", "1", "--population-column", "pop"},
         "a P 1 2\n",
         nullptr},
        {"the row names as the populations",
         csv,
         {"--individual-column", "pop", "--population-column", "1"},
         "P a 1 2\n",
         "holds row names: the populations"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case is written to t.txt, so the extension gives no hint whether commas, tabs or
        // blanks separate the fields.
        auto r = convert_text("t.txt", c.content, c.options);
        ASSERT_EQ(r.result.status, 0) << r.result.err;
        EXPECT_EQ(r.output, c.output);
        // The null check has to come first, as searching a string for a null pointer is undefined.
        if (c.note != nullptr) {
            EXPECT_NE(r.result.out.find(c.note), std::string::npos) << r.result.out;
        }
    }
}

TEST(Text, QuotedFieldsAreUnquotedInEverySeparatorStyle) {
    using Fields = std::vector<std::string>;
    // In quoted fields a quote may be doubled or follow a backslash, and a separator inside is
    // plain text. An empty quoted field counts, and so does the empty one after a final comma or
    // tab. A quote that does not open its field, as in 5", is an ordinary character.
    const struct {
        std::string line;
        char delimiter;
        Fields fields;
    } cases[] = {
        {"\"a b\" c \"d\"\"e\" \"f\\\"g\" \"\" NA", ' ', {"a b", "c", "d\"e", "f\"g", "", "NA"}},
        {"\"a,b\",c, \"d\"\"e\" ,", ',', {"a,b", "c", "d\"e", ""}},
        {"\"a;b\";c", ';', {"a;b", "c"}},
        {"\"a\tb\"\tc\t", '\t', {"a\tb", "c", ""}},
        {"5\"\t6", '\t', {"5\"", "6"}},
    };
    // Calls `split_fields` directly, as a converted file would not show exactly where the fields
    // were cut.
    for (const auto& c : cases)
        EXPECT_EQ(ldconvert::split_fields(c.line, c.delimiter), c.fields) << c.line;
}

// --population-names FILE for the formats that number their populations: line k names
// population k, and names and numbers that do not line up are an error naming the line.
TEST(PopulationNames, NameNumberedPopulationsOfEveryFormat) {
    TempDir dir;
    // The empty line is not counted, so North names population 1 and South population 2.
    dir.write("names.txt", "North\n\nSouth\n");
    const std::string names = (dir / "names.txt").string();
    const std::vector<std::string> named = {"--population-names", names};
    // In the STRUCTURE case, b's 1 gives North, and both 2 and 02 give South: the population is
    // compared as a number and not as text.
    const struct {
        const char* what;
        const char* name;
        std::string content;
        std::vector<std::string> options;
        const char* output;
    } cases[] = {
        {"STRUCTURE", "s.str", "a 2 145 151\nb 1 145 145\nc 02 151 151\n", named,
         "a South 145 151\nb North 145 145\nc South 151 151\n"},
        {"a table", "t.csv", "id,pop,L1\na,2,1/2\nb,1,2/2\n", named, "a South 1 2\nb North 2 2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = convert_text(c.name, c.content, c.options);
        ASSERT_EQ(r.result.status, 0) << r.result.err;
        EXPECT_EQ(r.output, c.output);
        EXPECT_NE(r.result.out.find("populations named from " + names), std::string::npos)
            << r.result.out;
    }

    // A plain condition instead of GTEST_SKIP, so that a build without VCF support still runs the
    // error cases below.
    if (!ldconvert_test::vcf_untested()) {
        // The names are applied in two steps here: this file gives each sample a number, and the
        // names file turns the number into a label, so s1 goes through 2 to South.
        dir.write("numbers.txt", "s1 2\ns2 2\ns3 1\ns4 1\n");
        auto vcf = convert_text(
            "v.vcf", testsupport::read_file(fixture("vcf.vcf")),
            {"--populations", (dir / "numbers.txt").string(), "--population-names", names});
        ASSERT_EQ(vcf.result.status, 0) << vcf.result.err;
        EXPECT_EQ(vcf.output, "s1 South 1 1 1 3 1 1\ns2 South 1 2 2 3 2 2\ns3 North 2 2 1 1 0 0\n"
                              "s4 North 0 0 1 2 1 2\n");
    }

    dir.write("three.txt", "North\nSouth\nEast\n");
    // The messages are templates, because the input's path is not known until the conversion has
    // run; the loop below fills in the paths.
    const struct {
        std::string content;
        std::string names;
        std::string message; // after "ldconvert: "
    } errors[] = {
        {"id,pop,L1\na,2,1/2\nb,X,2/2\n", names,
         ":3: population 'X' is not a number, but --population-names " + names +
             " names populations by their numbers (line k names population k)"},
        {"id,pop,L1\na,3,1/2\n", names,
         ":2: population 3 has no name: " + names +
             " names 2 populations (line k names "
             "population k)"},
        {"id,pop,L1\na,1,1/2\nb,3,2/2\n", (dir / "three.txt").string(),
         "three.txt:2: no individual of IN is in population 2, which this line names 'South': "
         "give one name a line for populations 1, 2, ... in order"},
    };
    for (const auto& e : errors) {
        SCOPED_TRACE(e.message);
        auto r = convert_text("t.csv", e.content, {"--population-names", e.names});
        EXPECT_EQ(r.result.status, 1);
        std::string message = e.message;
        // "three.txt" is 9 characters long; what follows it is kept and the full path put in
        // front. This message blames the names file, so it must not get the input's path as its
        // prefix.
        if (message.rfind("three.txt", 0) == 0)
            message = (dir / "three.txt").string() + message.substr(9);
        // A message that mentions the input as IN has the path put there; the others begin with a
        // line number and get the path in front.
        if (auto at = message.find("IN"); at != std::string::npos)
            message.replace(at, 2, r.input_path);
        else
            message = r.input_path + message;
        EXPECT_EQ(r.result.err, "ldconvert: " + message + "\n");
        EXPECT_EQ(r.output, "");
    }
}

TEST(Vcf, SitesAreChosenByRegionOrListAndMoreThanTheDriverTakesIsRefused) {
    if (ldconvert_test::vcf_untested())
        GTEST_SKIP() << "built without VCF support";
    std::string vcf = testsupport::read_file(fixture("vcf.vcf"));
    TempDir dir;
    // Holds a comment line and both a tab and a blank as separators, and lists the later site
    // first.
    dir.write("sites.txt", "# chosen\n1\t3000\n1 1000\n");
    // The sites lie at 1000, 2000 and 3000. A range may be left open at its end, and the site
    // without an ID is named CHROM:POS in the .loci file. The listed sites come out as rs1, rs3,
    // in the order of the VCF and not of the list.
    const struct {
        std::vector<std::string> options;
        const char* loci;
    } cases[] = {
        {{"--regions", "1:1500-2500"}, "1:2000\n"},
        {{"--regions", "1:1000,1:3000-"}, "rs1\nrs3\n"},
        {{"--sites", (dir / "sites.txt").string()}, "rs1\nrs3\n"},
    };
    for (const auto& c : cases) {
        // The output gets a new directory for each case, while `dir` keeps sites.txt for all of
        // them.
        TempDir out;
        dir.write("in.vcf", vcf);
        std::vector<std::string> args = c.options;
        args.push_back((dir / "in.vcf").string());
        args.push_back((out / "o.txt").string());
        auto r = convert(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(out.read("o.loci"), c.loci);
        EXPECT_EQ(out.read("o.txt").substr(0, 5), "s1 1 ") << "no --populations: population 1";
    }

    std::ostringstream big;
    big << "##fileformat=VCFv4.2\n##contig=<ID=1>\n##FORMAT=<ID=GT,Number=1,Type=String,"
           "Description=\"Genotype\">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\n";
    for (int site = 1; site <= 151; ++site)
        big << "1\t" << site * 10 << "\t.\tA\tC\t.\t.\t.\tGT\t0/1\n";
    auto r = convert_text("big.vcf", big.str());
    EXPECT_EQ(error_of(r), ":155: more than 150 sites, the most ldpairs takes; choose sites with "
                           "--regions CHR:BEG-END or --sites FILE (CHROM POS a line)\n");
    // Positions run from 10 to 1510 in tens, so 1-1500 picks exactly 150 sites. The limit applies
    // to the chosen sites, not to all that the file holds.
    auto chosen = convert_text("big.vcf", big.str(), {"--regions", "1:1-1500"});
    EXPECT_EQ(chosen.result.status, 0) << chosen.result.err;

    // The list leaves out s4 and names s9, which the VCF does not have. The error is about the
    // sample without a population.
    dir.write("three.txt", "s1 A\ns2 A\ns3 B\ns9 B\n");
    auto unlisted = convert_text("v.vcf", vcf, {"--populations", (dir / "three.txt").string()});
    EXPECT_EQ(unlisted.result.err, "ldconvert: " + (dir / "three.txt").string() +
                                       ": sample 's4' of " + unlisted.input_path +
                                       " is not listed; give every sample a population\n");
}

// What htslib would end the program on, misread or report unclearly is checked first and named
// with its line.
TEST(Vcf, MalformedFilesAreNamedByLineAndNeverEndTheProgram) {
    if (ldconvert_test::vcf_untested())
        GTEST_SKIP() << "built without VCF support";
    const std::string header = "##fileformat=VCFv4.2\n##contig=<ID=1>\n##FORMAT=<ID=GT,Number=1,"
                               "Type=String,Description=\"Genotype\">\n";
    const std::string columns = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    // Nine fixed columns and the samples A and B make the 11 that the message about the cut record
    // counts.
    const std::string two = header + columns + "\tA\tB\n";
    // Each case has one fault. With REF and one ALT the valid allele numbers are 0 and 1, so 5/1
    // is refused. The last case has a good record before the bad one, to show that the line given
    // is that of the bad record.
    const struct {
        const char* what;
        std::string content;
        const char* message;
    } cases[] = {
        {"FORMAT ':GT', on which htslib exits", two + "1\t10\t.\tA\tC\t.\t.\t.\t:GT\t0/1\t1/1\n",
         ":5: site 1:10: its GT field holds no genotypes (is FORMAT written GT:... with a tag "
         "before every colon?)"},
        {"a record cut after POS", two + "1\t10\n",
         ":5: 2 columns where the #CHROM line has 11 (CHROM, POS, ID, REF, ALT, QUAL, FILTER, "
         "INFO, FORMAT and 2 samples), separated by tabs"},
        {"an allele the site does not have", two + "1\t10\t.\tA\tC\t.\t.\t.\tGT\t5/1\t1/1\n",
         ":5: site 1:10, sample A: allele 5 in the genotype, but the site has 2 (REF as 0 and 1 "
         "ALT)"},
        {"a sample named twice", header + columns + "\tA\tB\tA\n",
         ":4: sample 'A' is named twice (columns 10 and 12); each sample's name must be its own"},
        {"a byte order mark", "\xEF\xBB\xBF" + two,
         ":1: the file starts with a UTF-8 byte order mark (bytes EF BB BF), which a VCF may not "
         "hold; remove those three bytes"},
        {"blanks for tabs", header + "#CHROM POS ID REF ALT QUAL FILTER INFO FORMAT A\n",
         ":4: column 1 of the #CHROM line is '#CHROM POS ID REF ALT QUAL FILTER INFO FORMAT A' "
         "where a VCF has '#CHROM' (the columns are separated by tabs)"},
        {"no #CHROM line", header,
         ": the header ends without its #CHROM line, which names the columns"},
        {"a header line among the records",
         two + "1\t10\t.\tA\tC\t.\t.\t.\tGT\t0/1\t1/1\n##INFO=<ID=X>\n",
         ":6: a header line among the records"},
        {"a POS that is no number", two + "1\tten\t.\tA\tC\t.\t.\t.\tGT\t0/1\t1/1\n",
         ":5: POS 'ten' is not a position (a whole number, from 1)"},
        {"a record htslib refuses",
         two + "1\t10\t.\tA\tC\t.\t.\t.\tGT\t0/1\t1/1\n1\t20\t.\tA\tC\t.\t.\t.\tGT\t0/a\t1/1\n",
         ":6: htslib cannot read this record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = convert_text("in.vcf", c.content);
        EXPECT_EQ(r.result.status, 1);
        // Compares the first line of the error alone, so text after it, such as a message of
        // htslib's own, does not matter. Without any line end, npos + 1 wraps to 0 and the cut is
        // empty, so the comparison fails instead of passing by chance.
        EXPECT_EQ(error_of(r).substr(0, error_of(r).find('\n') + 1), std::string(c.message) + "\n")
            << r.result.err;
        EXPECT_EQ(r.output, "");
    }
}

// BCF through the same checks: the VCF fixture's calls (vcf.bcf is vcf.vcf written by htslib), and
// a record whose lengths say 1 GiB, refused before htslib takes it.
TEST(Vcf, BcfIsReadAndItsRecordsAreBounded) {
    if (ldconvert_test::vcf_untested())
        GTEST_SKIP() << "built without VCF support";
    TempDir dir;
    auto r = convert({"--populations", fixture("vcf.populations"), fixture("vcf.bcf"),
                      (dir / "o.txt").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The files expected of the VCF fixture serve here too: both forms must give the same text.
    EXPECT_EQ(dir.read("o.txt"), testsupport::read_file(fixture("vcf.expected.txt")));
    EXPECT_EQ(dir.read("o.loci"), testsupport::read_file(fixture("vcf.expected.loci")));
    // The size in the message, 1073741824 bytes, is 1 GiB against a limit of 16 MiB. BCF is binary
    // and has no lines, so the record is given by its number.
    r = convert({fixture("huge-record.bcf"), (dir / "h.txt").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ldconvert: " + fixture("huge-record.bcf") +
                         ": record 1: 1073741824 bytes, more than the 16 MiB that is read of a "
                         "record (README.md, Limits)\n");
    EXPECT_FALSE(dir.exists("h.txt"));
}

// Numbers beyond a long long are no numbers here, named as such: a usage error for an option.
TEST(Numbers, TwentyDigitsGiveAClearMessage) {
    // Larger than 9223372036854775807, the largest value of a 64-bit signed integer, although it
    // consists of digits only.
    const std::string twenty = "12345678901234567890";
    TempDir dir;
    dir.write("sites.txt", "1 " + twenty + "\n");
    const std::string vcf = testsupport::read_file(fixture("vcf.vcf"));
    const std::string table = "id,pop,L1\nx,p,1/2\n";
    // The number turns up in a file's content, in a column option, in a region and in a sites
    // file. A bad option value gives status 2; the sites file gives status 1, since the fault is
    // in the file's content and not in the option that names it.
    const struct {
        const char* name;
        std::string content;
        std::vector<std::string> options;
        int status;
        std::string message;
        bool vcf;
    } cases[] = {
        {"g.csv",
         twenty + ",2,1,2\ntitle,,,p\nSample,Pop,L1,\nx,p,1,2\n",
         {},
         1,
         ":1: column 1: the number of loci '" + twenty +
             "' is not a count; GenAlEx's first row holds the number of loci, of samples and of "
             "populations, then the population sizes",
         false},
        {"t.csv",
         table,
         {"--population-column", twenty},
         2,
         "--population-column '" + twenty + "' names no column of ",
         false},
        {"t.csv",
         table,
         {"--individual-column", twenty},
         2,
         "--individual-column '" + twenty + "' names no column of ",
         false},
        {"v.vcf",
         vcf,
         {"--regions", "1:1-" + twenty},
         2,
         "--regions takes CHR, CHR:POS or CHR:BEG-END, comma-separated, with positions from 1 to "
         "9223372036854775807 and BEG no larger than END; not '1:1-" +
             twenty + "'",
         true},
        {"v.vcf",
         vcf,
         {"--sites", (dir / "sites.txt").string()},
         1,
         (dir / "sites.txt").string() +
             ":1: a site is written CHROM POS, POS a whole number from 1 to 9223372036854775807",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        if (c.vcf && ldconvert_test::vcf_untested())
            continue;
        auto r = convert_text(c.name, c.content, c.options);
        EXPECT_EQ(r.result.status, c.status);
        // A search and not a comparison, because two of the messages are cut off before the
        // input's path, which is not known when the table is built.
        EXPECT_NE(r.result.err.find(c.message), std::string::npos) << r.result.err;
        // "stol" is what common standard libraries put in the text of the exception that std::stol
        // throws; finding it would mean that a raw exception reached the user.
        EXPECT_EQ(r.result.err.find("stol"), std::string::npos) << r.result.err;
        if (c.status == 2) {
            EXPECT_NE(r.result.err.find("Try 'ldconvert --help'"), std::string::npos);
        }
    }
}

// What the driver refuses is refused while reading, at the line that breaks it.
TEST(Limits, WhatLdpairsWouldRefuseIsRefusedWithTheLine) {
    auto table = [](int individuals, int populations) {
        std::string text = "id pop L1 L2\n";
        for (int i = 0; i < individuals; ++i)
            text += "i" + std::to_string(i) + " p" + std::to_string(i % populations) + " 1 2\n";
        return text;
    };
    const struct {
        std::string content;
        std::vector<std::string> options;
        const char* message;
    } cases[] = {
        {table(1501, 2),
         {"--columns-per-locus", "2"},
         ":1502: more than 1500 individuals, the most ldpairs takes; split the file, by "
         "populations for instance"},
        {table(60, 51),
         {},
         ":52: population 'p50' is one more than the 50 populations ldpairs takes; merge "
         "populations or split the file"},
        {"id pop L1 L2\nx abcdefghijabcdefghijabcdefghij 1 2\n",
         {},
         ":2: the population label 'abcdefghijabcdefghijabcdefghij' has 30 characters; a "
         "label has at most 29"},
        {"id,pop,L1,L2\nx,North/East,1,2\n",
         {},
         ":2: the population label 'North/East' holds the character 0x2F, which cannot stand in "
         "a file name; ldpairs names its output files after populations, so rename it"},
        {"title\nA\nPop\nBig Tree 1, 0101\n",
         {},
         ":4: the individual label 'Big Tree 1' holds blanks, which ldpairs reads as field "
         "separators; rename it, or convert with --fix-labels (white space to _)"},
        {"id,pop,L1\nx,,1/2\n", {}, ":2: the population label is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto r = convert_text("in.txt", c.content, c.options);
        EXPECT_EQ(r.result.status, 1);
        // The line in each message is that of the first row to break the limit, not the end of the
        // file.
        EXPECT_EQ(error_of(r), std::string(c.message) + "\n");
        EXPECT_EQ(r.output, "");
    }

    std::string names = "title\n";
    for (int k = 1; k <= 151; ++k)
        names += "L" + std::to_string(k) + "\n";
    auto loci = convert_text("in.gen", names + "Pop\nx, 0101\n");
    EXPECT_EQ(error_of(loci), ":2: 151 loci; ldpairs takes at most 150; drop loci from the file, "
                              "or convert part of them at a time\n");
}

TEST(Labels, FixLabelsMakesBlanksUnderscoresAndWritesTheMapping) {
    TempDir dir;
    // Covers blanks, a tab inside a label and a blank before the comma, which is not part of the
    // label. Each population is named after its last individual, so a changed label appears as a
    // population too.
    dir.write("in.gen", "title\nA\nPop\nBig Tree 1, 0101\nBig\tTree 2 , 0202\nPop\nx,0102\n");
    auto r = convert({"--fix-labels", (dir / "in.gen").string(), (dir / "out.txt").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("out.txt"),
              "Big_Tree_1 Big_Tree_2 1 1\nBig_Tree_2 Big_Tree_2 2 2\nx x 1 2\n");
    // Only changed labels are listed, so x is missing. An original label may itself hold a tab, as
    // here; the new one cannot, so the last tab of a line is the one that divides the two.
    EXPECT_EQ(dir.read("out.labels"), "Big Tree 1\tBig_Tree_1\nBig\tTree 2\tBig_Tree_2\n");
    EXPECT_NE(r.out.find("and " + (dir / "out.labels").string() +
                         " (2 labels with blanks, "
                         "changed)"),
              std::string::npos)
        << r.out;
}

// A locus name goes into the .loci file, one a line, and from there into ldsummary's tables: one
// that would not read back as it is stops the conversion before anything is written.
TEST(Loci, NamesThatTheLociFileCannotHoldAreRefused) {
    // Control characters appear in the messages as escapes such as \x07, while the tab and the
    // byte order mark are repeated as they are. The locus is given by its number and name, without
    // a line.
    const struct {
        const char* name;
        std::string content;
        const char* message;
    } cases[] = {
        {"in.gen",
         "title\nLoc\x07"
         "A\nPop\nx , 0101\n",
         ": locus 1 ('Loc\\x07A'): the locus name holds a control character; rename it"},
        // An ESC sequence would reach the terminal through the .loci file; a tab splits a table.
        {"in.gen",
         "title\nLoc\x1b]0;x\x07"
         "A\nPop\nx , 0101\n",
         ": locus 1 ('Loc\\x1b]0;x\\x07A'): the locus name holds a control character; rename it"},
        {"in.gen", "title\nLoc\tA\nPop\nx , 0101\n",
         ": locus 1 ('Loc\tA'): the locus name holds a tab, which would split its column of the "
         "table; rename it"},
        // Found by the fuzz targets' round trip: the .loci file would begin with the mark.
        {"in.gen",
         "title\n\xEF\xBB\xBF"
         "Loc1\nPop\nx , 0101\n",
         ": locus 1 ('\xEF\xBB\xBF"
         "Loc1'): the locus name starts with a byte order mark (U+FEFF), which a .loci file does "
         "not keep; rename it"},
        {"in.csv", "id,pop,L1,\"L2 \"\nx,p,1/2,1/1\n",
         ": locus 2 ('L2 '): the locus name ends in a blank, which a .loci file does not keep; "
         "rename it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto r = convert_text(c.name, c.content);
        EXPECT_EQ(r.result.status, 1);
        EXPECT_EQ(error_of(r), std::string(c.message) + "\n");
        EXPECT_EQ(r.output, "");
    }
}

TEST(Warnings, TenOfAKindAreShownThenOneCountLine) {
    std::string text = "title\nA\nPop\n";
    for (int i = 0; i < 13; ++i)
        text += "x" + std::to_string(i) + ", 0100\n";
    auto r = convert_text("in.gen", text);
    // A half-missing genotype is a warning and not an error, so the conversion must still succeed.
    ASSERT_EQ(r.result.status, 0);
    auto lines = testsupport::lines_of(r.result.err);
    // Ten warnings and one line for the other three make 11. The check ends the test on any other
    // number, which keeps the access to lines[10] within bounds.
    ASSERT_EQ(lines.size(), 11u) << r.result.err;
    EXPECT_EQ(lines[0], "ldconvert: " + r.input_path +
                            ":4: warning: locus A: genotype 0100 has one allele missing; "
                            "ldpairs' analysis counts it as untyped");
    // The count line stands for several places in the file, so it gives the path without a line.
    EXPECT_EQ(lines[10], "ldconvert: " + r.input_path +
                             ": warning: 3 more warnings of this kind: half-missing genotype");
}

} // namespace
