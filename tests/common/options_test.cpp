/*
 * Checks the command line parser by running it on argument lists and recording what it did. One
 * helper sets up a parser with a fixed set of options, whose handlers append to a log, so a test
 * can compare which options ran, with what value and in what order. Arguments are parsed first,
 * and environment variables are read after that for options not given. A usage error ends the run
 * and is kept as text, so that accepted and refused command lines are checked in the same way.
 */
#include "common/options.h"

#include "common/diagnostic.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// A program's command line: what each option did, in order, and the operands.
struct Outcome {
    // One entry for each handler call with no separator between them, such as "output(-o=d)";
    // flags add a bare word.
    std::string log;
    std::vector<std::string> operands;
    // Stays false when parsing fails, because the error leaves the try block before it is set.
    bool stopped = false;
    std::string error; // the usage error, if there was one
};

// Each call builds a new parser, so options seen in one command line do not count as given in the
// next.
Outcome parse(std::vector<std::string> args, const std::map<std::string, std::string>& env = {},
              bool negative_operands = false, std::string option_word = "option ") {
    Outcome r;
    common::OptionParser parser(option_word);
    // Makes a handler that logs under a given word. The inner lambda copies the pointer, because
    // the parser calls it after this outer call has returned, and refers to r, which outlives the
    // parser.
    auto log = [&r](const char* what) {
        return [&r, what](const common::OptionValue& v) {
            // The name is the form that was typed, "-o" or "--output", or the variable's name when
            // the value came from the environment.
            r.log += std::string(what) + "(" + v.name + "=" + v.value + ")";
        };
    };
    parser.flag("--help", 'h', [&] { r.log += "help"; }).stops();
    parser.flag("--quiet", 'q', [&] { r.log += "quiet"; });
    // This option has its own wording for a missing value and for a repeat; --seed and --count
    // show the default wording.
    parser.value("--output", 'o', log("output"))
        .value_name("a directory")
        .refuse_empty()
        .given_twice("the output directory is given twice");
    // A short name of 0 means there is none, so --seed has the long form only.
    parser.value("--seed", 0, log("seed")).environment("SEED");
    parser.value("--count", 'n', log("count")).environment("COUNT");
    parser.value("--ignore", 0, log("ignore")).repeatable();
    if (negative_operands)
        parser.take_negative_numbers_as_operands();
    try {
        r.operands = parser.parse(args);
        r.stopped = parser.stopped();
        // The order is needed: the parser must have seen the command line before it can tell which
        // variables still apply. After a stopping option the environment is not read at all.
        if (!r.stopped)
            parser.read_environment([&env](const char* name) -> const char* {
                // A null pointer means the variable is not set, which differs from a pointer to an
                // empty string. The returned pointer stays valid because the map outlives the
                // parser.
                auto it = env.find(name);
                return it == env.end() ? nullptr : it->second.c_str();
            });
    } catch (const common::UsageError& e) {
        r.error = e.what();
    }
    return r;
}

using Args = std::vector<std::string>;

} // namespace

TEST(Options, EveryFormOfAnOption) {
    // A value may be the next argument, follow an equals sign, or be attached to a short name.
    // Just the first equals sign splits, so "--output=a=b" has the value "a=b". An option that
    // needs a value takes the next argument even if it looks like an option, and after "--"
    // everything is an operand.
    struct Case {
        Args args;
        std::string log;
        Args operands;
    } cases[] = {
        {{"a"}, "", {"a"}},
        {{"--output", "d", "a"}, "output(--output=d)", {"a"}},
        {{"--output=d", "a"}, "output(--output=d)", {"a"}},
        {{"--output=a=b"}, "output(--output=a=b)", {}},
        {{"-o", "d"}, "output(-o=d)", {}},
        {{"-od"}, "output(-o=d)", {}},
        {{"a", "-q", "b", "c"}, "quiet", {"a", "b", "c"}},
        {{"--seed=", "a"}, "seed(--seed=)", {"a"}}, // the program judges an empty value
        {{"--seed", "--count"}, "seed(--seed=--count)", {}},
        {{"--ignore", "x", "--ignore=y"}, "ignore(--ignore=x)ignore(--ignore=y)", {}},
        {{"--", "-o", "--quiet", "--"}, "", {"-o", "--quiet", "--"}},
        {{"-", ""}, "", {"-", ""}},
        {{"-n", "-3"}, "count(-n=-3)", {}},
    };
    for (const Case& c : cases) {
        const Outcome r = parse(c.args);
        EXPECT_EQ(r.error, "") << c.log;
        EXPECT_EQ(r.log, c.log);
        EXPECT_EQ(r.operands, c.operands) << c.log;
    }
}

