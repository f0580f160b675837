/*
 * Turns a finished PairAnalysis into text, without working out any statistic itself. render_report
 * builds one string from top to bottom: a head line, a section for each marker, the exact test and
 * the composite LD, then the lines for programs, with the summary last. The text is put together
 * through append and the real numbers go through with_format, so a NaN reads as NA wherever it
 * turns up. The readable sections leave early when a result is undefined, while the lines for
 * programs keep every key and write NA as its value.
 */
#include "tandex/report.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace tandex {

namespace {

#if defined(__MINGW_PRINTF_FORMAT) // MinGW's C99 printf, not msvcrt's
// The format string is parameter 2 and its arguments begin at 3, so the compiler can check the
// conversions in each call against the types passed.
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
    // vsnprintf returns the length the whole text needs, not what fitted. For a text of 600
    // characters the buffer holds 511 and the closing zero, so 511 are appended and the rest is
    // cut. A negative return means a formatting error and appends nothing.
    if (length > 0)
        out.append(buffer, std::min<std::size_t>(std::size_t(length), sizeof buffer - 1));
}

// The format must take exactly one double; it reaches snprintf as a variable, so the compiler does
// not check it here.
std::string with_format(const char* format, double value) {
    // Caught first because printf would write "nan" or "-nan", depending on the platform, and
    // readers look for NA.
    if (std::isnan(value))
        return "NA";
    // Negative zero compares equal to zero, so this drops its sign. A tiny negative value is not
    // zero and keeps it: -0.00001 still prints as -1e-05.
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

// How the report names marker 0 or 1 of the pair: by its number in the whole
// data set where the driver gave it, else by its place in the file.
std::string marker_name(const PairAnalysis& a, int index) {
    // The index must be 0 or 1. A number of zero or below counts as not given and leads to the
    // name by place.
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
    // Call this only when at least one flag is set: with neither, it would name the second marker.
    if (first && second)
        return both;
    return marker_name(a, first ? 0 : 1);
}

std::string not_testable_reason(const PairAnalysis& a) {
    const TestabilityCheck& c = a.testability;
    // There is no default, so a compiler that warns about unhandled enumerators points here when a
    // status is added.
    switch (c.status) {
    case Testability::no_individuals:
        return "no individual is typed at both markers";
    case Testability::single_genotype:
        // The phrase for two markers has to be singular here, since "has" follows it; the case
        // below can say "both markers" because its verb belongs to the genotype.
        return markers_named(a, c.marker1, c.marker2, "each marker") +
               " has a single genotype among the individuals typed at both, so there is no "
               "contingency table";
    case Testability::all_margins_single:
        return "every genotype at " + markers_named(a, c.marker1, c.marker2, "both markers") +
               " occurs once, so every permuted table is as probable as the observed one";
    // Gives the empty string. append_exact_test asks for a reason only after it has ruled this
    // status out.
    case Testability::testable:
        break;
    }
    return "";
}

// "P = 0.0123 (SE 0.00078), 200 of 16260 permutations as extreme (stopped early)"
std::string permutation_p(const ExactResult& e) {
    std::string out;
    // The strings behind c_str() are temporaries that live until this whole call ends, which is
    // long enough for append to copy them. The counts are cast so that they match %llu whatever
    // their own type. No line end is added, because callers put this text after a label of their
    // own.
    append(
        out, "P = %s (SE %s), %llu of %llu permutations as extreme%s", format_number(e.p).c_str(),
        short_number(e.se).c_str(), static_cast<unsigned long long>(e.extreme),
        static_cast<unsigned long long>(e.permutations), e.stopped_early ? " (stopped early)" : "");
    return out;
}

void append_marker(std::string& out, const PairAnalysis& a, int index) {
    const MarkerSummary& m = a.marker[index];
    const HardyWeinberg& hw = a.hw[index];
    append(out, "%s: %d typed, %zu allele%s, Ho %s, He %s, Hs %s, F_IS %s\n",
           marker_name(a, index).c_str(), m.typed, m.alleles.size(),
           m.alleles.size() == 1 ? "" : "s", short_number(m.observed_heterozygosity).c_str(),
           short_number(m.expected_heterozygosity).c_str(), short_number(hw.hs).c_str(),
           short_number(hw.f_is).c_str());
    // allele: count (frequency), a few to a line
    constexpr std::size_t per_line = 6;
    // With 8 alleles the line ends after i = 5 and again after i = 7. With exactly 6, both
    // conditions hold at i = 5 but a single line end is written, so no blank line follows. With
    // none, nothing is printed.
    for (std::size_t i = 0; i < m.alleles.size(); ++i) {
        const AlleleCount& c = m.alleles[i];
        append(out, "%s%d: %d (%.4f)", i % per_line == 0 ? "  " : "   ", c.allele, c.count,
               c.frequency);
        if (i % per_line == per_line - 1 || i + 1 == m.alleles.size())
            out += '\n';
    }
    // hw.test is read only when the test could be made. Otherwise the number typed is looked at
    // first: one heterozygous individual carries two alleles, so "a single allele" would be the
    // wrong reason there.
    if (hw.testable)
        append(out, "  Hardy-Weinberg exact test: %s\n", permutation_p(hw.test).c_str());
    else
        append(out, "  Hardy-Weinberg exact test: not testable: %s\n",
               hw.typed < 2 ? "fewer than two individuals typed" : "a single allele");
}

void append_exact_test(std::string& out, const PairAnalysis& a) {
    // Leaving here keeps the table size, P and G out of the report when there is no test behind
    // them.
    if (a.testability.status != Testability::testable) {
        append(out, "exact test: not testable: %s\n", not_testable_reason(a).c_str());
        return;
    }
    append(out, "exact test: %zu x %zu genotypes, %s\n", a.rows, a.cols,
           permutation_p(a.exact).c_str());
    append(out, "  G = %s on %lld df (for information)\n", short_number(a.g).c_str(), a.g_df);
}

// Each part needs the one before it: individuals typed at both markers, then a defined T2, then
// pairs to list. The first that is lacking is explained and ends the section.
void append_composite_ld(std::string& out, const PairAnalysis& a) {
    const CompositeLd& ld = a.ld;
    if (ld.n == 0) {
        out += "composite LD: no individual is typed at both markers\n";
        return;
    }
    append(out, "composite LD: %zu x %zu alleles, %zu allele pairs, %zu with r defined\n",
           ld.alleles1.size(), ld.alleles2.size(), ld.pairs.size(), ld.defined_pairs);
    // Zero degrees of freedom stand for an undefined T2. Markers with fewer than two alleles are
    // named first as the more direct cause: with 1 and 4 alleles, the text names only the first
    // marker.
    if (ld.t2_df == 0) {
        if (ld.alleles1.size() < 2 || ld.alleles2.size() < 2)
            append(out,
                   "  T2 not defined: %s has a single allele among the individuals typed at "
                   "both\n",
                   markers_named(a, ld.alleles1.size() < 2, ld.alleles2.size() < 2, "each marker")
                       .c_str());
        else
            out += "  T2 not defined: no allele pair has a defined r: at one marker no allele's "
                   "dosage varies\n";
        return;
    }
    append(out, "  T2 = %s on %lld df, %s\n", short_number(ld.t2).c_str(), ld.t2_df,
           permutation_p(a.t2_permutation).c_str());
    append(out, "    chi-square P = %s (an approximation, too small with rare alleles)\n",
           format_number(ld.t2_p).c_str());
    append(out,
           "  R^2 (mean r^2 over the %zu allele pairs) = %s; %s expected with no association "
           "at this n; excess %s\n",
           ld.pairs.size(), short_number(ld.r2_mean).c_str(), short_number(ld.r2_null).c_str(),
           short_number(ld.r2_excess).c_str());
    const long long min_count = static_cast<long long>(a.settings.min_count);
    if (a.listed.empty()) {
        append(out,
               "  no allele pair whose alleles both have at least %lld copies has a defined r "
               "(%zu left out)\n",
               min_count, a.rare_pairs);
        return;
    }
    // The total is the pairs with a defined r less the rare ones: 40 defined and 12 left out give
    // "10 of 28". Both counts are unsigned, so rare_pairs must count only pairs that are among the
    // defined ones, or the difference would wrap round.
    append(out,
           "  strongest allele pairs by r^2 (%zu of %zu whose alleles both have at least %lld "
           "copies; %zu left out):\n",
           a.listed.size(), ld.defined_pairs - a.rare_pairs, min_count, a.rare_pairs);
    // The widths must stay the same as those of the rows below, or the headings drift away from
    // their columns.
    append(out, "  %13s %10s %10s %10s %11s %10s %11s\n", "alleles", "Delta", "r", "r^2", "P", "SE",
           "chi2 P");
    // listed and listed_p run in parallel: entry j of one belongs to entry j of the other, so they
    // must be sorted and cut together.
    for (std::size_t j = 0; j < a.listed.size(); ++j) {
        const AllelePairLd& p = a.listed[j];
        const ExactResult& e = a.listed_p[j];
        char pair[16];
        // Joined first so that the two alleles are padded as one column: "120/124" gets six blanks
        // before it.
        std::snprintf(pair, sizeof pair, "%d/%d", p.a, p.b);
        append(out, "  %13s %10s %10s %10s %11s %10s %11s\n", pair, short_number(p.delta).c_str(),
               short_number(p.r).c_str(), short_number(p.r2).c_str(), format_number(e.p).c_str(),
               short_number(e.se).c_str(), format_number(p.p).c_str());
    }
    out += "  P by permutation, chi2 P from n r^2 on 1 df (an approximation); neither is "
           "corrected for the number of pairs\n";
}

// One line per marker for programs to read, like the summary line.
std::string marker_line(const PairAnalysis& a, int index) {
    // The same figures as in append_marker, but with six significant digits instead of four and in
    // key=value form.
    const MarkerSummary& m = a.marker[index];
    const HardyWeinberg& hw = a.hw[index];
    std::string line;
    append(line, "marker: marker=%s N=%d alleles=%zu Ho=%s He=%s Hs=%s F_IS=%s",
           marker_key(a, index).c_str(), m.typed, m.alleles.size(),
           format_number(m.observed_heterozygosity).c_str(),
           format_number(m.expected_heterozygosity).c_str(), format_number(hw.hs).c_str(),
           format_number(hw.f_is).c_str());
    // Both branches write the same three keys, so a program finds them whether or not the test was
    // made.
    if (hw.testable)
        append(line, " HW_P=%s HW_SE=%s HW_permutations=%llu", format_number(hw.test.p).c_str(),
               format_number(hw.test.se).c_str(),
               static_cast<unsigned long long>(hw.test.permutations));
    else
        line += " HW_P=NA HW_SE=NA HW_permutations=NA";
    return line;
}

} // namespace

