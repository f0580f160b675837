#include "tandex/permutation.h"

#include "tandex/blocks.h"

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

// Relative tolerance on the largest r^2 of the allele pairs: see the constructor.
constexpr double max_r2_tolerance = 1e-12;

std::size_t checked_cells(std::size_t rows, std::size_t cols, const char* what) {
    // Cells are addressed with 32-bit offsets.
    if (cols > 0 && rows > UINT32_MAX / cols)
        throw std::length_error(std::string("the ") + what + " table of " + std::to_string(rows) +
                                " x " + std::to_string(cols) + " cells is too large");
    return rows * cols;
}

// sum log O! over the cells of the table as observed, in full precision.
double observed_sum_log_factorials(const GenotypeTable& table) {
    std::vector<std::uint32_t> cells(table.rows() * table.cols(), 0);
    for (std::size_t i = 0; i < table.n(); ++i)
        ++cells[table.row_of[i] * table.cols() + table.col_of[i]];
    double sum = 0;
    for (std::uint32_t o : cells)
        sum += std::lgamma(o + 1.0);
    return sum;
}

std::uint32_t index_of(const std::vector<std::int16_t>& sorted, std::int16_t allele) {
    return static_cast<std::uint32_t>(std::lower_bound(sorted.begin(), sorted.end(), allele) -
                                      sorted.begin());
}

} // namespace

int fixed_point_bits(std::size_t n) {
    const double largest_sum = double(n) * std::log(double(n) + 1.0) + 1.0;
    return std::clamp(62 - int(std::ceil(std::log2(largest_sum))), 0, 40);
}

