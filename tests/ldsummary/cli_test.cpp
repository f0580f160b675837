// ldsummary's command line in-process: options, inputs, messages and exit statuses.
#include "ldsummary/cli.h"

#include "common/diagnostic.h"
#include "common/formats.h"
#include "tests/ldsummary/summary_line.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

using namespace ldsummary;
using testsupport::TempDir;

namespace {

// The smallest report the runs here accept as a population: its header, the headers of markers 1
// and 2, a line of free text and one summary line carrying `p` as text. That is one pair over two
// markers, which is why the messages checked below speak of 2 markers.
std::string two_markers(const std::string& label, const char* p) {
    return "=== Population " + label + " ===\n*** marker 1\n*** marker 2\nreport\n" + summary(p);
}

using Outcome = testsupport::Captured;

// Calls run_program in-process and hands back its status and both streams as text. `out` goes on
// to capture; only the /dev/full test passes one, to put a stream that cannot be written in place
// of the standard output.
Outcome run(const std::vector<std::string>& args, std::FILE* out = nullptr) {
    return testsupport::capture([&](std::FILE* o, std::FILE* e) { return run_program(args, o, e); },
                                out);
}

// Returns a text even when parsing succeeds, so that a command line wrongly accepted shows up as a
// plain mismatch with "(no error)". Only UsageError is caught; an exception of another type ends
// the test.
std::string usage_message(std::vector<std::string> args) {
    try {
        parse_options(args);
    } catch (const common::UsageError& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

// The value of -o may stand apart or be attached, and options may follow inputs. After "--"
// everything is an input, even "-o" and "-x", and a lone "-" is an input too. --help ends the
// parsing: the unknown "-x" behind it is not reported, and neither --help nor --version needs an
// input.
TEST(Cli, EveryOptionInEveryForm) {
    struct Case {
        std::vector<std::string> args;
        Options::Action action;
        std::string outdir;
        std::vector<std::string> inputs;
    } cases[] = {
        {{"run"}, Options::Action::summarize, ".", {"run"}},
        {{"-o", "d", "a", "b"}, Options::Action::summarize, "d", {"a", "b"}},
        {{"a", "-od"}, Options::Action::summarize, "d", {"a"}},
        {{"--output", "d", "a"}, Options::Action::summarize, "d", {"a"}},
        {{"--output=d/e", "a"}, Options::Action::summarize, "d/e", {"a"}},
        {{"--", "-o", "-x"}, Options::Action::summarize, ".", {"-o", "-x"}},
        {{"-", "a"}, Options::Action::summarize, ".", {"-", "a"}},
        {{"a", "--help", "-x"}, Options::Action::help, ".", {"a"}},
        {{"-h"}, Options::Action::help, ".", {}},
        {{"--version"}, Options::Action::version, ".", {}},
    };
    for (const Case& c : cases) {
        // The first argument labels a failing case; the test for an empty list keeps args[0] valid
        // should a case without arguments be added.
        SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
        Options o = parse_options(c.args);
        EXPECT_EQ(o.action, c.action);
        EXPECT_EQ(o.outdir, c.outdir);
        EXPECT_EQ(o.inputs, c.inputs);
    }
}

// Covers both ways of giving a value, apart and after "=", and the defaults: pictures as PNG stay
// on unless --no-png is given, and the combined picture's choice is automatic unless named.
TEST(Cli, TheOptionsOfLociTheStratifiedTestAndThePictures) {
    Options o = parse_options(std::vector<std::string>{"--loci", "a.loci", "--stratified=s.tsv",
                                                       "--combined", "fisher", "--no-png", "d"});
    EXPECT_EQ(o.loci, "a.loci");
    EXPECT_EQ(o.stratified, "s.tsv");
    EXPECT_EQ(o.combined, Options::Combined::fisher);
    EXPECT_FALSE(o.png);
    o = parse_options(std::vector<std::string>{"--combined=stratified", "d"});
    EXPECT_EQ(o.combined, Options::Combined::stratified);
    EXPECT_TRUE(o.png);
    EXPECT_EQ(parse_options(std::vector<std::string>{"d"}).combined, Options::Combined::automatic);
}

// An explicit --stratified comes first; otherwise ld_stratified.tsv is looked for in the one
// directory that the inputs share. An empty result means that there is no table. The reports can
// be empty files, as the lookup goes by where they lie.
TEST(Cli, TheStratifiedTableIsFoundBesideTheInputs) {
    TempDir dir;
    std::filesystem::create_directory(dir / "run");
    dir.write("run/popA.out", "");
    dir.write("run/popB.out", "");
    std::filesystem::create_directory(dir / "other");
    dir.write("other/popC.out", "");
    const std::string run = (dir / "run").string();
    // Inputs are gathered before the lookup, as stratified_input works on the list of files:
    // naming the directory and naming its two files must therefore lead to the same table.
    auto found = [](std::vector<std::string> args) {
        Options o = parse_options(args);
        return stratified_input(o, gather_inputs(o.inputs));
    };
    // Asked before the table is written, so that the next answer can only come from the file's
    // appearing.
    EXPECT_EQ(found({run}), "");
    dir.write("run/ld_stratified.tsv", "");
    EXPECT_EQ(found({run}), run + "/ld_stratified.tsv");
    EXPECT_EQ(found({run + "/popA.out", run + "/popB.out"}), run + "/ld_stratified.tsv");
    // The table exists beside popA.out, but popC.out lies in another directory: a table that may
    // not cover both inputs is not picked up.
    EXPECT_EQ(found({run + "/popA.out", (dir / "other/popC.out").string()}), "");
    // The path comes back just as it was given, although a table also lies beside the inputs.
    EXPECT_EQ(found({"--stratified", "mine.tsv", run}), "mine.tsv");
}

// Messages are compared whole. An unknown option is quoted with its value, and "--outputs" is not
// taken for "--output". An empty value after "=" counts as a missing one. A repeated option is an
// error even in another form: in "-o a -ob c" the second directory is "b", attached to its option.
TEST(Cli, MalformedCommandLines) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "no input: name pop*.out files or the directory that holds them"},
        {{"-o", "d"}, "no input: name pop*.out files or the directory that holds them"},
        {{"-x", "a"}, "unknown option '-x'"},
        {{"--outputs=d", "a"}, "unknown option '--outputs=d'"},
        {{"a", "-o"}, "option -o needs a directory"},
        {{"a", "--output="}, "option --output= needs a directory"},
        {{"-o", "a", "-ob", "c"}, "the output directory is given twice"},
        {{"--loci", "a", "--loci=b", "c"}, "option --loci is given twice"},
        {{"c", "--loci"}, "option --loci needs a file"},
        {{"--stratified=", "c"}, "option --stratified= needs a file"},
        {{"--combined", "both", "c"}, "option --combined takes stratified or fisher, not 'both'"},
        {{"--no-png=1", "c"}, "option --no-png takes no value"},
        {{"--help=x"}, "option --help takes no value"},
        {{"--no-png", "c", "--no-png"}, "option --no-png is given twice"},
    };
    for (const auto& [args, message] : cases)
        EXPECT_EQ(usage_message(args), message);
}