// Six significant digits: 0.012345678 becomes 0.0123457 and 1234567 becomes 1.23457e+06.
std::string format_number(double value) {
    return with_format("%.6g", value);
}

std::string summary_line(const PairAnalysis& a) {
    // The three flags are independent, and each guards its own keys: P can be NA while T2 has a
    // value, or the other way round.
    const bool testable = a.testability.status == Testability::testable;
    const CompositeLd& ld = a.ld;
    const bool t2 = ld.t2_df > 0;
    const bool top = !a.listed.empty();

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
    // The first listed pair is taken as the strongest, so r2max is right only while listed is
    // sorted by falling r^2.
    if (top)
        append(line, " r2max=%s alleles=%d/%d", format_number(a.listed[0].r2).c_str(),
               a.listed[0].a, a.listed[0].b);
    else
        line += " r2max=NA alleles=NA";
    append(line, " seed=%llu", static_cast<unsigned long long>(a.settings.seed));
    // Keys added later come after the first ones, so older readers keep working.
    const ExactResult& t = a.t2_permutation;
    // t2 and top are tested a second time, rather than adding these keys in the branches above,
    // because that would move the older keys that follow.
    if (t2)
        append(line,
               " T2_perm_P=%s T2_perm_SE=%s T2_permutations=%llu R2=%s R2_null=%s R2_excess=%s",
               format_number(t.p).c_str(), format_number(t.se).c_str(),
               static_cast<unsigned long long>(t.permutations), format_number(ld.r2_mean).c_str(),
               format_number(ld.r2_null).c_str(), format_number(ld.r2_excess).c_str());
    else
        line += " T2_perm_P=NA T2_perm_SE=NA T2_permutations=NA R2=NA R2_null=NA R2_excess=NA";
    if (top)
        append(line, " r2max_P=%s r2max_SE=%s r2max_permutations=%llu",
               format_number(a.listed_p[0].p).c_str(), format_number(a.listed_p[0].se).c_str(),
               static_cast<unsigned long long>(a.listed_p[0].permutations));
    else
        line += " r2max_P=NA r2max_SE=NA r2max_permutations=NA";
    append(line, " min_count=%llu rare_pairs=%zu",
           static_cast<unsigned long long>(a.settings.min_count), a.rare_pairs);
    return line;
}

std::string render_report(const PairAnalysis& a) {
    std::string out;
    const Sample& s = a.sample;
    // Kept as named strings because the c_str() pointers are used in more than one call.
    const std::string first = marker_name(a, 0), second = marker_name(a, 1);
    append(out, "tandex: %zu individuals; typed at %s: %zu, at %s: %zu, at both: %zu\n",
           s.individuals, first.c_str(), s.typed1, second.c_str(), s.typed2, s.both);
    // One count above zero is enough to print both, so the line may read "3 at marker 1, 0 at
    // marker 2".
    if (a.marker[0].half_typed > 0 || a.marker[1].half_typed > 0)
        append(out, "  one allele missing, so untyped: %d at %s, %d at %s\n",
               a.marker[0].half_typed, first.c_str(), a.marker[1].half_typed, second.c_str());
    append_marker(out, a, 0);
    append_marker(out, a, 1);
    append_exact_test(out, a);
    append_composite_ld(out, a);
    // These come before the summary, which has to remain the last line of the report.
    for (int k = 0; k < 2; ++k) {
        out += marker_line(a, k);
        out += '\n';
    }
    out += summary_line(a);
    out += '\n';
    return out;
}

} // namespace tandex
