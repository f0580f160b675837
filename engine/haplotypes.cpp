#include "engine/haplotypes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace tandex {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
const double ln2 = std::log(2.0);

// Permuted statistics within this share of ln L0 of the observed one count as
// equal: the same tally reached in another order sums in another order.
constexpr double lrt_tolerance = 1e-8;

// The alleles among the genotypes of one marker, each genotype weighted by how
// many individuals carry it.
struct MarkerAlleles {
    std::vector<std::int16_t> codes; // ascending
    std::vector<std::uint32_t> counts;

    std::uint16_t index(std::int16_t allele) const {
        return static_cast<std::uint16_t>(std::lower_bound(codes.begin(), codes.end(), allele) -
                                          codes.begin());
    }
};

MarkerAlleles alleles_in(const std::vector<Genotype>& genotypes,
                         const std::vector<std::uint32_t>& totals) {
    MarkerAlleles a;
    for (const Genotype& g : genotypes) {
        a.codes.push_back(g.lo);
        a.codes.push_back(g.hi);
    }
    std::sort(a.codes.begin(), a.codes.end());
    a.codes.erase(std::unique(a.codes.begin(), a.codes.end()), a.codes.end());
    a.counts.assign(a.codes.size(), 0);
    for (std::size_t g = 0; g < genotypes.size(); ++g) {
        a.counts[a.index(genotypes[g].lo)] += totals[g];
        a.counts[a.index(genotypes[g].hi)] += totals[g];
    }
    return a;
}

// ln of the Hardy-Weinberg probabilities of one marker's genotypes: one factor of
// ln L0, which is the product of the two markers' (the phases of a double
// heterozygote at p_i q_j sum to 2 p_a p_c * 2 q_b q_d).
double log_hardy_weinberg(const std::vector<Genotype>& genotypes,
                          const std::vector<std::uint32_t>& totals, const MarkerAlleles& alleles,
                          double copies) {
    double ll = 0;
    for (std::size_t g = 0; g < genotypes.size(); ++g) {
        const double lo = std::log(alleles.counts[alleles.index(genotypes[g].lo)] / copies);
        const double hi = std::log(alleles.counts[alleles.index(genotypes[g].hi)] / copies);
        ll += totals[g] * (lo + hi + (genotypes[g].heterozygous() ? ln2 : 0.0));
    }
    return ll;
}

std::vector<double> frequencies_of(const MarkerAlleles& a, double copies) {
    std::vector<double> f;
    for (std::uint32_t c : a.counts)
        f.push_back(c / copies);
    return f;
}

// ln L is taken at every EM step, and a log costs more than the rest of a step's
// work on one factor: the factors go into products of sixteen, one log each.
// Every factor is above 2^-62 (a genotype's probability is at least 1 / (2n)^2,
// a haplotype counted f times is at least f / 2n), so such a product stays a
// normal number.
double sum_of_logs(const double* value, const std::uint32_t* index, std::size_t count) {
    double sum = 0;
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const std::uint32_t* x = index + i;
        double p[8];
        for (int k = 0; k < 8; ++k)
            p[k] = value[x[2 * k]] * value[x[2 * k + 1]];
        sum += std::log(((p[0] * p[1]) * (p[2] * p[3])) * ((p[4] * p[5]) * (p[6] * p[7])));
    }
    double rest = 1;
    for (; i < count; ++i)
        rest *= value[index[i]];
    return sum + std::log(rest);
}

// A factor counted more often than this takes a log of its own.
constexpr std::uint32_t repeat_limit = 16;

} // namespace

