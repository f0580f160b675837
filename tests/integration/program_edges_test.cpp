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
    return testsupport::run_program({"/usr/bin/timeout", "60", "/bin/sh", "-c", command}, options);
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

// A link planted where a result goes is replaced by the result, never written through.
TEST(ProgramEdges, ALinkWhereAResultGoesIsReplacedNotFollowed) {
    Inputs in;
    std::filesystem::create_directories(in.dir / "out");
    std::filesystem::create_directories(in.dir / "bin");
    // A stand-in renderer, called as rsvg-convert -o PNG SVG.
    in.dir.write_script("bin/rsvg-convert", "printf 'png' > \"$2\"\n");
    in.dir.write("victim", "keep\n");
    const struct {
        const char* program;
        std::vector<std::string> args;
        std::vector<const char*> results; // in out/
    } cases[] = {
        {LDCONVERT_EXE, {"in.gen", "out/g.txt"}, {"g.txt", "g.loci"}},
        {LDSUMMARY_EXE,
         {"-o", "out", "popA.out"},
         {"ld_pairs.tsv", "ld_combined.tsv", "ld_markers.tsv", "ld_summary.txt", "popA_ld.svg",
          "popA_ld.png", "combined_ld.svg", "combined_ld.png"}},
        {LDCOMBINE_EXE, {"-n", "100", "-o", "out", "genotypes.txt", "2"}, {"ld_stratified.tsv"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + quoted(c.args));
        for (const char* name : c.results)
            std::filesystem::create_symlink(in.dir / "victim", in.dir / "out" / name);
        RunResult r = sh(in, "PATH=bin:$PATH " + std::string(c.program) + quoted(c.args));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(in.dir.read("victim"), "keep\n");
        for (const char* name : c.results) {
            EXPECT_FALSE(std::filesystem::is_symlink(in.dir / "out" / name)) << name;
            EXPECT_NE(in.dir.read(std::string("out/") + name), "keep\n") << name;
            std::filesystem::remove(in.dir / "out" / name);
        }
    }
}

// A VCF is read as a stream: one larger than any input read whole converts, and one holding a
// single endless line (3 GiB, in a 5 MB file) ends at the line limit, all within little memory.
TEST(ProgramEdges, AVcfIsReadAsAStreamWithinItsLineLimit) {
    Inputs in;
    std::string vcf =
        "##fileformat=VCFv4.2\n##contig=<ID=1>\n##contig=<ID=2>\n##FORMAT=<ID=GT,"
        "Number=1,Type=String,Description=\"Genotype\">\n#CHROM\tPOS\tID\tREF\t"
        "ALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\ts2\n1\t10\t.\tA\tC\t.\t.\t.\tGT\t0/1\t1/1\n"
        "1\t20\t.\tA\tC\t.\t.\t.\tGT\t0/0\t0/1\n";
    const std::string other = "2\t5\t.\tA\tC\t.\t.\t" + std::string(960, 'I') +
                              "\tGT\t0/1\t1/1\n"; // a kilobyte, not chosen
    vcf.reserve(vcf.size() + 70000 * other.size());
    for (int k = 0; k < 70000; ++k)
        vcf += other;
    in.dir.write("big.vcf", vcf);
    // One gzip member of 64 KiB without a line end, repeated: a file htslib reads as one stream.
    RunResult member = sh(in, "printf '##fileformat=VCFv4.2\\n' | gzip -c > endless.vcf.gz && "
                              "head -c 65536 /dev/zero | tr '\\0' a | gzip -c > a.gz");
    ASSERT_EQ(member.status, 0) << member.err;
    const std::string a = in.dir.read("a.gz");
    std::string endless = in.dir.read("endless.vcf.gz");
    for (int k = 0; k < 49152; ++k)
        endless += a;
    in.dir.write("endless.vcf.gz", endless);
#if defined(__SANITIZE_ADDRESS__)
    const std::string limit;
#else
    const std::string limit = "ulimit -v 400000; ";
#endif
    RunResult r = sh(in, limit + LDCONVERT_EXE + " --regions 1 big.vcf out.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(in.dir.read("out.txt"), "s1 1 1 2 1 1\ns2 1 2 2 1 2\n");
    r = sh(in, limit + LDCONVERT_EXE + " endless.vcf.gz e.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("ldconvert: endless.vcf.gz:2: the line is longer than 16 MiB, the "
                                 "most that is read of a line of such a file (README.md, Limits)"));
    EXPECT_FALSE(in.dir.exists("e.txt"));
}

// A label may hold 0x9B, which a terminal may take for C1's CSI where it is no part of a UTF-8
// character; a file name may hold an ESC. Both reach the standard output as text.
TEST(ProgramEdges, LabelsAndNamesReachTheTerminalEscaped) {
    Inputs in;
    in.dir.write("g\x1b.txt", "i1 N\x9b 100 100 200 200\ni2 N\x9b 100 101 200 201\n"
                              "i3 N\x9b 101 101 201 201\n");
    in.dir.write("c.gen", "title\nL1\nL2\nPop\nA1 , 0101 0202\nA\x9b , 0102 0201\n");
    const struct {
        const char* program;
        std::vector<std::string> args;
        std::vector<const char*> shown;
    } cases[] = {
        {LDCOMBINE_EXE,
         {"-n", "100", "g\x1b.txt", "2"},
         {"ldcombine: g\\x1b.txt: 3 individuals", "of population N\\x9b"}},
        {LDCONVERT_EXE,
         {"c.gen", "c\x1b.txt"},
         {"c.gen: read as GENEPOP", "of population A\\x9b", "wrote c\\x1b.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        std::vector<std::string> argv = c.args;
        argv.insert(argv.begin(), c.program);
        RunOptions options;
        options.cwd = in.dir.path();
        RunResult r = testsupport::run_program(argv, options);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const char* text : c.shown)
            EXPECT_THAT(r.out, HasSubstr(text));
        for (char byte : r.out)
            EXPECT_FALSE(byte == '\x1b' || (static_cast<unsigned char>(byte) >= 0x80 &&
                                            static_cast<unsigned char>(byte) <= 0x9F))
                << r.out;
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
