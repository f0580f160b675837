/*
 * Carries out a permutation test whose statistic is summed over several populations, and derives
 * the population order and random seed that make it repeatable. The constructor flattens the
 * testable populations into shared arrays and fixes the threshold from the observed arrangement.
 * Each permutation then shuffles only the column indices, segment by segment, and recounts the
 * tables. The ordering and seeding functions below work from hashes of the genotypes and are meant
 * to be called before a test is built and run.
 */
#include "combine/stratified.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace combine {

StratifiedTest::StratifiedTest(const PairData& data) {
    if (data.marker1.size() != data.marker2.size())
        throw std::invalid_argument("the two markers have different numbers of individuals");
    std::size_t begin = 0, largest = 0;
    std::vector<tandex::Genotype> both[2];
    for (std::size_t size : data.population_sizes) {
        // Comparing with what remains, rather than adding to `begin`, cannot overflow; `begin`
        // never passes the end because each size has gone through this check.
        if (size > data.marker1.size() - begin)
            throw std::invalid_argument("the populations hold more individuals than the markers");
        both[0].clear();
        both[1].clear();
        for (std::size_t i = begin; i < begin + size; ++i)
            if (data.marker1[i].typed() && data.marker2[i].typed()) {
                both[0].push_back(data.marker1[i]);
                both[1].push_back(data.marker2[i]);
            }
        // Moves on before the testability check, so that a population left out still has its
        // individuals skipped.
        begin += size;
        const tandex::GenotypeTable table = tandex::tabulate(both[0], both[1]);
        if (tandex::check_testability(table).status != tandex::Testability::testable) {
            ++untestable_;
            continue;
        }
        // Cells and individuals are addressed with 32-bit offsets.
        const std::size_t cells = table.rows() * table.cols();
        if (cells > UINT32_MAX - cells_.size() || col_.size() + table.n() > UINT32_MAX)
            throw std::length_error("the genotype tables of " + std::to_string(cells) +
                                    " cells are too large");
        const auto offset = static_cast<std::uint32_t>(cells_.size());
        const auto columns = static_cast<std::uint32_t>(table.cols());
        // The segment starts at the present end of `col_`, so it must be recorded before the loop
        // below appends to it.
        segments_.push_back(
            {static_cast<std::uint32_t>(col_.size()), static_cast<std::uint32_t>(table.n())});
        for (std::size_t i = 0; i < table.n(); ++i) {
            // Adding a column index to this gives the cell directly. After a first table of 2 x 3,
            // the offset is 6; row 1 of a 3-column table then stores 6 + 1 * 3 = 9, and column 2
            // is cell 11.
            cell_row_.push_back(offset + table.row_of[i] * columns);
            col_.push_back(table.col_of[i]);
        }
        cells_.resize(cells_.size() + cells, 0);
        // No cell can count more individuals than its population has, so the largest population
        // bounds the log table.
        largest = std::max(largest, table.n());
        observed_log_p_ += tandex::observed_log_probability(table);
    }
    if (segments_.empty())
        return;

    // One scale for all populations: the bits that hold a sum over every individual at once.
    const int bits = tandex::fixed_point_bits(col_.size());
    // Entry c is what an individual adds on joining a cell that already holds c.
    log_next_.resize(largest + 1);
    for (std::size_t c = 0; c < log_next_.size(); ++c)
        log_next_[c] = tandex::fixed_point_log(c + 1, bits);
    // Must come last: it sums the arrangement as observed, before any shuffle, and needs the
    // finished cells and log table.
    log_threshold_ = tandex::extreme_threshold(sum_log_factorials(), observed_log_p_, bits);
}

// Builds the sum of log O! without computing factorials: a cell that fills to 3 adds log 1 + log 2
// + log 3 = log 3!. The cells must be zero on entry and are zero again on return.
std::int64_t StratifiedTest::sum_log_factorials() {
    const std::uint32_t* col = col_.data();
    const std::uint32_t* cell_row = cell_row_.data();
    std::uint32_t* cells = cells_.data();
    const std::int64_t* log_next = log_next_.data();
    const std::size_t n = col_.size();
    std::int64_t sum = 0;
    // The post-increment looks up the count before this individual and leaves it one higher for
    // the next.
    for (std::size_t i = 0; i < n; ++i)
        sum += log_next[cells[cell_row[i] + col[i]]++];
    // Undo by walking the individuals: the tables may hold far more cells than individuals.
    for (std::size_t i = 0; i < n; ++i)
        cells[cell_row[i] + col[i]] = 0;
    return sum;
}

// Shuffling columns within a segment keeps the row and column totals of its table, so only the O!
// terms change. They stand in the denominator of the probability, which is why a larger sum means
// a less likely table. Each call shuffles the arrangement the last one left, not the observed one.
bool StratifiedTest::permute(tandex::Xoshiro256& rng) {
    for (const Segment& segment : segments_) {
        // tandex's shuffle, so that one population gives its stream.
        tandex::shuffle(rng, col_.data() + segment.begin, segment.size);
    }
    return sum_log_factorials() >= log_threshold_;
}

