/*
 * Turns a finished run into the plain-text summary: a methods paragraph with its references, then
 * counts and lists of what is significant. summary_text calls the section writers in reading
 * order, and each appends to the same `out` string from a RunSummary that none of them changes.
 * The sections that list results gather their lines while counting, because the count is printed
 * ahead of the list. Values that may be absent are optionals, tested before use, and a setting
 * that was not recorded is named as such in the text.
 */
#include "ldsummary/report.h"

#include "common/lines.h"
#include "common/p_values.h"
#include "common/text.h"
#include "ldsummary/pairs.h"

#include <algorithm>
#include <array>
#include <cmath>

#ifndef LDSUMMARY_VERSION
#define LDSUMMARY_VERSION "unknown"
#endif

namespace ldsummary {

using common::appendf;

// Entry 0 is taken from `testable` as it stands; the other three are counted here. The vectors p,
// q and q_run run in parallel, one entry per pair, so index k means the same pair in all three.
// Each condition adds 0 or 1, and a missing value adds 0.
std::array<long, 4> test_counts(const PopulationResult& population) {
    std::array<long, 4> counts = {population.testable, 0, 0, 0};
    for (std::size_t k = 0; k < population.p.size(); ++k) {
        counts[1] += population.p[k] && *population.p[k] <= ALPHA;
        counts[2] += population.q[k] && *population.q[k] <= ALPHA;
        counts[3] += population.q_run[k] && *population.q_run[k] <= ALPHA;
    }
    return counts;
}

std::string short_number(double v) {
    return common::format_number(v, 3);
}

// A P at its floor is shown with its B recovered from the P.
std::string p_shown(double p, bool at_floor) {
    // At the floor P = 1/(B + 1), so B = 1/P - 1: a P of 0.00001 gives 100000 - 1 = 99999.
    // Rounding removes the error that the division leaves, which would otherwise show up as a B
    // that is not a whole number.
    if (at_floor)
        return common::p_floor_text(std::round(1 / p) - 1);
    return "P = " + short_number(p);
}

namespace {

// A missing value is not significant, so a caller may dereference the optional once this has
// returned true.
bool significant(const std::optional<double>& v) {
    return v && *v <= ALPHA;
}

std::string plural(long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The words of `text` in lines of at most `width` characters.
std::string wrapped(const std::string& text, std::size_t width) {
    // Lines are filled greedily, and the 1 in the test is the space before the word. A word longer
    // than `width` is never cut: it stands alone on a line that exceeds the width. Every line ends
    // in a newline, the last one included, and text without words gives an empty string.
    std::string out, line;
    for (std::string_view word : common::split_words(text)) {
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + std::string(word);
    }
    return line.empty() ? out : out + line + "\n";
}

// An absent key reads as an empty string, which the callers turn into "not recorded".
std::string setting(const RunSummary& run, const char* key) {
    const auto at = run.methods.settings.find(key);
    return at == run.methods.settings.end() ? std::string() : at->second;
}

// "at most B = 100000 permutations, stopping once H = 200 were at least as extreme"
std::string budget(const RunSummary& run, const char* b_key, const char* h_key, const char* b,
                   const char* h) {
    // Values are kept as text and put into the sentence unchanged, so "200 (tandex's default)"
    // keeps its remark. If B is missing, run.permutations can replace it for the key
    // "permutations" alone; the likelihood-ratio and Hardy-Weinberg budgets are then reported as
    // not recorded.
    std::string most = setting(run, b_key), stop = setting(run, h_key), out;
    if (most.empty() && std::string_view(b_key) == "permutations" && run.permutations > 0)
        out = std::string("at most ") + b + " = " + common::format_number(run.permutations, 12) +
              " permutations (the most that any P of the run ran; the setting is not recorded)";
    else if (most.empty())
        out = std::string("at most ") + b + " permutations (" + b + " not recorded)";
    else
        out = std::string("at most ") + b + " = " + most + " permutations";
    // Three cases: an empty value means not recorded, "0" means that sampling never stops early,
    // and anything else is quoted as the number of extreme permutations that ends it.
    if (stop.empty())
        out += std::string(", stopping after ") + h + " as extreme (" + h + " not recorded)";
    else if (stop == "0")
        out += std::string(", never stopping early (") + h + " = 0)";
    else
        out += std::string(", stopping once ") + h + " = " + stop + " were at least as extreme";
    return out;
}

} // namespace

// The paragraph is built without line breaks, as wrapping is left to whoever prints it. Each piece
// continues the punctuation of the one before: budget returns a phrase without a full stop, so the
// text that follows it has to supply one or carry on with a comma.
std::string methods_paragraph(const RunSummary& run) {
    const Methods& m = run.methods;
    const std::string version = m.version.empty() ? "(version not recorded)" : m.version;
    std::string text =
        "Methods. ldpairs and tandex " + version + " tested every pair of the " +
        plural(run.markers, "marker", "markers") + " (" +
        plural(pair_count(run.markers), "pair", "pairs") + ") within each of the " +
        plural(static_cast<long>(run.populations.size()), "population", "populations") +
        (m.genotype_file.empty() ? "" : " of " + m.genotype_file) + ", and ldsummary " +
        LDSUMMARY_VERSION + " made these tables (settings from " + m.source + "). ";
    text += "The exact test of genotypic association (Raymond & Rousset 1995) permuted the "
            "second marker's genotypes among the individuals typed at both markers, " +
            budget(run, "permutations", "stop_after", "B", "H") +
            " (the sequential P of Besag & Clifford 1991)";
    const std::string seed = setting(run, "seed");
    text += seed.empty() ? ", seed not recorded. " : ", seed " + seed + ". ";
    const std::string c = setting(run, "min_count");
    text += "The same permutations gave the P of the composite linkage disequilibrium "
            "statistics T2 and the largest r^2 over the allele pairs (Weir 1996; Zaykin, Pudovkin "
            "& Weir 2008), r^2 over the pairs whose alleles both have at least " +
            (c.empty() ? std::string("C (not recorded)") : "C = " + c) + " copies. ";
    text += "Haplotype frequencies were estimated by EM (Excoffier & Slatkin 1995); their "
            "likelihood-ratio test of linkage equilibrium took " +
            budget(run, "LRT_permutations", "LRT_stop_after", "B_LRT", "H_LRT") +
            ". Each marker's Hardy-Weinberg exact test (Guo & Thompson 1992) took " +
            budget(run, "HW_permutations", "HW_stop_after", "B_HW", "H_HW") +
            ", its permutations giving the score tests of heterozygote deficit and excess "
            "(Rousset & Raymond 1995) too. ";
    // Below 1 there is no permutation to compute a floor from, so the sentence is left out.
    const double b = run.exact_permutations();
    if (b >= 1)
        text += "A P with no permutation as extreme is at its floor, 1/(B + 1), and is shown as "
                "the bound it is (" +
                common::p_floor_text(b) + "). ";
    appendf(text,
            "P values were adjusted by Benjamini-Hochberg (Benjamini & Hochberg 1995) within "
            "each population (q_population) and over all %ld tests of the run (q_run). ",
            run.tests());
    // The order of the cases matters. A test run here has both flags, and the second case would
    // accept it too and name a table file instead of the settings used. The last case gives the
    // reason why there is no stratified test. All three stop before the full stop, because the
    // text appended after them continues the same sentence.
    if (run.stratified && run.stratified_settings) {
        const StratifiedSettings& st = *run.stratified_settings;
        appendf(text,
                "Each pair was tested over the populations by the stratified exact test (the "
                "sum of the populations' log table probabilities, the genotypes permuted within "
                "each population; at most %llu permutations, stopping once %llu were at least "
                "as extreme, seed %llu; run by ldsummary on the genotype file) and, beside it, "
                "by Fisher's method over the populations' P",
                static_cast<unsigned long long>(st.permutations),
                static_cast<unsigned long long>(st.stop_after),
                static_cast<unsigned long long>(st.seed));
    } else if (run.stratified) {
        text += "Each pair was tested over the populations by the stratified exact test (the sum "
                "of the populations' log table probabilities, the genotypes permuted within "
                "each population; ldcombine's table " +
                run.stratified_file +
                ") and, beside it, by Fisher's method over the populations' P";
    } else {
        text += "Each pair was tested over the populations by Fisher's method over the "
                "populations' P (no stratified exact test: " +
                run.stratified_note + ")";
    }
    appendf(text,
            ", each with the Benjamini-Hochberg q over the %ld pairs; the markers' "
            "Hardy-Weinberg P were combined over the populations, and each population's over its "
            "markers, by Fisher's method. Over the populations or the markers, F_IS is 1 - mean "
            "Ho / mean Hs (Nei 1987).",
            pair_count(run.markers));
    // test_choice starts without a space, so one is put between it and the full stop before it.
    return text + " " + test_choice(run);
}

// The exact test has a text of its own, since it is the reference the others are compared with.
// For T2 or LRT the text names the chosen test and then the other of the two, so with T2 chosen
// the second one named is LRT.
std::string test_choice(const RunSummary& run) {
    if (run.test == LdTest::exact)
        return "The q-values, counts, listings, Fisher's combined test and the pictures use the "
               "exact test's P (the field's reference; --test exact); the permutation tests of T2 "
               "and of the likelihood ratio (--test T2, --test LRT) are more powerful on sparse "
               "tables, and their P and q are in ld_pairs.tsv.";
    return std::string("The q-values, counts, listings, Fisher's combined test and the pictures "
                       "use the P of ") +
           test_description(run.test) + " (--test " + test_name(run.test) +
           "), chosen over the exact test of genotypic association, the field's reference, since "
           "it and the other permutation test (" +
           (run.test == LdTest::t2 ? "LRT" : "T2") +
           ") are more powerful on sparse tables; every test's P and q are in ld_pairs.tsv, and "
           "the stratified test over the populations is the exact test's.";
}

// Built on the first call and kept until the program ends, so callers may hold the returned
// reference. methods_paragraph cites these works by author and year in its own text, so a citation
// added there needs its entry here; nothing links the two.
const std::vector<std::string>& references() {
    static const std::vector<std::string> list = {
        "Benjamini Y, Hochberg Y (1995) Controlling the false discovery rate: a practical and "
        "powerful approach to multiple testing. J R Stat Soc B 57:289-300.",
        "Besag J, Clifford P (1991) Sequential Monte Carlo p-values. Biometrika 78:301-304.",
        "Excoffier L, Slatkin M (1995) Maximum-likelihood estimation of molecular haplotype "
        "frequencies in a diploid population. Mol Biol Evol 12:921-927.",
        "Guo SW, Thompson EA (1992) Performing the exact test of Hardy-Weinberg proportion for "
        "multiple alleles. Biometrics 48:361-372.",
        "Nei M (1987) Molecular Evolutionary Genetics. Columbia University Press, New York.",
        "Raymond M, Rousset F (1995) GENEPOP (version 1.2): population genetics software for "
        "exact tests and ecumenicism. J Hered 86:248-249.",
        "Rousset F, Raymond M (1995) Testing heterozygote excess and deficiency. Genetics "
        "140:1413-1419.",
        "Weir BS (1996) Genetic Data Analysis II. Sinauer, Sunderland, MA.",
        "Zaykin DV, Pudovkin A, Weir BS (2008) Correlation-based inference for linkage "
        "disequilibrium with multiple alleles. Genetics 180:533-545."};
    return list;
}

namespace {

// The paragraph a methods section is written from: programs, tests and their settings, the
// corrections, the number of tests, and the references.
void methods(std::string& out, const RunSummary& run) {
    out += wrapped(methods_paragraph(run), 92);
    out += "\nReferences\n";
    for (const std::string& reference : references()) {
        // The width of 88 leaves room for the indent of 4 added below, which keeps these lines
        // within the 92 of the paragraph above.
        const std::string lines = wrapped(reference, 88);
        std::size_t from = 0;
        // This makes a hanging indent: two spaces before the first line of a citation, four before
        // the rest. The search for a newline cannot fail, because wrapped ends every line with
        // one, and `from` therefore reaches the size exactly after the last line.
        for (std::size_t k = 0; from < lines.size(); ++k) {
            const std::size_t end = lines.find('\n', from);
            out += (k == 0 ? "  " : "    ") + lines.substr(from, end - from) + "\n";
            from = end + 1;
        }
    }
    out += "\n";
}

// Where a lone P at its floor cannot pass the correction over the run: its q_run is
// tests / (B + 1).
void floor_resolution(std::string& out, const RunSummary& run) {
    // T2 runs the exact test's permutations; the LRT has a budget of its own.
    double b = run.exact_permutations();
    // A likelihood-ratio budget that is missing or does not parse becomes 0, and the test of b < 1
    // below then drops the note rather than quoting a made-up B.
    if (run.test == LdTest::lrt) {
        const std::string lrt = setting(run, "LRT_permutations");
        b = lrt.empty() ? 0 : decimal_value(lrt).value_or(0);
    }
    const long tests = run.tests();
    // With 1000 tests and B = 9999 the lone q_run is 1000 / 10000 = 0.1, above 0.05, so the note
    // is printed. With B = 19999 it is exactly 0.05, which passes, and nothing is written.
    if (b < 1 || tests == 0 || tests / (b + 1) <= ALPHA)
        return;
    long at_floor = 0;
    for (const PopulationResult& population : run.populations)
        at_floor += std::count(population.at_floor.begin(), population.at_floor.end(), true);
    // Solves tests / (B + 1) <= ALPHA for the smallest whole B: 1000 tests need 1000 / 0.05 - 1 =
    // 19999. Rounding up comes before the subtraction so that B is never one too low when the
    // quotient is not whole.
    const double needed = std::ceil(tests / ALPHA) - 1;
    appendf(out, "%s\n",
            wrapped(common::format(
                        "Too few permutations for the correction over the run: with %ld tests and "
                        "B = %s, a P at its floor (%s) alone has q_run = %s > 0.05, so it can "
                        "never pass; %ld of the run's %s P %s at the floor. B of at least %s would "
                        "be needed (tests / 0.05 - 1), more where several P are that small.",
                        tests, common::format_number(b, 12).c_str(),
                        common::p_floor_text(b).c_str(), short_number(tests / (b + 1)).c_str(),
                        at_floor, run.test == LdTest::exact ? "exact-test" : test_name(run.test),
                        at_floor == 1 ? "is" : "are", common::format_number(needed, 12).c_str()),
                    92)
                .c_str());
}

void per_population(std::string& out, const RunSummary& run) {
    // The first column is as wide as the longest label, but never narrower than its own heading.
    std::size_t width = 10; // "population"
    for (const PopulationFile& file : run.files)
        width = std::max(width, file.label.size());
    appendf(out,
            "Tests per population (%s; q_population:\n"
            "Benjamini-Hochberg over the population's tests; q_run: over all %ld tests of the "
            "run):\n\n",
            test_description(run.test), run.tests());
    // The widths 6, 9, 20 and 13 are repeated in the heading, the rows and the total line, and the
    // last three are the lengths of their headings. A change to one has to be made in all three
    // places or the columns no longer line up.
    appendf(out, "%-*s  %6s  %9s  %20s  %13s\n", static_cast<int>(width), "population", "tests",
            "P <= 0.05", "q_population <= 0.05", "q_run <= 0.05");
    // Sums the four counts in the order test_counts gives them; they end up in the line labelled
    // "all".
    long total[4] = {0, 0, 0, 0};
    for (const PopulationResult& population : run.populations) {
        const std::array<long, 4> counts = test_counts(population);
        appendf(out, "%-*s  %6ld  %9ld  %20ld  %13ld\n", static_cast<int>(width),
                run.files[population.file].label.c_str(), counts[0], counts[1], counts[2],
                counts[3]);
        for (int k = 0; k < 4; ++k)
            total[k] += counts[k];
    }
    appendf(out, "%-*s  %6ld  %9ld  %20ld  %13ld\n\n", static_cast<int>(width), "all", total[0],
            total[1], total[2], total[3]);
}

// Every pair significant after correction in some population, those in the most populations
// first.
void significant_pairs(std::string& out, const RunSummary& run) {
    // The highest number of populations that any pair reached is where the descending loop starts.
    // If it is 0 the loop does not run, and the section reports a count of 0 with no list.
    int most = 0;
    for (const CombinedRow& row : run.combined)
        most = std::max(most, row.significant_populations);
    long count = 0;
    std::string lines;
    // One pass over all pairs for each n, from the highest down to 1, so that within a group the
    // pairs keep the order of run.combined. A pair matches exactly one n and is therefore listed
    // and counted once.
    for (int n = most; n >= 1; --n) {
        std::string group;
        // The index also picks the pair's q in each population, so run.combined and every
        // population's q must hold the pairs in the same order. Sorting one of them alone would
        // put the wrong population names beside a pair.
        for (std::size_t index = 0; index < run.combined.size(); ++index) {
            const CombinedRow& row = run.combined[index];
            if (row.significant_populations != n)
                continue;
            std::string where;
            for (const PopulationResult& population : run.populations)
                if (significant(population.q[index]))
                    where += (where.empty() ? "" : ", ") + run.files[population.file].label;
            group += "    " + run.pair_label(row.marker_1, row.marker_2) + ": " + where + "\n";
            ++count;
        }
        // A number of populations that no pair has gets no heading.
        if (!group.empty())
            lines += "  in " + plural(n, "population", "populations") + ":\n" + group;
    }
    appendf(out,
            "Pairs significant after correction (q_population <= 0.05) in at least one "
            "population: %ld of %zu\n%s\n",
            count, run.combined.size(), lines.c_str());
}

void combined(std::string& out, const RunSummary& run) {
    std::string lines;
    long count = 0;
    for (const CombinedRow& row : run.combined) {
        // Both parts are needed: the line below reads P from `fisher` and the value of q, and
        // either may be absent.
        if (!row.fisher || !significant(row.q))
            continue;
        ++count;
        lines += "  " + run.pair_label(row.marker_1, row.marker_2) +
                 ": P = " + short_number(row.fisher->p) + ", q = " + short_number(*row.q) + " (" +
                 plural(row.populations, "population", "populations") + ")\n";
    }
    // The temporary string behind c_str() lives until the end of the whole call, so it is still
    // valid while appendf formats it. Moving it into a pointer variable beforehand would leave
    // that pointer dangling.
    appendf(out,
            "Combined over the populations by Fisher's method%s: %ld of %zu pairs with q <= 0.05 "
            "(Benjamini-Hochberg over the pairs)\n%s",
            run.test == LdTest::exact
                ? ""
                : (std::string(" over the ") + test_name(run.test) + " P").c_str(),
            count, run.combined.size(), lines.c_str());
    // The buffer and the counter are used again, so both are reset, or the Fisher results would
    // appear in this list as well.
    if (run.stratified) {
        lines.clear();
        count = 0;
        for (const CombinedRow& row : run.combined) {
            if (!row.stratified_p || !significant(row.stratified_q))
                continue;
            ++count;
            lines += "  " + run.pair_label(row.marker_1, row.marker_2) + ": " +
                     p_shown(*row.stratified_p, row.stratified_floor) +
                     ", q = " + short_number(*row.stratified_q) + "\n";
        }
        // An empty table name means that the test was computed in this run rather than read from
        // ldcombine's output.
        const std::string where =
            run.stratified_file.empty() ? "run here on the genotype file" : run.stratified_file;
        appendf(out,
                "Combined by the stratified permutation test (%s%s): %ld of %zu pairs with q "
                "<= 0.05\n%s",
                where.c_str(), run.test == LdTest::exact ? "" : "; the exact test's", count,
                run.combined.size(), lines.c_str());
    } else {
        appendf(out, "No stratified permutation test: %s.\n", run.stratified_note.c_str());
    }
    out += "\n";
}

void hardy_weinberg(std::string& out, const RunSummary& run) {
    std::string lines;
    long count = 0, tests = 0;
    // Markers are numbered from 1 but stored from 0, hence m - 1 at each lookup. `tests` grows
    // before the significance check because it is the denominator: markers with a P that is not
    // significant count there too.
    for (const PopulationResult& population : run.populations)
        for (int m = 1; m <= run.markers; ++m) {
            tests += population.hw_p[m - 1].has_value();
            if (!significant(population.hw_q[m - 1]))
                continue;
            ++count;
            const PopulationFile& file = run.files[population.file];
            // A marker without a parsed line is treated as not at the floor, and its P is printed
            // as a plain number. The P itself is dereferenced without a check of its own, which
            // relies on a q existing only where there is a P.
            const bool floor = file.marker_lines[m - 1] && file.marker_lines[m - 1]->hw_at_floor;
            lines += "  " + file.label + ": marker " + run.marker_label(m) + ": " +
                     p_shown(*population.hw_p[m - 1], floor) +
                     ", q = " + short_number(*population.hw_q[m - 1]) + "\n";
        }
    appendf(out,
            "Markers out of Hardy-Weinberg proportions after correction (q <= 0.05, "
            "Benjamini-Hochberg over the population's markers): %ld of %ld tests\n%s",
            count, tests, lines.c_str());
    lines.clear();
    count = 0;
    for (int m = 1; m <= run.markers; ++m) {
        // Here the correction runs over the markers, one combined P each, so the total printed is
        // the number of markers and not the number of tests.
        const CombinedMarker& c = run.combined_markers[m - 1];
        if (!c.fisher || !significant(c.q))
            continue;
        ++count;
        lines += "  marker " + run.marker_label(m) + ": P = " + short_number(c.fisher->p) +
                 ", q = " + short_number(*c.q) + " (" +
                 plural(c.populations, "population", "populations") + ")\n";
    }
    appendf(out, "Over all populations by Fisher's method: %ld of %d markers with q <= 0.05\n%s\n",
            count, run.markers, lines.c_str());
}

} // namespace

std::string summary_text(const RunSummary& run) {
    std::string out;
    methods(out, run);
    // Both are counted over every population and pair: `untested` for the opening sentence, `ones`
    // for the closing remark on Fisher's method. A P of 1 is compared exactly, as the remark is
    // about P values of exactly 1.
    long untested = 0, ones = 0;
    for (const PopulationResult& population : run.populations)
        for (const std::optional<double>& p : population.p) {
            untested += !p;
            ones += p && *p == 1;
        }
    appendf(out,
            "Linkage disequilibrium in %s at %s (%s): %ld tests with a P, %ld population x "
            "pair tests without one (not testable, failed or missing).\n\n",
            plural(static_cast<long>(run.populations.size()), "population", "populations").c_str(),
            plural(run.markers, "marker", "markers").c_str(),
            plural(pair_count(run.markers), "marker pair", "marker pairs").c_str(), run.tests(),
            untested);
    // floor_resolution follows the table since it explains a lack of small q_run there; it writes
    // nothing when the permutations suffice.
    per_population(out, run);
    floor_resolution(out, run);
    significant_pairs(out, run);
    combined(out, run);
    hardy_weinberg(out, run);
    appendf(out,
            "Fisher's method over discrete exact tests is conservative when tables are sparse: a\n"
            "sparse table allows few distinct P values and gives many P of exactly 1 (here %ld "
            "of %ld),\nwhich add nothing to the combined chi-square, so the combined P is too "
            "large rather than\ntoo small.\n",
            ones, run.tests());
    return out;
}

} // namespace ldsummary