PairPermutation::PairPermutation(const GenotypeTable& table, const CompositeLd& ld,
                                 PermutationPlan plan)
    : plan_(std::move(plan)), n_(table.n()), col_(table.col_of), observed_col_(table.col_of),
      cells_(checked_cells(table.rows(), table.cols(), "genotype"), 0), log_next_(table.n() + 1),
      fixed_bits_(fixed_point_bits(table.n())) {
    if (plan_.pairs.size() > max_pairs)
        throw std::invalid_argument("at most " + std::to_string(max_pairs) +
                                    " allele pairs can be tested");
    if (!plan_.pairs.empty() && plan_.eligible.empty())
        throw std::invalid_argument("listed allele pairs need the pairs they were chosen from");
    if (plan_.lrt && plan_.lrt_permutations == 0)
        throw std::invalid_argument("the likelihood-ratio test needs at least one permutation");
    tracked_ = (plan_.exact ? exact_bit : 0) | (plan_.t2 ? t2_bit : 0);
    if (plan_.lrt) {
        lrt_.emplace(table, plan_.lrt_em, plan_.lrt_observed);
        tracked_ |= lrt_bit;
    }
    for (std::size_t j = 0; j < plan_.pairs.size(); ++j)
        tracked_ |= pair_bit(j);
    open_ = tracked_;
    if (plan_.sampler == PermutationPlan::Sampler::tables ||
        (plan_.sampler == PermutationPlan::Sampler::choose &&
         prefer_table_sampler(n_, table.rows(), table.cols()))) {
        sampler_.emplace(table.row_totals, table.col_totals);
        log_factorials_.emplace(n_);
    }

    const std::size_t k = ld.alleles1.size(), m = ld.alleles2.size();
    k_ = k;
    m_ = m;
    const auto cols = static_cast<std::uint32_t>(table.cols());
    const auto mm = static_cast<std::uint32_t>(m);
    checked_cells(k, m, "allele-pair");
    fixed_.resize(n_);
    for (std::size_t i = 0; i < n_; ++i) {
        const Genotype g = table.row_genotypes[table.row_of[i]];
        fixed_[i] = {table.row_of[i] * cols, index_of(ld.alleles1, g.lo) * mm,
                     index_of(ld.alleles1, g.hi) * mm, table.row_of[i]};
    }
    for (const Genotype& g : table.row_genotypes)
        row_alleles_.push_back({index_of(ld.alleles1, g.lo), index_of(ld.alleles1, g.hi)});
    for (const Genotype& g : table.col_genotypes)
        column_alleles_.push_back({index_of(ld.alleles2, g.lo), index_of(ld.alleles2, g.hi)});
    for (std::size_t c = 0; c < log_next_.size(); ++c)
        log_next_[c] = std::llround(std::ldexp(std::log(double(c + 1)), fixed_bits_));

    const bool alleles = (tracked_ & ~(exact_bit | lrt_bit)) != 0;
    const auto n = static_cast<long long>(n_);
    const double nd = double(n_);
    if (alleles) {
        // Dosage sums per allele, fixed under every permutation.
        std::vector<long long> sx(k, 0), sxx(k, 0), sy(m, 0), syy(m, 0);
        for (std::size_t i = 0; i < n_; ++i) {
            const Column b = column_alleles_[col_[i]];
            const std::uint32_t a1 = fixed_[i].a1 / mm, a2 = fixed_[i].a2 / mm;
            auto add = [](std::vector<long long>& s, std::vector<long long>& ss, std::uint32_t u,
                          std::uint32_t v) {
                const int d = u == v ? 2 : 1;
                s[u] += d;
                ss[u] += d * d;
                if (u != v) {
                    s[v] += 1;
                    ss[v] += 1;
                }
            };
            add(sx, sxx, a1, a2);
            add(sy, syy, b.b1, b.b2);
        }
        xy_.assign(k * m, 0);
        margin_.assign(k * m, 0);
        w_.assign(k * m, 0);
        eligible_w_.assign(k * m, 0);
        alpha_.assign(k * m, 0);
        beta_.assign(k * m, 0);
        // r_ab^2 = (n xy - sx sy)^2 w with w = 1 / (var_x var_y), in the integer
        // forms composite_ld uses: n^2 w xy^2 - 2 n w sx sy xy + w (sx sy)^2, whose
        // last term does not change.
        for (std::size_t u = 0; u < k; ++u) {
            const long long var_x = n * sxx[u] - sx[u] * sx[u];
            for (std::size_t v = 0; v < m; ++v) {
                const long long var_y = n * syy[v] - sy[v] * sy[v];
                const double e = double(sx[u] * sy[v]);
                margin_[u * m + v] = e;
                if (var_x <= 0 || var_y <= 0)
                    continue;
                const double w = 1.0 / (double(var_x) * double(var_y));
                w_[u * m + v] = w;
                alpha_[u * m + v] = w * nd * nd;
                beta_[u * m + v] = 2.0 * nd * w * e;
                t2_constant_ += w * e * e;
            }
        }
        for (auto [u, v] : plan_.eligible)
            if (u < k && v < m)
                eligible_w_[u * m + v] = w_[u * m + v];
        for (std::uint32_t ab = 0; ab < eligible_w_.size(); ++ab)
            if (eligible_w_[ab] > 0)
                by_untouched_r2_.push_back(ab);
        auto untouched_r2 = [this](std::uint32_t ab) {
            return margin_[ab] * margin_[ab] * eligible_w_[ab];
        };
        std::stable_sort(
            by_untouched_r2_.begin(), by_untouched_r2_.end(),
            [&](std::uint32_t x, std::uint32_t y) { return untouched_r2(x) > untouched_r2(y); });
        // Past 4 n pairs, visiting the touched ones costs less than all of them;
        // a drawn table has no individuals to visit.
        dense_ = k * m <= 4 * n_ || sampler_;
        if (sampler_)
            row_dosages_.assign(table.rows() * m, 0);
        // Packed 16-bit lanes hold sum x y <= 4 n. One add per individual instead
        // of four increments, which chain through memory on the few pairs there are.
        const std::size_t fewer = std::min(k, m);
        if (dense_ && fewer <= 8 && n_ <= 16383) {
            pack_first_ = k <= m;
            packed_words_ = fewer <= 4 ? 1 : 2;
            const auto w = static_cast<std::size_t>(packed_words_);
            auto pack = [&](std::uint64_t* out, Column alleles) {
                for (std::uint32_t a : {alleles.b1, alleles.b2})
                    out[a / 4] += std::uint64_t{1} << (16 * (a % 4));
            };
            if (pack_first_) {
                packed_.assign(n_ * w, 0);
                for (std::size_t i = 0; i < n_; ++i)
                    pack(&packed_[i * w], row_alleles_[fixed_[i].row]);
                by_genotype_.assign(table.cols() * w, 0);
                by_allele_.assign(m * w, 0);
            } else {
                packed_.assign(table.cols() * w, 0);
                for (std::size_t c = 0; c < table.cols(); ++c)
                    pack(&packed_[c * w], column_alleles_[c]);
                by_genotype_.assign(table.rows() * w, 0);
                by_allele_.assign(k * w, 0);
            }
        }
    }

    // The observed statistics, computed the way permute() computes them.
    const std::int64_t sum_log_o = count<true>(alleles);
    double log_margins = -std::lgamma(nd + 1.0);
    for (std::uint32_t t : table.row_totals)
        log_margins += std::lgamma(t + 1.0);
    for (std::uint32_t t : table.col_totals)
        log_margins += std::lgamma(t + 1.0);
    observed_log_p_ = log_margins - observed_sum_log_factorials(table);
    // Tables of equal probability but other cell counts ({4} and {3, 2, 2}) round
    // apart in fixed point; the tolerance keeps them together.
    log_threshold_ =
        sum_log_o -
        std::llround(std::ldexp(relative_tolerance * std::max(1.0, std::fabs(observed_log_p_)),
                                fixed_bits_));
    if (alleles) {
        // A pair's r^2 comes from the same operations on every pairing, so it ties
        // with itself exactly; pairs of other margins that tie in exact arithmetic
        // differ by a few rounding units, which the tolerance covers while staying
        // far below the smallest step of one pair's r^2 (d moves by n, |d| <= 4 n^2:
        // a relative step of at least 1 / (2 n)).
        for (auto [u, v] : plan_.pairs) {
            const std::size_t ab = u * m + v;
            const double d = nd * double(xy_[ab]) - margin_[ab];
            pair_threshold_.push_back(d * d * w_[ab] * (1.0 - max_r2_tolerance));
        }
        allele_statistics(true, true);
        t2_threshold_ =
            last_sum_r2_ - relative_tolerance * (t2_constant_ + std::fabs(last_sum_r2_));
    }
}

