// The allele-pair cross-products sum x y of a pairing (x and y an individual's
// dosages of allele a at marker 1 and of allele b at marker 2), and T2 and the
// largest r^2 over the eligible pairs from them, for PairPermutation. The dosage
// margins do not change under a permutation, so only sum x y has to be counted.
#pragma once

#include "engine/composite_ld.h"
#include "engine/exact_test.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tandex {

class CrossProducts {
  public:
    // Counts nothing.
    CrossProducts() = default;
    // `table` and `ld` of the same n individuals. `eligible`: the pairs (indices
    // into alleles1 and alleles2) the largest r^2 is taken over. `from_tables`:
    // the counts come from drawn tables' cells (add_cells) as well as from passes.
    CrossProducts(const GenotypeTable& table, const CompositeLd& ld,
                  std::span<const std::pair<std::size_t, std::size_t>> eligible, bool from_tables);

    // A genotype's allele indices; for a marker-1 genotype of an individual, as
    // offsets into the counts (index * m).
    struct Alleles {
        std::uint32_t lo, hi;
    };

    // The ways one pass over the individuals of a pairing counts sum x y: the
    // caller's loop calls add(i, c) for each individual i, paired with marker-2
    // genotype (column) c, then finish().
    struct NoCounts {
        void add(std::size_t, std::uint32_t) const {}
        void finish() const {}
    };
    // Four increments per individual (a homozygote meets the same count twice:
    // its dosage is 2).
    struct Increments {
        std::uint32_t* xy;
        const Alleles* individual; // marker-1 offsets per individual
        const Alleles* column;     // marker-2 alleles per genotype
        void add(std::size_t i, std::uint32_t c) const {
            const Alleles a = individual[i], b = column[c];
            ++xy[a.lo + b.lo];
            ++xy[a.lo + b.hi];
            ++xy[a.hi + b.lo];
            ++xy[a.hi + b.hi];
        }
        void finish() const {}
    };
    // Packed: the dosages of the marker with at most 8 alleles as 16-bit lanes of
    // Words words, one add per individual into its sum per genotype of the other
    // marker, then to that genotype's alleles in finish(). PackFirst: marker 1's
    // dosages packed per individual, summed per marker-2 genotype; else marker 2's
    // per genotype, summed per row.
    template <bool PackFirst, int Words> struct Packed {
        CrossProducts* owner;
        const std::uint64_t* packed;
        std::uint64_t* by_genotype;
        const std::uint32_t* row; // per individual
        void add(std::size_t i, std::uint32_t c) const {
            const std::size_t to = PackFirst ? c : row[i], from = PackFirst ? i : c;
            for (int w = 0; w < Words; ++w)
                by_genotype[to * Words + w] += packed[from * Words + w];
        }
        void finish() const { owner->unpack(); }
    };

    // f(pass) with the pass of the layout chosen at construction; its result.
    template <class F> auto with_pass(F&& f) {
        if (packed_words_ == 0)
            return f(Increments{xy_.data(), individual_.data(), column_alleles_.data()});
        if (pack_first_)
            return packed_words_ == 1 ? f(packed_pass<true, 1>()) : f(packed_pass<true, 2>());
        return packed_words_ == 1 ? f(packed_pass<false, 1>()) : f(packed_pass<false, 2>());
    }

    // sum x y from a table of cell counts (row * columns + column) instead:
    // each row's cells summed per marker-2 allele, then to the row's marker-1
    // alleles. O(cells + rows m).
    void add_cells(std::span<const std::uint32_t> cells);

    // r^2 of pair (u, v) from the counts so far.
    double r2(std::size_t u, std::size_t v) const {
        const std::size_t ab = u * m_ + v;
        const double d = double(n_) * double(xy_[ab]) - margin_[ab];
        return d * d * w_[ab];
    }

    // From the counts, which are cleared: sum r^2 over all pairs (t2) and the
    // largest r^2 over the eligible ones (max), of the pairing `columns` (the
    // marker-2 genotype of each individual) that was counted.
    void statistics(bool t2, bool max, std::span<const std::uint32_t> columns);
    double sum_r2() const { return sum_r2_; }
    double max_r2() const { return max_r2_; }
    // The part of sum r^2 that no pairing changes, sum w (sum x sum y)^2.
    double t2_constant() const { return t2_constant_; }

  private:
    void index_alleles(const GenotypeTable& table, const CompositeLd& ld);
    void weigh_pairs(const GenotypeTable& table,
                     std::span<const std::pair<std::size_t, std::size_t>> eligible);
    void order_untouched();
    void choose_layout(const GenotypeTable& table, bool from_tables);
    template <bool PackFirst, int Words> Packed<PackFirst, Words> packed_pass() {
        return {this, packed_.data(), by_genotype_.data(), row_.data()};
    }
    // The packed sums per genotype to sum x y per allele pair.
    void unpack();
    template <bool PackFirst, int Words> void unpack_words();
    template <bool T2, bool Max> void dense_statistics();
    template <bool T2, bool Max> void sparse_statistics(std::span<const std::uint32_t> columns);

    std::size_t n_ = 0;
    std::size_t k_ = 0, m_ = 0; // alleles at each marker
    std::vector<Alleles> row_alleles_, column_alleles_;
    std::vector<Alleles> individual_; // per individual: its row's alleles as offsets
    std::vector<std::uint32_t> row_;  // per individual
    // sum x y per allele pair, zero between pairings. r_ab^2 = d^2 w with d = n
    // sum x y - sum x sum y (exact in doubles) and w = 1 / (var_x var_y), or 0
    // where r is not defined; eligible_w_ holds w for eligible pairs only.
    // Sparse, sum r^2 is t2_constant_ plus the sum of t (alpha t - beta) over the
    // touched pairs, and an untouched pair's r^2 is (sum x sum y)^2 w.
    std::vector<std::uint32_t> xy_;
    std::vector<double> margin_, w_, eligible_w_;
    std::vector<double> alpha_, beta_;
    double t2_constant_ = 0;
    std::vector<std::uint32_t> by_untouched_r2_; // eligible pairs, largest untouched r^2 first
    bool dense_ = true; // statistics over all k m pairs, else over the touched ones
    // The packed count: 0 words where it is not used.
    int packed_words_ = 0;
    bool pack_first_ = true;
    std::vector<std::uint64_t> packed_;      // per individual (PackFirst) or column: the dosages
    std::vector<std::uint64_t> by_genotype_; // per column (PackFirst) or row, zero between
    std::vector<std::uint64_t> by_allele_;   // per allele of the other marker, zero between
    // Where tables are drawn: per row the sums of the marker-2 dosages over its cells.
    std::vector<std::uint32_t> row_dosages_;
    double sum_r2_ = 0;
    double max_r2_ = 0;
};

} // namespace tandex
