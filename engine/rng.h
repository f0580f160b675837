// The permutation stream: xoshiro256** (Blackman & Vigna 2018), seeded through
// SplitMix64, with Lemire's unbiased bounded draw.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tandex {

// One step of SplitMix64: advances `state` and returns the mixed output.
std::uint64_t splitmix64(std::uint64_t& state);

class Xoshiro256 {
  public:
    // The four state words come from SplitMix64 started at `seed`, as the
    // generator's authors recommend, so that no seed gives the all-zero state.
    explicit Xoshiro256(std::uint64_t seed);
    explicit Xoshiro256(const std::array<std::uint64_t, 4>& state) : s_(state) {}

    std::uint64_t next() {
        const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }

    // A uniform integer in [0, bound), bound > 0, without modulo bias (Lemire 2019).
    std::uint32_t below(std::uint32_t bound) {
        return below_from(static_cast<std::uint32_t>(next() >> 32), bound);
    }

    // Two such draws from the two halves of one output, for a shuffle: all 64
    // bits of xoshiro256** are of full quality, and it halves the generator's work.
    void below_pair(std::uint32_t bound_first, std::uint32_t bound_second, std::uint32_t& first,
                    std::uint32_t& second) {
        const std::uint64_t r = next();
        first = below_from(static_cast<std::uint32_t>(r >> 32), bound_first);
        second = below_from(static_cast<std::uint32_t>(r), bound_second);
    }

  private:
    // Lemire's multiply-and-shift of the 32-bit draw r, redrawn in the rare
    // biased zone.
    std::uint32_t below_from(std::uint32_t r, std::uint32_t bound) {
        std::uint64_t m = std::uint64_t{r} * bound;
        auto low = static_cast<std::uint32_t>(m);
        if (low < bound) {
            const std::uint32_t threshold = (0u - bound) % bound;
            while (low < threshold) {
                m = (next() >> 32) * bound;
                low = static_cast<std::uint32_t>(m);
            }
        }
        return static_cast<std::uint32_t>(m >> 32);
    }

    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::array<std::uint64_t, 4> s_;
};

// Fisher-Yates over v[0, n), two bounded draws per output of the generator.
// ldcombine shuffles each population with it, draw for draw as tandex does.
inline void shuffle(Xoshiro256& rng, std::uint32_t* v, std::size_t n) {
    auto swap = [v](std::size_t a, std::size_t b) {
        const std::uint32_t c = v[a];
        v[a] = v[b];
        v[b] = c;
    };
    std::size_t i = n;
    for (; i > 2; i -= 2) {
        std::uint32_t j, k;
        rng.below_pair(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i - 1), j, k);
        swap(j, i - 1);
        swap(k, i - 2);
    }
    if (i == 2)
        swap(rng.below(2), 1);
}

// The seed of one pair's stream: the user's seed and the data hash mixed so
// that nearby seeds or similar files still give unrelated streams.
std::uint64_t stream_seed(std::uint64_t seed, std::uint64_t data_hash);

} // namespace tandex