HaplotypeEm::HaplotypeEm(const GenotypeTable& table)
    : n_(table.n()), cols_(table.cols()), row_offset_(table.n()) {
    if (n_ == 0)
        return;
    if (n_ > (std::size_t{1} << 28)) // the bound of sum_of_logs
        throw std::length_error(std::to_string(n_) + " individuals are too many for the EM");
    const MarkerAlleles a1 = alleles_in(table.row_genotypes, table.row_totals);
    const MarkerAlleles a2 = alleles_in(table.col_genotypes, table.col_totals);
    std::vector<Genotype> g1, g2;
    for (std::size_t i = 0; i < n_; ++i) {
        g1.push_back(table.row_genotypes[table.row_of[i]]);
        g2.push_back(table.col_genotypes[table.col_of[i]]);
    }
    const AlleleOrder order1(g1), order2(g2);
    codes1_ = order1.codes();
    codes2_ = order2.codes();
    k_ = codes1_.size();
    m_ = codes2_.size();
    const double copies = 2.0 * double(n_);
    inv_copies_ = 1.0 / copies;
    log_l0_ = log_hardy_weinberg(table.row_genotypes, table.row_totals, a1, copies) +
              log_hardy_weinberg(table.col_genotypes, table.col_totals, a2, copies);

    const std::size_t cells = table.rows() * table.cols();
    if (table.rows() > UINT32_MAX / table.cols() || k_ > UINT32_MAX / m_)
        throw std::length_error("the genotype table of " + std::to_string(table.rows()) + " x " +
                                std::to_string(table.cols()) + " cells is too large");
    row_of_ = table.row_of;
    for (std::size_t i = 0; i < n_; ++i)
        row_offset_[i] = table.row_of[i] * static_cast<std::uint32_t>(cols_);
    log_frequency_.resize(2 * n_ + 1);
    for (std::size_t f = 1; f <= 2 * n_; ++f)
        log_frequency_[f] = std::log(double(f) / copies);
    auto add = [](const AlleleOrder& order, Genotype g, std::vector<std::uint16_t>& lo,
                  std::vector<std::uint16_t>& hi, std::vector<std::uint8_t>& het) {
        const std::uint32_t a = order.rank(g.lo), b = order.rank(g.hi);
        lo.push_back(static_cast<std::uint16_t>(std::min(a, b)));
        hi.push_back(static_cast<std::uint16_t>(std::max(a, b)));
        het.push_back(g.heterozygous());
    };
    for (const Genotype& g : table.row_genotypes)
        add(order1, g, lo1_, hi1_, het1_);
    for (const Genotype& g : table.col_genotypes)
        add(order2, g, lo2_, hi2_, het2_);

    const std::size_t haplotypes = k_ * m_;
    cell_count_.assign(cells, 0);
    touched_cells_.resize(std::min(n_, cells));
    touched_rows_.resize(touched_cells_.size());
    fixed_count_.assign(haplotypes, 0);
    touched_haplotypes_.resize(std::min(2 * n_, haplotypes));
    slot_of_.assign(haplotypes, -1);
    const std::size_t classes = std::min(n_, cells);
    weight_.resize(classes);
    share_.resize(classes);
    total_.resize(classes);
    class_factors_.resize(n_);
    heavy_class_.resize(classes);
    x1_.resize(classes);
    y1_.resize(classes);
    x2_.resize(classes);
    y2_.resize(classes);
    const std::size_t slots = std::min(haplotypes, 4 * classes);
    slot_haplotype_.resize(slots);
    slot_fixed_.resize(slots);
    h_.resize(slots);
    acc_.resize(slots);
    h0_.resize(slots);
    h1_.resize(slots);
    h2_.resize(slots);
    slot_factors_.resize(2 * n_);
    heavy_slot_.resize(slots);
    known_haplotype_.resize(std::min(2 * n_, haplotypes));
    known_frequency_.resize(known_haplotype_.size());
}

std::uint32_t HaplotypeEm::slot(std::uint32_t haplotype) {
    if (slot_of_[haplotype] < 0) {
        slot_of_[haplotype] = static_cast<std::int32_t>(slots_);
        slot_haplotype_[slots_] = haplotype;
        slot_fixed_[slots_] = fixed_count_[haplotype];
        ++slots_;
    }
    return static_cast<std::uint32_t>(slot_of_[haplotype]);
}

void HaplotypeEm::load(std::span<const std::uint32_t> columns) {
    std::size_t touched = 0;
    for (std::size_t i = 0; i < n_; ++i) {
        const std::uint32_t cell = row_offset_[i] + columns[i];
        if (cell_count_[cell]++ == 0) {
            touched_cells_[touched] = cell;
            touched_rows_[touched++] = row_of_[i];
        }
    }
    tally(touched);
}

