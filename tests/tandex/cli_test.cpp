/*
 * Calls run_program inside the test process, with C streams in place of the standard ones, and
 * checks the exit status and the exact text on each stream. The data files live in a temporary
 * directory, and contents reads back what was written to a stream.
 */
#include "tandex/cli.h"

#include "common/diagnostic.h"

#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace tandex;

namespace {

// An environment lookup that finds nothing, so variables set where the tests run cannot change the
// outcome.
const char* no_environment(const char*) {
    return nullptr;
}

std::string contents(std::FILE* f) {
    // The stream was just written to; C requires a repositioning between writing and reading, and
    // this also goes back to the start.
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;)
        text += char(c);
    return text;
}

} // namespace

TEST(Cli, AFailedWriteOfTheReportIsAnError) {
    // On Linux each write to this device fails for lack of space. Buffered output may fail only
    // when flushed, so run_program has to notice the error before it returns.
    std::FILE* full = std::fopen("/dev/full", "w");
    if (full == nullptr)
        GTEST_SKIP() << "no /dev/full here";
    testsupport::TempDir dir;
    dir.write("pair.dat", "a 1 2 3 4\nb 1 1 3 3\nc 2 2 4 4\n");
    std::FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    std::vector<std::string> args{(dir / "pair.dat").string()};
    EXPECT_EQ(run_program(args, full, err, no_environment), common::exit_failure);
    EXPECT_EQ(contents(err),
              "tandex: cannot write to the standard output: No space left on device\n");
    std::fclose(full);
    std::fclose(err);
}

TEST(Cli, NothingReachesTheOutputWhenTheDataAreBad) {
    testsupport::TempDir dir;
    // The error is on the last line, after a report could have been started.
    dir.write("pair.dat", "a 1 2 3 4\nb 1 1 3 3\nc 2 2 4\n");
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    const std::string path = (dir / "pair.dat").string();
    std::vector<std::string> args{path};
    EXPECT_EQ(run_program(args, out, err, no_environment), common::exit_failure);
    EXPECT_EQ(contents(out), "");
    // rfind from position 0 finds the text only at the very start, so this checks a prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(contents(err).rfind("tandex: " + path + ":3: expected 5 fields", 0), 0u);
    std::fclose(out);
    std::fclose(err);
}

TEST(Cli, UsageErrorsNameTheProblemAndPointToHelp) {
    // The file name f is only a placeholder: the option errors have to be reported whether or not
    // such a file exists. Zero is just below the accepted range of -n.
    struct Case {
        std::vector<std::string> args;
        const char* first_line;
    } cases[] = {
        {{"-x", "f"}, "tandex: unknown option '-x'"},
        {{}, "tandex: no data file given"},
        {{"-n", "0", "f"}, "tandex: option -n: '0' is not a whole number from 1 to 1000000000000"},
    };
    for (const Case& c : cases) {
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        ASSERT_TRUE(out && err);
        EXPECT_EQ(run_program(c.args, out, err, no_environment), common::exit_usage);
        EXPECT_EQ(contents(out), "");
        EXPECT_EQ(contents(err),
                  std::string(c.first_line) + "\nTry 'tandex --help' for more information.\n");
        std::fclose(out);
        std::fclose(err);
    }
}
