#include "engine/hardy_weinberg.h"

#include "engine/markers.h"
#include "engine/permutation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

namespace tandex {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
const double log2_value = std::log(2.0);

// The typed genotypes with their alleles coded by rank (AlleleOrder), sorted:
// the alleles are paired off from this arrangement, so that neither the
// individuals' order (where no two alleles have as many copies) nor the allele
// codes change the result.
std::vector<Genotype> typed_sorted(std::span<const Genotype> genotypes) {
    std::vector<Genotype> typed;
    for (const Genotype& g : genotypes)
        if (g.typed())
            typed.push_back(g);
    const AlleleOrder order(typed);
    for (Genotype& g : typed)
        g = order.recode(g);
    std::sort(typed.begin(), typed.end(), [](Genotype a, Genotype b) { return a.key() < b.key(); });
    return typed;
}

} // namespace

HardyWeinbergTest::HardyWeinbergTest(std::span<const Genotype> genotypes) {
    // Alleles coded 1, 2, ... by rank.
    const std::vector<Genotype> typed = typed_sorted(genotypes);
    individuals_ = typed.size();
    alleles_ = typed.empty() ? 0 : static_cast<std::uint32_t>(alleles_of(typed).size());
    if (alleles_ > 0 && alleles_ > UINT32_MAX / alleles_)
        throw std::length_error("too many alleles for the Hardy-Weinberg test");
    auto index = [](std::int16_t a) { return static_cast<std::uint32_t>(a - 1); };
    for (const Genotype& g : typed) {
        allele_of_.push_back(index(g.lo));
        allele_of_.push_back(index(g.hi));
    }
    const std::uint32_t k = alleles_;
    shift_ = k > 1 ? std::bit_width(k - 1) : 0;
    cell_of_.resize(std::size_t(k) << shift_);
    for (std::uint32_t a = 0; a < k; ++a)
        for (std::uint32_t b = 0; b < k; ++b) {
            const std::uint32_t lo = std::min(a, b), hi = std::max(a, b);
            cell_of_[(a << shift_) | b] = (hi * (hi + 1) / 2 + lo) * 2 + (a != b);
        }
    start_ = allele_of_;
    cells_.assign(std::size_t(k) * (k + 1) / 2, 0);
    std::vector<std::uint32_t> copies_of(k, 0);
    for (std::uint32_t a : allele_of_)
        ++copies_of[a];
    for (std::uint32_t a = 0; a < k; ++a) {
        diagonal_.push_back(a * (a + 1) / 2 + a);
        score_weight_.push_back(std::llround(std::ldexp(1.0 / copies_of[a], score_bits)));
    }
    fixed_bits_ = fixed_point_bits(individuals_ + 2);
    auto fixed = [this](double v) { return std::llround(std::ldexp(v, fixed_bits_)); };
    log_next_.resize(individuals_ + 1);
    for (std::size_t c = 0; c < log_next_.size(); ++c)
        log_next_[c] = fixed(std::log(double(c + 1)));
    log2_ = fixed(log2_value);

    const std::int64_t statistic = count_pass(true);
    observed_u_ = last_u_;
    // The observed probability in full precision.
    std::map<std::int32_t, int> genotype_counts;
    std::vector<double> copies(alleles_, 0);
    double heterozygotes = 0;
    for (const Genotype& g : typed) {
        ++genotype_counts[g.key()];
        ++copies[index(g.lo)];
        ++copies[index(g.hi)];
        heterozygotes += g.heterozygous();
    }
    const double n = double(individuals_);
    double log_p = std::lgamma(n + 1.0) - std::lgamma(2.0 * n + 1.0) + heterozygotes * log2_value;
    for (auto [genotype, count] : genotype_counts)
        log_p -= std::lgamma(count + 1.0);
    for (double c : copies)
        log_p += std::lgamma(c + 1.0);
    observed_log_p_ = log_p;
    threshold_ = statistic - fixed(relative_tolerance * std::max(1.0, std::fabs(observed_log_p_)));
    // Tables of equal U but other counts sum their rounded terms apart; the
    // tolerance keeps them together, as the exact test's does.
    const std::int64_t u_tolerance =
        std::llround(std::ldexp(relative_tolerance * std::max(1.0, observed_score()), score_bits));
    deficit_threshold_ = observed_u_ - u_tolerance;
    excess_threshold_ = observed_u_ + u_tolerance;
}