void HaplotypeEm::load_cells(std::span<const std::uint32_t> cells) {
    std::size_t touched = 0;
    for (std::size_t cell = 0; cell < cells.size(); ++cell)
        if (cells[cell] != 0) {
            cell_count_[cell] = cells[cell];
            touched_cells_[touched] = static_cast<std::uint32_t>(cell);
            touched_rows_[touched++] = static_cast<std::uint32_t>(cell / cols_);
        }
    tally(touched);
}

void HaplotypeEm::tally(std::size_t touched) {
    classes_ = slots_ = known_ = 0;
    double_hets_ = 0;
    std::size_t heterozygous = 0; // at either marker: 2 h_x h_y, not h_x^2
    std::size_t fixed = 0;
    const auto m = static_cast<std::uint32_t>(m_);
    auto add_fixed = [&](std::uint32_t haplotype, std::uint32_t count) {
        if (fixed_count_[haplotype] == 0)
            touched_haplotypes_[fixed++] = haplotype;
        fixed_count_[haplotype] += count;
    };
    for (std::size_t t = 0; t < touched; ++t) {
        const std::uint32_t cell = touched_cells_[t];
        const std::uint32_t w = cell_count_[cell];
        cell_count_[cell] = 0;
        const std::uint32_t r = touched_rows_[t], c = cell - r * static_cast<std::uint32_t>(cols_);
        if (het1_[r] && het2_[c]) {
            weight_[classes_] = w;
            x1_[classes_] = lo1_[r] * m + lo2_[c];
            y1_[classes_] = hi1_[r] * m + hi2_[c];
            x2_[classes_] = lo1_[r] * m + hi2_[c];
            y2_[classes_] = hi1_[r] * m + lo2_[c];
            ++classes_;
            double_hets_ += w;
            heterozygous += w;
        } else {
            // One marker homozygous: the haplotypes are lo-lo and hi-hi.
            add_fixed(lo1_[r] * m + lo2_[c], w);
            add_fixed(hi1_[r] * m + hi2_[c], w);
            heterozygous += (het1_[r] || het2_[c]) ? w : 0;
        }
    }
    for (std::size_t j = 0; j < classes_; ++j) {
        x1_[j] = slot(x1_[j]);
        y1_[j] = slot(y1_[j]);
        x2_[j] = slot(x2_[j]);
        y2_[j] = slot(y2_[j]);
    }
    const double copies = 2.0 * double(n_);
    constant_ = double(heterozygous) * ln2;
    for (std::size_t t = 0; t < fixed; ++t) {
        const std::uint32_t haplotype = touched_haplotypes_[t];
        if (slot_of_[haplotype] < 0) {
            const std::uint32_t f = fixed_count_[haplotype];
            known_haplotype_[known_] = haplotype;
            known_frequency_[known_] = f / copies;
            constant_ += f * log_frequency_[f];
            ++known_;
        }
        fixed_count_[haplotype] = 0;
    }
    for (std::size_t s = 0; s < slots_; ++s)
        slot_of_[slot_haplotype_[s]] = -1;

    // The factors of ln L, each as often as it counts, or once in the heavy lists.
    slot_factor_count_ = class_factor_count_ = heavy_slots_ = heavy_classes_ = 0;
    for (std::size_t s = 0; s < slots_; ++s) {
        const auto f = static_cast<std::uint32_t>(slot_fixed_[s]);
        if (f > repeat_limit)
            heavy_slot_[heavy_slots_++] = static_cast<std::uint32_t>(s);
        else
            for (std::uint32_t c = 0; c < f; ++c)
                slot_factors_[slot_factor_count_++] = static_cast<std::uint32_t>(s);
    }
    for (std::size_t j = 0; j < classes_; ++j) {
        const auto w = static_cast<std::uint32_t>(weight_[j]);
        if (w > repeat_limit)
            heavy_class_[heavy_classes_++] = static_cast<std::uint32_t>(j);
        else
            for (std::uint32_t c = 0; c < w; ++c)
                class_factors_[class_factor_count_++] = static_cast<std::uint32_t>(j);
    }
}

