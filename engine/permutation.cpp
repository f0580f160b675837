#include "engine/permutation.h"

#include "common/cores.h"
#include "engine/blocks.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace tandex {

namespace {

// Relative tolerance on the largest r^2 of the allele pairs: see set_thresholds().
constexpr double max_r2_tolerance = 1e-12;

std::size_t checked_cells(std::size_t rows, std::size_t cols, const char* what) {
    // Cells are addressed with 32-bit offsets.
    if (cols > 0 && rows > UINT32_MAX / cols)
        throw std::length_error(std::string("the ") + what + " table of " + std::to_string(rows) +
                                " x " + std::to_string(cols) + " cells is too large");
    return rows * cols;
}

std::uint32_t index_of(const std::vector<std::int16_t>& sorted, std::int16_t allele) {
    return static_cast<std::uint32_t>(std::lower_bound(sorted.begin(), sorted.end(), allele) -
                                      sorted.begin());
}

} // namespace

PermutationPlan permutation_plan(const CompositeLd& ld, std::span<const AllelePairLd> listed,
                                 int min_count) {
    PermutationPlan plan;
    plan.t2 = ld.t2_df > 0;
    const std::size_t m = ld.alleles2.size();
    for (std::size_t ab = 0; ab < ld.pairs.size(); ++ab)
        if (ld.pairs[ab].r_defined() && common_enough(ld, ld.pairs[ab], min_count))
            plan.eligible.emplace_back(ab / m, ab % m);
    for (const AllelePairLd& p : listed)
        plan.pairs.emplace_back(index_of(ld.alleles1, p.a), index_of(ld.alleles2, p.b));
    return plan;
}

PairPermutation::PairPermutation(const GenotypeTable& table, const CompositeLd& ld,
                                 PermutationPlan plan)
    : plan_(std::move(plan)), n_(table.n()), col_(table.col_of), observed_col_(table.col_of),
      cells_(checked_cells(table.rows(), table.cols(), "genotype"), 0),
      fixed_bits_(fixed_point_bits(table.n())) {
    check_plan();
    track_statistics(table);
    choose_sampler(table);
    index_cells(table);
    if (counts_alleles())
        cross_ = CrossProducts(table, ld, plan_.eligible, draws_tables());
    set_thresholds(table);
}

void PairPermutation::check_plan() const {
    if (plan_.pairs.size() > max_pairs)
        throw std::invalid_argument("at most " + std::to_string(max_pairs) +
                                    " allele pairs can be tested");
    if (!plan_.pairs.empty() && plan_.eligible.empty())
        throw std::invalid_argument("listed allele pairs need the pairs they were chosen from");
    if (plan_.lrt && plan_.lrt_permutations == 0)
        throw std::invalid_argument("the likelihood-ratio test needs at least one permutation");
}

void PairPermutation::track_statistics(const GenotypeTable& table) {
    tracked_ = (plan_.exact ? exact_bit : 0) | (plan_.t2 ? t2_bit : 0);
    if (plan_.lrt) {
        lrt_.emplace(table, plan_.lrt_em, plan_.lrt_observed);
        tracked_ |= lrt_bit;
    }
    for (std::size_t j = 0; j < plan_.pairs.size(); ++j)
        tracked_ |= pair_bit(j);
    open_ = tracked_;
}

void PairPermutation::choose_sampler(const GenotypeTable& table) {
    if (plan_.sampler == PermutationPlan::Sampler::tables ||
        (plan_.sampler == PermutationPlan::Sampler::choose &&
         prefer_table_sampler(n_, table.rows(), table.cols()))) {
        sampler_.emplace(table.row_totals, table.col_totals);
        log_factorials_.emplace(n_);
    }
}

void PairPermutation::index_cells(const GenotypeTable& table) {
    const auto cols = static_cast<std::uint32_t>(table.cols());
    cell_row_.resize(n_);
    for (std::size_t i = 0; i < n_; ++i)
        cell_row_[i] = table.row_of[i] * cols;
    log_next_.resize(n_ + 1);
    for (std::size_t c = 0; c < log_next_.size(); ++c)
        log_next_[c] = fixed_point_log(c + 1, fixed_bits_);
}

