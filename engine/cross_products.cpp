/*
 * Turns the allele-pair counts of one pairing after another into a sum of r^2 and a largest r^2.
 * Construction works out what no pairing changes: allele indices, margins, weights and the
 * counting layout. For each pairing the counts are then filled, either by a pass closed with its
 * finish() or by add_cells, and statistics() reads them and sets them back to zero. That zero
 * state is what the next pairing starts from, so each count must be followed by statistics()
 * before another begins.
 */
#include "engine/cross_products.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tandex {

namespace {

// The allele must be in the list; otherwise the result is an insertion point that may lie past the
// end.
std::uint32_t index_of(const std::vector<std::int16_t>& sorted, std::int16_t allele) {
    return static_cast<std::uint32_t>(std::lower_bound(sorted.begin(), sorted.end(), allele) -
                                      sorted.begin());
}

} // namespace

// The size check comes first because the steps after it compute offsets in 32 bits; dividing
// avoids overflow in the check itself. The steps depend on each other in this order: weights need
// the allele indices, the untouched order needs margins and weights, and the packed layout needs
// the indices again.
CrossProducts::CrossProducts(const GenotypeTable& table, const CompositeLd& ld,
                             std::span<const std::pair<std::size_t, std::size_t>> eligible,
                             bool from_tables)
    : n_(table.n()), k_(ld.alleles1.size()), m_(ld.alleles2.size()), row_(table.row_of) {
    // Pairs are addressed with 32-bit offsets.
    if (m_ > 0 && k_ > UINT32_MAX / m_)
        throw std::length_error("the allele-pair table of " + std::to_string(k_) + " x " +
                                std::to_string(m_) + " cells is too large");
    index_alleles(table, ld);
    weigh_pairs(table, eligible);
    order_untouched();
    choose_layout(table, from_tables);
}

void CrossProducts::index_alleles(const GenotypeTable& table, const CompositeLd& ld) {
    for (const Genotype& g : table.row_genotypes)
        row_alleles_.push_back({index_of(ld.alleles1, g.lo), index_of(ld.alleles1, g.hi)});
    for (const Genotype& g : table.col_genotypes)
        column_alleles_.push_back({index_of(ld.alleles2, g.lo), index_of(ld.alleles2, g.hi)});
    const auto m = static_cast<std::uint32_t>(m_);
    individual_.resize(n_);
    for (std::size_t i = 0; i < n_; ++i) {
        // Scaling by m in advance makes a cell offset a single addition. With m = 3, row alleles 1
        // and 2 become 3 and 6, and marker-2 allele 2 then addresses cells 5 and 8.
        const Alleles a = row_alleles_[table.row_of[i]];
        individual_[i] = {a.lo * m, a.hi * m};
    }
}

void CrossProducts::weigh_pairs(const GenotypeTable& table,
                                std::span<const std::pair<std::size_t, std::size_t>> eligible) {
    const std::size_t k = k_, m = m_;
    const auto n = static_cast<long long>(n_);
    const double nd = double(n_);
    // Dosage sums per allele, fixed under every permutation.
    std::vector<long long> sx(k, 0), sxx(k, 0), sy(m, 0), syy(m, 0);
    // A homozygote adds 2 to the sum and 4 to the squares once; the guard keeps its second,
    // identical allele from being added again.
    auto add = [](std::vector<long long>& s, std::vector<long long>& ss, Alleles g) {
        const int d = g.lo == g.hi ? 2 : 1;
        s[g.lo] += d;
        ss[g.lo] += d * d;
        if (g.lo != g.hi) {
            s[g.hi] += 1;
            ss[g.hi] += 1;
        }
    };
    for (std::size_t i = 0; i < n_; ++i) {
        add(sx, sxx, row_alleles_[table.row_of[i]]);
        add(sy, syy, column_alleles_[table.col_of[i]]);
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
            // Set before the skip, so a pair without a defined r has a margin too, but its zero
            // weight makes it contribute nothing.
            margin_[u * m + v] = e;
            if (var_x <= 0 || var_y <= 0)
                continue;
            const double w = 1.0 / (double(var_x) * double(var_y));
            w_[u * m + v] = w;
            // Example with n = 3, sx = 3, sy = 2, var_x = 6, var_y = 2 and xy = 3: e = 6, w =
            // 1/12, alpha = 0.75, beta = 3 and the constant part is 3. Then 3 + 3 * (0.75 * 3 - 3)
            // = 0.75, the same as (3 * 3 - 6)^2 / 12.
            alpha_[u * m + v] = w * nd * nd;
            beta_[u * m + v] = 2.0 * nd * w * e;
            t2_constant_ += w * e * e;
        }
    }
    // Indices outside the table are ignored, and a repeated pair is harmless because the weight is
    // assigned, not added. An eligible pair with no defined r keeps weight 0.
    for (auto [u, v] : eligible)
        if (u < k && v < m)
            eligible_w_[u * m + v] = w_[u * m + v];
}

