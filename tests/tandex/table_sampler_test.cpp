/*
 * These tests check a sampler of random contingency tables with fixed margins in three ways:
 * against exact table probabilities, against a permutation shuffle, and for its handling of memory
 * and bad margins. The helpers above the tests build genotype tables, turn a pairing into cell
 * counts and reduce samples to P values. Tables are flat row-major vectors throughout, so the cell
 * for row i and column j sits at i * columns + j. The generators have fixed seeds, and the
 * statistical checks fail only when P drops to 1e-4 or below.
 */
#include "engine/table_sampler.h"

#include "common/chisquare.h"
#include "engine/permutation.h"
#include "tests/tandex/allocation_counter.h"
#include "tests/tandex/reference_tests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using namespace tandex;

namespace {

// A sample of n individuals whose genotype table has the given margins, in a
// random order.
GenotypeTable table_with_margins(const Cells& rows, const Cells& cols, std::mt19937_64& gen) {
    // Each margin index becomes its own genotype: index 35 gives alleles 1 and 36 in m1, and 101
    // and 136 in m2. Below index 40 the first allele stays constant, so the second alone tells the
    // genotypes apart. Both margins must have the same total, because m1 and m2 are paired by
    // position.
    std::vector<Genotype> m1, m2;
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::uint32_t k = 0; k < rows[r]; ++k)
            m1.push_back(make_genotype(1 + int(r / 40), 1 + int(r % 40)));
    for (std::size_t c = 0; c < cols.size(); ++c)
        for (std::uint32_t k = 0; k < cols[c]; ++k)
            m2.push_back(make_genotype(101 + int(c / 40), 101 + int(c % 40)));
    // Shuffling one side is enough to randomise the pairing, and it leaves both margins as
    // requested.
    std::shuffle(m2.begin(), m2.end(), gen);
    return tabulate(m1, m2);
}

Cells table_of_pairing(const GenotypeTable& table, const std::vector<std::uint32_t>& columns) {
    Cells cells(table.rows() * table.cols(), 0);
    // The row of individual i stays fixed and only its column comes from the pairing. With 3
    // columns, row 2 and column 1 add to cell 2 * 3 + 1 = 7.
    for (std::size_t i = 0; i < table.n(); ++i)
        ++cells[table.row_of[i] * table.cols() + columns[i]];
    return cells;
}

void expect_margins(const Cells& cells, const Cells& rows, const Cells& cols) {
    Cells r(rows.size(), 0), c(cols.size(), 0);
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = 0; j < cols.size(); ++j) {
            r[i] += cells[i * cols.size() + j];
            c[j] += cells[i * cols.size() + j];
        }
    EXPECT_EQ(r, rows);
    EXPECT_EQ(c, cols);
}

// Pearson's chi-square of observed against expected counts, the expected
// below 5 pooled into one class; its P.
double goodness_of_fit(const std::vector<double>& observed, const std::vector<double>& expected) {
    double chi2 = 0, pooled_o = 0, pooled_e = 0;
    int classes = 0;
    for (std::size_t k = 0; k < observed.size(); ++k) {
        // The chi-square approximation is poor for small expected counts, so these share one class
        // instead of each adding an unstable term.
        if (expected[k] < 5) {
            pooled_o += observed[k];
            pooled_e += expected[k];
            continue;
        }
        chi2 += (observed[k] - expected[k]) * (observed[k] - expected[k]) / expected[k];
        ++classes;
    }
    // Without this guard, a run with nothing pooled would divide by zero.
    if (pooled_e > 0) {
        chi2 += (pooled_o - pooled_e) * (pooled_o - pooled_e) / pooled_e;
        ++classes;
    }
    // A single class leaves no degree of freedom, so it counts as a perfect fit. The one-row case
    // {5} x {1, 2, 2} ends here, since only one table has those margins.
    return classes > 1 ? common::chi2_tail(chi2, classes - 1) : 1.0;
}

