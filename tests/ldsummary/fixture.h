// Two populations at four named markers, with tandex's marker lines, and a stratified test's
// table for them: the fixture whose every number the tests work out by hand.
#pragma once

#include "common/formats.h"

#include <cstdio>
#include <set>
#include <sstream>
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

struct Marker {
    int n, alleles;
    const char *f_is, *hw_p;
    // Ho, He, Hs (else 0.6, 0.7, 0.69 with two alleles or more, 0 with one) and the names of
    // the alleles as the report lists them (none: no list).
    const char *ho = nullptr, *he = nullptr, *hs = nullptr, *allele_names = nullptr;
};

inline std::string marker(int m, const Marker& k) {
    const bool tested = std::string(k.hw_p) != "NA";
    const bool varied = k.alleles > 1;
    return "marker: marker=" + std::to_string(m) + " N=" + std::to_string(k.n) +
           " alleles=" + std::to_string(k.alleles) + " Ho=" +
           (k.ho     ? k.ho
            : varied ? "0.6"
                     : "0") +
           " He=" +
           (k.he     ? k.he
            : varied ? "0.7"
                     : "0") +
           " Hs=" +
           (k.hs     ? k.hs
            : varied ? "0.69"
                     : "0") +
           " F_IS=" + k.f_is + " HW_P=" + k.hw_p + " HW_SE=" + (tested ? "0.0005" : "NA") +
           " HW_permutations=" + (tested ? "4000" : "NA") + "\n";
}

inline std::string marker(int m, int n, int alleles, const char* f_is, const char* hw_p) {
    return marker(m, Marker{n, alleles, f_is, hw_p});
}

// tandex's text on a marker: its counts, then its alleles three to a line (each "A: count
// (frequency)"), then its Hardy-Weinberg test.
inline std::string marker_text(int m, const Marker& k) {
    if (k.allele_names == nullptr)
        return "";
    std::string out = "marker " + std::to_string(m) + ": " + std::to_string(k.n) + " typed, " +
                      std::to_string(k.alleles) + " alleles, Ho 0.5, He 0.6, Hs 0.6, F_IS 0.1\n";
    std::string name, line;
    int on_line = 0;
    for (const char* c = k.allele_names;; ++c) {
        if (*c != ' ' && *c != '\0') {
            name += *c;
            continue;
        }
        if (!name.empty()) {
            line += "  " + name + ": 7 (0.1)";
            if (++on_line == 3) {
                out += line + "\n";
                line.clear();
                on_line = 0;
            }
            name.clear();
        }
        if (*c == '\0')
            break;
    }
    if (!line.empty())
        out += line + "\n";
    return out + "  Hardy-Weinberg exact test: P = " + k.hw_p + "\n";
}

// The report of pair (i, j): headers, some text, the two marker lines and the summary line;
// the headers alone where `summary_line` is empty (a failed analysis).
inline std::string pair(int i, int j, const Marker* markers, const std::string& summary_line) {
    std::string out =
        "*** marker " + std::to_string(i) + "\n*** marker " + std::to_string(j) + "\n";
    if (summary_line.empty())
        return out;
    const Marker& a = markers[i - 1];
    const Marker& b = markers[j - 1];
    return out + "tandex: report text\n" + marker_text(i, a) + marker_text(j, b) + marker(i, a) +
           marker(j, b) + summary_line;
}

// North: (1,2) at the smallest P of 9999 permutations, (2,4) not testable; marker 4 has one
// allele. South: (3,4) failed.
inline std::string north() {
    static const Marker m[] = {{40, 4, "0.1", "0.001", "0.5", "0.7", "0.69", "100 102 104 106"},
                               {38, 5, "-0.05", "0.2", "0.6", "0.8", "0.79", "100 102 104 106 108"},
                               {40, 3, "0.3", "0.0002", "0.4", "0.5", "0.49", "100 102 104"},
                               {36, 1, "NA", "NA", "0", "0", "0", "100"}};
    return "=== Population North ===\n" + pair(1, 2, m, summary(40, "0.0001", 9999, "0.25")) +
           pair(1, 3, m, summary(40, "0.02", 2000, "0.01")) +
           pair(1, 4, m, summary(40, "0.5", 400, "-0.01")) +
           pair(2, 3, m, summary(40, "0.04", 2000, "0.02")) +
           pair(2, 4, m, summary(40, "NA", 0, "NA")) + pair(3, 4, m, summary(40, "1", 200, "0"));
}

inline std::string south() {
    static const Marker m[] = {{60, 4, "0.05", "0.5", "0.7", "0.75", "0.74", "100 102 104 110"},
                               {58, 5, "0.02", "0.04", "0.5", "0.6", "0.59", "100 102 104 106 108"},
                               {50, 3, "0.2", "0.01", "0.45", "0.55", "0.54", "102 104 112"},
                               {55, 2, "0", "0.9", "0.3", "0.4", "0.39", "100 114"}};
    return "=== Population South ===\n" + pair(1, 2, m, summary(60, "0.001", 9999, "0.2")) +
           pair(1, 3, m, summary(60, "0.3", 600, "0.005")) +
           pair(1, 4, m, summary(60, "0.01", 9999, "0.03")) +
           pair(2, 3, m, summary(60, "1", 200, "-0.002")) +
           pair(2, 4, m, summary(60, "0.6", 300, "0.001")) + pair(3, 4, m, "");
}

// A pop*.out as ldpairs writes it once each marker's Hardy-Weinberg test runs in the first pair
// that holds the marker: the marker lines of the later pairs without the HW_ keys. Lines of an
// analysis that carried the test only once already stay as they are.
inline std::string carried_once(const std::string& text) {
    std::istringstream in(text);
    std::set<std::string> seen;
    std::string out, line;
    while (std::getline(in, line)) {
        const bool ended = !in.eof();
        if (line.rfind("marker: marker=", 0) == 0) {
            const std::string marker = line.substr(15, line.find(' ', 15) - 15);
            // The test's keys, the score tests' with them, end the line.
            if (!seen.insert(marker).second)
                if (std::size_t at = line.find(" HW_P="); at != std::string::npos)
                    line.erase(at);
        }
        out += line + (ended ? "\n" : "");
    }
    return out;
}

// The same with a settings line, as a newer tandex writes, before each report's marker lines.
inline std::string with_settings(const std::string& text) {
    std::string out;
    bool before_markers = true;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("marker: ", 0) == 0 && before_markers)
            out += "settings: version=1.0.0 permutations=100000 stop_after=200 seed=7 min_count=5 "
                   "LRT_permutations=10000 LRT_stop_after=20 HW_permutations=100000 "
                   "HW_stop_after=200\n";
        before_markers = line.rfind("marker: ", 0) != 0;
        out += line + "\n";
    }
    return out;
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