void HaplotypeEm::add_share_counts() {
    double* acc = acc_.data();
    for (std::size_t s = 0; s < slots_; ++s)
        acc[s] = slot_fixed_[s];
    for (std::size_t j = 0; j < classes_; ++j) {
        const double coupled = weight_[j] * share_[j];
        const double repelled = weight_[j] - coupled;
        acc[x1_[j]] += coupled;
        acc[y1_[j]] += coupled;
        acc[x2_[j]] += repelled;
        acc[y2_[j]] += repelled;
    }
    for (std::size_t s = 0; s < slots_; ++s)
        h_[s] = acc[s] * inv_copies_;
}

void HaplotypeEm::phase_shares() {
    const double* h = h_.data();
    for (std::size_t j = 0; j < classes_; ++j) {
        const double coupled = h[x1_[j]] * h[y1_[j]];
        share_[j] = coupled / (coupled + h[x2_[j]] * h[y2_[j]]);
    }
}

double HaplotypeEm::expectation() {
    const double* h = h_.data();
    double* t = total_.data();
    for (std::size_t j = 0; j < classes_; ++j) {
        const double coupled = h[x1_[j]] * h[y1_[j]];
        t[j] = coupled + h[x2_[j]] * h[y2_[j]];
        share_[j] = coupled / t[j];
    }
    double ll = constant_ + sum_of_logs(h, slot_factors_.data(), slot_factor_count_) +
                sum_of_logs(t, class_factors_.data(), class_factor_count_);
    for (std::size_t i = 0; i < heavy_slots_; ++i)
        ll += slot_fixed_[heavy_slot_[i]] * std::log(h[heavy_slot_[i]]);
    for (std::size_t i = 0; i < heavy_classes_; ++i)
        ll += weight_[heavy_class_[i]] * std::log(t[heavy_class_[i]]);
    return ll;
}

// Two EM steps h0 -> h1 -> h2, then the squared extrapolation of SQUAREM
// (Varadhan & Roland 2008, step length S3) from them, kept only where every
// frequency stays positive and the likelihood does not fall below that of h2.
// The extrapolation is an affine combination, so the margins stay the allele
// frequencies. On entry the shares are those of h; returns ln L at the new h,
// whose shares are set.
double HaplotypeEm::accelerated_cycle() {
    const std::size_t slots = slots_;
    std::copy_n(h_.begin(), slots, h0_.begin());
    add_share_counts();
    phase_shares();
    std::copy_n(h_.begin(), slots, h1_.begin());
    add_share_counts();
    const double ll2 = expectation();
    double rr = 0, vv = 0;
    for (std::size_t s = 0; s < slots; ++s) {
        const double r = h1_[s] - h0_[s];
        const double v = h_[s] - 2 * h1_[s] + h0_[s];
        rr += r * r;
        vv += v * v;
    }
    if (!(vv > 0))
        return ll2;
    double alpha = -std::sqrt(rr / vv);
    if (alpha >= -1)
        return ll2;
    std::copy_n(h_.begin(), slots, h2_.begin());
    for (int halving = 0; halving < 4 && alpha < -1; ++halving, alpha = (alpha - 1) / 2) {
        bool positive = true;
        for (std::size_t s = 0; s < slots; ++s) {
            const double r = h1_[s] - h0_[s];
            const double v = h2_[s] - 2 * h1_[s] + h0_[s];
            h_[s] = h0_[s] - 2 * alpha * r + alpha * alpha * v;
            positive &= h_[s] > 0;
        }
        if (!positive)
            continue;
        const double ll = expectation();
        if (ll >= ll2)
            return ll;
        break;
    }
    std::copy_n(h2_.begin(), slots, h_.begin());
    return expectation();
}

