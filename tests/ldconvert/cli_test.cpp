// The command line, the summary, and the outputs: all written or none.
#include "tests/ldconvert/run.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using ldconvert_test::convert;
using ldconvert_test::fixture;
using testsupport::TempDir;

// Runs the converter through convert() and compares exit status, output and error text, mostly as
// whole messages, so a change of wording has to be made here too. Tests that write files do so in
// a temporary folder of their own. A wrong command line must end with status 2 and this closing
// line after the message, while a file that cannot be read or written is named without it. After
// refusals and failed writes, the tests also check that earlier files are unchanged and no output
// is left.
const std::string try_help = "Try 'ldconvert --help' for more information.\n";

TEST(Cli, TheSummaryCountsPopulationsAndLociAndGivesTheNextCommand) {
    TempDir dir;
    std::string output = (dir / "run.txt").string();
    auto r = convert({fixture("genalex.csv"), output});
    ASSERT_EQ(r.status, 0) << r.err;
    // The paths appear as they were given. The locus file replaces OUTPUT's extension, so run.txt
    // brings run.loci, and the 3 that ends the suggested command is the number of loci.
    EXPECT_EQ(r.out, fixture("genalex.csv") +
                         ": read as GenAlEx CSV (guessed from a first row of counts (loci, "
                         "samples, populations); --from sets the format)\n"
                         "    3 of population North\n"
                         "    2 of population South\n"
                         "5 individuals in 2 populations, 3 loci\n"
                         "wrote " +
                         output + " and " + (dir / "run.loci").string() +
                         "\n"
                         "next: ldpairs " +
                         output + " 3\n");
    EXPECT_EQ(r.err, "");
}

TEST(Cli, UsageErrorsEndWithStatus2) {
    TempDir dir;
    // A copy is used because one case below names INPUT as OUTPUT too; if that were not refused,
    // the fixture itself would be overwritten.
    dir.write("in.gen", testsupport::read_file(fixture("genepop.gen")));
    std::string in = (dir / "in.gen").string();
    // Each case holds the arguments and the message without the program's name in front and the
    // closing line after it.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{in}, "give an INPUT and an OUTPUT file"},
        {{in, "a", "b"}, "give only an INPUT and an OUTPUT file"},
        {{"--from", "excel", in, "o.txt"},
         "--from takes genepop, structure, genalex, table or vcf, not 'excel'"},
        {{"--bogus", in, "o.txt"}, "unknown option '--bogus'"},
        {{in, "--popdata"}, "--popdata needs a value"},
        {{"--popdata=2", in, "o.txt"}, "--popdata takes 1 or 0 (yes or no), not '2'"},
        {{"--columns-per-locus", "3", in, "o.txt"},
         "--columns-per-locus takes a number from 1 to 2, not '3'"},
        {{"--fix-labels=0", in, "o.txt"}, "--fix-labels takes no value"},
        {{"--help=x"}, "--help takes no value"},
        {{"--from", "genepop", "--from=table", in, "o.txt"}, "--from is given twice"},
        {{in, in}, "OUTPUT is INPUT; ldconvert never changes its input"},
        {{in, (dir / "in.loci").string()},
         "OUTPUT ends in .loci, the name of the locus file beside it; give it another extension"},
        {{in, (dir / "in.txt").string()},
         "INPUT has the name of the .loci or .labels file that ldconvert would write beside "
         "OUTPUT; choose another OUTPUT"},
    };
    // in.gen beside in.txt is not in the way; in.loci is, when INPUT is named that.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = c.args;
        // The last case needs an INPUT called in.loci, so its arguments are replaced here:
        // converting that file to in.txt would put the locus file on top of INPUT. The file is
        // made only now, when the cases before it are done.
        if (c.message.rfind("INPUT has", 0) == 0) {
            dir.write("in.loci", "x\n");
            args = {(dir / "in.loci").string(), (dir / "in.txt").string()};
        }
        auto r = convert(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "ldconvert: " + c.message + "\n" + try_help);
    }
    // Checked once after all the cases, so it covers the one where INPUT and OUTPUT are the same
    // file.
    EXPECT_EQ(dir.read("in.gen"), testsupport::read_file(fixture("genepop.gen")));
}

