// Two populations at four named markers, with tandex's marker lines, and a stratified test's
// table for them: the fixture whose every number the tests work out by hand.
#pragma once

#include "common/formats.h"

#include <cstdio>
#include <string>

namespace fixture {

inline const char* const loci = "Fca8\nFca23\r\nFca43\nFca45\n";

// A summary line: the exact test's P (or NA), its L (also that of T2 and r2max), R2_excess.
inline std::string summary(int n, const char* p, long permutations, const char* r2_excess,
                           const char* seed = "7") {
    const bool tested = std::string(p) != "NA";
    const std::string l = tested ? std::to_string(permutations) : "NA";
    char line[900];
    std::snprintf(
        line, sizeof line,
        "summary: n=%d genotypes=%s P=%s SE=%s permutations=%s G=%s df=%s T2=%s "
        "T2_df=%s T2_P=%s r2max=0.3 alleles=102/104 seed=%s T2_perm_P=%s "
        "T2_perm_SE=%s T2_permutations=%s R2=%s R2_null=%s R2_excess=%s r2max_P=0.01 "
        "r2max_SE=0.001 r2max_permutations=%s min_count=5 rare_pairs=2 Dprime=%s "
        "r2hap=%s EM=%s LRT=%s LRT_df=%s LRT_chi2_P=%s LRT_P=%s LRT_SE=%s "
        "LRT_permutations=%s Dprime_spread=%s r2hap_spread=%s\n",
        n, tested ? "5x6" : "1x6", p, tested ? "0.001" : "NA", l.c_str(), tested ? "40.5" : "NA",
        tested ? "20" : "NA", tested ? "30.1" : "NA", tested ? "12" : "NA", tested ? "0.003" : "NA",
        seed, tested ? "0.002" : "NA", tested ? "0.0004" : "NA", l.c_str(), tested ? "0.3" : "NA",
        tested ? "0.05" : "NA", r2_excess, l.c_str(), tested ? "0.35" : "NA",
        tested ? "0.12" : "NA", tested ? "converged" : "known", tested ? "25.2" : "NA",
        tested ? "20" : "NA", tested ? "0.19" : "NA", tested ? "0.2" : "NA", tested ? "0.04" : "NA",
        tested ? "100" : "NA", tested ? "0.003" : "NA", tested ? "0.002" : "NA");
    return line;
}

inline std::string marker(int m, int n, int alleles, const char* f_is, const char* hw_p) {
    const bool tested = std::string(hw_p) != "NA";
    return "marker: marker=" + std::to_string(m) + " N=" + std::to_string(n) +
           " alleles=" + std::to_string(alleles) + " Ho=" + (alleles > 1 ? "0.6" : "0") +
           " He=" + (alleles > 1 ? "0.7" : "0") + " Hs=" + (alleles > 1 ? "0.69" : "0") +
           " F_IS=" + f_is + " HW_P=" + hw_p + " HW_SE=" + (tested ? "0.0005" : "NA") +
           " HW_permutations=" + (tested ? "4000" : "NA") + "\n";
}

struct Marker {
    int n, alleles;
    const char *f_is, *hw_p;
};

// The report of pair (i, j): headers, some text, the two marker lines and the summary line;
// the headers alone where `summary_line` is empty (a failed analysis).
inline std::string pair(int i, int j, const Marker* markers, const std::string& summary_line) {
    std::string out =
        "*** marker " + std::to_string(i) + "\n*** marker " + std::to_string(j) + "\n";
    if (summary_line.empty())
        return out;
    const Marker& a = markers[i - 1];
    const Marker& b = markers[j - 1];
    return out + "tandex: report text\n" + marker(i, a.n, a.alleles, a.f_is, a.hw_p) +
           marker(j, b.n, b.alleles, b.f_is, b.hw_p) + summary_line;
}

// North: (1,2) at the smallest P of 9999 permutations, (2,4) not testable; marker 4 has one
// allele. South: (3,4) failed.
inline std::string north() {
    static const Marker m[] = {{40, 4, "0.1", "0.001"},
                               {38, 5, "-0.05", "0.2"},
                               {40, 3, "0.3", "0.0002"},
                               {36, 1, "NA", "NA"}};
    return "=== Population North ===\n" + pair(1, 2, m, summary(40, "0.0001", 9999, "0.25")) +
           pair(1, 3, m, summary(40, "0.02", 2000, "0.01")) +
           pair(1, 4, m, summary(40, "0.5", 400, "-0.01")) +
           pair(2, 3, m, summary(40, "0.04", 2000, "0.02")) +
           pair(2, 4, m, summary(40, "NA", 0, "NA")) + pair(3, 4, m, summary(40, "1", 200, "0"));
}

inline std::string south() {
    static const Marker m[] = {{60, 4, "0.05", "0.5"},
                               {58, 5, "0.02", "0.04"},
                               {50, 3, "0.2", "0.01"},
                               {55, 2, "0", "0.9"}};
    return "=== Population South ===\n" + pair(1, 2, m, summary(60, "0.001", 9999, "0.2")) +
           pair(1, 3, m, summary(60, "0.3", 600, "0.005")) +
           pair(1, 4, m, summary(60, "0.01", 9999, "0.03")) +
           pair(2, 3, m, summary(60, "1", 200, "-0.002")) +
           pair(2, 4, m, summary(60, "0.6", 300, "0.001")) + pair(3, 4, m, "");
}

// The stratified test: (1,3) significant here, though not by Fisher's method.
inline const char* const stratified =
    "marker_1\tmarker_2\tlocus_1\tlocus_2\tpopulations\tn\tP\tSE\tpermutations\tq\n"
    "1\t2\tFca8\tFca23\t2\t100\t0.0001\t0.0001\t9999\t0.0006\n"
    "1\t3\tFca8\tFca43\t2\t100\t0.004\t0.0006\t9999\t0.012\n"
    "1\t4\tFca8\tFca45\t2\t100\t0.2\t0.01\t5000\t0.3\n"
    "2\t3\tFca23\tFca43\t2\t100\t0.5\t0.02\t2000\t0.6\n"
    "2\t4\tFca23\tFca45\t1\t60\t0.6\t0.02\t1000\t0.6\n"
    "3\t4\tFca43\tFca45\t1\t40\tNA\tNA\tNA\tNA\n";

} // namespace fixture