void PairPermutation::set_thresholds(const GenotypeTable& table) {
    // The observed statistics, computed the way permute() computes them.
    const bool alleles = counts_alleles();
    const std::int64_t sum_log_o = count<true>(alleles);
    observed_log_p_ = tandex::observed_log_probability(table);
    log_threshold_ = extreme_threshold(sum_log_o, observed_log_p_, fixed_bits_);
    if (!alleles)
        return;
    // A pair's r^2 comes from the same operations on every pairing, so it ties
    // with itself exactly; pairs of other margins that tie in exact arithmetic
    // differ by a few rounding units, which the tolerance covers while staying
    // far below the smallest step of one pair's r^2 (d moves by n, |d| <= 4 n^2:
    // a relative step of at least 1 / (2 n)).
    for (auto [u, v] : plan_.pairs)
        pair_threshold_.push_back(cross_.r2(u, v) * (1.0 - max_r2_tolerance));
    cross_.statistics(true, true, col_);
    t2_threshold_ =
        cross_.sum_r2() - relative_tolerance * (cross_.t2_constant() + std::fabs(cross_.sum_r2()));
}

template <bool Exact, class Pass> std::int64_t PairPermutation::count_pass(const Pass pass) {
    const std::uint32_t* col = col_.data();
    const std::uint32_t* cell_row = cell_row_.data();
    std::uint32_t* cells = cells_.data();
    const std::int64_t* log_next = log_next_.data();
    std::int64_t sum_log_o = 0;
    for (std::size_t i = 0; i < n_; ++i) {
        const std::uint32_t c = col[i];
        if constexpr (Exact)
            sum_log_o += log_next[cells[cell_row[i] + c]++];
        pass.add(i, c);
    }
    if constexpr (Exact) {
        // Clear the table whole where it is no larger than n, else by walking the
        // individuals: it may be far larger.
        if (cells_.size() <= n_)
            std::fill(cells_.begin(), cells_.end(), 0u);
        else
            for (std::size_t i = 0; i < n_; ++i)
                cells[cell_row[i] + col[i]] = 0;
    }
    pass.finish();
    return sum_log_o;
}

template <bool Exact> std::int64_t PairPermutation::count(bool alleles) {
    if (!alleles)
        return count_pass<Exact>(CrossProducts::NoCounts{});
    return cross_.with_pass([this](auto pass) { return this->count_pass<Exact>(pass); });
}

std::uint32_t PairPermutation::evaluate(std::int64_t sum_log_o) {
    std::uint32_t extreme = 0;
    if ((open_ & exact_bit) && sum_log_o >= log_threshold_)
        extreme |= exact_bit;
    const std::uint32_t open_pairs = open_ & ~(exact_bit | t2_bit | lrt_bit);
    const bool t2 = (open_ & t2_bit) != 0;
    if (!t2 && open_pairs == 0)
        return extreme;
    cross_.statistics(t2, open_pairs != 0, col_);
    if (t2 && cross_.sum_r2() >= t2_threshold_)
        extreme |= t2_bit;
    for (std::size_t j = 0; j < pair_threshold_.size(); ++j)
        if ((open_pairs & pair_bit(j)) && cross_.max_r2() >= pair_threshold_[j])
            extreme |= pair_bit(j);
    return extreme;
}

