// Every program at the edges of its inputs and outputs: a device that never ends, a FIFO that no
// program writes to, a FIFO where a result goes, a full standard output. Each ends with status 1
// and a message naming the file, never by running out of memory or waiting for ever.
#include "tests/support/process.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using testing::HasSubstr;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

// Inputs that every program takes: a data file of two markers, a genotype file, a report of a
// pair as ldpairs writes it, locus names, a GENEPOP file.
struct Inputs {
    TempDir dir;
    Inputs() {
        std::string data, genotypes;
        for (int i = 0; i < 12; ++i) {
            const std::string a = std::to_string(100 + i % 3), b = std::to_string(200 + i % 2);
            data += "i" + std::to_string(i) + " " + a + " " + a + " " + b + " " + b + "\n";
            genotypes += "i" + std::to_string(i) + " A " + a + " " + a + " " + b + " " + b + "\n";
        }
        dir.write("data.dat", data);
        dir.write("genotypes.txt", genotypes);
        dir.write("x.loci", "L1\nL2\n");
        dir.write("in.gen", "title\nL1\nL2\nPop\nA1 , 0101 0202\nA2 , 0102 0201\n");
        RunOptions options;
        options.cwd = dir.path();
        RunResult report = testsupport::run_program({TANDEX_EXE, "data.dat"}, options);
        EXPECT_EQ(report.status, 0) << report.err;
        dir.write("popA.out", "=== Population A ===\n*** marker 1\n*** marker 2\n" + report.out);
        EXPECT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    }
};

// A shell command in the inputs' folder; `timeout` turns a program that would wait for ever into
// a failure.
RunResult sh(const Inputs& in, const std::string& command) {
    RunOptions options;
    options.cwd = in.dir.path();
    return testsupport::run_program({"/bin/sh", "-c", "timeout 60 /bin/sh -c '" + command + "'"},
                                    options);
}

std::string quoted(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& arg : args)
        out += " " + arg;
    return out;
}

struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* message;
};

const std::string too_large =
    ": the file is larger than 64 MiB, the most that is read of such a file (README.md, Limits)";
const std::string unwritten_fifo = "fifo: nothing to read: a FIFO that no program wrote to";

} // namespace

TEST(ProgramEdges, AnEndlessInputEndsAtItsLimitWithinLittleMemory) {
    Inputs in;
    const struct {
        const char* program;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {TANDEX_EXE, {"/dev/zero"}, "tandex: /dev/zero" + too_large},
        {LDSUMMARY_EXE, {"/dev/zero"}, "ldsummary: /dev/zero:1: the line is longer than 1 MiB"},
        {LDSUMMARY_EXE, {"--loci", "/dev/zero", "popA.out"}, "ldsummary: /dev/zero" + too_large},
        {LDCONVERT_EXE, {"/dev/zero", "out.txt"}, "ldconvert: /dev/zero" + too_large},
        {LDCOMBINE_EXE,
         {"--loci", "/dev/zero", "genotypes.txt", "2"},
         "ldcombine: /dev/zero" + too_large},
        // The genotype file goes through the driver's reader, and its line limit.
        {LDCOMBINE_EXE,
         {"/dev/zero", "2"},
         "ldcombine: /dev/zero:1: the line is longer than 65535 characters"},
    };
#if defined(__SANITIZE_ADDRESS__)
    const std::string limit; // AddressSanitizer needs more address space than the limit
#else
    const std::string limit = "ulimit -v 400000; ";
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + quoted(c.args));
        RunResult r = sh(in, limit + "exec " + c.program + quoted(c.args) + " >/dev/null");
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_FALSE(in.dir.exists("out.txt"));
    }
}

TEST(ProgramEdges, AFifoThatNoProgramWritesToIsNamedNotWaitedFor) {
    Inputs in;
    const Case cases[] = {
        {TANDEX_EXE, {"fifo"}, "tandex: "},
        {LDSUMMARY_EXE, {"fifo"}, "ldsummary: "},
        {LDSUMMARY_EXE, {"--loci", "fifo", "popA.out"}, "ldsummary: "},
        {LDCONVERT_EXE, {"fifo", "out.txt"}, "ldconvert: "},
        {LDCONVERT_EXE, {"--from", "vcf", "fifo", "out.txt"}, "ldconvert: "},
        {LDCOMBINE_EXE, {"--loci", "fifo", "genotypes.txt", "2"}, "ldcombine: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + quoted(c.args));
        RunResult r = sh(in, c.program + quoted(c.args) + " >/dev/null");
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr(c.message + unwritten_fifo + "\n"));
    }
}

// A result file is renamed into place: a FIFO there would be replaced under the program that
// reads it, or block a program that opened it; it is refused, and nothing is written.
TEST(ProgramEdges, AFifoWhereAResultGoesIsRefused) {
    Inputs in;
    std::filesystem::create_directory(in.dir / "out");
    const Case cases[] = {
        {LDCONVERT_EXE, {"in.gen", "out/g.txt"}, "ldconvert: out/g.txt"},
        {LDSUMMARY_EXE, {"--no-png", "-o", "out", "popA.out"}, "ldsummary: out/ld_pairs.tsv"},
        {LDCOMBINE_EXE,
         {"-n", "100", "-o", "out", "genotypes.txt", "2"},
         "ldcombine: out/ld_stratified.tsv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + quoted(c.args));
        const std::string target =
            std::string(c.message).substr(std::string(c.message).find(' ') + 1);
        ASSERT_EQ(mkfifo((in.dir / target).c_str(), 0600), 0);
        RunResult r = sh(in, c.program + quoted(c.args) + " >/dev/null");
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err,
                    HasSubstr(c.message + std::string(": cannot write: a FIFO is in its place")));
        std::error_code ec;
        EXPECT_TRUE(std::filesystem::is_fifo(in.dir / target, ec));
        std::filesystem::remove(in.dir / target);
        for (const auto& entry : std::filesystem::directory_iterator(in.dir / "out"))
            ADD_FAILURE() << "left behind: " << entry.path();
    }
}

// What a program cannot write to its standard output is a failure, not a result.
TEST(ProgramEdges, AFullStandardOutputEndsWithStatus1) {
    Inputs in;
    const Case cases[] = {
        {TANDEX_EXE, {"data.dat"}, "tandex: "},
        {LDSUMMARY_EXE, {"--no-png", "popA.out"}, "ldsummary: "},
        {LDCONVERT_EXE, {"in.gen", "g.txt"}, "ldconvert: "},
        {LDCOMBINE_EXE, {"-n", "100", "genotypes.txt", "2"}, "ldcombine: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + quoted(c.args));
        RunResult r = sh(in, c.program + quoted(c.args) + " >/dev/full");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message + std::string("cannot write to the standard output: No space "
                                                 "left on device\n"));
    }
}
