/*
 * Checks how run_main turns what a body returns or throws into an exit status and a message on the
 * error stream. Each test body goes through run(), where testsupport::capture supplies the streams
 * and hands back the status and the error text for comparison. The body also receives a string in
 * which it can leave the file it is working on, for errors that carry no place of their own. The
 * last test covers arguments(), which needs no streams.
 */
#include "common/run_main.h"

#include "common/diagnostic.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace {

using Body = std::function<int(std::string&)>;

testsupport::Captured run(const Body& body, std::FILE* out = nullptr) {
    return testsupport::capture(
        [&](std::FILE* o, std::FILE* e) { return common::run_main("prog", o, e, body); }, out);
}

} // namespace

TEST(RunMain, WhatTheWorkThrowsEndsTheProgramInTheUsualForm) {
    struct Case {
        const char* what;
        Body body;
        int status;
        const char* err;
    } cases[] = {
        {"done", [](std::string&) { return int(common::exit_ok); }, 0, ""},
        {"a usage error",
         [](std::string&) -> int { throw common::UsageError("unknown option '-x'"); }, 2,
         "prog: unknown option '-x'\nTry 'prog --help' for more information.\n"},
        {"an error",
         [](std::string& file) -> int {
             // The error carries its own place, so the message must say data.txt:3 and not the
             // in.txt noted here.
             file = "in.txt";
             throw common::Error({"data.txt", 3, "bad"});
         },
         1, "prog: data.txt:3: bad\n"},
        {"memory running out",
         [](std::string& file) -> int {
             // bad_alloc knows no file, so the message can name in.txt just because the body
             // stored it before throwing.
             file = "in.txt";
             throw std::bad_alloc();
         },
         1, "prog: in.txt: out of memory\n"},
        {"anything else, before a file is known",
         [](std::string&) -> int { throw std::runtime_error("odd"); }, 1, "prog: odd\n"},
        {"a failure the body reported itself", [](std::string&) { return 1; }, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const testsupport::Captured r = run(c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(RunMain, OutputThatCannotBeWrittenIsNoSuccess) {
    // /dev/full opens normally but fails writes with ENOSPC. stdio may buffer the short report, so
    // the failure can stay hidden until the stream is flushed.
    std::FILE* full = std::fopen("/dev/full", "w");
    if (full == nullptr)
        GTEST_SKIP() << "no /dev/full here";
    auto writes = [full](int status) {
        return [full, status](std::string&) {
            std::fputs("a report\n", full);
            return status;
        };
    };
    testsupport::Captured r = run(writes(common::exit_ok), full);
    EXPECT_EQ(r.status, common::exit_failure);
    EXPECT_EQ(r.err, "prog: cannot write to the standard output: No space left on device\n");
    // A run that failed already keeps its status and its own message.
    r = run(writes(common::exit_usage), full);
    EXPECT_EQ(r.status, common::exit_usage);
    EXPECT_EQ(r.err, "");
    std::fclose(full);
}

TEST(RunMain, ArgumentsLeaveOutTheProgramsName) {
    char name[] = "prog", a[] = "-n", b[] = "5";
    char* argv[] = {name, a, b, nullptr};
    EXPECT_EQ(common::arguments(3, argv), (std::vector<std::string>{"-n", "5"}));
    EXPECT_EQ(common::arguments(1, argv), std::vector<std::string>{});
    // With argc 0 there is not even a name to skip; the result must be empty, not a range that
    // begins past its end.
    EXPECT_EQ(common::arguments(0, argv), std::vector<std::string>{});
}
