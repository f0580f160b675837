// A tandex summary line with the given P, for fixtures.
#pragma once

#include <string>

// Only P varies between calls; every other value is fixed, so pairs built from it tie in their T2
// and LRT results. The closing newline lets callers append the next marker line directly.
inline std::string summary(const char* p) {
    return std::string("summary: n=48 genotypes=7x6 P=") + p +
           " SE=0.001 permutations=10000 G=52.1 df=30 T2=40.2 T2_df=24 T2_P=0.02 r2max=0.31 "
           "alleles=152/201 seed=7 T2_perm_P=0.03 T2_perm_SE=0.002 T2_permutations=8000 R2=0.052 "
           "R2_null=0.021 R2_excess=0.031 r2max_P=0.004 r2max_SE=0.0005 r2max_permutations=50000 "
           "min_count=5 rare_pairs=3 Dprime=0.42 r2hap=0.17 EM=converged LRT=33.6 LRT_df=24 "
           "LRT_chi2_P=0.091 LRT_P=0.39 LRT_SE=0.068 LRT_permutations=51 Dprime_spread=0.002 "
           "r2hap_spread=0.001\n";
}
