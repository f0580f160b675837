// The stratified test's table: what is read, and every way it is refused. (The locus names are
// common/loci.h's, tested in tests/common/loci_test.cpp.)
#include "ldsummary/inputs.h"

#include "common/diagnostic.h"
#include "ldsummary/tables.h"
#include "tests/ldsummary/fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ldsummary;

namespace {

// Runs the action and hands back the diagnostic of the common::Error it throws. If nothing is
// thrown, the test is marked as failed and an empty diagnostic returned, so the caller's checks
// still run; an exception of another type passes through.
common::Diagnostic error_of(auto&& action) {
    try {
        action();
    } catch (const common::Error& e) {
        return e.diagnostic();
    }
    ADD_FAILURE() << "no error";
    return {};
}

// Summarizes the two fixture populations, with locus names only if `named` is set.
// attach_stratified changes the run it is given, so each check builds its own.
RunSummary fixture_run(bool named) {
    std::vector<common::Diagnostic> warnings;
    std::vector<PopulationFile> files = {
        parse_population(fixture::north(), "popNorth.out", warnings),
        parse_population(fixture::south(), "popSouth.out", warnings)};
    common::Loci loci = common::parse_loci(fixture::loci, "cats.loci");
    return summarize(std::move(files), warnings, named ? &loci : nullptr);
}

} // namespace

TEST(Stratified, BothHeadersAreRead) {
    StratifiedTable named = parse_stratified(fixture::stratified, "s.tsv");
    ASSERT_TRUE(named.has_loci);
    // The fixture run has 4 markers, hence 4 * 3 / 2 = 6 pairs and as many rows.
    ASSERT_EQ(named.rows.size(), 6u);
    EXPECT_EQ(named.rows[1].locus_2, "Fca43");
    EXPECT_EQ(*named.rows[1].q, 0.012);
    EXPECT_EQ(named.rows[0].permutations, 9999);
    // The last pair has no P, which must read as an absent value and not as an error.
    EXPECT_FALSE(named.rows[5].p);
    // This header has no locus columns, and its lines end in CRLF: the carriage return must not
    // become part of the last column's name or value.
    StratifiedTable plain = parse_stratified(
        "marker_1\tmarker_2\tpopulations\tn\tP\tSE\tpermutations\tq\r\n1\t2\t2\t9\t0.5\t0."
        "1\t10\t1\r\n",
        "s.tsv");
    EXPECT_FALSE(plain.has_loci);
    EXPECT_EQ(plain.rows.at(0).line, 2);
}

TEST(Stratified, AMalformedTableNamesFileAndLine) {
    const std::string header = "marker_1\tmarker_2\tpopulations\tn\tP\tSE\tpermutations\tq\n";
    struct Case {
        std::string text;
        long line;
        const char* message;
    } cases[] = {
        {"", 0, "empty"},
        {"marker_1 marker_2 P\n", 1, "the header is not"},
        {header + "1\t2\t2\t9\t0.5\t0.1\t10\n", 2, "has 7 fields where the header has 8"},
        {header + "1\t2\t2\t9\t0.5\t0.1\t10\t1\n2\t1\t2\t9\t0.5\t0.1\t10\t1\n", 3,
         "the first marker must have the smaller number"},
        {header + "0\t2\t2\t9\t0.5\t0.1\t10\t1\n", 2, "marker_1 '0' is not a marker number"},
        {header + "1\t2\t2\t9\t0\t0.1\t10\t1\n", 2, "P '0' is not a probability above 0"},
        {header + "1\t2\t2\t9\t0.5\t0.1\t10\t1.5\n", 2, "q '1.5' is not a probability"},
        {header + "1\t2\t2\t9\tNA\tNA\tNA\t0.3\n", 2, "a q without its P"},
        {header + "1\t2\t-2\t9\t0.5\t0.1\t10\t1\n", 2, "populations '-2' is not a count"},
        {header + "1\t2\t2\t12345678901234567890\t0.5\t0.1\t10\t1\n", 2,
         "n '12345678901234567890' is not a count (0 to 1500)"},
        {header + "1\t2\t2\t9\t0.5\t0.1\t99999999999999999999\t1\n", 2,
         "permutations '99999999999999999999' is not a count (0 to 1000000000000)"},
        {header + "1\t2\t2\t9\t0.5\tx\t10\t1\n", 2, "SE 'x' is not a number"},
        {header + "\n1\t2\t2\t9\t0.5\t0.1\t10\t1\n", 2, "an empty line"},
    };
    // The two overlong counts do not fit a signed 64-bit integer, and the second not even an
    // unsigned one, so they must be refused by range and not wrap to some smaller number.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        common::Diagnostic d = error_of([&] { parse_stratified(c.text, "ld_stratified.tsv"); });
        EXPECT_EQ(d.file, "ld_stratified.tsv");
        EXPECT_EQ(d.line, c.line);
        EXPECT_NE(d.message.find(c.message), std::string::npos) << d.message;
    }
}

TEST(Stratified, ATableOfAnotherRunIsRefused) {
    const std::string header = "marker_1\tmarker_2\tpopulations\tn\tP\tSE\tpermutations\tq\n";
    std::string rows;
    for (const char* pair : {"1\t2", "1\t3", "1\t4", "2\t3", "2\t4", "3\t4"})
        rows += std::string(pair) + "\t2\t9\t0.5\t0.1\t10\t1\n";
    std::string renamed = fixture::stratified;
    // The tab and the 2 after the name pick the place where Fca43 is the second locus, in the row
    // of pair (1,3); only the five letters of the name are replaced.
    renamed.replace(renamed.find("Fca43\t2"), 5, "Fca99");
    struct Case {
        std::string text;
        bool named;
        long line;
        const char* message;
    } cases[] = {
        {header + rows + "4\t5\t2\t9\t0.5\t0.1\t10\t1\n", false, 8,
         "pair (4,5), but the run has 4 markers"},
        {header + rows.substr(0, rows.rfind("3\t4")), false, 0, "no row for pair (3,4)"},
        {header + rows + "2\t3\t2\t9\t0.5\t0.1\t10\t1\n", false, 8,
         "pair (2,3) appears a second time (first at line 5)"},
        {renamed, true, 3,
         "loci Fca8 x Fca99 for pair (1,3), but the locus names give Fca8 x Fca43"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        RunSummary run = fixture_run(c.named);
        // Parsing stands outside error_of, since these tables are well formed by themselves; only
        // the comparison with the run may refuse them.
        StratifiedTable table = parse_stratified(c.text, "ld_stratified.tsv");
        common::Diagnostic d = error_of([&] { attach_stratified(run, table); });
        EXPECT_EQ(d.file, "ld_stratified.tsv");
        EXPECT_EQ(d.line, c.line);
        EXPECT_NE(d.message.find(c.message), std::string::npos) << d.message;
    }
    // Without --loci, the table's locus columns are not checked.
    RunSummary run = fixture_run(false);
    attach_stratified(run, parse_stratified(renamed, "ld_stratified.tsv"));
    // The second combined pair is (1,3), the renamed row, and it still receives that row's q.
    EXPECT_EQ(*run.combined[1].stratified_q, 0.012);
}
