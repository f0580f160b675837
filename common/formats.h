// The lines the programs hand each other. ldpairs writes the headers of pop<LABEL>.out, tandex the
// summary line that ends each of its reports, and ldsummary reads both. Plain arrays, so that the
// driver can pass them to printf as they are.
#pragma once

#include <cstddef>

namespace common {

// "=== Population LABEL ===": the first line of pop<LABEL>.out.
inline constexpr char population_header_prefix[] = "=== Population ";
inline constexpr char population_header_suffix[] = " ===";

// "*** marker N": before each report, once for each marker of the pair, in order.
inline constexpr char marker_header_prefix[] = "*** marker";

// "summary: KEY=VALUE ...": the last line of a report; every key is there, in this order, and a
// value that does not exist is NA. tandex/README.md says what each one means.
inline constexpr char summary_prefix[] = "summary:";

// The values of the EM key: the status of the best start, or no double heterozygote, or (for a
// best start that converged) starts as likely as it that spread Hedrick's D' or r^2 over more
// than 0.01.
inline constexpr const char* em_status_words[] = {"converged", "capped", "known", "ridge"};

namespace summary_field {
enum : std::size_t {
    n,
    genotypes,
    p,
    se,
    permutations,
    g,
    df,
    t2,
    t2_df,
    t2_p,
    r2max,
    alleles,
    seed,
    // Keys added later stand after the first ones, so that a reader of the old keys keeps
    // working.
    t2_perm_p,
    t2_perm_se,
    t2_permutations,
    r2,
    r2_null,
    r2_excess,
    r2max_p,
    r2max_se,
    r2max_permutations,
    min_count,
    rare_pairs,
    // The haplotype frequencies by EM: Hedrick's D', the multi-allelic r^2, the EM's status, and
    // the likelihood-ratio test of linkage equilibrium.
    d_prime,
    r2_haplotype,
    em,
    lrt,
    lrt_df,
    lrt_chi2_p,
    lrt_p,
    lrt_se,
    lrt_permutations,
    // The range of Hedrick's D' and of r^2 over the EM's starts as likely as the best.
    d_prime_spread,
    r2_haplotype_spread,
    count
};
// Reports written before the later keys end after `seed`, those written before the haplotype
// keys after `rare_pairs`, and those written before the spreads after `lrt_permutations`.
inline constexpr std::size_t first_count = seed + 1;
inline constexpr std::size_t composite_count = rare_pairs + 1;
inline constexpr std::size_t haplotype_count = lrt_permutations + 1;
} // namespace summary_field

inline constexpr const char* summary_keys[summary_field::count] = {"n",
                                                                   "genotypes",
                                                                   "P",
                                                                   "SE",
                                                                   "permutations",
                                                                   "G",
                                                                   "df",
                                                                   "T2",
                                                                   "T2_df",
                                                                   "T2_P",
                                                                   "r2max",
                                                                   "alleles",
                                                                   "seed",
                                                                   "T2_perm_P",
                                                                   "T2_perm_SE",
                                                                   "T2_permutations",
                                                                   "R2",
                                                                   "R2_null",
                                                                   "R2_excess",
                                                                   "r2max_P",
                                                                   "r2max_SE",
                                                                   "r2max_permutations",
                                                                   "min_count",
                                                                   "rare_pairs",
                                                                   "Dprime",
                                                                   "r2hap",
                                                                   "EM",
                                                                   "LRT",
                                                                   "LRT_df",
                                                                   "LRT_chi2_P",
                                                                   "LRT_P",
                                                                   "LRT_SE",
                                                                   "LRT_permutations",
                                                                   "Dprime_spread",
                                                                   "r2hap_spread"};
static_assert(summary_keys[summary_field::count - 1] != nullptr, "a key for every field");

// "marker: KEY=VALUE ...": one line for each marker of the pair, before the summary line, with
// the marker as the report names it and its single-marker results.
inline constexpr char marker_line_prefix[] = "marker:";

namespace marker_field {
enum : std::size_t {
    marker,
    n,
    alleles,
    ho,
    he,
    hs,
    f_is,
    hw_p,
    hw_se,
    hw_permutations,
    // The score tests of heterozygote deficit and excess, added later.
    hw_deficit_p,
    hw_deficit_se,
    hw_deficit_permutations,
    hw_excess_p,
    hw_excess_se,
    hw_excess_permutations,
    count
};
// Reports written before the score tests end after `hw_permutations`.
inline constexpr std::size_t exact_test_count = hw_permutations + 1;
} // namespace marker_field

inline constexpr const char* marker_keys[marker_field::count] = {"marker",
                                                                 "N",
                                                                 "alleles",
                                                                 "Ho",
                                                                 "He",
                                                                 "Hs",
                                                                 "F_IS",
                                                                 "HW_P",
                                                                 "HW_SE",
                                                                 "HW_permutations",
                                                                 "HW_deficit_P",
                                                                 "HW_deficit_SE",
                                                                 "HW_deficit_permutations",
                                                                 "HW_excess_P",
                                                                 "HW_excess_SE",
                                                                 "HW_excess_permutations"};
static_assert(marker_keys[marker_field::count - 1] != nullptr, "a key for every field");

// "listed_chi2_P: A/B=P ...": after the listing of the strongest allele pairs, each listed pair's
// chi-square P from n r^2 on 1 df, in the listing's order; not corrected for the choice of the
// pair among the eligible ones.
inline constexpr char listed_chi2_prefix[] = "listed_chi2_P:";

// ld_stratified.tsv: ldcombine's one row per marker pair, tab-separated, read by ldsummary. With
// locus names, locus_1 and locus_2 stand right after marker_2.
inline constexpr char stratified_file_name[] = "ld_stratified.tsv";

namespace stratified_column {
enum : std::size_t { marker_1, marker_2, populations, n, p, se, permutations, q, count };
} // namespace stratified_column

inline constexpr const char* stratified_columns[stratified_column::count] = {
    "marker_1", "marker_2", "populations", "n", "P", "SE", "permutations", "q"};
static_assert(stratified_columns[stratified_column::count - 1] != nullptr,
              "a name for every column");
inline constexpr const char* stratified_locus_columns[2] = {"locus_1", "locus_2"};

} // namespace common