// Follows usage errors out through run_program, which adds the program's name in front and the
// pointer to --help behind, and leaves the standard output empty.
TEST(Cli, UsageErrorsNameTheProblemAndPointToHelp) {
    TempDir dir;
    dir.write("popA.out", two_markers("A", "0.1"));
    const std::string sub = (dir / "sub").string();
    // The directory has to exist: it is recognised as one on disk, not by its name, and is then
    // refused because popA.out is given with it.
    std::filesystem::create_directory(sub);
    struct Case {
        std::vector<std::string> args;
        std::string first_line;
    } cases[] = {
        {{"-x", "f"}, "ldsummary: unknown option '-x'"},
        {{}, "ldsummary: no input: name pop*.out files or the directory that holds them"},
        {{sub, (dir / "popA.out").string()},
         "ldsummary: " + sub + ": a directory must be the only input"},
    };
    for (const Case& c : cases) {
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, common::exit_usage);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.first_line + "\nTry 'ldsummary --help' for more information.\n");
    }
}

TEST(Cli, ADirectoryGivesItsOutputFilesInNameOrder) {
    TempDir dir;
    // Written in the reverse of name order, so that the order of creation does not pass for
    // sorting.
    dir.write("popSouth.out", "");
    dir.write("popNorth.out", "");
    dir.write("pop.out", "");      // no label
    dir.write("popNorth.txt", ""); // not an output
    dir.write("notes.out", "");    // nor this
    // The name fits the pattern, but this is a directory and must be left out.
    std::filesystem::create_directory(dir / "popDir.out");
    const std::string d = dir.path().string();
    EXPECT_EQ(gather_inputs({d}),
              (std::vector<std::string>{d + "/popNorth.out", d + "/popSouth.out"}));
    // Files named one by one keep their order and are neither matched against pop*.out nor looked
    // up: these two do not exist.
    EXPECT_EQ(gather_inputs({"x.out", "y.out"}), (std::vector<std::string>{"x.out", "y.out"}));

    TempDir empty;
    try {
        gather_inputs({empty.path().string()});
        ADD_FAILURE() << "no error";
    } catch (const common::Error& e) {
        EXPECT_EQ(e.diagnostic().file, empty.path().string());
        EXPECT_EQ(e.diagnostic().message, "no pop*.out file in this directory");
    }
}

