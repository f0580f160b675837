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
// value that does not exist is NA.
inline constexpr char summary_prefix[] = "summary:";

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
    count
};
} // namespace summary_field

inline constexpr const char* summary_keys[summary_field::count] = {
    "n",  "genotypes", "P",    "SE",    "permutations", "G",   "df",
    "T2", "T2_df",     "T2_P", "r2max", "alleles",      "seed"};
static_assert(summary_keys[summary_field::count - 1] != nullptr, "a key for every field");

} // namespace common
