/*
 * Tests by random permutation whether one marker's allele copies are paired into individuals at
 * random, and computes its heterozygosities. The constructor flattens the typed genotypes into
 * allele_of_, two neighbouring entries per individual, and derives the threshold from the observed
 * pairing. run() then calls permute(), which shuffles allele_of_ in place and scores the result
 * with count_pass(), so a draw starts from the arrangement the last one left. hardy_weinberg()
 * ties this together and seeds the generator from both the caller's seed and the genotypes.
 */
#include "tandex/hardy_weinberg.h"

#include "tandex/markers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tandex {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double relative_tolerance = 1e-7;
const double log2_value = std::log(2.0);

std::vector<Genotype> typed_sorted(std::span<const Genotype> genotypes) {
    std::vector<Genotype> typed;
    for (const Genotype& g : genotypes)
        if (g.typed())
            typed.push_back(g);
    std::sort(typed.begin(), typed.end(), [](Genotype a, Genotype b) { return a.key() < b.key(); });
    return typed;
}

} // namespace

HardyWeinbergTest::HardyWeinbergTest(std::span<const Genotype> genotypes) {
    const std::vector<Genotype> typed = typed_sorted(genotypes);
    const std::vector<std::int16_t> codes = alleles_of(typed);
    individuals_ = typed.size();
    alleles_ = static_cast<std::uint32_t>(codes.size());
    // Cells are addressed as row * alleles_ + column in 32 bits, so the square of the allele count
    // must fit: 65535 alleles pass, 65536 throw.
    if (alleles_ > 0 && alleles_ > UINT32_MAX / alleles_)
        throw std::length_error("too many alleles for the Hardy-Weinberg test");
    auto index = [&codes](std::int16_t a) {
        return static_cast<std::uint32_t>(std::lower_bound(codes.begin(), codes.end(), a) -
                                          codes.begin());
    };
    for (const Genotype& g : typed) {
        allele_of_.push_back(index(g.lo));
        allele_of_.push_back(index(g.hi));
    }
    cells_.assign(std::size_t(alleles_) * alleles_, 0);
    // Entry c is what a cell adds to the sum as it grows from c to c + 1: a count of 3 gives log 1
    // + log 2 + log 3 = log 3!.
    log_next_.resize(individuals_ + 1);
    for (std::size_t c = 0; c < log_next_.size(); ++c)
        log_next_[c] = std::log(double(c + 1));

    const double statistic = count_pass();
    std::vector<double> copies(alleles_, 0);
    for (std::uint32_t a : allele_of_)
        ++copies[a];
    const double n = double(individuals_);
    // P = n! 2^H prod(copies!) / ((2n)! prod(n_ij!)). For the two individuals 1/1 and 2/2 the
    // statistic is 0 and P = 2 * 2 * 2 / 24 = 1/3.
    double log_p = std::lgamma(n + 1.0) - std::lgamma(2.0 * n + 1.0) - statistic;
    for (double c : copies)
        log_p += std::lgamma(c + 1.0);
    observed_log_p_ = log_p;
    // A larger statistic means a less probable table. The small margin keeps tables as probable as
    // the observed one counted as extreme when rounding puts them slightly below it.
    threshold_ = statistic - relative_tolerance * std::max(1.0, std::fabs(observed_log_p_));
}

// sum log n_ij! - H log 2 of the current arrangement: the part of -log P that
// changes from one table to the next.
double HardyWeinbergTest::count_pass() {
    const std::uint32_t* allele = allele_of_.data();
    std::uint32_t* cells = cells_.data();
    const double* log_next = log_next_.data();
    const std::uint32_t k = alleles_;
    double sum = 0;
    std::size_t heterozygotes = 0;
    for (std::size_t i = 0; i < individuals_; ++i) {
        const std::uint32_t a = allele[2 * i], b = allele[2 * i + 1];
        // min and max send a/b and b/a to the same cell, since a shuffled pair comes in either
        // order.
        sum += log_next[cells[std::min(a, b) * k + std::max(a, b)]++];
        heterozygotes += a != b;
    }
    // The next pass needs a zeroed table. Revisiting the individuals clears the touched cells
    // without walking the whole square, which may be far larger than their number.
    for (std::size_t i = 0; i < individuals_; ++i) {
        const std::uint32_t a = allele[2 * i], b = allele[2 * i + 1];
        cells[std::min(a, b) * k + std::max(a, b)] = 0;
    }
    return sum - double(heterozygotes) * log2_value;
}

