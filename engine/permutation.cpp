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

void PairPermutation::draw(Xoshiro256& rng) {
    if (sampler_) {
        sampler_->draw(rng, cells_);
        return;
    }
    // The generator's state in registers: through the reference it goes to memory
    // at every draw, on the chain of dependent draws.
    Xoshiro256 stream = rng;
    shuffle(stream, col_.data(), n_);
    rng = stream;
}

std::uint32_t PairPermutation::score() {
    const bool exact = (open_ & exact_bit) != 0;
    const bool alleles = (open_ & ~(exact_bit | lrt_bit)) != 0;
    std::uint32_t extreme = 0;
    if (sampler_) {
        // The allele statistics and the LRT follow from the table alone.
        if (alleles)
            cross_.add_cells(cells_);
        if (exact || alleles)
            extreme = evaluate(exact ? log_factorials_->sum(cells_) : 0);
        if ((open_ & lrt_bit) && lrt_->extreme_cells(cells_))
            extreme |= lrt_bit;
        return extreme;
    }
    // Counting in a pass of its own keeps the draws off the chain of dependent
    // cell updates, which is faster than one fused pass.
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
    if (!threads) {
        draw_serial(count, rng, UINT64_MAX, UINT64_MAX);
        open_ = tracked_;
        return results(count, max_permutations);
    }
    const PermutationThreads& t = *threads;
    const std::uint64_t size = permutation_block_size;
    if (t.first_stretch % size != 0 || t.lrt_stretch % size != 0)
        throw std::invalid_argument("the first stretch must be whole blocks");
    if (t.lrt_job == 0 || size % t.lrt_job != 0 || t.lrt_serial % t.lrt_job != 0)
        throw std::invalid_argument("the LRT's jobs must divide its serial stretch and a block");
    std::optional<LazyRunner> own;
    LazyRunner& runner = t.runner ? *t.runner : own.emplace(t.threads);
    auto lrt_open = [&] { return (count.next_open() & lrt_bit) != 0; };
    std::uint64_t stretch = t.first_stretch;
    const std::uint64_t lrt_stretch = std::min(t.lrt_stretch, stretch);
    const std::uint64_t lrt_serial = std::min(t.lrt_serial, lrt_stretch);
    // The first stretch: its LRT's EMs past lrt_serial on the threads, then the
    // rest on this thread; it ends at lrt_stretch where the LRT is still open.
    draw_serial(count, rng, stretch, lrt_serial);
    if (t.lrt_on_threads && count.drawn == lrt_serial && lrt_open())
        draw_lrt_on_threads(count, runner.get(), &rng, lrt_serial, lrt_stretch, max_permutations,
                            t);
    draw_serial(count, rng, stretch, lrt_stretch);
    if (count.drawn == lrt_stretch && lrt_open())
        stretch = lrt_stretch;
    // Still open past the first stretch: the rest by blocks, the LRT's EMs first.
    if (t.lrt_on_threads && count.next_open() != 0 && lrt_open())
        stretch = draw_lrt_on_threads(count, runner.get(), nullptr, stretch,
                                      std::max(max_permutations, count.lrt_permutations),
                                      max_permutations, t);
    if (count.next_open() != 0)
        draw_blocks(count, stretch, max_permutations, t, runner.get());
    open_ = tracked_;
    return results(count, max_permutations);
}

void PairPermutation::draw_serial(Stopping& count, Xoshiro256& rng, std::uint64_t until,
                                  std::uint64_t lrt_until) {
    while (count.drawn < until && (open_ = count.next_open()) != 0) {
        if (count.drawn >= lrt_until && (open_ & lrt_bit))
            break;
        const std::uint32_t bits = permute(rng);
        count.add(bits, (open_ & lrt_bit) && lrt_->last_run().status == EmStatus::capped);
    }
}

