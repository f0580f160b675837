// Permutations on several threads with the result of one. The stream is cut
// into blocks of a fixed size, each drawn from its own generator seeded from
// the pair's stream seed and the block's number, and the blocks' outcomes are
// counted in block order: sequential stopping then stops at the same
// permutation, with the same counts, for any number of threads.
#pragma once

#include "common/cores.h"
#include "engine/exact_test.h"
#include "engine/rng.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tandex {

// Permutations per block: enough that handing out a block costs nothing next
// to drawing it, few enough that the blocks drawn past a stop cost little.
inline constexpr std::uint64_t permutation_block_size = 4096;

// The generator of block `block` of the stream seeded by `stream_seed` (the
// seed and the data hash, as stream_seed() mixes them). Nearby block numbers
// give unrelated generators.
Xoshiro256 block_stream(std::uint64_t stream_seed, std::uint64_t block);

// Sequential stopping (Besag & Clifford 1991) over the outcomes of
// permutations in their order: one bit per statistic, set where that
// permutation was at least as extreme as observed. Each statistic closes at its
// stop_after-th extreme permutation (stop_after 0: never); counting ends when
// all are closed or max_permutations were counted.
class StoppingCount {
  public:
    StoppingCount(std::uint32_t statistics, std::uint64_t stop_after,
                  std::uint64_t max_permutations);

    // Counts the next permutations; those past the end are ignored. False once
    // counting has ended.
    bool add(std::span<const std::uint32_t> outcomes);
    bool done() const { return open_ == 0 || drawn_ == max_; }

    std::uint32_t open() const { return open_; }
    std::uint64_t drawn() const { return drawn_; }
    // Statistic s (bit 1 << s): H / L if it stopped at L, else (b + 1) / (B + 1).
    ExactResult result(int s) const;

  private:
    std::uint64_t stop_after_, max_;
    std::uint32_t open_;
    std::uint64_t drawn_ = 0;
    std::uint64_t extreme_[32] = {};
    std::uint64_t reached_at_[32] = {}; // 0: not reached
};

// Evaluates numbered blocks on worker threads and hands them back in order.
// A block's result lives in one of slots() slots that the caller preallocates:
// evaluate(worker, block, slot) fills slot `slot` (worker < threads(), so that
// each thread can keep its own workspace), then consume(block, slot) reads it,
// on the calling thread, in block order; it returns false to stop. At most
// slots() blocks are ahead of the one consumed. With one thread everything runs
// on the calling thread.
class BlockRunner {
  public:
    explicit BlockRunner(unsigned threads = static_cast<unsigned>(common::usable_cores()));
    ~BlockRunner();
    BlockRunner(const BlockRunner&) = delete;
    BlockRunner& operator=(const BlockRunner&) = delete;

    unsigned threads() const { return threads_; }
    std::size_t slots() const { return slots_; }

    using Evaluate = std::function<void(unsigned worker, std::uint64_t block, std::size_t slot)>;
    using Consume = std::function<bool(std::uint64_t block, std::size_t slot)>;
    // Blocks first to last - 1; returns the blocks consumed. An exception from
    // either function ends the run and is thrown here once no worker is busy.
    std::uint64_t run(std::uint64_t first, std::uint64_t last, const Evaluate& evaluate,
                      const Consume& consume);

  private:
    void work(unsigned worker);

    unsigned threads_;
    std::size_t slots_;
    std::vector<std::thread> pool_;
    std::mutex mutex_;
    std::condition_variable to_workers_, to_caller_;
    // The current run, under mutex_.
    const Evaluate* evaluate_ = nullptr;
    std::uint64_t next_ = 0, last_ = 0, consumed_ = 0; // consumed_: blocks before it are read
    std::vector<std::uint64_t> ready_;                 // per slot: block + 1, or 0
    unsigned busy_ = 0;
    bool stop_ = false, shutdown_ = false;
    std::exception_ptr failure_;
};

// One BlockRunner for the loops of an analysis, started by the first that runs
// past its first stretch: an analysis whose tests all end early starts no thread.
class LazyRunner {
  public:
    // `threads` 0: the usable cores, counted only here. `ask`, where given, is
    // asked for the count instead by every loop that runs on the threads: a
    // caller's spare cores grow as its other work ends, and a larger count
    // starts the threads again with it. A runner got is used within one loop.
    explicit LazyRunner(unsigned threads, std::function<unsigned()> ask = {})
        : threads_(threads), ask_(std::move(ask)) {}
    BlockRunner& get() {
        if (ask_) {
            const unsigned threads = std::max(1u, ask_());
            if (!runner_ || threads > runner_->threads()) {
                runner_.reset();
                runner_.emplace(threads);
            }
        } else if (!runner_) {
            runner_.emplace(threads_ > 0 ? threads_
                                         : static_cast<unsigned>(common::usable_cores()));
        }
        return *runner_;
    }
    bool started() const { return runner_.has_value(); }

  private:
    unsigned threads_;
    std::function<unsigned()> ask_;
    std::optional<BlockRunner> runner_;
};

// Permutations by blocks of permutation_block_size on `runner`, with
// sequential stopping, up to max_permutations in all. permute(worker, rng, open,
// outcomes) draws outcomes.size() permutations from rng and writes each one's
// bits; `open` holds the statistics still counted, those it may skip. Blocks
// run from first_block on: a first stretch of first_block blocks, drawn on a
// stream of its own, is already in `count`. The outcome buffers are allocated
// once here.
template <class Permute>
void run_blocks(BlockRunner& runner, std::uint64_t stream_seed, std::uint64_t first_block,
                StoppingCount& count, std::uint64_t max_permutations, Permute&& permute) {
    const std::uint64_t size = permutation_block_size;
    if (count.done())
        return;
    if (count.drawn() != first_block * size)
        throw std::invalid_argument("the first stretch must be whole blocks");
    const std::uint64_t last = (max_permutations + size - 1) / size;
    std::vector<std::uint32_t> outcomes(runner.slots() * size);
    std::vector<std::uint64_t> length(runner.slots());
    // A stale value only costs work: a statistic closes for good.
    std::atomic<std::uint32_t> open{count.open()};
    runner.run(
        first_block, last,
        [&](unsigned worker, std::uint64_t block, std::size_t slot) {
            length[slot] = std::min(size, max_permutations - block * size);
            Xoshiro256 rng = block_stream(stream_seed, block);
            permute(worker, rng, open.load(std::memory_order_relaxed),
                    std::span(&outcomes[slot * size], length[slot]));
        },
        [&](std::uint64_t, std::size_t slot) {
            const bool more = count.add(std::span(&outcomes[slot * size], length[slot]));
            open.store(count.open(), std::memory_order_relaxed);
            return more;
        });
}

} // namespace tandex