// The output directory does not exist beforehand; the run creates it. The 3 pictures in the
// message are one for each of the two populations and the combined one.
TEST(Cli, ARunWritesEverythingAndSaysSo) {
    TempDir dir;
    dir.write("popA.out", two_markers("A", "0.01"));
    dir.write("popB.out", two_markers("B", "0.5"));
    const std::string out = (dir / "out").string();
    Outcome r =
        run({"--no-png", "-o", out, (dir / "popA.out").string(), (dir / "popB.out").string()});
    EXPECT_EQ(r.status, common::exit_ok) << r.err;
    EXPECT_EQ(r.err, "");
    // The summary, as in ld_summary.txt, then what was written.
    const std::string summary = dir.read("out/ld_summary.txt");
    EXPECT_EQ(r.out.substr(0, summary.size()), summary);
    EXPECT_EQ(r.out.substr(summary.size()),
              "\nldsummary: 2 populations, 2 markers: wrote ld_pairs.tsv, ld_combined.tsv, "
              "ld_markers.tsv, ld_summary.txt, ld_report.html and 3 pictures (SVG only: "
              "--no-png) to " +
                  out + "\n");
    for (const char* name : {"ld_pairs.tsv", "ld_combined.tsv", "ld_markers.tsv", "popA_ld.svg",
                             "popB_ld.svg", "combined_ld.svg", "ld_report.html"})
        EXPECT_TRUE(dir.exists("out/" + std::string(name))) << name;
}