// sum log n_ij! - H log 2 of the current pairing, in fixed point: the part of
// -log P that changes from one table to the next; with `score`, U into last_u_,
// from the homozygotes' cells: O(k) where the pass is O(N).
std::int64_t HardyWeinbergTest::count_pass(bool score) {
    const std::uint32_t* allele = allele_of_.data();
    const std::uint32_t* cell_of = cell_of_.data();
    std::uint32_t* cells = cells_.data();
    const std::int64_t* log_next = log_next_.data();
    const int shift = shift_;
    std::int64_t sum = 0;
    std::uint32_t heterozygotes = 0;
    for (std::size_t i = 0; i < individuals_; ++i) {
        const std::uint32_t c = cell_of[(allele[2 * i] << shift) | allele[2 * i + 1]];
        sum += log_next[cells[c >> 1]++];
        heterozygotes += c & 1;
    }
    if (score) {
        std::int64_t u = 0;
        for (std::size_t a = 0; a < diagonal_.size(); ++a)
            u += std::int64_t(cells[diagonal_[a]]) * score_weight_[a];
        last_u_ = u;
    }
    // Clear the table whole where it is smaller than the sample, else the
    // cells the individuals touched.
    if (cells_.size() <= individuals_)
        std::fill(cells_.begin(), cells_.end(), 0u);
    else
        for (std::size_t i = 0; i < individuals_; ++i)
            cells[cell_of[(allele[2 * i] << shift) | allele[2 * i + 1]] >> 1] = 0;
    return sum - std::int64_t(heterozygotes) * log2_;
}

std::uint32_t HardyWeinbergTest::permute(Xoshiro256& rng, std::uint32_t open) {
    // The generator's state in registers: through the reference it goes to memory
    // at every draw, on the chain of dependent draws.
    Xoshiro256 stream = rng;
    // The allele at 2i gets a partner drawn from those not yet paired, at 2i + 1
    // onwards: every pairing of the 2N alleles is equally likely, whatever the
    // arrangement before, with N - 1 draws rather than a shuffle's 2N - 1, two
    // from each output of the generator. Counting in a pass of its own keeps the
    // draws off the chain of cell updates, which is faster than one fused pass.
    std::uint32_t* v = allele_of_.data();
    auto pair_with = [v](std::size_t slot, std::size_t j) {
        const std::uint32_t c = v[slot];
        v[slot] = v[j];
        v[j] = c;
    };
    const std::size_t size = allele_of_.size();
    std::size_t i = 0;
    for (; i + 4 < size; i += 4) {
        std::uint32_t j, k;
        stream.below_pair(static_cast<std::uint32_t>(size - i - 1),
                          static_cast<std::uint32_t>(size - i - 3), j, k);
        pair_with(i + 1, i + 1 + j);
        pair_with(i + 3, i + 3 + k);
    }
    if (i + 2 < size)
        pair_with(i + 1, i + 1 + stream.below(static_cast<std::uint32_t>(size - i - 1)));
    rng = stream;
    const bool score = (open & (deficit_bit | excess_bit)) != 0;
    std::uint32_t bits = count_pass(score) >= threshold_ ? exact_bit : 0u;
    if (score) {
        bits |= last_u_ >= deficit_threshold_ ? deficit_bit : 0u;
        bits |= last_u_ <= excess_threshold_ ? excess_bit : 0u;
    }
    return bits & open;
}

HardyWeinbergResults HardyWeinbergTest::run(std::uint64_t max_permutations,
                                            std::uint64_t stop_after, Xoshiro256& rng,
                                            const HardyWeinbergThreads* threads,
                                            std::uint64_t stream_seed, std::uint32_t tests) {
    // Bit s of the count is test 1 << s. The loop runs while any is open; a test
    // once closed counts no more, so each result is that of its own stopping point.
    StoppingCount count(tests & all_tests, stop_after, max_permutations);
    auto results = [&count] {
        return HardyWeinbergResults{count.result(0), count.result(1), count.result(2)};
    };
    const std::uint64_t stretch =
        threads ? std::min(threads->first_stretch, max_permutations) : max_permutations;
    while (count.drawn() < stretch && !count.done()) {
        const std::uint32_t outcome = permute(rng, count.open());
        count.add(std::span(&outcome, 1));
    }
    if (count.done())
        return results();
    struct alignas(128) Worker {
        HardyWeinbergTest test;
    };
    BlockRunner& runner = threads->runner->get();
    std::vector<Worker> workers(runner.threads(), Worker{*this});
    run_blocks(
        runner, stream_seed, stretch / permutation_block_size, count, max_permutations,
        [&](unsigned worker, Xoshiro256& stream, std::uint32_t open, std::span<std::uint32_t> out) {
            HardyWeinbergTest& t = workers[worker].test;
            std::copy(t.start_.begin(), t.start_.end(), t.allele_of_.begin());
            for (std::uint32_t& o : out)
                o = t.permute(stream, open);
        });
    return results();
}