EmRun HaplotypeEm::run(EmStart start, const EmSettings& settings, double target) {
    EmRun run;
    run.start = start;
    if (classes_ == 0) {
        run.log_likelihood = constant_;
        return run;
    }
    if (start.kind == StartKind::equilibrium) {
        // p_a q_b p_c q_d over p_a q_d p_c q_b
        std::fill_n(share_.begin(), classes_, 0.5);
    } else {
        // Independent exponentials are a Dirichlet(1, ...) draw up to a scale,
        // which the phase shares do not see. The slots stand in an order of the
        // data, not of the codes.
        Xoshiro256 rng(start.seed);
        for (std::size_t s = 0; s < slots_; ++s)
            h_[s] = -std::log((double(rng.next() >> 11) + 0.5) * 0x1p-53);
        phase_shares();
    }
    add_share_counts();
    int iterations = 1;
    double ll = expectation();
    const int cap = std::max(1, settings.max_iterations);
    for (;;) {
        if (ll >= target) {
            run.status = EmStatus::reached;
            break;
        }
        if (iterations >= cap) {
            run.status = EmStatus::capped;
            break;
        }
        double next;
        if (settings.accelerate && cap - iterations >= 2) {
            next = accelerated_cycle();
            iterations += 2;
        } else {
            add_share_counts();
            ++iterations;
            next = expectation();
        }
        const bool done = std::fabs(next - ll) <= settings.tolerance * std::fabs(next);
        ll = next;
        if (done) {
            run.status = EmStatus::converged;
            break;
        }
    }
    run.iterations = iterations;
    run.log_likelihood = ll;

    return run;
}

// ln L = max over phase shares s (one per double-heterozygote cell) of
// sum_x c_x(s) ln(c_x(s) / 2n) + sum_j w_j H(s_j) + the fixed part, where c_x(s)
// are the haplotype counts the shares give and H is the binary entropy: for given
// s the best frequencies are the counts / 2n, and for given frequencies the best
// s are the EM's shares. Each c ln(c / 2n), convex, lies below its chord over the
// range of c_x; with the chords the maximum over s separates into one closed form
// per cell, w_j ln(exp(g_a + g_b) + exp(g_c + g_d)), g the chords' slopes.
double HaplotypeEm::upper_bound() {
    if (classes_ == 0)
        return constant_;
    const double copies = 2.0 * double(n_);
    auto phi = [copies](double c) { return c > 0 ? c * std::log(c / copies) : 0.0; };
    double* spread = h0_.data(); // the counts the cells can add to each slot
    double* slope = h1_.data();
    std::fill_n(spread, slots_, 0.0);
    for (std::size_t j = 0; j < classes_; ++j) {
        spread[x1_[j]] += weight_[j];
        spread[y1_[j]] += weight_[j];
        spread[x2_[j]] += weight_[j];
        spread[y2_[j]] += weight_[j];
    }
    double u = constant_;
    for (std::size_t s = 0; s < slots_; ++s) {
        const double f = slot_fixed_[s];
        u += phi(f);
        slope[s] = (phi(f + spread[s]) - phi(f)) / spread[s];
    }
    for (std::size_t j = 0; j < classes_; ++j) {
        const double a = slope[x1_[j]] + slope[y1_[j]], b = slope[x2_[j]] + slope[y2_[j]];
        const double top = std::max(a, b);
        u += weight_[j] * (top + std::log1p(std::exp(std::min(a, b) - top)));
    }
    return u;
}

void HaplotypeEm::frequencies(std::vector<double>& out) const {
    out.assign(k_ * m_, 0.0);
    for (std::size_t t = 0; t < known_; ++t)
        out[known_haplotype_[t]] = known_frequency_[t];
    for (std::size_t s = 0; s < slots_; ++s)
        out[slot_haplotype_[s]] = h_[s];
}

StartRule start_rule(std::size_t cells, std::size_t haplotypes, std::size_t n,
                     const EmSettings& settings) {
    StartRule rule;
    if (cells > 0) {
        // The maxima come from the phases of the double heterozygotes: the more
        // distinct cells they fall in (at most one per double heterozygote, and
        // more of them the more alleles there are to combine), the more maxima the
        // likelihood can have, while many individuals for each haplotype leave it
        // few. Each four cells up to 64 add a start that must run, in full where
        // there are as many k x m haplotypes as individuals, in proportion where
        // fewer; each cell up to 30 adds one that may.
        const double share = std::min(1.0, double(haplotypes) / double(n));
        rule.least = 4 + int(double(std::min<std::size_t>(cells, 64)) * share / 4);
        rule.most = int(10 + std::min<std::size_t>(cells, 30));
    }
    if (settings.max_starts > 0)
        rule.most = settings.max_starts;
    if (settings.min_starts > 0)
        rule.least = settings.min_starts;
    rule.least = std::clamp(rule.least, 1, rule.most);
    return rule;
}