template <bool Exact, PairPermutation::Pairs P, bool PackFirst, int Words>
std::int64_t PairPermutation::count_pass() {
    const std::uint32_t* col = col_.data();
    const Fixed* fixed = fixed_.data();
    const Column* columns = column_alleles_.data();
    std::uint32_t* cells = cells_.data();
    std::uint32_t* xy = xy_.data();
    const std::uint64_t* packed = packed_.data();
    std::uint64_t* by_genotype = by_genotype_.data();
    const std::int64_t* log_next = log_next_.data();
    std::int64_t sum_log_o = 0;
    for (std::size_t i = 0; i < n_; ++i) {
        const std::uint32_t c = col[i];
        const Fixed f = fixed[i];
        if constexpr (Exact)
            sum_log_o += log_next[cells[f.cell_row + c]++];
        if constexpr (P == Pairs::increments) {
            // A homozygote meets the same cell twice: its dosage is 2.
            const Column b = columns[c];
            ++xy[f.a1 + b.b1];
            ++xy[f.a1 + b.b2];
            ++xy[f.a2 + b.b1];
            ++xy[f.a2 + b.b2];
        }
        if constexpr (P == Pairs::packed) {
            const std::size_t to = PackFirst ? c : f.row, from = PackFirst ? i : c;
            for (int w = 0; w < Words; ++w)
                by_genotype[to * Words + w] += packed[from * Words + w];
        }
    }
    if constexpr (Exact) {
        // Clear the table whole where it is no larger than n, else by walking the
        // individuals: it may be far larger.
        if (cells_.size() <= n_)
            std::fill(cells_.begin(), cells_.end(), 0u);
        else
            for (std::size_t i = 0; i < n_; ++i)
                cells[fixed[i].cell_row + col[i]] = 0;
    }
    if constexpr (P == Pairs::packed)
        unpack_pairs<PackFirst, Words>();
    return sum_log_o;
}