// Labels and locus names can hold markup; the report shows them as text. --no-html writes
// everything else and no report.
TEST(Cli, TheReportEscapesLabelsAndNamesAndNoHtmlLeavesItOut) {
    TempDir dir;
    // Holds all five characters that the report must replace: <, >, &, the double quote and the
    // apostrophe.
    const std::string label = "<i>&\"q'";
    dir.write("popA.out", two_markers(label, "0.01"));
    dir.write("popB.out", two_markers("B", "0.5"));
    // Two names, one a line, because the number of names has to equal the run's two markers.
    dir.write("names.loci", "<script>alert(1)</script>\nL&\"2'\n");
    const std::string inputs[] = {(dir / "popA.out").string(), (dir / "popB.out").string()};
    Outcome r = run({"--no-png", "-o", (dir / "out").string(), "--loci",
                     (dir / "names.loci").string(), inputs[0], inputs[1]});
    ASSERT_EQ(r.status, common::exit_ok) << r.err;
    const std::string html = dir.read("out/ld_report.html");
    // Searching the whole page for "<script" also means that the report may have no script of its
    // own.
    for (const char* raw : {"<i>", "<script", "&\"", "L&\""})
        EXPECT_EQ(html.find(raw), std::string::npos) << raw;
    EXPECT_NE(html.find("&lt;i&gt;&amp;&quot;q&apos;"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(html.find("L&amp;&quot;2&apos;"), std::string::npos);
    // Every & starts an entity: none is left bare.
    for (std::size_t at = html.find('&'); at != std::string::npos; at = html.find('&', at + 1))
        EXPECT_TRUE(html.compare(at, 5, "&amp;") == 0 || html.compare(at, 4, "&lt;") == 0 ||
                    html.compare(at, 4, "&gt;") == 0 || html.compare(at, 6, "&quot;") == 0 ||
                    html.compare(at, 6, "&apos;") == 0)
            << html.substr(at, 12);

    // The same reports again, without --loci; the closing message must not name the report either.
    Outcome plain =
        run({"--no-png", "--no-html", "-o", (dir / "plain").string(), inputs[0], inputs[1]});
    ASSERT_EQ(plain.status, common::exit_ok) << plain.err;
    EXPECT_FALSE(dir.exists("plain/ld_report.html"));
    EXPECT_TRUE(dir.exists("plain/ld_summary.txt"));
    EXPECT_EQ(plain.out.find("ld_report.html"), std::string::npos) << plain.out;
}

// Reading goes on after a bad file, so one run names both the malformed report and the missing
// one. The good popA.out does not lead to partial output: even the output directory is not made.
TEST(Cli, DataErrorsExitWithStatus1AndWriteNothing) {
    TempDir dir;
    dir.write("popA.out", two_markers("A", "0.01"));
    // The summary is the fourth line and holds the single field n=3, hence ":4:" and "has 1
    // fields" in the message.
    dir.write("bad.out", "=== Population B ===\n*** marker 1\n*** marker 2\nsummary: n=3\n");
    const std::string bad = (dir / "bad.out").string();
    const std::string missing = (dir / "popNothere.out").string();
    const std::string out = (dir / "out").string();
    Outcome r = run({"-o", out, (dir / "popA.out").string(), bad, missing});
    EXPECT_EQ(r.status, common::exit_failure);
    EXPECT_EQ(r.out, "");
    // The expected number of fields is taken from common::summary_field, so a key added there does
    // not break this test.
    EXPECT_EQ(r.err, "ldsummary: " + bad + ":4: summary line: has 1 fields where tandex writes " +
                         std::to_string(common::summary_field::count) +
                         "\n"
                         "ldsummary: " +
                         missing + ": cannot open: No such file or directory\n");
    EXPECT_FALSE(dir.exists("out"));
}

// Neither a table nor a run record lies beside popA.out, so the request cannot be met. It counts
// as a usage error, with the pointer to --help, and not as a data error with status 1.
TEST(Cli, TheStratifiedPictureNeedsTheStratifiedTable) {
    TempDir dir;
    dir.write("popA.out", two_markers("A", "0.01"));
    Outcome r = run(
        {"--combined", "stratified", "-o", (dir / "out").string(), (dir / "popA.out").string()});
    EXPECT_EQ(r.status, common::exit_usage);
    EXPECT_EQ(r.err, "ldsummary: --combined stratified needs the stratified test: no run record "
                     "(ldpairs_run.txt) beside the reports names the genotype file; ldcombine "
                     "runs the test alone\n"
                     "Try 'ldsummary --help' for more information.\n");
    EXPECT_FALSE(dir.exists("out"));
}

TEST(Cli, BadLociOrStratifiedFilesAreNamedAndNothingIsWritten) {
    TempDir dir;
    dir.write("popA.out", two_markers("A", "0.01"));
    dir.write("one.loci", "a\n");
    dir.write("bad.tsv", "marker_1\tmarker_2\tpopulations\tn\tP\tSE\tpermutations\tq\n1\t2\t1\n");
    std::filesystem::create_directory(dir / "dir.loci");
    const std::string a = (dir / "popA.out").string();
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--loci", (dir / "one.loci").string(), a},
         (dir / "one.loci").string() + ": 1 locus name, but the run has 2 markers (" + a + ")"},
        {{"--loci", (dir / "dir.loci").string(), a}, (dir / "dir.loci").string() + ": "},
        {{"--loci", (dir / "none.loci").string(), a},
         (dir / "none.loci").string() + ": cannot open"},
        {{"--stratified", (dir / "bad.tsv").string(), a},
         (dir / "bad.tsv").string() + ":2: has 3 fields where the header has 8"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(message);
        std::vector<std::string> all = {"--no-png", "-o", (dir / "out").string()};
        all.insert(all.end(), args.begin(), args.end());
        Outcome r = run(all);
        EXPECT_EQ(r.status, common::exit_failure);
        // Only the start of the message is compared, since what follows, such as the system's
        // reason for a failed open, is left free. For the directory given as a loci file, just the
        // name and the colon are fixed.
        EXPECT_EQ(r.err.rfind("ldsummary: " + message, 0), 0u) << r.err;
        // The cases share this output path, so a directory left by one of them would also fail
        // those after it.
        EXPECT_FALSE(dir.exists("out"));
    }
}

TEST(Cli, AFailedWriteToTheStandardOutputIsAnError) {
    // On Linux this device opens normally, but writes to it fail with "No space left on device".
    // As stdio buffers its output, the failure may appear only when the stream is flushed, so
    // run_program has to flush and check before it returns its status.
    std::FILE* full = std::fopen("/dev/full", "w");
    if (full == nullptr)
        GTEST_SKIP() << "no /dev/full here";
    TempDir dir;
    dir.write("popA.out", two_markers("A", "0.01"));
    // A summarizing run and --help both print to the standard output, and both must report the
    // failure.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-o", (dir / "out").string(), (dir / "popA.out").string()},
          std::vector<std::string>{"--help"}}) {
        Outcome r = run(args, full);
        EXPECT_EQ(r.status, common::exit_failure);
        EXPECT_EQ(r.err,
                  "ldsummary: cannot write to the standard output: No space left on device\n");
    }
    std::fclose(full);
}

// Checks the first keys of the list, the indent of its wrapped line and the last key with its
// closing parenthesis, then that no line of the help is longer than 100 characters.
TEST(Cli, HelpListsTheSummaryLinesKeys) {
    Outcome r = run({"--help"});
    EXPECT_EQ(r.status, common::exit_ok);
    EXPECT_EQ(r.out.rfind("usage: ldsummary [options] (FILE... | DIR)\n", 0), 0u);
    EXPECT_NE(r.out.find("\n                   summary line (n genotypes P SE permutations G df T2 "
                         "T2_df"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" r2hap_spread)\n"), std::string::npos) << r.out;
    for (const std::string& line : testsupport::lines_of(r.out))
        EXPECT_LE(line.size(), 100u) << line;
}