EmStart start_number(std::size_t index, std::uint64_t seed) {
    if (index == 0)
        return {StartKind::equilibrium, 0};
    // SplitMix64's output number `index` from `seed`, without a state to carry.
    std::uint64_t state = seed + std::uint64_t(index - 1) * 0x9e3779b97f4a7c15ull;
    return {StartKind::random, splitmix64(state)};
}

namespace {

double reach_floor(double best) {
    return best - reach_tolerance * std::max(1.0, std::fabs(best));
}

// The starts of the loaded pairing by the rule, in order, each to the coarse
// tolerance, until one reaches `target`, or the best ln L has been reached by
// `agreeing` of them and the rule's least have run, or its most have; then the
// best of them runs again from its start to the fine tolerance (the same steps
// on, so ln L only grows). visit(run, index) sees each run as it ends, with the
// EM at its end, the refined one last. `log_likelihoods` holds at least the
// rule's most. Returns the number of starts.
template <class Visit>
std::size_t search_starts(HaplotypeEm& em, const EmSettings& settings, double target,
                          std::vector<double>& log_likelihoods, Visit visit) {
    const StartRule rule =
        start_rule(em.double_heterozygote_cells(), em.alleles1() * em.alleles2(), em.n(), settings);
    const auto most = std::min(std::size_t(rule.most), log_likelihoods.size());
    EmSettings coarse = settings;
    coarse.tolerance = std::max(settings.coarse_tolerance, settings.tolerance);
    double* ll = log_likelihoods.data();
    std::size_t best = 0, s = 0;
    int agreeing = 0;
    while (s < most) {
        const EmRun run = em.run(start_number(s, settings.seed), coarse, target);
        visit(run, s);
        if (run.status == EmStatus::reached || run.status == EmStatus::phase_known)
            return s + 1;
        ll[s] = run.log_likelihood;
        if (s == 0 || ll[s] > ll[best]) {
            best = s;
            const double floor = reach_floor(ll[best]);
            agreeing = 0;
            for (std::size_t j = 1; j <= s; ++j)
                agreeing += ll[j] >= floor;
        } else if (ll[s] >= reach_floor(ll[best])) {
            ++agreeing;
        }
        ++s;
        if (agreeing >= settings.agreeing && s >= std::size_t(rule.least))
            break;
    }
    if (coarse.tolerance > settings.tolerance)
        visit(em.run(start_number(best, settings.seed), settings, target), best);
    return s;
}

// Hedrick's D', r^2 and the pairs' measures of the k x m frequencies f (in the
// estimate's order), summed over the alleles by rank.
HaplotypeLd ld_of(const HaplotypeEstimate& e, const std::vector<double>& f) {
    HaplotypeLd ld;
    const std::size_t k = e.alleles1.size(), m = e.alleles2.size();
    const bool defined = k >= 2 && m >= 2;
    ld.pairs.reserve(k * m);
    for (std::size_t i = 0; i < k; ++i) {
        for (std::size_t j = 0; j < m; ++j) {
            const double p = e.p[i], q = e.q[j];
            HaplotypePairLd pair;
            pair.a = e.alleles1[i];
            pair.b = e.alleles2[j];
            pair.frequency = f[i * m + j];
            pair.d = pair.frequency - p * q;
            const double d_max = pair.d < 0 ? std::min(p * q, (1 - p) * (1 - q))
                                            : std::min(p * (1 - q), (1 - p) * q);
            pair.d_prime = d_max > 0 ? std::clamp(pair.d / d_max, -1.0, 1.0) : nan;
            const double variance = p * (1 - p) * q * (1 - q);
            pair.r = variance > 0 ? std::clamp(pair.d / std::sqrt(variance), -1.0, 1.0) : nan;
            ld.pairs.push_back(pair);
        }
    }
    if (!defined) {
        ld.d_prime = ld.r2 = nan;
        return ld;
    }
    // By rank, so that renumbered alleles sum in the same order.
    std::vector<std::size_t> by_rank1(k), by_rank2(m);
    for (std::size_t i = 0; i < k; ++i)
        by_rank1[e.ranks1.empty() ? i : e.ranks1[i]] = i;
    for (std::size_t j = 0; j < m; ++j)
        by_rank2[e.ranks2.empty() ? j : e.ranks2[j]] = j;
    double hedrick = 0, sum_r2 = 0;
    for (std::size_t i : by_rank1)
        for (std::size_t j : by_rank2) {
            const HaplotypePairLd& pair = ld.pairs[i * m + j];
            const double pq = e.p[i] * e.q[j];
            hedrick += pq * std::fabs(pair.d_prime);
            sum_r2 += pair.d * pair.d / pq;
        }
    ld.d_prime = hedrick;
    ld.r2 = sum_r2 / double(std::min(k, m) - 1);
    return ld;
}

// `only`: a single start, else the rule's.
HaplotypeEstimate estimate_with(const GenotypeTable& table, const EmSettings& settings,
                                const EmStart* only) {
    HaplotypeEstimate e;
    e.n = table.n();
    if (e.n == 0) {
        e.lrt = nan;
        return e;
    }
    const double copies = 2.0 * double(e.n);
    const MarkerAlleles a1 = alleles_in(table.row_genotypes, table.row_totals);
    const MarkerAlleles a2 = alleles_in(table.col_genotypes, table.col_totals);
    e.alleles1 = a1.codes;
    e.alleles2 = a2.codes;
    e.p = frequencies_of(a1, copies);
    e.q = frequencies_of(a2, copies);

    HaplotypeEm em(table);
    auto ranks = [](const std::vector<std::int16_t>& codes,
                    const std::vector<std::int16_t>& by_rank) {
        std::vector<std::uint32_t> r(codes.size());
        for (std::size_t rank = 0; rank < by_rank.size(); ++rank)
            r[std::size_t(std::lower_bound(codes.begin(), codes.end(), by_rank[rank]) -
                          codes.begin())] = static_cast<std::uint32_t>(rank);
        return r;
    };
    e.ranks1 = ranks(e.alleles1, em.codes1());
    e.ranks2 = ranks(e.alleles2, em.codes2());
    em.load(table.col_of);
    e.double_heterozygotes = em.double_heterozygotes();
    e.log_likelihood_equilibrium = em.log_likelihood_equilibrium();

    const std::size_t k = e.alleles1.size(), m = e.alleles2.size();
    std::vector<double> by_rank, f(k * m);
    // The run as it ends, with its D' and r^2, at its place; the frequencies of the best.
    bool refined = false;
    auto record = [&](EmRun run, std::size_t index) {
        em.frequencies(by_rank);
        for (std::size_t i = 0; i < k; ++i)
            for (std::size_t j = 0; j < m; ++j)
                f[i * m + j] = by_rank[e.ranks1[i] * m + e.ranks2[j]];
        const HaplotypeLd ld = ld_of(e, f);
        run.d_prime = ld.d_prime;
        run.r2 = ld.r2;
        if (index < e.runs.size()) { // run again to the fine tolerance
            e.runs[index] = run;
            refined = true;
        } else {
            e.runs.push_back(run);
        }
        if (refined ? index == e.best
                    : e.runs.size() == 1 || run.log_likelihood > e.runs[e.best].log_likelihood) {
            e.best = index;
            e.frequencies = f;
        }
    };
    if (only != nullptr || e.double_heterozygotes == 0) {
        record(em.run(only ? *only : EmStart{}, settings), 0);
    } else {
        const double coarse_best = [&] {
            std::vector<double> log_likelihoods(
                std::size_t(start_rule(em.double_heterozygote_cells(), k * m, e.n, settings).most));
            double top = -std::numeric_limits<double>::infinity();
            search_starts(em, settings, std::numeric_limits<double>::infinity(), log_likelihoods,
                          [&](const EmRun& run, std::size_t index) {
                              if (index >= e.runs.size())
                                  top = std::max(top, run.log_likelihood);
                              record(run, index);
                          });
            return top;
        }();
        // The others that reached the best run on too, for the spread of D' and r^2
        // at the maximum; the statistic stays the best's.
        if (settings.coarse_tolerance > settings.tolerance)
            for (std::size_t j = 0; j < e.runs.size(); ++j)
                if (j != e.best && e.runs[j].log_likelihood >= reach_floor(coarse_best))
                    record(em.run(start_number(j, settings.seed), settings), j);
    }
    e.log_likelihood = e.runs[e.best].log_likelihood;
    e.lrt = std::max(0.0, 2.0 * (e.log_likelihood - e.log_likelihood_equilibrium));
    e.lrt_df = static_cast<long long>((k - 1) * (m - 1));

    const double floor =
        e.log_likelihood - ridge_tolerance * std::max(1.0, std::fabs(e.log_likelihood));
    double d_lo = std::numeric_limits<double>::infinity(), d_hi = -d_lo, r_lo = d_lo, r_hi = -d_lo;
    for (const EmRun& run : e.runs)
        if (run.log_likelihood >= floor) {
            ++e.reaching;
            d_lo = std::min(d_lo, run.d_prime);
            d_hi = std::max(d_hi, run.d_prime);
            r_lo = std::min(r_lo, run.r2);
            r_hi = std::max(r_hi, run.r2);
        }
    const bool defined = k >= 2 && m >= 2;
    e.d_prime_low = defined ? d_lo : nan;
    e.d_prime_high = defined ? d_hi : nan;
    e.r2_low = defined ? r_lo : nan;
    e.r2_high = defined ? r_hi : nan;
    return e;
}

} // namespace