TwoAlleleP two_allele_tests(int individuals, int heterozygotes, int copies) {
    const int n = individuals;
    const int rare = std::min(copies, 2 * n - copies);
    // log P(h) = log (N! n_A! n_B! 2^h / ((2N)! h! ((n_A - h)/2)! ((n_B - h)/2)!))
    auto log_p = [&](int h) {
        return std::lgamma(n + 1.0) + std::lgamma(rare + 1.0) + std::lgamma(2.0 * n - rare + 1.0) +
               h * log2_value - std::lgamma(2.0 * n + 1.0) - std::lgamma(h + 1.0) -
               std::lgamma((rare - h) / 2 + 1.0) - std::lgamma((2 * n - rare - h) / 2 + 1.0);
    };
    const double observed = log_p(heterozygotes);
    const double threshold = observed + relative_tolerance * std::max(1.0, std::fabs(observed));
    // Relative to the most probable count (near 2 p q N), so that the sums are
    // about 1 and only what is negligible beside them underflows.
    const int mode = std::clamp(int(double(rare) * (2.0 * n - rare) / (2.0 * n)), 0, rare);
    const double top = log_p(mode - (mode - rare) % 2);
    double extreme = 0, fewer = 0, more = 0, all = 0;
    for (int h = rare % 2; h <= rare; h += 2) {
        const double lp = log_p(h), p = std::exp(lp - top);
        all += p;
        if (lp <= threshold)
            extreme += p;
        if (h <= heterozygotes)
            fewer += p;
        if (h >= heterozygotes)
            more += p;
    }
    // Never 0, as a permutation P is never 0.
    auto share = [all](double part) {
        return std::clamp(part / all, std::numeric_limits<double>::min(), 1.0);
    };
    return {share(extreme), share(fewer), share(more)};
}

double two_allele_p(int individuals, int heterozygotes, int copies) {
    return two_allele_tests(individuals, heterozygotes, copies).exact;
}

std::uint64_t hash_marker(std::span<const Genotype> genotypes) {
    // From another start than the pair's hash, so that the streams differ; over
    // the alleles' ranks, not their codes.
    GenotypeHash h(GenotypeHash::fnv_offset ^ 0x4857); // "HW"
    for (const Genotype& g : typed_sorted(genotypes))
        h.feed(g);
    return h.value();
}

HardyWeinberg hardy_weinberg(std::span<const Genotype> genotypes, std::uint64_t max_permutations,
                             std::uint64_t stop_after, std::uint64_t seed,
                             const HardyWeinbergThreads* threads) {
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
        hw.hs = n / (n - 1.0) * (1.0 - homozygosity - hw.ho / (2.0 * n));
        if (hw.hs > 0)
            hw.f_is = 1.0 - hw.ho / hw.hs;
    }
    hw.testable = s.typed >= 2 && s.alleles.size() >= 2;
    hw.enumerated = hw.testable && s.alleles.size() == 2;
    if (hw.enumerated) {
        int heterozygotes = 0;
        for (const Genotype& g : genotypes)
            heterozygotes += g.typed() && g.heterozygous();
        const TwoAlleleP p = two_allele_tests(s.typed, heterozygotes, s.alleles[0].count);
        hw.test.p = p.exact;
        hw.deficit.p = p.deficit;
        hw.excess.p = p.excess;
    } else if (hw.testable && max_permutations > 0) {
        HardyWeinbergTest test(genotypes);
        const std::uint64_t stream = stream_seed(seed, hash_marker(genotypes));
        Xoshiro256 rng(stream);
        const HardyWeinbergResults r =
            test.run(max_permutations, stop_after, rng,
                     threads && threads->runner ? threads : nullptr, stream);
        hw.test = r.exact;
        hw.deficit = r.deficit;
        hw.excess = r.excess;
        hw.permuted = true;
    }
    return hw;
}

} // namespace tandex