template <bool PackFirst, int Words> void PairPermutation::unpack_pairs() {
    // Per genotype of the indexed marker, to its alleles (twice for a homozygote).
    const std::vector<Column>& genotypes = PackFirst ? column_alleles_ : row_alleles_;
    std::uint64_t* by_genotype = by_genotype_.data();
    std::uint64_t* by_allele = by_allele_.data();
    for (std::size_t g = 0; g < genotypes.size(); ++g) {
        const Column a = genotypes[g];
        for (int w = 0; w < Words; ++w) {
            const std::uint64_t sum = by_genotype[g * Words + w];
            by_allele[a.b1 * Words + w] += sum;
            by_allele[a.b2 * Words + w] += sum;
            by_genotype[g * Words + w] = 0;
        }
    }
    // Lane `lane` of allele `other`'s words is sum x y of that pair.
    const std::size_t k = k_, m = m_;
    std::uint32_t* xy = xy_.data();
    for (std::size_t u = 0; u < k; ++u)
        for (std::size_t v = 0; v < m; ++v) {
            const std::size_t other = PackFirst ? v : u, lane = PackFirst ? u : v;
            xy[u * m + v] = static_cast<std::uint32_t>(by_allele[other * Words + lane / 4] >>
                                                       (16 * (lane % 4))) &
                            0xffffu;
        }
    std::fill(by_allele_.begin(), by_allele_.end(), std::uint64_t{0});
}

template <bool Exact> std::int64_t PairPermutation::count(bool alleles) {
    if (!alleles)
        return count_pass<Exact, Pairs::none>();
    if (packed_words_ == 0)
        return count_pass<Exact, Pairs::increments>();
    if (pack_first_)
        return packed_words_ == 1 ? count_pass<Exact, Pairs::packed, true, 1>()
                                  : count_pass<Exact, Pairs::packed, true, 2>();
    return packed_words_ == 1 ? count_pass<Exact, Pairs::packed, false, 1>()
                              : count_pass<Exact, Pairs::packed, false, 2>();
}

template <bool T2, bool Max> void PairPermutation::dense_statistics() {
    std::uint32_t* xy = xy_.data();
    const double* margin = margin_.data();
    const double* w = w_.data();
    const double* eligible_w = eligible_w_.data();
    const std::size_t size = xy_.size();
    const double nd = double(n_);
    // Four lanes keep the additions off one chain of dependent adds.
    double sum[4] = {0, 0, 0, 0}, max[4] = {0, 0, 0, 0};
    auto add = [&](std::size_t ab, int lane) {
        const double d = nd * double(xy[ab]) - margin[ab];
        const double dd = d * d;
        if constexpr (T2)
            sum[lane] += dd * w[ab];
        if constexpr (Max)
            max[lane] = std::max(max[lane], dd * eligible_w[ab]);
    };
    std::size_t ab = 0;
    for (; ab + 4 <= size; ab += 4)
        for (int lane = 0; lane < 4; ++lane)
            add(ab + lane, lane);
    for (; ab < size; ++ab)
        add(ab, 0);
    if constexpr (T2)
        last_sum_r2_ = (sum[0] + sum[1]) + (sum[2] + sum[3]);
    if constexpr (Max)
        last_max_r2_ = std::max(std::max(max[0], max[1]), std::max(max[2], max[3]));
    std::fill(xy_.begin(), xy_.end(), 0u);
}