tandex::ExactResult StratifiedTest::run(std::uint64_t max_permutations, std::uint64_t stop_after,
                                        tandex::Xoshiro256& rng) {
    if (segments_.empty())
        throw std::logic_error("no population is testable");
    std::uint64_t extreme = 0, drawn = 0;
    while (drawn < max_permutations) {
        ++drawn;
        // `extreme` rises only when permute() returns true, and is then at least 1, so a
        // `stop_after` of 0 never matches. With `stop_after` 10 and the tenth extreme one at draw
        // 250, the result is made from 250 draws and marked as stopped early.
        if (permute(rng) && ++extreme == stop_after)
            return tandex::exact_result(drawn, extreme, true, max_permutations);
    }
    return tandex::exact_result(max_permutations, extreme, false, max_permutations);
}

namespace {

// `begin` and `size` locate the population in the unsorted input, so the genotypes can still be
// found after the keys are sorted.
struct PopulationKey {
    std::uint64_t hash;
    std::size_t begin, size;
};

// Each population's hash of the pair's genotypes, as tandex hashes its data file; sorted by it
// (and by size, should two hashes meet), so that the order of the input does not matter.
std::vector<PopulationKey> populations_by_hash(const PairData& data) {
    std::vector<PopulationKey> keys;
    std::vector<tandex::Individual> individuals;
    std::size_t begin = 0;
    for (std::size_t size : data.population_sizes) {
        if (size > data.marker1.size() - begin || data.marker1.size() != data.marker2.size())
            throw std::invalid_argument("the populations hold more individuals than the markers");
        individuals.assign(size, {});
        for (std::size_t i = 0; i < size; ++i)
            individuals[i].marker[0] = data.marker1[begin + i],
            individuals[i].marker[1] = data.marker2[begin + i];
        keys.push_back({tandex::hash_genotypes(individuals), begin, size});
        begin += size;
    }
    // Keys equal in both hash and size may come out either way round; where their genotypes are
    // the same too, the ordered data is the same.
    std::sort(keys.begin(), keys.end(), [](const PopulationKey& a, const PopulationKey& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.size < b.size;
    });
    return keys;
}

} // namespace

// Copies each population as a block, its individuals in their old order. With sizes 3 and 2 and
// the lower hash on the second, individuals 3 and 4 come first, then 0 to 2, and the sizes become
// 2 and 3.
OrderedPair order_by_genotypes(const PairData& data) {
    OrderedPair pair;
    for (const PopulationKey& key : populations_by_hash(data)) {
        pair.marker1.insert(pair.marker1.end(), data.marker1.begin() + key.begin,
                            data.marker1.begin() + key.begin + key.size);
        pair.marker2.insert(pair.marker2.end(), data.marker2.begin() + key.begin,
                            data.marker2.begin() + key.begin + key.size);
        pair.population_sizes.push_back(key.size);
    }
    return pair;
}

std::uint64_t pair_stream_seed(std::uint64_t seed, const PairData& data, int marker1, int marker2) {
    // The marker numbers play no part in this branch, so pairs with identical genotypes in
    // identical order share a stream.
    if (data.population_sizes.size() <= 1) {
        std::vector<tandex::Individual> individuals(data.marker1.size());
        for (std::size_t i = 0; i < individuals.size(); ++i)
            individuals[i].marker[0] = data.marker1[i], individuals[i].marker[1] = data.marker2[i];
        return tandex::stream_seed(seed, tandex::hash_genotypes(individuals));
    }
    // FNV-1a over 64-bit and 32-bit little-endian words.
    std::uint64_t h = tandex::GenotypeHash::fnv_offset;
    // Takes the lowest byte first, by shifts, so the result does not depend on the machine's byte
    // order; 32 bits make four rounds.
    auto feed = [&h](std::uint64_t value, int bits) {
        for (int shift = 0; shift < bits; shift += 8) {
            h ^= (value >> shift) & 0xff;
            h *= 1099511628211ull;
        }
    };
    // Sorted here again, so the seed is the same whether or not the caller has ordered the
    // populations.
    const std::vector<PopulationKey> keys = populations_by_hash(data);
    for (const PopulationKey& key : keys)
        feed(key.hash, 64);
    for (const PopulationKey& key : keys)
        feed(key.size, 32);
    // The order of the feeds is part of the seed: changing it, or a width, changes the stream and
    // with it the P values.
    feed(static_cast<std::uint32_t>(marker1), 32);
    feed(static_cast<std::uint32_t>(marker2), 32);
    return tandex::stream_seed(seed, h);
}

} // namespace combine
