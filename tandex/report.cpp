#include "tandex/report.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace tandex {

namespace {

#if defined(__MINGW_PRINTF_FORMAT) // MinGW's C99 printf, not msvcrt's
#define TANDEX_PRINTF_LIKE __attribute__((format(__MINGW_PRINTF_FORMAT, 2, 3)))
#elif defined(__GNUC__)
#define TANDEX_PRINTF_LIKE __attribute__((format(printf, 2, 3)))
#else
#define TANDEX_PRINTF_LIKE
#endif

// printf into a std::string; every piece of the report is short.
TANDEX_PRINTF_LIKE void append(std::string& out, const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length > 0)
        out.append(buffer, std::min<std::size_t>(std::size_t(length), sizeof buffer - 1));
}

std::string with_format(const char* format, double value) {
    if (std::isnan(value))
        return "NA";
    if (value == 0)
        value = 0; // no "-0"
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// Short figures for the human-readable sections; the summary keeps %.6g.
std::string short_number(double value) {
    return with_format("%.4g", value);
}

// The marker or markers that something holds for; `both` names the two together.
const char* markers_named(bool first, bool second, const char* both) {
    if (first && second)
        return both;
    return first ? "marker 1" : "marker 2";
}

std::string not_testable_reason(const PairAnalysis& a) {
    const TestabilityCheck& c = a.testability;
    switch (c.status) {
    case Testability::no_individuals:
        return "no individual is typed at both markers";
    case Testability::single_genotype:
        return std::string(markers_named(c.marker1, c.marker2, "each marker")) +
               " has a single genotype among the individuals typed at both, so there is no "
               "contingency table";
    case Testability::all_margins_single:
        return std::string("every genotype at ") +
               markers_named(c.marker1, c.marker2, "both markers") +
               " occurs once, so every permuted table is as probable as the observed one";
    case Testability::testable:
        break;
    }
    return "";
}

void append_marker(std::string& out, int index, const MarkerSummary& m) {
    append(out, "marker %d: %d typed, %zu allele%s, Ho %s, He %s\n", index, m.typed,
           m.alleles.size(), m.alleles.size() == 1 ? "" : "s",
           short_number(m.observed_heterozygosity).c_str(),
           short_number(m.expected_heterozygosity).c_str());
    // allele: count (frequency), a few to a line
    constexpr std::size_t per_line = 6;
    for (std::size_t i = 0; i < m.alleles.size(); ++i) {
        const AlleleCount& a = m.alleles[i];
        append(out, "%s%d: %d (%.4f)", i % per_line == 0 ? "  " : "   ", a.allele, a.count,
               a.frequency);
        if (i % per_line == per_line - 1 || i + 1 == m.alleles.size())
            out += '\n';
    }
}

void append_exact_test(std::string& out, const PairAnalysis& a) {
    if (a.testability.status != Testability::testable) {
        append(out, "exact test: not testable: %s\n", not_testable_reason(a).c_str());
        return;
    }
    const ExactResult& e = a.exact;
    append(out, "exact test: %zu x %zu genotypes, P = %s (SE %s), %llu of %llu permutations",
           a.rows, a.cols, format_number(e.p).c_str(), short_number(e.se).c_str(),
           static_cast<unsigned long long>(e.extreme),
           static_cast<unsigned long long>(e.permutations));
    if (e.stopped_early)
        out += " as extreme (stopped early)\n";
    else
        out += " as extreme\n";
    append(out, "  G = %s on %lld df (for information)\n", short_number(a.g).c_str(), a.g_df);
}

void append_composite_ld(std::string& out, const PairAnalysis& a) {
    const CompositeLd& ld = a.ld;
    if (ld.n == 0) {
        out += "composite LD: no individual is typed at both markers\n";
        return;
    }
    append(out, "composite LD: %zu x %zu alleles, %zu allele pairs, %zu with r defined\n",
           ld.alleles1.size(), ld.alleles2.size(), ld.pairs.size(), ld.defined_pairs);
    if (ld.t2_df > 0)
        append(out, "  T2 = %s on %lld df, P = %s\n", short_number(ld.t2).c_str(), ld.t2_df,
               format_number(ld.t2_p).c_str());
    else
        append(out,
               "  T2 not defined: %s has a single allele among the individuals typed at both\n",
               markers_named(ld.alleles1.size() < 2, ld.alleles2.size() < 2, "each marker"));
    std::vector<AllelePairLd> top = strongest_pairs(ld, listed_pairs);
    if (top.empty()) {
        out += "  no allele pair has a defined r: at one marker no allele's dosage varies\n";
        return;
    }
    append(out, "  strongest allele pairs by r^2 (%zu of %zu):\n", top.size(), ld.defined_pairs);
    append(out, "  %13s %10s %10s %10s %10s %11s\n", "alleles", "Delta", "r", "r^2", "chi2", "P");
    for (const AllelePairLd& p : top) {
        char pair[16];
        std::snprintf(pair, sizeof pair, "%d/%d", p.a, p.b);
        append(out, "  %13s %10s %10s %10s %10s %11s\n", pair, short_number(p.delta).c_str(),
               short_number(p.r).c_str(), short_number(p.r2).c_str(), short_number(p.chi2).c_str(),
               format_number(p.p).c_str());
    }
}

} // namespace

std::string format_number(double value) {
    return with_format("%.6g", value);
}

std::string summary_line(const PairAnalysis& a) {
    const bool testable = a.testability.status == Testability::testable;
    const CompositeLd& ld = a.ld;
    const bool t2 = ld.t2_df > 0;
    std::vector<AllelePairLd> top = strongest_pairs(ld, 1);

    std::string line;
    append(line, "summary: n=%zu genotypes=%zux%zu", a.sample.both, a.rows, a.cols);
    if (testable)
        append(line, " P=%s SE=%s permutations=%llu G=%s df=%lld", format_number(a.exact.p).c_str(),
               format_number(a.exact.se).c_str(),
               static_cast<unsigned long long>(a.exact.permutations), format_number(a.g).c_str(),
               a.g_df);
    else
        line += " P=NA SE=NA permutations=NA G=NA df=NA";
    if (t2)
        append(line, " T2=%s T2_df=%lld T2_P=%s", format_number(ld.t2).c_str(), ld.t2_df,
               format_number(ld.t2_p).c_str());
    else
        line += " T2=NA T2_df=NA T2_P=NA";
    if (top.empty())
        line += " r2max=NA alleles=NA";
    else
        append(line, " r2max=%s alleles=%d/%d", format_number(top[0].r2).c_str(), top[0].a,
               top[0].b);
    append(line, " seed=%llu", static_cast<unsigned long long>(a.settings.seed));
    return line;
}

std::string render_report(const PairAnalysis& a) {
    std::string out;
    const Sample& s = a.sample;
    append(out, "tandex: %zu individuals; typed at marker 1: %zu, at marker 2: %zu, at both: %zu\n",
           s.individuals, s.typed1, s.typed2, s.both);
    if (a.marker[0].half_typed > 0 || a.marker[1].half_typed > 0)
        append(out, "  one allele missing, so untyped: %d at marker 1, %d at marker 2\n",
               a.marker[0].half_typed, a.marker[1].half_typed);
    append_marker(out, 1, a.marker[0]);
    append_marker(out, 2, a.marker[1]);
    append_exact_test(out, a);
    append_composite_ld(out, a);
    out += summary_line(a);
    out += '\n';
    return out;
}

} // namespace tandex