std::uint64_t PairPermutation::draw_lrt_on_threads(Stopping& count, BlockRunner& runner,
                                                   Xoshiro256* caller, std::uint64_t from,
                                                   std::uint64_t to, std::uint64_t max_permutations,
                                                   const PermutationThreads& threads) {
    const std::uint64_t size = permutation_block_size;
    const std::size_t slots = runner.slots();
    // The blocks' pairings on a copy: the caller's stays where its stream left it.
    std::optional<PairPermutation> copy;
    PairPermutation& drawer = caller ? *this : copy.emplace(*this);
    Xoshiro256 block_rng = block_stream(threads.stream_seed, from / size);
    Xoshiro256& rng = caller ? *caller : block_rng;
    const std::size_t pairing = drawn_pairing().size();
    // Large pairings in smaller jobs, so that the jobs in hand stay within a few MB; the
    // pairings, and so the result, do not depend on it.
    std::uint64_t job = threads.lrt_job;
    while (job > 8 && job % 2 == 0 && job * pairing > (1u << 16))
        job /= 2;
    std::vector<std::uint32_t> pairings(slots * job * pairing);
    std::vector<std::uint32_t> masks(slots * job);
    std::vector<std::uint64_t> outcomes(slots * job);
    std::vector<std::uint64_t> length(slots, 0);
    // Each worker scores on its own copy, apart by cache lines.
    struct alignas(128) Worker {
        PairPermutation p;
    };
    std::vector<Worker> workers(runner.threads(), Worker{*this});
    // A stale value only costs work: a statistic closes for good.
    std::atomic<std::uint32_t> open{count.open};
    const std::uint64_t lrt_most = count.lrt_permutations;
    const std::uint64_t first_job = from / job, last_job = (to + job - 1) / job;
    bool ended = false;
    std::uint64_t drawn_to = from;
    // The pairings of job k, into its slot, on this thread: drawing costs a few
    // percent of scoring with the LRT's EM, and it goes on while the workers score.
    auto draw_job = [&](std::uint64_t k) {
        const std::size_t slot = k % slots;
        length[slot] = 0;
        // Once the LRT has closed, the pairings stop where the caller's loop or
        // the blocks can take them on.
        if (ended || (!(count.open & lrt_bit) && (caller || drawn_to % size == 0))) {
            ended = true;
            return;
        }
        std::uint64_t j = 0;
        for (; j < job && drawn_to < to; ++j, ++drawn_to) {
            std::uint32_t mask = count.open;
            if (drawn_to >= max_permutations)
                mask &= lrt_bit;
            if (drawn_to >= lrt_most)
                mask &= ~lrt_bit;
            if (mask == 0)
                break;
            if (!caller && drawn_to % size == 0) {
                drawer.restart();
                rng = block_stream(threads.stream_seed, drawn_to / size);
            }
            drawer.draw(rng);
            const std::span<const std::uint32_t> now = drawer.drawn_pairing();
            std::copy(now.begin(), now.end(), &pairings[(slot * job + j) * pairing]);
            masks[slot * job + j] = mask;
        }
        length[slot] = j;
        if (j < job)
            ended = true;
    };
    // A job is handed out once the one `slots` before it is counted, which frees its slot.
    for (std::uint64_t k = first_job; k < std::min(last_job, first_job + slots); ++k)
        draw_job(k);
    runner.run(
        first_job, last_job,
        // The slots by job number, as draw_job fills them (one thread has one slot).
        [&](unsigned worker, std::uint64_t k, std::size_t) {
            const std::size_t slot = k % slots;
            PairPermutation& p = workers[worker].p;
            for (std::uint64_t j = 0; j < length[slot]; ++j) {
                const std::size_t at = slot * job + j;
                p.load_pairing(std::span(&pairings[at * pairing], pairing));
                p.open_ = masks[at] & open.load(std::memory_order_relaxed);
                std::uint64_t bits = p.score();
                if ((p.open_ & lrt_bit) && p.lrt_->last_run().status == EmStatus::capped)
                    bits |= capped_flag;
                outcomes[at] = bits;
            }
        },
        [&](std::uint64_t k, std::size_t) {
            const std::size_t slot = k % slots;
            if (length[slot] == 0)
                return false;
            const bool more = count.add_block(std::span(&outcomes[slot * job], length[slot])) &&
                              length[slot] == job;
            open.store(count.open, std::memory_order_relaxed);
            // Where counting goes on, every job drawn is counted in turn.
            if (more && k + slots < last_job)
                draw_job(k + slots);
            return more;
        });
    return drawn_to;
}

void PairPermutation::draw_blocks(Stopping& count, std::uint64_t stretch,
                                  std::uint64_t max_permutations, const PermutationThreads& threads,
                                  BlockRunner& runner) {
    const std::uint64_t size = permutation_block_size;
    const std::uint64_t end = std::max(max_permutations, count.lrt_permutations);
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
