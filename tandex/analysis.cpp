#include "tandex/analysis.h"

#include "tandex/rng.h"

namespace tandex {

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
    for (int k = 0; k < 2; ++k)
        a.marker[k] = summarize_marker(all[k]);
    a.sample.typed1 = static_cast<std::size_t>(a.marker[0].typed);
    a.sample.typed2 = static_cast<std::size_t>(a.marker[1].typed);
    a.sample.both = both[0].size();

    GenotypeTable table = tabulate(both[0], both[1]);
    a.rows = table.rows();
    a.cols = table.cols();
    a.testability = check_testability(table);
    if (a.testability.status == Testability::testable) {
        a.g = g_statistic(table);
        a.g_df = static_cast<long long>((a.rows - 1) * (a.cols - 1));
        Xoshiro256 rng(stream_seed(settings.seed, hash_individuals(individuals)));
        PermutationTest test(table);
        a.exact = test.run(settings.permutations, settings.stop_after, rng);
    }
    a.ld = composite_ld(both[0], both[1]);
    return a;
}

} // namespace tandex