TEST(Options, WrongCommandLinesAreRefused) {
    // A missing value is reported under the form typed, "-o" or "--output=", while the default
    // message for a repeat uses the long name: "-n 1 --count=2" complains about --count. A short
    // and a long form therefore count as the same option.
    struct Case {
        Args args;
        std::string error;
    } cases[] = {
        {{"-x"}, "unknown option '-x'"},
        {{"--outputs=d"}, "unknown option '--outputs=d'"},
        {{"--out", "d"}, "unknown option '--out'"}, // no abbreviations
        {{"-hx"}, "unknown option '-hx'"},
        {{"---output"}, "unknown option '---output'"},
        {{"--help=x"}, "option --help takes no value"},
        {{"--quiet=0"}, "option --quiet takes no value"},
        {{"--quiet="}, "option --quiet takes no value"},
        {{"a", "-o"}, "option -o needs a directory"},
        {{"--output="}, "option --output= needs a directory"},
        {{"--output", ""}, "option --output needs a directory"},
        {{"--seed"}, "option --seed needs a value"},
        {{"-o", "a", "-ob"}, "the output directory is given twice"},
        {{"--seed=1", "--seed", "2"}, "option --seed is given twice"},
        {{"-n", "1", "--count=2"}, "option --count is given twice"},
        {{"-q", "--quiet"}, "option --quiet is given twice"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.args).error, c.error) << c.args[0];
    // Each program words its messages; ldconvert's have no "option" before the name.
    EXPECT_EQ(parse({"--seed"}, {}, false, "").error, "--seed needs a value");
    // The last argument is the word put before the option's name, here empty.
    EXPECT_EQ(parse({"--quiet=1"}, {}, false, "").error, "--quiet takes no value");
}

TEST(Options, AStoppingOptionEndsTheCommandLine) {
    // The unknown -x and the --seed without a value come after --help, so neither is looked at.
    // The operand before it is still returned.
    const Outcome r = parse({"a", "--help", "-x", "--seed"});
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.log, "help");
    EXPECT_EQ(r.operands, Args{"a"});
    // An error that comes before the stopping option still counts.
    EXPECT_EQ(parse({"-x", "--help"}).error, "unknown option '-x'");
    EXPECT_FALSE(parse({"a"}).stopped);
}

TEST(Options, VariablesStandInForOptionsNotGiven) {
    const std::map<std::string, std::string> env = {{"SEED", "5"}, {"COUNT", "9"}};
    // Variables are applied in the order the options were declared, --seed before --count, not in
    // the map's order, which has COUNT first.
    EXPECT_EQ(parse({}, env).log, "seed(SEED=5)count(COUNT=9)");
    // The command line wins, in either form, even over a variable that is set.
    EXPECT_EQ(parse({"-n3"}, env).log, "count(-n=3)seed(SEED=5)");
    // The variable is set but empty here, and still it does not replace the value given.
    EXPECT_EQ(parse({"--seed=1"}, {{"SEED", ""}}).log, "seed(--seed=1)");
    EXPECT_EQ(parse({}, {{"SEED", ""}}).log, "seed(SEED=)") << "set but empty is set";
    EXPECT_EQ(parse({}).log, "");
    // The last member says whether the value came from the environment, and source() chooses its
    // wording by it.
    common::OptionValue from_env{"SEED", "5", true}, given{"-n", "3", false};
    EXPECT_EQ(from_env.source(), "environment variable SEED");
    EXPECT_EQ(given.source(), "option -n");
}

TEST(Options, NegativeNumbersAsOperands) {
    // By default "-3" is read as a short option, so it is refused as unknown.
    EXPECT_EQ(parse({"g.txt", "-3"}).error, "unknown option '-3'");
    // With the setting on, "-3" is an operand, but -q after it is still an option.
    const Outcome r = parse({"g.txt", "-3", "-q"}, {}, true);
    EXPECT_EQ(r.operands, (Args{"g.txt", "-3"}));
    EXPECT_EQ(r.log, "quiet");
    EXPECT_EQ(parse({"-n", "-3"}, {}, true).log, "count(-n=-3)") << "a value stays a value";
}
