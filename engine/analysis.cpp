#include "engine/analysis.h"

#include "common/chisquare.h"
#include "engine/permutation.h"
#include "engine/rng.h"

#include <algorithm>

namespace tandex {

namespace {

// The genotypes of every individual at each marker and, for every two-marker
// statistic, those of the n individuals typed at both, so that no estimate mixes
// different samples (the allele frequencies included).
struct Genotypes {
    std::vector<Genotype> all[2];
    std::vector<Genotype> both[2];
};

Genotypes genotypes_of(const std::vector<Individual>& individuals) {
    Genotypes g;
    for (const Individual& ind : individuals) {
        g.all[0].push_back(ind.marker[0]);
        g.all[1].push_back(ind.marker[1]);
        if (ind.marker[0].typed() && ind.marker[1].typed()) {
            g.both[0].push_back(ind.marker[0]);
            g.both[1].push_back(ind.marker[1]);
        }
    }
    return g;
}

void describe_markers(PairAnalysis& a, const Genotypes& g, const Settings& settings,
                      LazyRunner& runner) {
    HardyWeinbergThreads threads;
    threads.runner = &runner;
    for (int k = 0; k < 2; ++k) {
        a.marker[k] = summarize_marker(g.all[k]);
        // A marker's figures in every pair, its test where this analysis carries it.
        const bool carried = settings.hw_tested[k];
        a.hw[k] = hardy_weinberg(g.all[k], carried ? settings.hw_budget() : 0, settings.hw_stop(),
                                 settings.seed, &threads);
        a.hw[k].carried = carried;
        if (!carried) {
            a.hw[k].enumerated = false;
            a.hw[k].test = a.hw[k].deficit = a.hw[k].excess = {};
        }
    }
    a.sample.typed1 = static_cast<std::size_t>(a.marker[0].typed);
    a.sample.typed2 = static_cast<std::size_t>(a.marker[1].typed);
    a.sample.both = g.both[0].size();
}

void describe_table(PairAnalysis& a, const GenotypeTable& table) {
    a.rows = table.rows();
    a.cols = table.cols();
    a.testability = check_testability(table);
    if (a.testability.status == Testability::testable) {
        a.g = g_statistic(table);
        a.g_df = static_cast<long long>((a.rows - 1) * (a.cols - 1));
    }
}

// Returns the settings the estimate was made with, for the permuted pairings' statistics.
EmSettings estimate_haplotype_ld(PairAnalysis& a, const GenotypeTable& table,
                                 std::uint64_t stream) {
    EmSettings em;
    // The random starts get a stream of their own, from the pair's.
    std::uint64_t em_state = stream ^ 0x68617056u;
    em.seed = splitmix64(em_state);
    a.haplotypes = estimate_haplotypes(table, em);
    a.haplotype_ld = haplotype_ld(a.haplotypes);
    a.lrt_defined = a.haplotypes.lrt_df > 0;
    if (a.lrt_defined)
        a.lrt_chi2_p = common::chi2_tail(a.haplotypes.lrt, double(a.haplotypes.lrt_df));
    return em;
}

void run_permutations(PairAnalysis& a, const GenotypeTable& table, const PermutationPlan& plan,
                      std::uint64_t stream, LazyRunner& runner) {
    const Settings& settings = a.settings;
    PairPermutation permutation(table, a.ld, plan);
    Xoshiro256 rng(stream);
    PermutationThreads threads;
    threads.stream_seed = stream;
    threads.threads = static_cast<unsigned>(settings.threads);
    threads.runner = &runner;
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

} // namespace

PairAnalysis analyze(const std::vector<Individual>& individuals, const Settings& settings) {
    PairAnalysis a;
    a.settings = settings;
    a.sample.individuals = individuals.size();
    const Genotypes g = genotypes_of(individuals);
    // One set of threads for every loop, started by the first that runs long.
    LazyRunner runner(static_cast<unsigned>(settings.threads), settings.threads_when_needed);
    describe_markers(a, g, settings, runner);

    const GenotypeTable table = tabulate(g.both[0], g.both[1]);
    describe_table(a, table);
    a.ld = composite_ld(g.both[0], g.both[1]);
    const int min_count = static_cast<int>(std::min<std::uint64_t>(settings.min_count, 1u << 30));
    a.listed = strongest_pairs(a.ld, listed_pairs, min_count);
    a.rare_pairs = rare_pairs(a.ld, min_count);

    const std::uint64_t stream = stream_seed(settings.seed, hash_genotypes(individuals));
    const EmSettings em = estimate_haplotype_ld(a, table, stream);

    PermutationPlan plan = permutation_plan(a.ld, a.listed, min_count);
    a.eligible_pairs = plan.eligible.size();
    plan.exact = a.testability.status == Testability::testable;
    plan.lrt = a.lrt_defined && settings.lrt_permutations > 0;
    // -n caps every P, the LRT's too.
    plan.lrt_permutations = settings.lrt_budget();
    plan.lrt_stop_after = settings.lrt_stop_after;
    // The permuted pairings' statistics are maximised as the printed one.
    plan.lrt_em = em;
    plan.lrt_observed = a.haplotypes.lrt;
    if (plan.exact || plan.t2 || !plan.pairs.empty() || plan.lrt)
        run_permutations(a, table, plan, stream, runner);
    a.threads_started = runner.started();
    return a;
}

} // namespace tandex
