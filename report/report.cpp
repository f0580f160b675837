/*
 * Renders a finished PairAnalysis as text without changing it: sections of prose, then lines for
 * programs. The append_ functions add to one string in the order render_report calls them, and
 * return early where a statistic is undefined. The marker and summary lines instead fill arrays
 * indexed by field constants and share key_value_line, which prints an empty entry as NA. Prose
 * and program lines test the same flags of the analysis, so a changed condition usually has a
 * counterpart in the other form.
 */
#include "report/report.h"

#include "common/formats.h"
#include "common/p_values.h"
#include "common/text.h"

#include <algorithm>
#include <cstdio>

#ifndef TANDEX_VERSION
// A build that defines no version still compiles, and its settings line then says version=unknown.
#define TANDEX_VERSION "unknown"
#endif

namespace tandex {

using common::appendf;
using common::format_number;

namespace {

// Short figures for the human-readable sections; the summary keeps %.6g.
std::string short_number(double value) {
    return format_number(value, 4);
}

// How the report names marker 0 or 1 of the pair: by its number in the whole
// data set where the driver gave it, else by its place in the file.
std::string marker_name(const PairAnalysis& a, int index) {
    // A number of 0 is what parse_marker_numbers gives for unset or malformed text, so it selects
    // the wording by position.
    const int number = a.settings.marker_numbers[index];
    if (number > 0)
        return "marker " + std::to_string(number);
    return index == 0 ? "first marker" : "second marker";
}

// The value of `marker=` in the per-marker line: no blanks.
std::string marker_key(const PairAnalysis& a, int index) {
    const int number = a.settings.marker_numbers[index];
    if (number > 0)
        return std::to_string(number);
    return index == 0 ? "first" : "second";
}

// The marker or markers that something holds for; `both` names the two together.
std::string markers_named(const PairAnalysis& a, bool first, bool second, const char* both) {
    // At least one flag has to be true: with both false the result would name the second marker.
    if (first && second)
        return both;
    return marker_name(a, first ? 0 : 1);
}

// The text completes the phrase "not testable: " in append_exact_test, which calls this only for a
// status other than testable; the empty string at the end is therefore not printed there.
std::string not_testable_reason(const PairAnalysis& a) {
    const TestabilityCheck& c = a.testability;
    switch (c.status) {
    case Testability::no_individuals:
        return "no individual is typed at both markers";
    case Testability::single_genotype:
        return markers_named(a, c.marker1, c.marker2, "each marker") +
               " has a single genotype among the individuals typed at both, so there is no "
               "contingency table";
    case Testability::all_margins_single:
        return "every genotype at " + markers_named(a, c.marker1, c.marker2, "both markers") +
               " occurs once, so every permuted table is as probable as the observed one";
    case Testability::testable:
        break;
    }
    return "";
}

// No permutation as extreme: P is at its floor, 1/(L + 1), and only bounded by it.
bool at_floor(const ExactResult& e) {
    // The second condition keeps out a result without permutations, where extreme is 0 as well but
    // no floor exists. With 99999 permutations and none as extreme, the floor is 1/100000, or
    // 1e-05.
    return e.extreme == 0 && e.permutations > 0;
}

// A P in the allele-pair table: "0.0123", or at the floor "<1e-05".
std::string table_p(const ExactResult& e) {
    if (at_floor(e))
        return "<" + common::p_floor_bound(static_cast<double>(e.permutations));
    return format_number(e.p);
}

// "P = 0.0123 (SE 0.00078), 200 of 16260 permutations as extreme (stopped early)"
std::string permutation_p(const ExactResult& e) {
    std::string out;
    // The strings behind these c_str() pointers are temporaries that live until the end of the
    // whole call, so they have to be built inside the argument list. The casts make the counts
    // match %llu whatever their own integer type.
    appendf(out, "%s (SE %s), %llu of %llu permutations as extreme%s",
            at_floor(e) ? common::p_floor_text(static_cast<double>(e.permutations)).c_str()
                        : ("P = " + format_number(e.p)).c_str(),
            short_number(e.se).c_str(), static_cast<unsigned long long>(e.extreme),
            static_cast<unsigned long long>(e.permutations),
            e.stopped_early ? " (stopped early)" : "");
    return out;
}

// Writes the marker's counts and heterozygosities, then its alleles, then its Hardy-Weinberg
// tests. The first two parts appear in every pair that holds the marker; the tests depend on
// whether this pair carries them.
void append_marker(std::string& out, const PairAnalysis& a, int index) {
    const MarkerSummary& m = a.marker[index];
    const HardyWeinberg& hw = a.hw[index];
    appendf(out, "%s: %d typed, %zu allele%s, Ho %s, He %s, Hs %s, F_IS %s\n",
            marker_name(a, index).c_str(), m.typed, m.alleles.size(),
            m.alleles.size() == 1 ? "" : "s", short_number(m.observed_heterozygosity).c_str(),
            short_number(m.expected_heterozygosity).c_str(), short_number(hw.hs).c_str(),
            short_number(hw.f_is).c_str());
    // allele: count (frequency), a few to a line
    constexpr std::size_t per_line = 6;
    for (std::size_t i = 0; i < m.alleles.size(); ++i) {
        const AlleleCount& c = m.alleles[i];
        // The first allele of a line gets the indent and the others a wider gap. With 8 alleles
        // the line ends fall after indexes 5 and 7, and with exactly 6 there is just one, so no
        // blank line follows.
        appendf(out, "%s%d: %d (%.4f)", i % per_line == 0 ? "  " : "   ", c.allele, c.count,
                c.frequency);
        if (i % per_line == per_line - 1 || i + 1 == m.alleles.size())
            out += '\n';
    }
    // The order of these branches matters. A test carried by another pair is reported as such
    // before its result is looked at, and an enumerated P comes before a permuted one. What
    // remains is either testable with no permutations asked for, or not testable at all.
    if (!hw.carried) {
        const int number = a.settings.marker_numbers[index];
        if (number > 0)
            appendf(out,
                    "  Hardy-Weinberg exact test: in the population's first pair with marker %d\n",
                    number);
        else
            out += "  Hardy-Weinberg exact test: in the population's first pair with this marker\n";
    } else if (hw.enumerated)
        appendf(
            out,
            "  Hardy-Weinberg exact test: P = %s (exact, summed over every heterozygote count)\n",
            format_number(hw.test.p).c_str());
    else if (hw.testable && hw.permuted)
        appendf(out, "  Hardy-Weinberg exact test: %s\n", permutation_p(hw.test).c_str());
    else if (hw.testable)
        out += "  Hardy-Weinberg exact test: no permutation P (--hw-permutations 0)\n";
    else
        appendf(out, "  Hardy-Weinberg exact test: not testable: %s\n",
                hw.typed < 2 ? "fewer than two individuals typed" : "a single allele");
    // The score tests need the same conditions as the exact test, whose line has already given the
    // reason when they are absent.
    if (!hw.carried || !hw.testable)
        return;
    // A P summed over every heterozygote count has no sampling error, so it is printed without the
    // SE and permutation counts that permutation_p adds.
    if (hw.enumerated)
        appendf(out,
                "  heterozygote deficit (score test): P = %s; excess: P = %s (exact, summed over "
                "every heterozygote count)\n",
                format_number(hw.deficit.p).c_str(), format_number(hw.excess.p).c_str());
    else if (hw.permuted) {
        appendf(out, "  heterozygote deficit (score test): %s\n",
                permutation_p(hw.deficit).c_str());
        appendf(out, "  heterozygote excess (score test): %s\n", permutation_p(hw.excess).c_str());
    } else
        out += "  heterozygote deficit and excess (score tests): no permutation P "
               "(--hw-permutations 0)\n";
}

void append_exact_test(std::string& out, const PairAnalysis& a) {
    // Without a usable contingency table neither the permutation P nor G is printed; summary_line
    // leaves the same fields as NA.
    if (a.testability.status != Testability::testable) {
        appendf(out, "exact test: not testable: %s\n", not_testable_reason(a).c_str());
        return;
    }
    appendf(out, "exact test: %zu x %zu genotypes, %s\n", a.rows, a.cols,
            permutation_p(a.exact).c_str());
    appendf(out, "  G = %s on %lld df (for information)\n", short_number(a.g).c_str(), a.g_df);
}

// The haplotype measures of allele pair a/b, or nullptr where the estimate has no such pair.
const HaplotypePairLd* haplotype_pair(const PairAnalysis& a, std::int16_t a1, std::int16_t a2) {
    const HaplotypeEstimate& e = a.haplotypes;
    // The binary searches need both allele lists in ascending order. lower_bound gives the first
    // allele not less than the one sought, so the equality checks below are what tell a missing
    // allele from a found one.
    const auto i = std::lower_bound(e.alleles1.begin(), e.alleles1.end(), a1);
    const auto j = std::lower_bound(e.alleles2.begin(), e.alleles2.end(), a2);
    if (i == e.alleles1.end() || *i != a1 || j == e.alleles2.end() || *j != a2)
        return nullptr;
    // The pairs are stored row by row, with the second marker's allele varying fastest. With 3
    // alleles at the second marker, row 1 and column 2 give 1 * 3 + 2 = 5.
    const std::size_t ij = std::size_t(i - e.alleles1.begin()) * e.alleles2.size() +
                           std::size_t(j - e.alleles2.begin());
    // Where fewer pairs are stored than the allele lists imply, an index past the end yields
    // nullptr instead of a bad address.
    return ij < a.haplotype_ld.pairs.size() ? &a.haplotype_ld.pairs[ij] : nullptr;
}

// The words are picked by position, so the order of em_status_words matters here: 0 is converged,
// 1 capped, 2 phase known and 3 converged on a ridge. The ridge is looked at only after
// convergence, so a capped estimate keeps the capped word.
const char* em_status_word(const HaplotypeEstimate& e) {
    switch (e.status()) {
    case EmStatus::converged:
        return common::em_status_words[e.ridge() ? 3 : 0];
    case EmStatus::capped:
    case EmStatus::reached: // neither in an estimate, which has no target
    case EmStatus::bounded:
        return common::em_status_words[1];
    case EmStatus::phase_known:
        break;
    }
    return common::em_status_words[2];
}

void append_haplotype_ld(std::string& out, const PairAnalysis& a) {
    const HaplotypeEstimate& e = a.haplotypes;
    if (e.n == 0) {
        out += "haplotype LD (EM): no individual is typed at both markers\n";
        return;
    }
    appendf(out, "haplotype LD (EM): %zu x %zu alleles, %zu double heterozygote%s of %zu; ",
            e.alleles1.size(), e.alleles2.size(), e.double_heterozygotes,
            e.double_heterozygotes == 1 ? "" : "s", e.n);
    // Counted frequencies involve no iteration, so the number of iterations and starts is given
    // only for the other statuses. Of those, whatever is not converged is called capped, as
    // em_status_word does.
    if (e.status() == EmStatus::phase_known)
        out += "phase known, frequencies counted\n";
    else
        appendf(out, "%s after %d iterations (the best of %zu starts)\n",
                e.status() == EmStatus::converged ? "converged" : "capped", e.iterations(),
                e.runs.size());
    // With a single allele at a marker there is no association to measure, so this return leaves
    // out the LRT and its P values along with D' and r^2.
    if (!a.lrt_defined) {
        appendf(
            out,
            "  D' and r^2 not defined: %s has a single allele among the individuals typed "
            "at both\n",
            markers_named(a, e.alleles1.size() < 2, e.alleles2.size() < 2, "each marker").c_str());
        return;
    }
    appendf(out, "  Hedrick's D' = %s, r^2 = %s (multi-allelic: Cramer's V^2)\n",
            short_number(a.haplotype_ld.d_prime).c_str(), short_number(a.haplotype_ld.r2).c_str());
    // Several starts can reach nearly the same likelihood with different frequencies, so the range
    // of D' and r^2 is shown beside the single estimate. The tolerance is printed from the
    // constant, which keeps the sentence true if it changes.
    if (e.ridge())
        appendf(out,
                "  The data do not fix the haplotype frequencies: %zu of the %zu starts are as "
                "likely as the best (ln L no further from it than %g of its value) with Hedrick's "
                "D' from %s to %s and r^2 from %s to %s, and the report's haplotype figures are "
                "those of one of them.\n",
                e.reaching, e.runs.size(), ridge_tolerance, short_number(e.d_prime_low).c_str(),
                short_number(e.d_prime_high).c_str(), short_number(e.r2_low).c_str(),
                short_number(e.r2_high).c_str());
    appendf(out, "  LRT = %s on %lld df (for information), ", short_number(e.lrt).c_str(),
            e.lrt_df);
    // The LRT itself and its chi-square P need no permutations, so only this part of the line
    // depends on them.
    if (a.lrt_permuted)
        out += permutation_p(a.lrt.result);
    else
        out += "no permutation P (--lrt-permutations 0)";
    out += '\n';
    appendf(out, "    chi-square P = %s (an approximation, too small with rare alleles)\n",
            format_number(a.lrt_chi2_p).c_str());
    if (a.lrt_permuted && a.lrt.capped > 0)
        appendf(out, "    the EM hit its cap on %llu of the permuted pairings\n",
                static_cast<unsigned long long>(a.lrt.capped));
}

void append_composite_ld(std::string& out, const PairAnalysis& a) {
    const CompositeLd& ld = a.ld;
    if (ld.n == 0) {
        out += "composite LD: no individual is typed at both markers\n";
        return;
    }
    appendf(out, "composite LD: %zu x %zu alleles, %zu allele pairs, %zu with r defined\n",
            ld.alleles1.size(), ld.alleles2.size(), ld.pairs.size(), ld.defined_pairs);
    // T2 has no degrees of freedom in two cases. Either a marker has one allele, or it has several
    // whose dosage is constant: if everyone is 1/2, each allele has dosage 1 in everybody, and r
    // would divide by a variance of zero.
    if (ld.t2_df == 0) {
        if (ld.alleles1.size() < 2 || ld.alleles2.size() < 2)
            appendf(out,
                    "  T2 not defined: %s has a single allele among the individuals typed at "
                    "both\n",
                    markers_named(a, ld.alleles1.size() < 2, ld.alleles2.size() < 2, "each marker")
                        .c_str());
        else
            out += "  T2 not defined: no allele pair has a defined r: at one marker no allele's "
                   "dosage varies\n";
        return;
    }
    appendf(out, "  T2 = %s on %lld df, %s\n", short_number(ld.t2).c_str(), ld.t2_df,
            permutation_p(a.t2_permutation).c_str());
    appendf(out, "    chi-square P = %s (an approximation, too small with rare alleles)\n",
            format_number(ld.t2_p).c_str());
    appendf(out,
            "  R^2 (mean r^2 over the %zu allele pairs) = %s; %s expected with no association "
            "at this n; excess %s\n",
            ld.pairs.size(), short_number(ld.r2_mean).c_str(), short_number(ld.r2_null).c_str(),
            short_number(ld.r2_excess).c_str());
    const long long min_count = static_cast<long long>(a.settings.min_count);
    // T2 can be defined while this list is empty, when each pair with a defined r has an allele
    // below min_count.
    if (a.listed.empty()) {
        appendf(out,
                "  no allele pair whose alleles both have at least %lld copies has a defined r "
                "(%zu left out)\n",
                min_count, a.rare_pairs);
        return;
    }
    // The middle figure is the number of pairs eligible for listing: 12 with r defined and 4 left
    // out as rare give "of 8". The subtraction relies on rare_pairs counting only pairs with a
    // defined r.
    appendf(out,
            "  strongest allele pairs by r^2 (%zu of %zu whose alleles both have at least %lld "
            "copies; %zu left out):\n",
            a.listed.size(), ld.defined_pairs - a.rare_pairs, min_count, a.rare_pairs);
    // The column widths here have to match those of the row format in the loop below.
    appendf(out, "  %13s %10s %10s %10s %11s %10s %10s %10s\n", "alleles", "Delta", "r", "r^2", "P",
            "SE", "D'", "r hap");
    // listed and listed_p run in parallel, so entry j of one belongs to entry j of the other;
    // sorting or filtering one alone would attach P values to the wrong pairs.
    for (std::size_t j = 0; j < a.listed.size(); ++j) {
        const AllelePairLd& p = a.listed[j];
        const ExactResult& e = a.listed_p[j];
        // The composite and haplotype results are kept apart and joined here by allele; a pair the
        // haplotype estimate lacks shows NA in the last two columns.
        const HaplotypePairLd* h = haplotype_pair(a, p.a, p.b);
        // Two 16-bit alleles at their longest, "-32768/-32768", take 13 characters, which fits
        // with the terminator and equals the column width.
        char pair[16];
        std::snprintf(pair, sizeof pair, "%d/%d", p.a, p.b);
        appendf(out, "  %13s %10s %10s %10s %11s %10s %10s %10s\n", pair,
                short_number(p.delta).c_str(), short_number(p.r).c_str(),
                short_number(p.r2).c_str(), table_p(e).c_str(), short_number(e.se).c_str(),
                h ? short_number(h->d_prime).c_str() : "NA", h ? short_number(h->r).c_str() : "NA");
    }
    appendf(out,
            "  P adjusted for the %zu eligible allele pairs (maxT): the share of permutations "
            "whose largest r^2 among them reaches the pair's r^2; D' and r hap from the haplotype "
            "frequencies by EM\n",
            a.eligible_pairs);
    // The uncorrected P, for programs only: quoted beside the listing it reads as a test of
    // the pair, which it is not once the pair was chosen as the strongest.
    out += common::listed_chi2_prefix;
    for (const AllelePairLd& p : a.listed)
        appendf(out, " %d/%d=%s", p.a, p.b, format_number(p.p).c_str());
    out += '\n';
}

// The values of a line for programs to read, KEY=VALUE in the order of the keys, NA for none.
std::string key_value_line(const char* prefix, const char* const* keys, const std::string* values,
                           std::size_t count) {
    // keys and values are matched by position, and both need at least count entries. A smaller
    // count drops keys from the end of the line, whereas an empty value keeps its key and prints
    // NA.
    std::string line = prefix;
    for (std::size_t k = 0; k < count; ++k) {
        line += ' ';
        line += keys[k];
        line += '=';
        line += values[k].empty() ? "NA" : values[k];
    }
    return line;
}

// One line per marker for programs to read, like the summary line.
std::string marker_line(const PairAnalysis& a, int index) {
    namespace field = common::marker_field;
    const MarkerSummary& m = a.marker[index];
    const HardyWeinberg& hw = a.hw[index];
    std::string values[field::count]; // empty: NA
    values[field::marker] = marker_key(a, index);
    values[field::n] = std::to_string(m.typed);
    values[field::alleles] = std::to_string(m.alleles.size());
    values[field::ho] = format_number(m.observed_heterozygosity);
    values[field::he] = format_number(m.expected_heterozygosity);
    values[field::hs] = format_number(hw.hs);
    values[field::f_is] = format_number(hw.f_is);
    // An enumerated test has a P without any permutations, so either flag is enough to fill these
    // fields.
    if (hw.enumerated || hw.permuted) {
        // Each test's P, SE and permutation count must stay next to each other in this order among
        // the field constants, as only the first index is passed.
        auto put = [&values](std::size_t first, const ExactResult& e) {
            values[first] = format_number(e.p);
            values[first + 1] = format_number(e.se);
            values[first + 2] = std::to_string(e.permutations);
        };
        put(field::hw_p, hw.test);
        put(field::hw_deficit_p, hw.deficit);
        put(field::hw_excess_p, hw.excess);
    }
    // Without its tests here, their keys are left out: another pair reports them.
    static_assert(field::hw_p + 9 == field::count, "the tests' keys end the line");
    // Three tests of three values make up the nine keys after hw_p. A carried test with no P keeps
    // its keys with NA, so a reader can tell it from a test that belongs to another pair.
    const std::size_t keys = hw.carried ? field::count : field::hw_p;
    return key_value_line(common::marker_line_prefix, common::marker_keys, values, keys);
}

} // namespace

std::string settings_line(const Settings& s) {
    std::string line;
    // std::uint64_t is plain unsigned long on some platforms, and a variadic call converts
    // nothing, so the values are cast to the type %llu expects.
    auto u = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    appendf(line,
            "settings: version=%s permutations=%llu stop_after=%llu seed=%llu min_count=%llu "
            "LRT_permutations=%llu LRT_stop_after=%llu HW_permutations=%llu HW_stop_after=%llu",
            TANDEX_VERSION, u(s.permutations), u(s.stop_after), u(s.seed), u(s.min_count),
            u(s.lrt_budget()), u(s.lrt_stop_after), u(s.hw_budget()), u(s.hw_stop()));
    return line;
}

// Each group of values is filled under the condition that makes its statistic defined. All keys
// are written whatever happens, so lines from different pairs have the same columns, with NA for
// the groups skipped.
std::string summary_line(const PairAnalysis& a) {
    namespace field = common::summary_field;
    const CompositeLd& ld = a.ld;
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
    // This is the opposite of the t2_df == 0 case in append_composite_ld, so T2 and the mean r^2
    // figures are absent from both forms of the report together.
    if (ld.t2_df > 0) {
        const ExactResult& t = a.t2_permutation;
        values[field::t2] = format_number(ld.t2);
        values[field::t2_df] = std::to_string(ld.t2_df);
        values[field::t2_p] = format_number(ld.t2_p);
        values[field::t2_perm_p] = format_number(t.p);
        values[field::t2_perm_se] = format_number(t.se);
        values[field::t2_permutations] = std::to_string(t.permutations);
        values[field::r2] = format_number(ld.r2_mean);
        values[field::r2_null] = format_number(ld.r2_null);
        values[field::r2_excess] = format_number(ld.r2_excess);
    }
    if (!a.listed.empty()) {
        // The listing runs from the strongest pair down, so its first entry holds the largest r^2
        // among the eligible pairs, and the first entry of listed_p holds its adjusted P.
        const AllelePairLd& top = a.listed[0];
        values[field::r2max] = format_number(top.r2);
        values[field::alleles] = std::to_string(top.a) + '/' + std::to_string(top.b);
        values[field::r2max_p] = format_number(a.listed_p[0].p);
        values[field::r2max_se] = format_number(a.listed_p[0].se);
        values[field::r2max_permutations] = std::to_string(a.listed_p[0].permutations);
    }
    values[field::seed] = std::to_string(a.settings.seed);
    values[field::min_count] = std::to_string(a.settings.min_count);
    values[field::rare_pairs] = std::to_string(a.rare_pairs);
    const HaplotypeEstimate& e = a.haplotypes;
    // The status needs only individuals typed at both markers. It is therefore given even when a
    // single allele leaves D' and the LRT undefined.
    if (e.n > 0)
        values[field::em] = em_status_word(e);
    if (a.lrt_defined) {
        values[field::d_prime] = format_number(a.haplotype_ld.d_prime);
        values[field::r2_haplotype] = format_number(a.haplotype_ld.r2);
        values[field::lrt] = format_number(e.lrt);
        values[field::lrt_df] = std::to_string(e.lrt_df);
        values[field::lrt_chi2_p] = format_number(a.lrt_chi2_p);
        values[field::d_prime_spread] = format_number(e.d_prime_spread());
        values[field::r2_haplotype_spread] = format_number(e.r2_spread());
    }
    // Kept apart from the block above because a run with no LRT permutations still has an LRT and
    // a chi-square P; only these three fields then stay NA.
    if (a.lrt_permuted) {
        values[field::lrt_p] = format_number(a.lrt.result.p);
        values[field::lrt_se] = format_number(a.lrt.result.se);
        values[field::lrt_permutations] = std::to_string(a.lrt.result.permutations);
    }
    return key_value_line(common::summary_prefix, common::summary_keys, values, field::count);
}

std::string render_report(const PairAnalysis& a) {
    std::string out;
    const Sample& s = a.sample;
    // Both names are used in more than one call below, so they are kept as strings that outlive
    // the pointers taken from them.
    const std::string first = marker_name(a, 0), second = marker_name(a, 1);
    appendf(out, "tandex: %zu individuals; typed at %s: %zu, at %s: %zu, at both: %zu\n",
            s.individuals, first.c_str(), s.typed1, second.c_str(), s.typed2, s.both);
    // Half-typed individuals are already missing from the typed counts above; this line explains
    // the difference and is left out when neither marker has one.
    if (a.marker[0].half_typed > 0 || a.marker[1].half_typed > 0)
        appendf(out, "  one allele missing, so untyped: %d at %s, %d at %s\n",
                a.marker[0].half_typed, first.c_str(), a.marker[1].half_typed, second.c_str());
    append_marker(out, a, 0);
    append_marker(out, a, 1);
    append_exact_test(out, a);
    append_composite_ld(out, a);
    append_haplotype_ld(out, a);
    // settings_line, marker_line and summary_line return no line end, so each is followed by one
    // here. The summary comes last because programs look for it at the end of the report.
    out += settings_line(a.settings);
    out += '\n';
    for (int k = 0; k < 2; ++k) {
        out += marker_line(a, k);
        out += '\n';
    }
    out += summary_line(a);
    out += '\n';
    return out;
}

} // namespace tandex