template <bool T2, bool Max> void PairPermutation::sparse_statistics() {
    std::uint32_t* xy = xy_.data();
    const double nd = double(n_);
    double max = 0;
    if constexpr (Max) {
        // The largest r^2 of the pairs no individual touched: the first untouched
        // one in order of that r^2.
        for (std::uint32_t ab : by_untouched_r2_)
            if (xy[ab] == 0) {
                max = margin_[ab] * margin_[ab] * eligible_w_[ab];
                break;
            }
    }
    double sum = 0;
    auto take = [&](std::uint32_t ab) {
        if (const double t = xy[ab]; t != 0) {
            if constexpr (T2)
                sum += t * (alpha_[ab] * t - beta_[ab]);
            if constexpr (Max) {
                const double d = nd * t - margin_[ab];
                max = std::max(max, d * d * eligible_w_[ab]);
            }
            xy[ab] = 0;
        }
    };
    for (std::size_t i = 0; i < n_; ++i) {
        const Fixed f = fixed_[i];
        const Column b = column_alleles_[col_[i]];
        take(f.a1 + b.b1);
        take(f.a1 + b.b2);
        take(f.a2 + b.b1);
        take(f.a2 + b.b2);
    }
    if constexpr (T2)
        last_sum_r2_ = t2_constant_ + sum;
    if constexpr (Max)
        last_max_r2_ = max;
}

void PairPermutation::allele_statistics(bool t2, bool max) {
    if (dense_) {
        if (t2 && max)
            dense_statistics<true, true>();
        else if (t2)
            dense_statistics<true, false>();
        else
            dense_statistics<false, true>();
    } else {
        if (t2 && max)
            sparse_statistics<true, true>();
        else if (t2)
            sparse_statistics<true, false>();
        else
            sparse_statistics<false, true>();
    }
}

std::uint32_t PairPermutation::evaluate(std::int64_t sum_log_o) {
    std::uint32_t extreme = 0;
    if ((open_ & exact_bit) && sum_log_o >= log_threshold_)
        extreme |= exact_bit;
    const std::uint32_t open_pairs = open_ & ~(exact_bit | t2_bit | lrt_bit);
    const bool t2 = (open_ & t2_bit) != 0;
    if (!t2 && open_pairs == 0)
        return extreme;
    allele_statistics(t2, open_pairs != 0);
    if (t2 && last_sum_r2_ >= t2_threshold_)
        extreme |= t2_bit;
    for (std::size_t j = 0; j < pair_threshold_.size(); ++j)
        if ((open_pairs & pair_bit(j)) && last_max_r2_ >= pair_threshold_[j])
            extreme |= pair_bit(j);
    return extreme;
}

void PairPermutation::pairs_from_cells() {
    // sum x y of (a, b) = sum over cells O d_a(row) d_b(col): first per row and
    // marker-2 allele, then to the row's marker-1 alleles.
    const std::size_t rows = row_alleles_.size(), cols = column_alleles_.size(), m = m_;
    const std::uint32_t* cells = cells_.data();
    std::uint32_t* by_row = row_dosages_.data();
    std::uint32_t* xy = xy_.data();
    for (std::size_t r = 0; r < rows; ++r) {
        std::uint32_t* out = by_row + r * m;
        for (std::size_t c = 0; c < cols; ++c) {
            const std::uint32_t o = cells[r * cols + c];
            out[column_alleles_[c].b1] += o;
            out[column_alleles_[c].b2] += o;
        }
        const Column a = row_alleles_[r];
        for (std::size_t b = 0; b < m; ++b) {
            xy[a.b1 * m + b] += out[b];
            xy[a.b2 * m + b] += out[b];
            out[b] = 0;
        }
    }
}

