/*
 * Checks how a command line and an environment become an Invocation, without touching the
 * process's own environment: Env answers lookups from a map, and parse() passes it to
 * parse_invocation. An option beats its variable, and the variable beats the default. Errors
 * arrive as common::UsageError, whose text usage_error() returns so that a test can compare its
 * start. A malformed LDPAIRS_MARKERS is the exception: it is quietly taken as no numbers.
 */
#include "tandex/options.h"

#include "common/diagnostic.h"

#include <gtest/gtest.h>

#include <map>

using namespace tandex;

namespace {

// Stands in for getenv: null for an unset name, a possibly empty string for a set one, a
// difference the tests below depend on. The pointer belongs to the map, so it is good only while
// this object lives and the entry is unchanged.
struct Env {
    std::map<std::string, std::string> values;
    const char* operator()(const char* name) const {
        auto it = values.find(name);
        return it == values.end() ? nullptr : it->second.c_str();
    }
};

Invocation parse(std::vector<std::string> args, Env env = {}) {
    return parse_invocation(args, env);
}

// Gives the bare text of the UsageError, with no program name in front. Arguments that parse give
// "(no error)", which matches none of the expected messages.
std::string usage_error(std::vector<std::string> args, Env env = {}) {
    try {
        parse(args, env);
    } catch (const common::UsageError& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

TEST(Options, DefaultsWithJustTheFile) {
    Invocation inv = parse({"pop1tmp.dat"});
    EXPECT_EQ(inv.action, Invocation::Action::analyze);
    EXPECT_EQ(inv.file, "pop1tmp.dat");
    EXPECT_EQ(inv.settings.permutations, 100000u);
    EXPECT_EQ(inv.settings.stop_after, 200u);
    EXPECT_EQ(inv.settings.seed, Settings::default_seed);
    EXPECT_EQ(inv.settings.min_count, 5u);
    EXPECT_EQ(inv.settings.lrt_permutations, 10000u);
    EXPECT_EQ(inv.settings.lrt_stop_after, 20u);
    EXPECT_EQ(inv.settings.marker_numbers, (std::array<int, 2>{0, 0}));
}

TEST(Options, EveryOptionInEveryForm) {
    constexpr std::uint64_t h = 200, c = 5; // the defaults of --stop-after and --min-count
    // Each row states all four settings, so an option that leaks into another one is caught. The
    // values reach the limits: 1000000000000 is the most permutations allowed and
    // 18446744073709551615 is 2^64 - 1, the largest 64-bit seed. 0 is valid for --stop-after and
    // --seed, though not for -n.
    struct Case {
        std::vector<std::string> args;
        std::uint64_t permutations, stop_after, seed, min_count;
    } cases[] = {
        {{"-n", "500", "f"}, 500, h, Settings::default_seed, c},
        {{"-n500", "f"}, 500, h, Settings::default_seed, c},
        {{"--permutations", "7", "f"}, 7, h, Settings::default_seed, c},
        {{"f", "--permutations=1000000000000"}, 1000000000000, h, Settings::default_seed, c},
        {{"--stop-after", "0", "f"}, 100000, 0, Settings::default_seed, c},
        {{"--stop-after=3", "f"}, 100000, 3, Settings::default_seed, c},
        {{"--seed", "18446744073709551615", "f"}, 100000, h, 18446744073709551615u, c},
        {{"--seed=0", "-n", "9", "f"}, 9, h, 0, c},
        {{"--min-count", "1", "f"}, 100000, h, Settings::default_seed, 1},
        {{"--min-count=1000000", "f"}, 100000, h, Settings::default_seed, 1000000},
    };
    for (const Case& c : cases) {
        Invocation inv = parse(c.args);
        EXPECT_EQ(inv.file, "f");
        EXPECT_EQ(inv.settings.permutations, c.permutations) << c.args[0];
        EXPECT_EQ(inv.settings.stop_after, c.stop_after) << c.args[0];
        EXPECT_EQ(inv.settings.seed, c.seed) << c.args[0];
        EXPECT_EQ(inv.settings.min_count, c.min_count) << c.args[0];
    }
}

TEST(Options, EnvironmentStandsInForAnOptionNotGiven) {
    Env env{{{"TANDEX_PERMUTATIONS", "300"},
             {"TANDEX_STOP_AFTER", "4"},
             {"TANDEX_SEED", "12"},
             {"TANDEX_MIN_COUNT", "2"}}};
    Invocation inv = parse({"f"}, env);
    EXPECT_EQ(inv.settings.min_count, 2u);
    // The LRT's own B and H, from their variables and options, apart from the others'.
    Env lrt{{{"TANDEX_LRT_PERMUTATIONS", "0"}, {"TANDEX_LRT_STOP_AFTER", "50"}}};
    // -n 9 changes permutations alone; the LRT's counts still come from the variables, where 0
    // permutations is a valid value.
    Invocation l = parse({"-n", "9", "f"}, lrt);
    EXPECT_EQ(l.settings.lrt_permutations, 0u);
    EXPECT_EQ(l.settings.lrt_stop_after, 50u);
    EXPECT_EQ(l.settings.permutations, 9u);
    l = parse({"--lrt-permutations=7", "--lrt-stop-after", "3", "f"}, lrt);
    EXPECT_EQ(l.settings.lrt_permutations, 7u);
    EXPECT_EQ(l.settings.lrt_stop_after, 3u);
    EXPECT_EQ(l.settings.stop_after, 200u);
    EXPECT_EQ(inv.settings.permutations, 300u);
    EXPECT_EQ(inv.settings.stop_after, 4u);
    EXPECT_EQ(inv.settings.seed, 12u);
    // 0: the cores; the option wins over its variable.
    EXPECT_EQ(inv.settings.threads, 0u);
    Env threads{{{"TANDEX_THREADS", "3"}}};
    EXPECT_EQ(parse({"f"}, threads).settings.threads, 3u);
    EXPECT_EQ(parse({"--threads", "4096", "f"}, threads).settings.threads, 4096u);
    EXPECT_EQ(parse({"--threads=1", "f"}, threads).settings.threads, 1u);

    // Precedence is settled one setting at a time: seed and permutations come from the options,
    // stop_after still from its variable.
    inv = parse({"--seed", "5", "-n", "8", "f"}, env);
    EXPECT_EQ(inv.settings.seed, 5u);
    EXPECT_EQ(inv.settings.permutations, 8u);
    EXPECT_EQ(inv.settings.stop_after, 4u);

    // An option given makes its variable irrelevant, even a bad one.
    Env bad{{{"TANDEX_SEED", "oops"}}};
    EXPECT_EQ(parse({"--seed", "1", "f"}, bad).settings.seed, 1u);
}

TEST(Options, BadValuesNameTheirSource) {
    // The message names the source as the user gave it: -n or --permutations for the same setting,
    // or the variable. Limits are tried one step outside, such as 0 and 1000000000001 for -n and
    // 2^64 for the seed. '-1' may not wrap round to a huge unsigned number and ' 1' is refused,
    // though strtoull would take both. An empty TANDEX_STOP_AFTER is an error, not the same as
    // unset.
    struct Case {
        std::vector<std::string> args;
        Env env;
        std::string message;
    } cases[] = {
        {{"-n", "0", "f"}, {}, "option -n: '0' is not a whole number from 1 to 1000000000000"},
        {{"-n", "1000000000001", "f"}, {}, "option -n: '1000000000001' is not a whole number"},
        {{"--permutations=", "f"}, {}, "option --permutations: '' is not a whole number"},
        {{"-nabc", "f"}, {}, "option -n: 'abc' is not a whole number"},
        {{"--stop-after", "-1", "f"}, {}, "option --stop-after: '-1' is not a whole number"},
        {{"--seed", "18446744073709551616", "f"}, {}, "option --seed: '18446744073709551616'"},
        {{"--seed", "1.5", "f"}, {}, "option --seed: '1.5' is not a whole number"},
        {{"--seed", " 1", "f"}, {}, "option --seed: ' 1' is not a whole number"},
        {{"f"},
         Env{{{"TANDEX_PERMUTATIONS", "many"}}},
         "environment variable TANDEX_PERMUTATIONS: 'many' is not a whole number from 1"},
        {{"f"},
         Env{{{"TANDEX_STOP_AFTER", ""}}},
         "environment variable TANDEX_STOP_AFTER: '' is not a whole number"},
        {{"f"}, Env{{{"TANDEX_SEED", "-3"}}}, "environment variable TANDEX_SEED: '-3'"},
        {{"--min-count", "0", "f"},
         {},
         "option --min-count: '0' is not a whole number from 1 to "
         "1000000"},
        {{"f"},
         Env{{{"TANDEX_MIN_COUNT", "5x"}}},
         "environment variable TANDEX_MIN_COUNT: '5x' is not a whole number"},
        {{"--lrt-permutations", "1000000000001", "f"},
         {},
         "option --lrt-permutations: '1000000000001' is not a whole number from 0 to "
         "1000000000000"},
        {{"f"},
         Env{{{"TANDEX_LRT_STOP_AFTER", "-2"}}},
         "environment variable TANDEX_LRT_STOP_AFTER: '-2' is not a whole number"},
        {{"--threads", "0", "f"}, {}, "option --threads: '0' is not a whole number from 1 to 4096"},
        {{"--threads=4097", "f"}, {}, "option --threads: '4097' is not a whole number"},
        {{"f"},
         Env{{{"TANDEX_THREADS", "all"}}},
         "environment variable TANDEX_THREADS: 'all' is not a whole number from 1 to 4096"},
    };
    for (const Case& c : cases) {
        std::string error = usage_error(c.args, c.env);
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    }
}

TEST(Options, MarkerNumbersFromTheDriver) {
    // None of these values is an error: whatever is not two different positive numbers parted by
    // blanks gives {0, 0}, even if one number reads well, as in "3 x". An empty value acts like an
    // unset one, and 9999999 is too large.
    struct Case {
        const char* value; // nullptr: unset
        std::array<int, 2> numbers;
    } cases[] = {
        {"3 7", {3, 7}},       {" 12\t150 ", {12, 150}}, {nullptr, {0, 0}}, {"", {0, 0}},
        {"3", {0, 0}},         {"3 7 9", {0, 0}},        {"3,7", {0, 0}},   {"0 7", {0, 0}},
        {"-3 7", {0, 0}},      {"3 3", {0, 0}},          {"3 x", {0, 0}},   {"3 7x", {0, 0}},
        {"9999999 1", {0, 0}},
    };
    for (const Case& c : cases) {
        Env env;
        // A null leaves the name out of the map, which is how Env shows an unset variable;
        // assigning it to a std::string would be undefined behaviour.
        if (c.value)
            env.values["LDPAIRS_MARKERS"] = c.value;
        EXPECT_EQ(parse({"f"}, env).settings.marker_numbers, c.numbers)
            << (c.value ? c.value : "(unset)");
    }
}

TEST(Options, MalformedCommandLines) {
    // In the second case 5 is taken as the value of -n, so no file is left. Both spellings count
    // as one option, and the repeat message uses the long name even when -n was typed twice,
    // unlike the messages for bad values.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "no data file given"},
        {{"-n", "5"}, "no data file given"},
        {{"a", "b"}, "more than one data file given: 'a' and 'b'"},
        {{"-x", "f"}, "unknown option '-x'"},
        {{"--seeds=1", "f"}, "unknown option '--seeds=1'"},
        {{"f", "--seed"}, "option --seed needs a value"},
        {{"-n", "1", "-n", "2", "f"}, "option --permutations is given twice"},
        {{"-n", "1", "--permutations=2", "f"}, "option --permutations is given twice"},
        {{"--help=x", "f"}, "option --help takes no value"},
        {{"--version=1"}, "option --version takes no value"},
    };
    for (const Case& c : cases) {
        std::string error = usage_error(c.args);
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    }
}

TEST(Options, HelpVersionAndFilesThatLookLikeOptions) {
    EXPECT_EQ(parse({"-h"}).action, Invocation::Action::help);
    // --help wins over the unknown -x after it, and neither help nor version needs a file.
    EXPECT_EQ(parse({"f", "--help", "-x"}).action, Invocation::Action::help);
    EXPECT_EQ(parse({"--version"}).action, Invocation::Action::version);
    // The -- ends the options, so -n is a file name here; a lone - is one even without it.
    EXPECT_EQ(parse({"--", "-n"}).file, "-n");
    EXPECT_EQ(parse({"-"}).file, "-");
    EXPECT_NE(help_text().find("TANDEX_STOP_AFTER"), std::string::npos);
    EXPECT_EQ(version_text().rfind("tandex ", 0), 0u);
}

// The Hardy-Weinberg test's budget: that of -n and --stop-after unless given, -n capping it.
TEST(Options, TheHardyWeinbergBudgetByOptionOrVariableCappedByN) {
    // The budget in force is the smaller of --hw-permutations and -n: 50000 with -n 1000 gives
    // 1000, while 300 under the default 100000 stays 300. --hw-stop-after 0 yields 0 and not the
    // inherited 200, so 0 is a real value and "not given" has to be kept apart from it.
    struct Case {
        std::vector<std::string> args;
        Env env;
        std::uint64_t budget, stop; // in force
    } cases[] = {
        {{"f"}, {}, 100000, 200},
        {{"-n", "5000", "--stop-after", "7", "f"}, {}, 5000, 7},
        {{"--hw-permutations", "0", "f"}, {}, 0, 200},
        {{"--hw-permutations=300", "--hw-stop-after", "0", "f"}, {}, 300, 0},
        {{"-n", "1000", "--hw-permutations", "50000", "f"}, {}, 1000, 200},
        {{"f"}, Env{{{"TANDEX_HW_PERMUTATIONS", "40"}, {"TANDEX_HW_STOP_AFTER", "3"}}}, 40, 3},
        {{"--hw-permutations", "41", "f"}, Env{{{"TANDEX_HW_PERMUTATIONS", "40"}}}, 41, 200},
    };
    for (const Case& c : cases) {
        const Settings s = parse(c.args, c.env).settings;
        EXPECT_EQ(s.hw_budget(), c.budget) << c.args[0];
        EXPECT_EQ(s.hw_stop(), c.stop) << c.args[0];
    }
    // Unlike -n, the lower limit is 0. Exponents are not read, so 1e5 is refused though it equals
    // 100000.
    struct Bad {
        std::vector<std::string> args;
        Env env;
        std::string message;
    } bad[] = {
        {{"--hw-permutations", "-1", "f"}, {}, "option --hw-permutations: '-1' is not a whole"},
        {{"--hw-permutations=1000000000001", "f"},
         {},
         "option --hw-permutations: '1000000000001' is not a whole number from 0 to 1000000000000"},
        {{"f"},
         Env{{{"TANDEX_HW_PERMUTATIONS", "1e5"}}},
         "environment variable TANDEX_HW_PERMUTATIONS: '1e5' is not a whole number"},
        {{"f"},
         Env{{{"TANDEX_HW_STOP_AFTER", ""}}},
         "environment variable TANDEX_HW_STOP_AFTER: '' is not a whole number"},
    };
    for (const Bad& c : bad) {
        std::string error = usage_error(c.args, c.env);
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    }
}

// Which markers' Hardy-Weinberg tests the driver gives this analysis: both when unset, none
// when empty; anything else than the pair's marker numbers is refused.
TEST(Options, TheMarkersWhoseHardyWeinbergTestThisPairCarries) {
    using Tested = std::array<bool, 2>;
    struct Case {
        const char* markers; // LDPAIRS_MARKERS, nullptr: unset
        const char* value;   // LDPAIRS_HW_MARKERS, nullptr: unset
        Tested tested;
    } cases[] = {
        {"3 7", nullptr, {true, true}}, {nullptr, nullptr, {true, true}},
        {"3 7", "3 7", {true, true}},   {"3 7", "7\t3", {true, true}},
        {"3 7", "7", {false, true}},    {"3 7", " 3 ", {true, false}},
        {"3 7", "", {false, false}},    {"3 7", "  ", {false, false}},
        {nullptr, "", {false, false}},
    };
    for (const Case& c : cases) {
        Env env;
        if (c.markers)
            env.values["LDPAIRS_MARKERS"] = c.markers;
        // An empty string has to be stored and a null left out, since the two give opposite
        // results.
        if (c.value)
            env.values["LDPAIRS_HW_MARKERS"] = c.value;
        EXPECT_EQ(parse({"f"}, env).settings.hw_tested, c.tested)
            << (c.value ? c.value : "(unset)");
    }
    // Unlike LDPAIRS_MARKERS, this list is strict: one wrong entry spoils it, as 5 does in "3 5".
    // "3 and 7" is itself dropped without an error, so the 3 then has no pair to match and the
    // message points to LDPAIRS_MARKERS. 99999999999 does not fit a 32-bit int and is reported as
    // not a list.
    struct Bad {
        const char* markers;
        const char* value;
        std::string message;
    } bad[] = {
        {"3 7", "5",
         "LDPAIRS_HW_MARKERS: '5' names marker 5, not one of the pair's markers 3 and 7"},
        {"3 7", "3 5", "LDPAIRS_HW_MARKERS: '3 5' names marker 5"},
        {"3 7", "3,7", "LDPAIRS_HW_MARKERS: '3,7' is not a list of marker numbers"},
        {"3 7", "x", "LDPAIRS_HW_MARKERS: 'x' is not a list of marker numbers"},
        {"3 7", "-3", "LDPAIRS_HW_MARKERS: '-3' is not a list of marker numbers"},
        {"3 7", "3x", "LDPAIRS_HW_MARKERS: '3x' is not a list of marker numbers"},
        {"3 7", "99999999999", "LDPAIRS_HW_MARKERS: '99999999999' is not a list"},
        {nullptr, "3", "LDPAIRS_HW_MARKERS: '3' names marker 3 but LDPAIRS_MARKERS does not give"},
        {"3 and 7", "3", "LDPAIRS_HW_MARKERS: '3' names marker 3 but LDPAIRS_MARKERS"},
    };
    for (const Bad& c : bad) {
        Env env;
        if (c.markers)
            env.values["LDPAIRS_MARKERS"] = c.markers;
        env.values["LDPAIRS_HW_MARKERS"] = c.value;
        std::string error = usage_error({"f"}, env);
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    }
}