// An option of another format is never ignored: once the format is known it is refused, before
// anything is written.
TEST(Cli, AnOptionThatDoesNotApplyToTheFormatIsRefused) {
    TempDir dir;
    // This real file serves as population names and also as a value for --populations, where a
    // GENEPOP input takes only last or number.
    dir.write("names.txt", "A\nB\n");
    const std::string names = (dir / "names.txt").string();
    const struct {
        const char* input;
        std::vector<std::string> options;
        std::string message; // FILE stands for the input
    } cases[] = {
        {"genepop.gen",
         {"--popdata", "1"},
         "--popdata applies to STRUCTURE; FILE is read as GENEPOP"},
        {"structure.str",
         {"--individual-column", "id"},
         "--individual-column applies to tables; FILE is read as STRUCTURE"},
        {"genalex.csv",
         {"--population-names", names},
         "--population-names applies to formats that number their populations: GENEPOP, "
         "STRUCTURE, tables and VCF (a GenAlEx sheet names its populations itself); FILE is read "
         "as GenAlEx CSV"},
        {"table.csv",
         {"--regions", "1:1-10"},
         "--regions applies to VCF; FILE is read as a table with a header row"},
        {"table.csv",
         {"--populations", "number"},
         "--populations applies to GENEPOP (last or number) and VCF (a file); FILE is read as a "
         "table with a header row"},
        {"genalex.csv",
         {"--missing", "-9"},
         "--missing applies to STRUCTURE and tables; FILE is read as GenAlEx CSV"},
        {"genepop.gen",
         {"--populations", names},
         "--populations takes last or number for a GENEPOP file, not '" + names + "'"},
        {"genepop.gen",
         {"--populations", "number", "--population-names", names},
         "give --populations or --population-names, not both"},
        {"vcf.vcf",
         {"--populations", "number"},
         "--populations takes a file of samples and their populations for a VCF file, not "
         "'number'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = c.options;
        // The options come first, then INPUT and OUTPUT. No case gives --from, so the format is
        // found from the file before the option can be refused.
        args.insert(args.end(), {fixture(c.input), (dir / "out.txt").string()});
        auto r = convert(args);
        EXPECT_EQ(r.status, 2);
        std::string message = c.message;
        // The path is known only at run time, so it is put in here. No message has FILE more than
        // once, and those about values or clashing options have none and stay as they are.
        if (auto at = message.find("FILE"); at != std::string::npos)
            message.replace(at, 4, fixture(c.input));
        EXPECT_EQ(r.err, "ldconvert: " + message + "\n" + try_help);
        // Refusing after the output was written would pass the checks on status and message, but
        // not this one.
        EXPECT_FALSE(dir.exists("out.txt"));
    }
}

TEST(Cli, HelpListsEveryOption) {
    // No files are given: --help alone must be enough to succeed.
    auto r = convert({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* option :
         {"--from", "--fix-labels", "--populations", "--population-names", "--markernames",
          "--onerowperind", "--popdata", "--extracols", "--missing", "--individual-column",
          "--population-column", "--ignore-column", "--columns-per-locus", "--regions", "--sites"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

TEST(Cli, FilesThatCannotBeReadOrWrittenAreNamed) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    // A folder passes the opening step and fails only when read, so its message says "cannot
    // read"; the missing file below says "cannot open".
    auto input = convert({(dir / "folder").string(), (dir / "o.txt").string()});
    EXPECT_EQ(input.status, 1);
    EXPECT_EQ(input.err,
              "ldconvert: " + (dir / "folder").string() + ": cannot read: Is a directory\n");
    auto missing = convert({(dir / "none.gen").string(), (dir / "o.txt").string()});
    EXPECT_EQ(missing.err, "ldconvert: " + (dir / "none.gen").string() +
                               ": cannot open: No such file or directory\n");
    // The folder "no" does not exist, so neither output can be made there. The error names the
    // locus file, not OUTPUT.
    auto output = convert({fixture("genalex.csv"), (dir / "no" / "o.txt").string()});
    EXPECT_EQ(output.status, 1);
    // Only the part before ": cannot write" is compared, so the reason that follows is left open.
    // If those words are missing, substr keeps the whole text and the comparison fails.
    EXPECT_EQ(output.err.substr(0, output.err.find(": cannot write")),
              "ldconvert: " + (dir / "no" / "o.loci").string());
}

// OUTPUT.loci cannot be renamed into place (a folder holds its name): then neither OUTPUT nor any
// temporary file is left, and an earlier OUTPUT stays as it was.
TEST(Cli, NothingHalfWrittenIsLeftBehind) {
    TempDir dir;
    // A folder under the locus file's name makes the write fail even for a user who may write
    // everywhere, which taking away permissions would not.
    std::filesystem::create_directory(dir / "out.loci");
    dir.write("out.txt", "earlier\n");
    auto r = convert({fixture("genepop.gen"), (dir / "out.txt").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ldconvert: " + (dir / "out.loci").string() + ": cannot write"),
              std::string::npos)
        << r.err;
    // The old text must survive: replacing OUTPUT before the locus file is known to be in place
    // would lose it.
    EXPECT_EQ(dir.read("out.txt"), "earlier\n");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    // The two are the folder out.loci and the earlier out.txt. The iterator also lists names that
    // begin with a dot, so a hidden temporary file would be counted too.
    EXPECT_EQ(entries, 2) << "a temporary file was left";
}

} // namespace