std::uint32_t PairPermutation::permute(Xoshiro256& rng) {
    if (sampler_) {
        // The allele statistics and the LRT follow from the table alone.
        sampler_->draw(rng, cells_);
        const bool exact = (open_ & exact_bit) != 0;
        const bool alleles = (open_ & ~(exact_bit | lrt_bit)) != 0;
        if (alleles)
            cross_.add_cells(cells_);
        std::uint32_t extreme = 0;
        if (exact || alleles)
            extreme = evaluate(exact ? log_factorials_->sum(cells_) : 0);
        if ((open_ & lrt_bit) && lrt_->extreme_cells(cells_))
            extreme |= lrt_bit;
        return extreme;
    }
    // The generator's state in registers: through the reference it goes to memory
    // at every draw, on the chain of dependent draws. Counting in a pass of its
    // own keeps the draws off the chain of dependent cell updates, which is
    // faster than one fused pass.
    Xoshiro256 stream = rng;
    shuffle(stream, col_.data(), n_);
    rng = stream;

    const bool exact = (open_ & exact_bit) != 0;
    const bool alleles = (open_ & ~(exact_bit | lrt_bit)) != 0;
    std::uint32_t extreme = 0;
    if (exact || alleles)
        extreme = evaluate(exact ? count<true>(alleles) : count<false>(alleles));
    if ((open_ & lrt_bit) && lrt_->extreme(col_))
        extreme |= lrt_bit;
    return extreme;
}

// Sequential stopping over permutations in their order, each statistic by its
// own H and B: the LRT by the plan's, the others by the run's.
struct PairPermutation::Stopping {
    std::uint32_t open;
    std::uint64_t max_permutations, stop_after, lrt_permutations, lrt_stop_after;
    std::uint64_t drawn = 0, capped = 0;
    std::uint64_t extreme[32] = {};
    std::uint64_t reached_at[32] = {}; // 0: not reached

    // The statistics the next permutation counts for; 0 once counting ended.
    std::uint32_t next_open() {
        if (drawn >= max_permutations)
            open &= lrt_bit;
        if (drawn >= lrt_permutations)
            open &= ~lrt_bit;
        return open;
    }
    // The next permutation's extreme statistics, and whether its EM hit the cap.
    void add(std::uint32_t bits, bool em_capped) {
        static const int lrt_index = std::countr_zero(lrt_bit);
        ++drawn;
        const bool lrt_open = (open & lrt_bit) != 0;
        for (bits &= open; bits != 0; bits &= bits - 1) {
            const int s = std::countr_zero(bits);
            if (++extreme[s] == (s == lrt_index ? lrt_stop_after : stop_after)) {
                reached_at[s] = drawn;
                open &= ~(1u << s);
            }
        }
        if (lrt_open)
            capped += em_capped;
    }
    // A block's outcomes in order, until counting ends; whether it goes on.
    bool add_block(std::span<const std::uint64_t> outcomes) {
        for (const std::uint64_t bits : outcomes) {
            if (next_open() == 0)
                return false;
            add(static_cast<std::uint32_t>(bits), (bits & capped_flag) != 0);
        }
        return next_open() != 0;
    }
};

PermutationResults PairPermutation::run(std::uint64_t max_permutations, std::uint64_t stop_after,
                                        Xoshiro256& rng,
                                        const std::optional<PermutationThreads>& threads) {
    Stopping count{tracked_, max_permutations, stop_after, plan_.lrt ? plan_.lrt_permutations : 0,
                   plan_.lrt_stop_after};
    const std::uint64_t stretch = draw_first_stretch(count, rng, threads);
    // Still open past the first stretch: the rest by blocks.
    if (count.next_open() != 0)
        draw_blocks(count, stretch, max_permutations, *threads);
    open_ = tracked_;
    return results(count, max_permutations);
}

std::uint64_t
PairPermutation::draw_first_stretch(Stopping& count, Xoshiro256& rng,
                                    const std::optional<PermutationThreads>& threads) {
    std::uint64_t stretch = threads ? threads->first_stretch : UINT64_MAX;
    const std::uint64_t lrt_stretch = threads ? threads->lrt_stretch : UINT64_MAX;
    if (threads && (stretch % permutation_block_size != 0 || lrt_stretch % permutation_block_size))
        throw std::invalid_argument("the first stretch must be whole blocks");
    while (count.drawn < stretch && (open_ = count.next_open()) != 0) {
        if (count.drawn == lrt_stretch && (open_ & lrt_bit)) {
            stretch = lrt_stretch;
            break;
        }
        const std::uint32_t bits = permute(rng);
        count.add(bits, (open_ & lrt_bit) && lrt_->last_run().status == EmStatus::capped);
    }
    return stretch;
}