std::uint32_t PairPermutation::permute(Xoshiro256& rng) {
    if (sampler_) {
        // The allele statistics and the LRT follow from the table alone.
        sampler_->draw(rng, cells_);
        const bool exact = (open_ & exact_bit) != 0;
        const bool alleles = (open_ & ~(exact_bit | lrt_bit)) != 0;
        if (alleles)
            pairs_from_cells();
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

namespace {

// Sequential stopping over permutations in their order, each statistic by its
// own H and B: the LRT by the plan's, the others by the run's.
struct StoppingState {
    std::uint32_t open;
    std::uint64_t max_permutations, stop_after, lrt_permutations, lrt_stop_after;
    std::uint64_t drawn = 0, capped = 0;
    std::uint64_t extreme[32] = {};
    std::uint64_t reached_at[32] = {}; // 0: not reached

    // The statistics the next permutation counts for; 0 once counting ended.
    std::uint32_t next_open() {
        if (drawn >= max_permutations)
            open &= PairPermutation::lrt_bit;
        if (drawn >= lrt_permutations)
            open &= ~PairPermutation::lrt_bit;
        return open;
    }
    // The next permutation's extreme statistics, and whether its EM hit the cap.
    void add(std::uint32_t bits, bool em_capped) {
        static const int lrt_index = std::countr_zero(PairPermutation::lrt_bit);
        ++drawn;
        const bool lrt_open = (open & PairPermutation::lrt_bit) != 0;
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
};

// Bit 32 of a block's outcome: the permutation's EM hit the cap.
constexpr std::uint64_t capped_flag = std::uint64_t{1} << 32;

} // namespace

PermutationResults PairPermutation::run(std::uint64_t max_permutations, std::uint64_t stop_after,
                                        Xoshiro256& rng,
                                        const std::optional<PermutationThreads>& threads) {
    StoppingState count{tracked_, max_permutations, stop_after,
                        plan_.lrt ? plan_.lrt_permutations : 0, plan_.lrt_stop_after};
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
    if (count.next_open() != 0) {
        // Still open past the first stretch: the rest by blocks, each worker on
        // its own copy, from the observed pairing.
        const std::uint64_t size = permutation_block_size;
        const std::uint64_t end = std::max(max_permutations, count.lrt_permutations);
        // Counted only here: null pairs never ask.
        BlockRunner runner(threads->threads > 0
                               ? threads->threads
                               : std::max(1u, std::thread::hardware_concurrency()));
        // Apart by cache lines: each permutation writes to its copy.
        struct alignas(128) Worker {
            PairPermutation p;
        };
        std::vector<Worker> workers(runner.threads(), Worker{*this});
        std::vector<std::uint64_t> outcomes(runner.slots() * size);
        std::vector<std::uint64_t> length(runner.slots());
        // A stale value only costs work: a statistic closes for good.
        std::atomic<std::uint32_t> open{count.open};
        // The workers' own copies: `count` changes under them.
        const std::uint64_t most = max_permutations, lrt_most = count.lrt_permutations,
                            seed = threads->stream_seed, last = end;
        runner.run(
            stretch / size, (end + size - 1) / size,
            [&](unsigned worker, std::uint64_t block, std::size_t slot) {
                PairPermutation& p = workers[worker].p;
                p.restart();
                Xoshiro256 stream = block_stream(seed, block);
                const std::uint64_t first = block * size;
                const std::uint64_t len = std::min(size, last - first);
                length[slot] = len;
                std::uint64_t* out = &outcomes[slot * size];
                const std::uint32_t open_now = open.load(std::memory_order_relaxed);
                for (std::uint64_t i = 0; i < len; ++i) {
                    std::uint32_t mask = open_now;
                    if (first + i >= most)
                        mask &= lrt_bit;
                    if (first + i >= lrt_most)
                        mask &= ~lrt_bit;
                    if (mask == 0) {
                        // Nothing counts past here: the limits only close statistics.
                        std::fill(out + i, out + len, std::uint64_t{0});
                        break;
                    }
                    p.open_ = mask;
                    std::uint64_t bits = p.permute(stream);
                    if ((mask & lrt_bit) && p.lrt_->last_run().status == EmStatus::capped)
                        bits |= capped_flag;
                    out[i] = bits;
                }
            },
            [&](std::uint64_t, std::size_t slot) {
                const std::uint64_t* out = &outcomes[slot * size];
                for (std::uint64_t i = 0; i < length[slot]; ++i) {
                    if (count.next_open() == 0)
                        return false;
                    count.add(static_cast<std::uint32_t>(out[i]), (out[i] & capped_flag) != 0);
                }
                open.store(count.next_open(), std::memory_order_relaxed);
                return count.open != 0;
            });
    }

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
    open_ = tracked_;
    return r;
}

} // namespace tandex
