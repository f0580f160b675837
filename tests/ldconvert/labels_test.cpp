// One label rule for the driver and ldconvert: each case below goes through ldpairs (its reader
// in-process, and the program) and through ldconvert's reading of a table. What ldconvert takes,
// the driver reads back as written; what the driver refuses, ldconvert refuses with the same words;
// what the driver would split or lose (white space, a NUL byte), ldconvert refuses, naming the
// line.
#include "common/diagnostic.h"
#include "common/labels.h"
#include "genotypes/limits.h"
#include "ldconvert/table.h"
#include "tests/genotypes/support.h"
#include "tests/ldconvert/run.h"
#include "tests/support/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using genotypes::LabelRole;
using ldconvert_test::convert;
using testing::HasSubstr;
using testsupport::TempDir;

enum class Verdict {
    reads_back, // both take it, and the driver reads the label as written
    refused,    // both refuse it, with `problem` in their messages
    lost,       // the driver reads something else (fields split at white space, a line cut at a
                // NUL byte); ldconvert refuses it, with `problem`
};

struct LabelCase {
    const char* what;
    std::string label;
    LabelRole role;
    Verdict verdict;
    std::string problem;
    // The population of the individual before it, and whether file names ignore case.
    std::string before = "P1";
    bool ignore_case = false;
};

std::string thirty(char c) {
    return std::string(30, c);
}

const LabelCase label_cases[] = {
    {"an ordinary label", "North_2", LabelRole::population, Verdict::reads_back, ""},
    {"UTF-8", "Z\xc3\xbcrich", LabelRole::population, Verdict::reads_back, ""},
    {"UTF-8 of a C1 character, and a lone byte from 0x80", "a\xc2\x85\x9b", LabelRole::individual,
     Verdict::reads_back, ""},
    {"29 characters", std::string(29, 'x'), LabelRole::individual, Verdict::reads_back, ""},
    {"30 characters", thirty('x'), LabelRole::individual, Verdict::refused,
     "the individual label '" + thirty('x') + "' has 30 characters; a label has at most 29"},
    {"a blank", "Big Tree", LabelRole::individual, Verdict::lost,
     "the individual label 'Big Tree' holds blanks, which ldpairs reads as field separators"},
    {"a tab", "Big\tTree", LabelRole::population, Verdict::lost,
     "the population label 'Big\tTree' holds blanks"},
    {"a vertical tab", "A\v2", LabelRole::individual, Verdict::lost,
     "the individual label 'A\v2' holds the white-space byte 0x0B, which ldpairs reads as a "
     "field separator"},
    {"a form feed", "A\f2", LabelRole::population, Verdict::lost,
     "the population label 'A\f2' holds the white-space byte 0x0C"},
    {"a carriage return inside", "A\r2", LabelRole::individual, Verdict::lost,
     "the individual label 'A\r2' holds the white-space byte 0x0D"},
    {"a NUL byte",
     "A\0"
     "2"s,
     LabelRole::individual, Verdict::lost,
     "the individual label 'A\0"
     "2' holds the control byte 0x00; a label holds printable text only"s},
    {"a control byte",
     "A\x01"
     "2",
     LabelRole::individual, Verdict::refused,
     "the individual label 'A\x01"
     "2' holds the control byte 0x01; a label holds printable text "
     "only"},
    {"an escape sequence", "\x1b[31m", LabelRole::individual, Verdict::refused,
     "the individual label '\x1b[31m' holds the control byte 0x1B"},
    {"DEL", "A\x7f", LabelRole::individual, Verdict::refused,
     "the individual label 'A\x7f' holds the control byte 0x7F"},
    {"a control byte in a population label", "P\x1b", LabelRole::population, Verdict::refused,
     "the population label 'P\x1b' holds the character 0x1B, which cannot stand in a file name"},
    {"a slash in a population label", "North/East", LabelRole::population, Verdict::refused,
     "the population label 'North/East' holds the character 0x2F, which cannot stand in a file "
     "name"},
    {"a backslash in a population label", "a\\b", LabelRole::population, Verdict::refused,
     "the population label 'a\\b' holds the character 0x5C"},
    {"a slash in an individual label", "North/East", LabelRole::individual, Verdict::reads_back,
     ""},
    {"case only, where file names ignore case", "north", LabelRole::population, Verdict::refused,
     "the population label 'north' differs from 'North'", "North", true},
    {"case only, where they do not", "north", LabelRole::population, Verdict::reads_back, "",
     "North", false},
    {"empty", "", LabelRole::individual, Verdict::lost, "the individual label is empty"},
};

// The label as the second individual's, in the driver's format.
std::string driver_file(const LabelCase& c) {
    const bool individual = c.role == LabelRole::individual;
    return "i1 " + c.before + " 1 1 2 2\n" + (individual ? c.label : "i2") + " " +
           (individual ? "P1" : c.label) + " 1 2 2 2\n";
}

// The same as a CSV table with quoted cells, as ldconvert reads users' files.
std::string table_file(const LabelCase& c) {
    const bool individual = c.role == LabelRole::individual;
    return "id,pop,L1,L2\n\"i1\",\"" + c.before + "\",1/1,2/2\n\"" + (individual ? c.label : "i2") +
           "\",\"" + (individual ? "P1" : c.label) + "\",1/2,2/2\n";
}

