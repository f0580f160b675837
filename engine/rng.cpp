/*
 * Expands seeds into generator state and per-data stream seeds through one bijective mixer.
 */
#include "engine/rng.h"

namespace tandex {

std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

Xoshiro256::Xoshiro256(std::uint64_t seed) {
    // Each call advances the local seed, so the four words always differ.
    for (auto& word : s_)
        word = splitmix64(seed);
}

std::uint64_t stream_seed(std::uint64_t seed, std::uint64_t data_hash) {
    std::uint64_t state = seed;
    // XOR after mixing keeps distinct hashes distinct under one seed.
    return splitmix64(state) ^ data_hash;
}

} // namespace tandex
