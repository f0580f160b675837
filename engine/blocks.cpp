/*
 * Evaluates numbered blocks on worker threads and hands them to the caller in block order,
 * whatever the number of threads. Workers claim blocks under the mutex, evaluate them unlocked and
 * mark their slots ready; run() waits for each slot in turn, consumes it and so frees it for a
 * later block. A consumer that returns false, or an exception, stops further claims, and run()
 * leaves only when no worker is busy.
 */
#include "engine/blocks.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace tandex {

Xoshiro256 block_stream(std::uint64_t stream_seed, std::uint64_t block) {
    // SplitMix64 at the block's own point of the seed's sequence: consecutive
    // blocks get mixed, unrelated seeds for the generator's own seeding.
    std::uint64_t state = stream_seed + block * 0x9e3779b97f4a7c15ull;
    return Xoshiro256(splitmix64(state));
}

StoppingCount::StoppingCount(std::uint32_t statistics, std::uint64_t stop_after,
                             std::uint64_t max_permutations)
    : stop_after_(stop_after), max_(max_permutations), open_(statistics) {}

bool StoppingCount::add(std::span<const std::uint32_t> outcomes) {
    for (std::uint32_t outcome : outcomes) {
        if (done())
            return false;
        ++drawn_;
        for (std::uint32_t bits = outcome & open_; bits != 0; bits &= bits - 1) {
            const int s = std::countr_zero(bits);
            // A stop_after_ of 0 never matches, since the count is at least 1 here, so the
            // statistic stays open to the end.
            if (++extreme_[s] == stop_after_) {
                reached_at_[s] = drawn_;
                open_ &= ~(1u << s);
            }
        }
    }
    return !done();
}

// A statistic that met its 20th extreme at draw 400 is reported as 20 in 400. One still open is
// reported over max_, which is right only once counting has ended.
ExactResult StoppingCount::result(int s) const {
    return reached_at_[s] ? exact_result(reached_at_[s], extreme_[s], true, max_)
                          : exact_result(max_, extreme_[s], false, max_);
}

BlockRunner::BlockRunner(unsigned threads)
    : threads_(threads == 0 ? 1 : threads), slots_(2 * std::size_t{threads_}), ready_(slots_, 0) {
    if (threads_ > 1)
        for (unsigned w = 0; w < threads_; ++w)
            pool_.emplace_back([this, w] { work(w); });
}

BlockRunner::~BlockRunner() {
    {
        // Setting the flag under the mutex keeps a worker from missing the wake-up between testing
        // its condition and going to sleep.
        std::lock_guard lock(mutex_);
        shutdown_ = true;
    }
    to_workers_.notify_all();
    for (std::thread& t : pool_)
        t.join();
}

void BlockRunner::work(unsigned worker) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Claimed blocks stay within slots_ of the oldest unread one, so no two share a slot. With
        // 4 threads there are 8 slots, and block 8, which maps to slot 0 like block 0, waits until
        // block 0 is consumed.
        to_workers_.wait(lock, [&] {
            return shutdown_ ||
                   (evaluate_ && !stop_ && next_ < last_ && next_ < consumed_ + slots_);
        });
        if (shutdown_)
            return;
        const std::uint64_t block = next_++;
        const std::size_t slot = block % slots_;
        ++busy_;
        lock.unlock();
        std::exception_ptr failure;
        try {
            (*evaluate_)(worker, block, slot);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        --busy_;
        if (failure) {
            if (!failure_)
                failure_ = failure;
            stop_ = true;
        } else {
            ready_[slot] = block + 1;
        }
        to_caller_.notify_one();
    }
}

std::uint64_t BlockRunner::run(std::uint64_t first, std::uint64_t last, const Evaluate& evaluate,
                               const Consume& consume) {
    std::uint64_t consumed = 0;
    if (threads_ == 1) {
        for (std::uint64_t block = first; block < last; ++block) {
            evaluate(0, block, 0);
            ++consumed;
            if (!consume(block, 0))
                break;
        }
        return consumed;
    }
    std::unique_lock lock(mutex_);
    evaluate_ = &evaluate;
    next_ = first;
    last_ = last;
    consumed_ = first;
    stop_ = false;
    failure_ = nullptr;
    // A stopped run can leave finished but unread blocks marked, and a later run over the same
    // block numbers would take those marks for its own.
    std::fill(ready_.begin(), ready_.end(), 0);
    to_workers_.notify_all();
    for (std::uint64_t block = first; block < last && !stop_; ++block) {
        const std::size_t slot = block % slots_;
        to_caller_.wait(lock, [&] { return stop_ || ready_[slot] == block + 1; });
        if (stop_)
            break;
        lock.unlock();
        bool more = false;
        std::exception_ptr failure;
        try {
            more = consume(block, slot);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        ready_[slot] = 0;
        consumed_ = block + 1;
        ++consumed;
        if (failure && !failure_)
            failure_ = failure;
        if (failure || !more)
            stop_ = true;
        to_workers_.notify_all();
    }
    // The blocks in hand finish before the functions they use go away.
    stop_ = true;
    to_caller_.wait(lock, [&] { return busy_ == 0; });
    evaluate_ = nullptr;
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
    return consumed;
}

} // namespace tandex