// With xy = 0, r^2 reduces to margin^2 * w, which is fixed, so one sort at construction serves
// every pairing. Pairs of zero weight are left out.
void CrossProducts::order_untouched() {
    for (std::uint32_t ab = 0; ab < eligible_w_.size(); ++ab)
        if (eligible_w_[ab] > 0)
            by_untouched_r2_.push_back(ab);
    auto untouched_r2 = [this](std::uint32_t ab) {
        return margin_[ab] * margin_[ab] * eligible_w_[ab];
    };
    std::stable_sort(
        by_untouched_r2_.begin(), by_untouched_r2_.end(),
        [&](std::uint32_t x, std::uint32_t y) { return untouched_r2(x) > untouched_r2(y); });
}

// An individual touches at most four pairs, which is where the 4 n limit comes from: with n = 100,
// a 20 x 20 table is dense and a 21 x 20 one is sparse. Returning early leaves packed_words_ at 0,
// which makes with_pass use plain increments.
void CrossProducts::choose_layout(const GenotypeTable& table, bool from_tables) {
    const std::size_t k = k_, m = m_;
    // Past 4 n pairs, visiting the touched ones costs less than all of them;
    // a drawn table has no individuals to visit.
    dense_ = k * m <= 4 * n_ || from_tables;
    if (from_tables)
        row_dosages_.assign(table.rows() * m, 0);
    // Packed 16-bit lanes hold sum x y <= 4 n. One add per individual instead
    // of four increments, which chain through memory on the few pairs there are.
    const std::size_t fewer = std::min(k, m);
    // Two words hold eight lanes. At n = 16383 a lane reaches at most 65532; one more individual
    // could make it 65536 and carry into the neighbouring lane.
    if (!dense_ || fewer > 8 || n_ > 16383)
        return;
    // The marker with fewer alleles is packed, marker 1 on a tie, so the lanes fit in as few words
    // as possible.
    pack_first_ = k <= m;
    packed_words_ = fewer <= 4 ? 1 : 2;
    const auto w = static_cast<std::size_t>(packed_words_);
    // Allele 5 goes to word 1, lane 1, a shift of 16. A homozygote adds to the same lane twice,
    // giving its dosage of 2.
    auto pack = [&](std::uint64_t* out, Alleles alleles) {
        for (std::uint32_t a : {alleles.lo, alleles.hi})
            out[a / 4] += std::uint64_t{1} << (16 * (a % 4));
    };
    if (pack_first_) {
        packed_.assign(n_ * w, 0);
        for (std::size_t i = 0; i < n_; ++i)
            pack(&packed_[i * w], row_alleles_[row_[i]]);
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

// Must pick the same template arguments as with_pass, since both read the buffers with that
// layout.
void CrossProducts::unpack() {
    if (pack_first_) {
        if (packed_words_ == 1)
            unpack_words<true, 1>();
        else
            unpack_words<true, 2>();
    } else {
        if (packed_words_ == 1)
            unpack_words<false, 1>();
        else
            unpack_words<false, 2>();
    }
}

template <bool PackFirst, int Words> void CrossProducts::unpack_words() {
    // Per genotype of the indexed marker, to its alleles (twice for a homozygote).
    const std::vector<Alleles>& genotypes = PackFirst ? column_alleles_ : row_alleles_;
    std::uint64_t* by_genotype = by_genotype_.data();
    std::uint64_t* by_allele = by_allele_.data();
    for (std::size_t g = 0; g < genotypes.size(); ++g) {
        const Alleles a = genotypes[g];
        for (int w = 0; w < Words; ++w) {
            // Both additions run for a homozygote too, doubling its sum. The genotype's word is
            // cleared once read, ready for the next pass.
            const std::uint64_t sum = by_genotype[g * Words + w];
            by_allele[a.lo * Words + w] += sum;
            by_allele[a.hi * Words + w] += sum;
            by_genotype[g * Words + w] = 0;
        }
    }
    // Lane `lane` of allele `other`'s words is sum x y of that pair.
    const std::size_t k = k_, m = m_;
    std::uint32_t* xy = xy_.data();
    for (std::size_t u = 0; u < k; ++u)
        for (std::size_t v = 0; v < m; ++v) {
            const std::size_t other = PackFirst ? v : u, lane = PackFirst ? u : v;
            // The shift brings the lane to the bottom and the mask drops the lane above it. This
            // assigns rather than adds, so it replaces whatever the counts held.
            xy[u * m + v] = static_cast<std::uint32_t>(by_allele[other * Words + lane / 4] >>
                                                       (16 * (lane % 4))) &
                            0xffffu;
        }
    std::fill(by_allele_.begin(), by_allele_.end(), std::uint64_t{0});
}

// Needs the row scratch that is allocated only when the object was built with from_tables. Three
// individuals homozygous at both markers add 6 to the row's sum and then 12 to the pair, which is
// 3 * 2 * 2.
void CrossProducts::add_cells(std::span<const std::uint32_t> cells_span) {
    // sum x y of (a, b) = sum over cells O d_a(row) d_b(col): first per row and
    // marker-2 allele, then to the row's marker-1 alleles.
    const std::size_t rows = row_alleles_.size(), cols = column_alleles_.size(), m = m_;
    const std::uint32_t* cells = cells_span.data();
    std::uint32_t* by_row = row_dosages_.data();
    std::uint32_t* xy = xy_.data();
    for (std::size_t r = 0; r < rows; ++r) {
        std::uint32_t* out = by_row + r * m;
        for (std::size_t c = 0; c < cols; ++c) {
            const std::uint32_t o = cells[r * cols + c];
            out[column_alleles_[c].lo] += o;
            out[column_alleles_[c].hi] += o;
        }
        const Alleles a = row_alleles_[r];
        for (std::size_t b = 0; b < m; ++b) {
            xy[a.lo * m + b] += out[b];
            xy[a.hi * m + b] += out[b];
            // Cleared only after both marker-1 alleles have read it.
            out[b] = 0;
        }
    }
}

// Goes over every pair, with zero weights dropping those that do not count. The maxima start at 0,
// so without an eligible pair the result is 0.
template <bool T2, bool Max> void CrossProducts::dense_statistics() {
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
    // Up to three leftover pairs go to lane 0; with 10 pairs these are numbers 8 and 9.
    for (; ab < size; ++ab)
        add(ab, 0);
    if constexpr (T2)
        sum_r2_ = (sum[0] + sum[1]) + (sum[2] + sum[3]);
    if constexpr (Max)
        max_r2_ = std::max(std::max(max[0], max[1]), std::max(max[2], max[3]));
    std::fill(xy_.begin(), xy_.end(), 0u);
}

// columns must be the pairing just counted: the same individuals are revisited both to read and to
// clear their cells, and a counted cell they missed would leak into the next pairing.
template <bool T2, bool Max>
void CrossProducts::sparse_statistics(std::span<const std::uint32_t> columns) {
    std::uint32_t* xy = xy_.data();
    const double nd = double(n_);
    double max = 0;
    // Has to run before the loop below, which zeroes counts and would make touched pairs look
    // untouched.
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
        // Several individuals, or a homozygote, can lead to the same cell. The first visit takes
        // its full count and zeroes it, so later visits add nothing.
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
        const Alleles a = individual_[i], b = column_alleles_[columns[i]];
        take(a.lo + b.lo);
        take(a.lo + b.hi);
        take(a.hi + b.lo);
        take(a.hi + b.hi);
    }
    // The constant covers all pairs at xy = 0; the loop added only what the touched ones change.
    if constexpr (T2)
        sum_r2_ = t2_constant_ + sum;
    if constexpr (Max)
        max_r2_ = max;
}

// A statistic that was not asked for keeps its earlier value. With both flags false the maximum is
// still computed, and the counts are cleared in every case. The dense branch does not use columns.
void CrossProducts::statistics(bool t2, bool max, std::span<const std::uint32_t> columns) {
    if (dense_) {
        if (t2 && max)
            dense_statistics<true, true>();
        else if (t2)
            dense_statistics<true, false>();
        else
            dense_statistics<false, true>();
    } else {
        if (t2 && max)
            sparse_statistics<true, true>(columns);
        else if (t2)
            sparse_statistics<true, false>(columns);
        else
            sparse_statistics<false, true>(columns);
    }
}

} // namespace tandex