TEST(Labels, OneRuleForTheDriverAndLdconvert) {
    for (const LabelCase& c : label_cases) {
        SCOPED_TRACE(c.what);
        const std::string& problem = c.problem;
        // The driver.
        genotypes::ReadOptions options;
        options.file_names_ignore_case = c.ignore_case;
        const auto driver = genotypes_test::read_text(driver_file(c), 2, options);
        const auto& read = driver.file.individuals;
        const bool driver_reads_back =
            driver.ok && read.size() == 2 &&
            (c.role == LabelRole::individual ? read[1].id : read[1].population) == c.label;
        switch (c.verdict) {
        case Verdict::reads_back:
            EXPECT_TRUE(driver_reads_back) << testing::PrintToString(driver.diagnostics);
            break;
        case Verdict::refused:
            EXPECT_FALSE(driver.ok);
            ASSERT_FALSE(driver.diagnostics.empty());
            EXPECT_THAT(driver.diagnostics.back(), HasSubstr("genotypes.txt:2: " + problem));
            break;
        case Verdict::lost:
            EXPECT_FALSE(driver_reads_back);
            break;
        }

        // The program, where the platform takes file names as the case does.
        if (c.ignore_case == common::file_names_ignore_case) {
            TempDir run;
            run.write("genotypes.txt", driver_file(c));
            testsupport::RunOptions options;
            options.cwd = run.path();
            options.env = {{"PATH", "/usr/bin:/bin"}, {"TANDEX_PERMUTATIONS", "10"}};
            const auto r = testsupport::run_program({LDPAIRS_EXE, "genotypes.txt", "2"}, options);
            // The label as a data file holds it, or as it names the population's files.
            const bool individual = c.role == LabelRole::individual;
            const std::string data = run.exists("popP1tmp.dat") ? run.read("popP1tmp.dat") : "";
            const bool read_back =
                r.status == 0 && (individual ? data.find("\n" + c.label + " ") != std::string::npos
                                             : run.exists("pop" + c.label + ".out"));
            if (c.verdict == Verdict::refused) {
                EXPECT_EQ(r.status, 1);
                EXPECT_THAT(r.err, HasSubstr("ldpairs: genotypes.txt:2: " +
                                             common::escape_control_bytes(problem)));
            } else {
                EXPECT_EQ(read_back, c.verdict == Verdict::reads_back) << r.err;
            }
        }

        // ldconvert, as it reads a table and checks the populations before writing.
        TempDir dir;
        dir.write("in.csv", table_file(c));
        const std::string path = (dir / "in.csv").string();
        std::string error;
        ldconvert::Dataset data;
        try {
            ldconvert::Warnings warnings(stderr, path);
            data = ldconvert::read_table(path, ldconvert::split_lines(dir.read("in.csv")),
                                         ldconvert::Options{}, warnings);
            ldconvert::check_population_labels(data, path, c.ignore_case);
        } catch (const common::Error& e) {
            const common::Diagnostic& d = e.diagnostic();
            error = d.file + ":" + std::to_string(d.line) + ": " + d.message;
        }
        if (c.verdict == Verdict::reads_back) {
            EXPECT_EQ(error, "");
            ASSERT_EQ(data.individuals.size(), 2u);
            const ldconvert::Individual& second = data.individuals[1];
            EXPECT_EQ(c.role == LabelRole::individual ? second.id : second.population, c.label);
        } else {
            EXPECT_THAT(error, HasSubstr(path + ":3: " + problem));
        }
    }
}

// A NUL byte, a vertical tab or a form feed in a label of each format: refused with the line,
// and nothing written, where ldpairs would have read fewer individuals or shifted alleles.
TEST(Labels, EveryReaderRefusesWhiteSpaceAndControlBytesInALabel) {
    const struct {
        const char* name;
        std::string content;
        std::vector<std::string> options;
        std::string message;
        bool vcf = false;
    } cases[] = {
        {"nul.gen",
         "title\nL1\nL2\nPop\nA1 , 0101 0202\nA\0"
         "2 , 0102 0201\nA3 , 0202 0101\n"s,
         {},
         ":6: the individual label 'A\\x002' holds the control byte 0x00; a label holds printable "
         "text only; rename it"},
        {"vt.gen",
         "title\nL1\nPop\nA1 , 0101\nA\v2 , 0102\n",
         {"--populations", "number"},
         ":5: the individual label 'A\\x0b2' holds the white-space byte 0x0B, which ldpairs reads "
         "as a field separator; rename it, or convert with --fix-labels (white space to _)"},
        {"ff.str",
         "a 1 145 151\nb\f2 1 145 145\n",
         {"--from", "structure"},
         ":2: the individual label 'b\\x0c2' holds the white-space byte 0x0C"},
        {"vt.csv",
         "1,2,1,2\nt,,,P\vQ\nSample,Pop,L,\na,P\vQ,1,2\nb,P\vQ,1,1\n",
         {},
         ":4: the population label 'P\\x0bQ' holds the white-space byte 0x0B"},
        {"nul.tsv",
         "id\tpop\tL1\nx\0"
         "1\tP\t1/2\n"s,
         {},
         ":2: the individual label 'x\\x001' holds the control byte 0x00"},
        {"ff.vcf",
         "##fileformat=VCFv4.2\n##contig=<ID=1>\n##FORMAT=<ID=GT,Number=1,Type=String,"
         "Description=\"Genotype\">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\t"
         "s\f2\n1\t10\t.\tA\tC\t.\t.\t.\tGT\t0/1\t1/1\n",
         {},
         ":4: the individual label 's\\x0c2' holds the white-space byte 0x0C",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.vcf && ldconvert_test::vcf_untested())
            continue;
        TempDir dir;
        dir.write(c.name, c.content);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {(dir / c.name).string(), (dir / "out.txt").string()});
        const auto r = convert(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr("ldconvert: " + (dir / c.name).string() + c.message));
        EXPECT_FALSE(dir.exists("out.txt"));
        EXPECT_FALSE(dir.exists("out.loci"));
    }
}

} // namespace