// Two samples of a discrete value: the chi-square test of homogeneity over the
// values (those seen fewer than 10 times in both together pooled); its P.
double same_distribution(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
    std::map<std::int64_t, std::pair<double, double>> counts;
    for (std::int64_t x : a)
        ++counts[x].first;
    for (std::int64_t x : b)
        ++counts[x].second;
    // Pool neighbouring values until each class has 10 in all.
    std::vector<std::pair<double, double>> classes;
    // The map is walked in ascending order, so only adjacent values merge. Totals of 4, 3 and 5
    // close one class of 12 at the third value.
    std::pair<double, double> open{0, 0};
    for (auto& [value, c] : counts) {
        open.first += c.first;
        open.second += c.second;
        if (open.first + open.second >= 10) {
            classes.push_back(open);
            open = {0, 0};
        }
    }
    // A remainder below 10 joins the last closed class so that no observation is lost. If no class
    // ever closed, the function returns 1.0.
    if (!classes.empty()) {
        classes.back().first += open.first;
        classes.back().second += open.second;
    }
    const double na = double(a.size()), nb = double(b.size());
    double chi2 = 0;
    for (auto [x, y] : classes) {
        // Each class total is split in proportion to the sample sizes. With equal sizes, counts of
        // 8 and 4 are both expected to be 6 and add 4/6 + 4/6 = 1.33.
        const double ex = (x + y) * na / (na + nb), ey = (x + y) * nb / (na + nb);
        chi2 += (x - ex) * (x - ex) / ex + (y - ey) * (y - ey) / ey;
    }
    return classes.size() > 1 ? common::chi2_tail(chi2, double(classes.size() - 1)) : 1.0;
}

} // namespace