void PairPermutation::draw_blocks(Stopping& count, std::uint64_t stretch,
                                  std::uint64_t max_permutations,
                                  const PermutationThreads& threads) {
    const std::uint64_t size = permutation_block_size;
    const std::uint64_t end = std::max(max_permutations, count.lrt_permutations);
    // Counted only here: null pairs never ask.
    BlockRunner runner(threads.threads > 0 ? threads.threads
                                           : static_cast<unsigned>(common::usable_cores()));
    // Each worker on its own copy, apart by cache lines: each permutation writes to it.
    struct alignas(128) Worker {
        PairPermutation p;
    };
    std::vector<Worker> workers(runner.threads(), Worker{*this});
    std::vector<std::uint64_t> outcomes(runner.slots() * size);
    std::vector<std::uint64_t> length(runner.slots());
    // A stale value only costs work: a statistic closes for good.
    std::atomic<std::uint32_t> open{count.open};
    // The workers' own copies: `count` changes under them.
    const std::uint64_t lrt_most = count.lrt_permutations, seed = threads.stream_seed;
    runner.run(
        stretch / size, (end + size - 1) / size,
        [&](unsigned worker, std::uint64_t block, std::size_t slot) {
            const std::uint64_t first = block * size;
            length[slot] = std::min(size, end - first);
            workers[worker].p.draw_block(block_stream(seed, block), first, max_permutations,
                                         lrt_most, open.load(std::memory_order_relaxed),
                                         std::span(&outcomes[slot * size], length[slot]));
        },
        [&](std::uint64_t, std::size_t slot) {
            const bool more = count.add_block(std::span(&outcomes[slot * size], length[slot]));
            open.store(count.open, std::memory_order_relaxed);
            return more;
        });
}

void PairPermutation::draw_block(Xoshiro256 stream, std::uint64_t first, std::uint64_t most,
                                 std::uint64_t lrt_most, std::uint32_t open,
                                 std::span<std::uint64_t> out) {
    restart();
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::uint32_t mask = open;
        if (first + i >= most)
            mask &= lrt_bit;
        if (first + i >= lrt_most)
            mask &= ~lrt_bit;
        if (mask == 0) {
            // Nothing counts past here: the limits only close statistics.
            std::fill(out.begin() + std::ptrdiff_t(i), out.end(), std::uint64_t{0});
            break;
        }
        open_ = mask;
        std::uint64_t bits = permute(stream);
        if ((mask & lrt_bit) && lrt_->last_run().status == EmStatus::capped)
            bits |= capped_flag;
        out[i] = bits;
    }
}

PermutationResults PairPermutation::results(const Stopping& count,
                                            std::uint64_t max_permutations) const {
    auto result = [&](std::uint32_t bit) {
        const int s = std::countr_zero(bit);
        const std::uint64_t most = bit == lrt_bit ? plan_.lrt_permutations : max_permutations;
        return count.reached_at[s] ? exact_result(count.reached_at[s], count.extreme[s], true, most)
                                   : exact_result(most, count.extreme[s], false, most);
    };
    PermutationResults r;
    r.drawn = count.drawn;
    if (tracked_ & exact_bit)
        r.exact = result(exact_bit);
    if (tracked_ & t2_bit)
        r.t2 = result(t2_bit);
    for (std::size_t j = 0; j < plan_.pairs.size(); ++j)
        r.pairs.push_back(result(pair_bit(j)));
    if (tracked_ & lrt_bit) {
        r.lrt = result(lrt_bit);
        r.lrt_statistic = lrt_->observed();
        r.lrt_capped = count.capped;
    }
    return r;
}

} // namespace tandex
