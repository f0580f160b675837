#include "tandex/report.h"

#include "common/formats.h"
#include "common/text.h"

#include <cstdio>

namespace tandex {

using common::appendf;
using common::format_number;

namespace {

// Short figures for the human-readable sections; the summary keeps %.6g.
std::string short_number(double value) {
    return format_number(value, 4);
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
    appendf(out, "marker %d: %d typed, %zu allele%s, Ho %s, He %s\n", index, m.typed,
            m.alleles.size(), m.alleles.size() == 1 ? "" : "s",
            short_number(m.observed_heterozygosity).c_str(),
            short_number(m.expected_heterozygosity).c_str());
    // allele: count (frequency), a few to a line
    constexpr std::size_t per_line = 6;
    for (std::size_t i = 0; i < m.alleles.size(); ++i) {
        const AlleleCount& a = m.alleles[i];
        appendf(out, "%s%d: %d (%.4f)", i % per_line == 0 ? "  " : "   ", a.allele, a.count,
                a.frequency);
        if (i % per_line == per_line - 1 || i + 1 == m.alleles.size())
            out += '\n';
    }
}

void append_exact_test(std::string& out, const PairAnalysis& a) {
    if (a.testability.status != Testability::testable) {
        appendf(out, "exact test: not testable: %s\n", not_testable_reason(a).c_str());
        return;
    }
    const ExactResult& e = a.exact;
    appendf(out, "exact test: %zu x %zu genotypes, P = %s (SE %s), %llu of %llu permutations",
            a.rows, a.cols, format_number(e.p).c_str(), short_number(e.se).c_str(),
            static_cast<unsigned long long>(e.extreme),
            static_cast<unsigned long long>(e.permutations));
    if (e.stopped_early)
        out += " as extreme (stopped early)\n";
    else
        out += " as extreme\n";
    appendf(out, "  G = %s on %lld df (for information)\n", short_number(a.g).c_str(), a.g_df);
}

void append_composite_ld(std::string& out, const PairAnalysis& a) {
    const CompositeLd& ld = a.ld;
    if (ld.n == 0) {
        out += "composite LD: no individual is typed at both markers\n";
        return;
    }
    appendf(out, "composite LD: %zu x %zu alleles, %zu allele pairs, %zu with r defined\n",
            ld.alleles1.size(), ld.alleles2.size(), ld.pairs.size(), ld.defined_pairs);
    if (ld.t2_df > 0)
        appendf(out, "  T2 = %s on %lld df, P = %s\n", short_number(ld.t2).c_str(), ld.t2_df,
                format_number(ld.t2_p).c_str());
    else
        appendf(out,
                "  T2 not defined: %s has a single allele among the individuals typed at both\n",
                markers_named(ld.alleles1.size() < 2, ld.alleles2.size() < 2, "each marker"));
    std::vector<AllelePairLd> top = strongest_pairs(ld, listed_pairs);
    if (top.empty()) {
        out += "  no allele pair has a defined r: at one marker no allele's dosage varies\n";
        return;
    }
    appendf(out, "  strongest allele pairs by r^2 (%zu of %zu):\n", top.size(), ld.defined_pairs);
    appendf(out, "  %13s %10s %10s %10s %10s %11s\n", "alleles", "Delta", "r", "r^2", "chi2", "P");
    for (const AllelePairLd& p : top) {
        char pair[16];
        std::snprintf(pair, sizeof pair, "%d/%d", p.a, p.b);
        appendf(out, "  %13s %10s %10s %10s %10s %11s\n", pair, short_number(p.delta).c_str(),
                short_number(p.r).c_str(), short_number(p.r2).c_str(), short_number(p.chi2).c_str(),
                format_number(p.p).c_str());
    }
}

} // namespace

std::string summary_line(const PairAnalysis& a) {
    namespace field = common::summary_field;
    const CompositeLd& ld = a.ld;
    std::vector<AllelePairLd> top = strongest_pairs(ld, 1);

    std::string values[field::count]; // empty: NA
    values[field::n] = std::to_string(a.sample.both);
    values[field::genotypes] = std::to_string(a.rows) + 'x' + std::to_string(a.cols);
    if (a.testability.status == Testability::testable) {
        values[field::p] = format_number(a.exact.p);
        values[field::se] = format_number(a.exact.se);
        values[field::permutations] = std::to_string(a.exact.permutations);
        values[field::g] = format_number(a.g);
        values[field::df] = std::to_string(a.g_df);
    }
    if (ld.t2_df > 0) {
        values[field::t2] = format_number(ld.t2);
        values[field::t2_df] = std::to_string(ld.t2_df);
        values[field::t2_p] = format_number(ld.t2_p);
    }
    if (!top.empty()) {
        values[field::r2max] = format_number(top[0].r2);
        values[field::alleles] = std::to_string(top[0].a) + '/' + std::to_string(top[0].b);
    }
    values[field::seed] = std::to_string(a.settings.seed);

    std::string line = common::summary_prefix;
    for (std::size_t k = 0; k < field::count; ++k) {
        line += ' ';
        line += common::summary_keys[k];
        line += '=';
        line += values[k].empty() ? "NA" : values[k];
    }
    return line;
}

std::string render_report(const PairAnalysis& a) {
    std::string out;
    const Sample& s = a.sample;
    appendf(out,
            "tandex: %zu individuals; typed at marker 1: %zu, at marker 2: %zu, at both: %zu\n",
            s.individuals, s.typed1, s.typed2, s.both);
    if (a.marker[0].half_typed > 0 || a.marker[1].half_typed > 0)
        appendf(out, "  one allele missing, so untyped: %d at marker 1, %d at marker 2\n",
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