TEST(TableSampler, DrawsEveryTableWithItsExactProbability) {
    // Zeros in the margins, a single row or column, ties, and tables of many cells.
    struct Case {
        Cells rows, cols;
    };
    const Case cases[] = {
        {{3, 2}, {2, 3}},
        {{1, 1}, {1, 1}},
        {{4, 3, 2}, {2, 3, 4}},
        {{0, 3, 2}, {2, 0, 3}},
        {{5}, {1, 2, 2}},
        {{1, 2, 2}, {5}},
        {{2, 2, 2, 2}, {3, 3, 2}},
        {{6, 1, 1, 1, 1}, {1, 1, 1, 7}},
        {{3, 3, 3}, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {{20, 15}, {12, 23}},
    };
    const int draws = 200000;
    for (const Case& c : cases) {
        const auto tables = all_tables(c.rows, c.cols);
        TableSampler sampler(c.rows, c.cols);
        Xoshiro256 rng(17);
        std::map<Cells, double> seen;
        Cells cells(c.rows.size() * c.cols.size());
        for (int k = 0; k < draws; ++k) {
            sampler.draw(rng, cells);
            // A table outside the enumeration has no expected count to compare with, so the case
            // stops at the first one.
            if (!tables.count(cells)) {
                ADD_FAILURE() << "a table without the margins";
                break;
            }
            ++seen[cells];
        }
        std::vector<double> observed, expected;
        // Walking the enumeration rather than the tables seen gives a table that was never drawn
        // an observed count of 0, so its absence still raises the chi-square.
        for (auto& [table, p] : tables) {
            observed.push_back(seen.count(table) ? seen[table] : 0.0);
            expected.push_back(p * draws);
        }
        EXPECT_GT(goodness_of_fit(observed, expected), 1e-4)
            << c.rows.size() << " x " << c.cols.size() << " table, " << tables.size() << " tables";
    }
}

TEST(TableSampler, AgreesWithTheShuffleOnLargeTables) {
    // The exact test's sum log O! (in PairPermutation's fixed point) and one
    // cell's count, from Patefield's tables and from PairPermutation's shuffle.
    struct Case {
        std::size_t rows, cols, n;
    };
    const Case cases[] = {{3, 3, 1500}, {5, 7, 300}, {12, 10, 1500}, {36, 36, 1500}};
    for (const Case& c : cases) {
        std::mt19937_64 gen(c.rows * 1000 + c.n);
        // Uneven margins, every row and column at least once.
        Cells rows(c.rows, 1), cols(c.cols, 1);
        std::geometric_distribution<int> pick(0.15);
        // Counting starts at c.rows because each row already holds one individual, which brings
        // the total to exactly n. The modulo wraps the unbounded geometric values into range. The
        // columns are filled the same way, so both margins agree.
        for (std::size_t k = c.rows; k < c.n; ++k)
            ++rows[std::size_t(pick(gen)) % c.rows];
        for (std::size_t k = c.cols; k < c.n; ++k)
            ++cols[std::size_t(pick(gen)) % c.cols];
        const GenotypeTable table = table_with_margins(rows, cols, gen);
        const CompositeLd ld = composite_ld({}, {});
        PairPermutation shuffle(table, ld, exact_test_plan());
        // The margins come from the table itself, not from rows and cols, so that a cell index
        // means the same thing in shuffled and sampled tables.
        TableSampler sampler(table.row_totals, table.col_totals);
        const FixedLogFactorials logs(c.n);
        const std::size_t cell = 0; // the two most common genotypes
        const int draws = 20000;
        // Separate generators keep the two samples from sharing random numbers, as the homogeneity
        // test assumes independent samples.
        Xoshiro256 rng_shuffle(1), rng_table(2);
        std::vector<std::int64_t> sum_shuffle, sum_table, cell_shuffle, cell_table;
        Cells cells(c.rows * c.cols);
        for (int k = 0; k < draws; ++k) {
            shuffle.permute(rng_shuffle);
            const Cells shuffled = table_of_pairing(table, shuffle.columns());
            sum_shuffle.push_back(logs.sum(shuffled));
            cell_shuffle.push_back(shuffled[cell]);
            sampler.draw(rng_table, cells);
            sum_table.push_back(logs.sum(cells));
            cell_table.push_back(cells[cell]);
        }
        expect_margins(cells, table.row_totals, table.col_totals);
        const std::string what = std::to_string(c.rows) + " x " + std::to_string(c.cols) +
                                 ", n = " + std::to_string(c.n);
        EXPECT_GT(same_distribution(sum_shuffle, sum_table), 1e-4) << what << ": sum log O!";
        EXPECT_GT(same_distribution(cell_shuffle, cell_table), 1e-4) << what << ": a cell";
    }
}

TEST(TableSampler, ExactTestDecidesAsThePermutationLoop) {
    // Every shuffled table is extreme for TableExactTest exactly when it is for
    // PairPermutation, ties included ("AABB"/"XXYY": the mirror table is as
    // probable; 4 x 4 homozygotes: tables of other cells, equal probability).
    auto letters = [](const std::string& a, const std::string& b) {
        // Each letter becomes a homozygote numbered from A = 1, so X gives 24/24. The two strings
        // need equal lengths because they are paired by position.
        std::vector<Genotype> m1, m2;
        for (char c : a)
            m1.push_back(make_genotype(c - 'A' + 1, c - 'A' + 1));
        for (char c : b)
            m2.push_back(make_genotype(c - 'A' + 1, c - 'A' + 1));
        return tabulate(m1, m2);
    };
    std::mt19937_64 gen(5);
    const GenotypeTable tables[] = {
        letters("AABB", "XXYY"),
        letters("AAAABBBBCCCCDDDD", "WWXXWWXXYYZZYZYZ"),
        letters("AAABBBCCDDEE", "XXXYYZZZWWVV"),
        table_with_margins({300, 200, 100, 50}, {250, 250, 100, 50}, gen),
    };
    for (const GenotypeTable& table : tables) {
        PairPermutation loop(table, composite_ld({}, {}), exact_test_plan());
        const TableExactTest test(table);
        // The observed table ties with itself, so a tie has to count as extreme.
        EXPECT_TRUE(test.extreme(observed_cells(table)));
        Xoshiro256 rng(3);
        int extreme = 0;
        for (int k = 0; k < 20000; ++k) {
            // The result of permute is a bit mask, of which only the exact test's bit matters
            // here. The columns read below belong to this same permutation, so both tests judge
            // one table.
            const bool want = loop.permute(rng) & PairPermutation::exact_bit;
            extreme += want;
            ASSERT_EQ(test.extreme(table_of_pairing(table, loop.columns())), want)
                << "permutation " << k;
        }
        // Without at least one extreme table, the agreement above would have covered only negative
        // answers.
        EXPECT_GT(extreme, 0) << table.rows() << " x " << table.cols();
    }
}

TEST(TableSampler, DrawingAllocatesNothing) {
    const Cells rows = {400, 300, 200, 100}, cols = {500, 250, 150, 100};
    TableSampler sampler(rows, cols);
    Cells cells(16);
    Xoshiro256 rng(1);
    // The count is taken after the sampler and the 4 x 4 buffer exist, so only allocations made
    // while drawing can change it.
    const long before = allocation_count();
    for (int k = 0; k < 1000; ++k)
        sampler.draw(rng, cells);
    EXPECT_EQ(allocation_count(), before);
    expect_margins(cells, rows, cols);
}

TEST(TableSampler, RefusesMarginsThatDisagree) {
    // The row total is 5 and the column total 6, so no table can have both margins. Empty margins
    // must be refused too, although their totals agree.
    const Cells rows = {3, 2}, cols = {4, 2}, none;
    EXPECT_THROW(TableSampler(rows, cols), std::invalid_argument);
    EXPECT_THROW(TableSampler(none, none), std::invalid_argument);
}