bool HardyWeinbergTest::permute(Xoshiro256& rng) {
    std::uint32_t* v = allele_of_.data();
    auto swap = [v](std::size_t a, std::size_t b) {
        const std::uint32_t c = v[a];
        v[a] = v[b];
        v[b] = c;
    };
    // A Fisher-Yates shuffle from the end, two places per step. The swap into i - 1 must come
    // first, because k picks from the i - 1 entries that remain after it. The length is even, so
    // the loop stops at 2, or at 0 without individuals.
    std::size_t i = allele_of_.size();
    for (; i > 2; i -= 2) {
        std::uint32_t j, k;
        rng.below_pair(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i - 1), j, k);
        swap(j, i - 1);
        swap(k, i - 2);
    }
    if (i == 2)
        swap(rng.below(2), 1);
    return count_pass() >= threshold_;
}

ExactResult HardyWeinbergTest::run(std::uint64_t max_permutations, std::uint64_t stop_after,
                                   Xoshiro256& rng) {
    std::uint64_t extreme = 0;
    for (std::uint64_t drawn = 1; drawn <= max_permutations; ++drawn) {
        extreme += permute(rng);
        // With stop_after 0 the loop runs to max_permutations. An early stop reports the number
        // drawn so far instead.
        if (stop_after > 0 && extreme == stop_after)
            return exact_result(drawn, extreme, true, max_permutations);
    }
    return exact_result(max_permutations, extreme, false, max_permutations);
}

std::uint64_t hash_marker(std::span<const Genotype> genotypes) {
    // FNV-1a, from another start than the pair's hash so the streams differ.
    std::uint64_t h = 14695981039346656037ull ^ 0x4857; // "HW"
    auto feed16 = [&h](std::int16_t v) {
        auto u = static_cast<std::uint16_t>(v);
        // The low byte goes first by arithmetic, so the hash does not depend on the machine's byte
        // order.
        for (unsigned char byte :
             {static_cast<unsigned char>(u & 0xff), static_cast<unsigned char>(u >> 8)}) {
            h ^= byte;
            h *= 1099511628211ull;
        }
    };
    for (const Genotype& g : typed_sorted(genotypes)) {
        feed16(g.lo);
        feed16(g.hi);
    }
    return h;
}

HardyWeinberg hardy_weinberg(std::span<const Genotype> genotypes, std::uint64_t max_permutations,
                             std::uint64_t stop_after, std::uint64_t seed) {
    HardyWeinberg hw;
    const MarkerSummary s = summarize_marker(genotypes);
    hw.typed = s.typed;
    hw.alleles = s.alleles.size();
    hw.ho = s.observed_heterozygosity;
    hw.hs = hw.f_is = nan;
    if (s.typed >= 2) {
        const double n = s.typed;
        double homozygosity = 0;
        for (const AlleleCount& a : s.alleles)
            homozygosity += a.frequency * a.frequency;
        // Expected heterozygosity corrected for sample size. With n = 10, homozygosity 0.5 and ho
        // 0.4 it is 10/9 * (0.5 - 0.02) = 0.533, and f_is is 1 - 0.4 / 0.533 = 0.25. When hs is
        // not positive, as with a single allele, f_is stays NaN rather than dividing by zero.
        hw.hs = n / (n - 1.0) * (1.0 - homozygosity - hw.ho / (2.0 * n));
        if (hw.hs > 0)
            hw.f_is = 1.0 - hw.ho / hw.hs;
    }
    hw.testable = s.typed >= 2 && s.alleles.size() >= 2;
    if (hw.testable) {
        HardyWeinbergTest test(genotypes);
        Xoshiro256 rng(stream_seed(seed, hash_marker(genotypes)));
        hw.test = test.run(max_permutations, stop_after, rng);
    }
    return hw;
}

} // namespace tandex
