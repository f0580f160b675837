#include "src/platform.h"

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

struct QuotingCase {
    const char* text;
    const char* quoted;
};

TEST(Platform, QuotingKeepsOrdinaryLabelsAndQuotesTheRest) {
    const QuotingCase cases[] = {
        {"North", "North"}, {"a;b", "'a;b'"}, {"it's", "'it'\\''s'"}, {"$(x)", "'$(x)'"}, {"", ""},
    };
    for (const QuotingCase& c : cases)
        for (Quoting how : {Quoting::echo_text, Quoting::file_name_part}) {
            char out[64];
            ASSERT_TRUE(quote_for_interpreter(c.text, how, out, sizeof out)) << c.text;
            EXPECT_STREQ(out, c.quoted);
        }
}

TEST(Platform, QuotingRefusesABufferTooSmallInsteadOfCuttingIt) {
    // "'it'\''s'" needs 10 bytes with its NUL.
    char out[16];
    EXPECT_TRUE(quote_for_interpreter("it's", Quoting::echo_text, out, 10));
    for (std::size_t size : {0, 1, 5, 9}) {
        std::memset(out, 'x', sizeof out);
        EXPECT_FALSE(quote_for_interpreter("it's", Quoting::echo_text, out, size)) << size;
        EXPECT_EQ(out[size], 'x') << "nothing is written past the buffer";
    }
    EXPECT_FALSE(quote_for_interpreter("North", Quoting::echo_text, out, 5));
}

TEST(Platform, SignalsAreReadFromTheInterpretersExitStatus) {
    EXPECT_EQ(signal_in_exit_status(128 + SIGKILL), SIGKILL);
    EXPECT_EQ(signal_in_exit_status(128 + SIGSEGV), SIGSEGV);
    for (int status : {0, 1, 2, 126, 127, 128, 255})
        EXPECT_EQ(signal_in_exit_status(status), 0) << status;
}

} // namespace
