/*
 * Runs the statistics for one marker pair, in an order set by what feeds what. Each marker is
 * first summarised over all individuals; those typed at both markers then give the genotype table
 * and the composite LD, from which come the haplotype estimates and the listed allele pairs. These
 * results decide which tests go into a permutation plan, and a single run over that plan fills in
 * the pair's permutation P values.
 */
#include "tandex/analysis.h"

#include "common/chisquare.h"
#include "tandex/permutation.h"
#include "tandex/rng.h"

#include <algorithm>

namespace tandex {

namespace {

// The allele must be in the list: for an absent one lower_bound gives the position of the next
// larger allele, or the size of the list.
std::size_t index_of(const std::vector<std::int16_t>& sorted, std::int16_t allele) {
    return static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), allele) -
                                    sorted.begin());
}

} // namespace

PairAnalysis analyze(const std::vector<Individual>& individuals, const Settings& settings) {
    PairAnalysis a;
    a.settings = settings;
    a.sample.individuals = individuals.size();

    std::vector<Genotype> all[2];
    // Every two-marker statistic uses the same n individuals, allele
    // frequencies included, so that no estimate mixes different samples.
    std::vector<Genotype> both[2];
    for (const Individual& ind : individuals) {
        all[0].push_back(ind.marker[0]);
        all[1].push_back(ind.marker[1]);
        if (ind.marker[0].typed() && ind.marker[1].typed()) {
            both[0].push_back(ind.marker[0]);
            both[1].push_back(ind.marker[1]);
        }
    }
    for (int k = 0; k < 2; ++k) {
        // all[k] also holds the untyped genotypes, and its typed ones can come from more
        // individuals than the two-marker results use.
        a.marker[k] = summarize_marker(all[k]);
        a.hw[k] = hardy_weinberg(all[k], settings.permutations, settings.stop_after, settings.seed);
    }
    a.sample.typed1 = static_cast<std::size_t>(a.marker[0].typed);
    a.sample.typed2 = static_cast<std::size_t>(a.marker[1].typed);
    a.sample.both = both[0].size();

    GenotypeTable table = tabulate(both[0], both[1]);
    a.rows = table.rows();
    a.cols = table.cols();
    a.testability = check_testability(table);
    const bool testable = a.testability.status == Testability::testable;
    if (testable) {
        a.g = g_statistic(table);
        a.g_df = static_cast<long long>((a.rows - 1) * (a.cols - 1));
    }
    a.ld = composite_ld(both[0], both[1]);
    // Capped before the cast, since a 64-bit count above the int range would not survive it; 2^30
    // fits.
    const int min_count = static_cast<int>(std::min<std::uint64_t>(settings.min_count, 1u << 30));
    a.listed = strongest_pairs(a.ld, listed_pairs, min_count);
    a.rare_pairs = rare_pairs(a.ld, min_count);

    // Depends on the seed and these genotypes alone, so the same data repeat their draws wherever
    // the pair falls in a run.
    const std::uint64_t stream = stream_seed(settings.seed, hash_genotypes(individuals));
    EmSettings em;
    // The random starts get a stream of their own, from the pair's.
    std::uint64_t em_state = stream ^ 0x68617056u;
    em.seed = splitmix64(em_state);
    a.haplotypes = estimate_haplotypes(table, em);
    a.haplotype_ld = haplotype_ld(a.haplotypes);
    a.lrt_defined = a.haplotypes.lrt_df > 0;
    if (a.lrt_defined)
        a.lrt_chi2_p = common::chi2_tail(a.haplotypes.lrt, double(a.haplotypes.lrt_df));

    PermutationPlan plan;
    plan.exact = testable;
    plan.t2 = a.ld.t2_df > 0;
    // The listing's choice among the eligible pairs is part of the test (maxT).
    const std::size_t m = a.ld.alleles2.size();
    // Pairs are stored row by row, so ab splits back into two allele indices: with m = 3, ab = 5
    // gives (1, 2). With no alleles the loop does not run, so m = 0 never divides.
    for (std::size_t ab = 0; ab < a.ld.pairs.size(); ++ab)
        if (a.ld.pairs[ab].r_defined() && common_enough(a.ld, a.ld.pairs[ab], min_count))
            plan.eligible.emplace_back(ab / m, ab % m);
    a.eligible_pairs = plan.eligible.size();
    for (const AllelePairLd& p : a.listed)
        plan.pairs.emplace_back(index_of(a.ld.alleles1, p.a), index_of(a.ld.alleles2, p.b));
    plan.lrt = a.lrt_defined && settings.lrt_permutations > 0;
    // -n caps every P, the LRT's too.
    plan.lrt_permutations = std::min(settings.permutations, settings.lrt_permutations);
    plan.lrt_stop_after = settings.lrt_stop_after;
    // The permuted pairings' statistics are maximised as the printed one.
    plan.lrt_em = em;
    plan.lrt_observed = a.haplotypes.lrt;
    // With nothing to test, this generator is never created and the permutation fields keep their
    // initial values.
    if (plan.exact || plan.t2 || !plan.pairs.empty() || plan.lrt) {
        PairPermutation permutation(table, a.ld, plan);
        Xoshiro256 rng(stream);
        PermutationThreads threads;
        threads.stream_seed = stream;
        threads.threads = static_cast<unsigned>(settings.threads);
        PermutationResults r =
            permutation.run(settings.permutations, settings.stop_after, rng, threads);
        a.permutations_drawn = r.drawn;
        if (plan.exact)
            a.exact = r.exact;
        if (plan.t2)
            a.t2_permutation = r.t2;
        a.listed_p = r.pairs;
        if (plan.lrt) {
            a.lrt_permuted = true;
            a.lrt = {r.lrt_statistic, r.lrt, r.lrt_capped};
        }
    }
    return a;
}

} // namespace tandex