HaplotypeEstimate estimate_haplotypes(const GenotypeTable& table, const EmSettings& settings) {
    return estimate_with(table, settings, nullptr);
}

HaplotypeEstimate estimate_haplotypes(std::span<const Genotype> m1, std::span<const Genotype> m2,
                                      const EmSettings& settings) {
    return estimate_haplotypes(tabulate(m1, m2), settings);
}

HaplotypeEstimate estimate_haplotypes_from(const GenotypeTable& table, EmStart start,
                                           const EmSettings& settings) {
    return estimate_with(table, settings, &start);
}

HaplotypeLd haplotype_ld(const HaplotypeEstimate& e) {
    return ld_of(e, e.frequencies);
}

LrtEvaluator::LrtEvaluator(const GenotypeTable& table, const EmSettings& settings, double observed)
    : em_(table), settings_(settings),
      log_likelihoods_(std::size_t(start_rule(table.n(), 1, table.n(), settings).most)) {
    observed_ = std::isnan(observed) ? statistic(table.col_of) : observed;
    threshold_ =
        observed_ - lrt_tolerance * std::max(1.0, std::fabs(em_.log_likelihood_equilibrium()));
}

void LrtEvaluator::search(double target) {
    last_starts_ = search_starts(em_, settings_, target, log_likelihoods_,
                                 [this](const EmRun& run, std::size_t s) {
                                     if (s == 0 || run.status == EmStatus::reached ||
                                         run.log_likelihood >= last_.log_likelihood)
                                         last_ = run;
                                 });
}

bool LrtEvaluator::decide() {
    const double l0 = em_.log_likelihood_equilibrium();
    // Where no table of frequencies reaches the observed level, no start can:
    // the decision of every start run to its end, without running one.
    if (2.0 * (em_.upper_bound() - l0) <
        threshold_ - lrt_tolerance * std::max(1.0, std::fabs(l0))) {
        last_ = EmRun{};
        last_.status = EmStatus::bounded;
        last_starts_ = 0;
        return false;
    }
    search(l0 + threshold_ / 2);
    return last_.status == EmStatus::reached || 2.0 * (last_.log_likelihood - l0) >= threshold_;
}

bool LrtEvaluator::extreme(std::span<const std::uint32_t> columns) {
    em_.load(columns);
    return decide();
}

bool LrtEvaluator::extreme_cells(std::span<const std::uint32_t> cells) {
    em_.load_cells(cells);
    return decide();
}

double LrtEvaluator::statistic(std::span<const std::uint32_t> columns) {
    em_.load(columns);
    search(std::numeric_limits<double>::infinity());
    // From equilibrium, EM only climbs: below 0 is rounding.
    return std::max(0.0, 2.0 * (last_.log_likelihood - em_.log_likelihood_equilibrium()));
}

} // namespace tandex
