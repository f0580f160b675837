/*
 * Turns the command line and environment into an Invocation, and supplies the help and version
 * texts. parse_invocation() registers the options, parses the arguments, checks that exactly one
 * file is named and then consults the environment. A request for help or the version leaves before
 * those last two steps, with the action set for the caller to act on.
 */
#include "tandex/options.h"

#include "common/diagnostic.h"

#include <string_view>
#include <vector>

#ifndef TANDEX_VERSION
// Used when the build does not define the macro. A definition must be a string literal, because
// version_text() joins it to its neighbours by literal concatenation.
#define TANDEX_VERSION "unknown"
#endif

namespace tandex {

using common::UsageError;

Invocation parse_invocation(std::span<const std::string> args, const EnvironmentLookup& env) {
    Invocation inv;
    common::OptionParser parser;
    // The callbacks write to inv through a reference, so inv has to stay in place until parsing is
    // done. The same holds for --version below.
    parser.flag("--help", 'h', [&] { inv.action = Invocation::Action::help; }).stops();
    parser.flag("--version", 0, [&] { inv.action = Invocation::Action::version; }).stops();
    // The numeric options are bound to inv.settings and must be registered before parse(), which
    // would otherwise not know them.
    add_numeric_options(parser, inv.settings);
    const std::vector<std::string> files = parser.parse(args);
    // Leaving here lets "tandex --help" work without a data file, and keeps a bad environment
    // variable from getting in the way of it. inv.file stays empty in that case, so a caller must
    // look at the action first.
    if (parser.stopped())
        return inv;
    // The message quotes the first two names even if more were given, which is enough to show
    // where the arguments were split, for example at an unquoted blank in a path.
    if (files.size() > 1)
        throw UsageError("more than one data file given: '" + files[0] + "' and '" + files[1] +
                         "'");
    if (files.empty())
        throw UsageError("no data file given");
    inv.file = files[0];

    // Comes after parse() because a variable stands in for an option that was not given, so the
    // parser must already know which ones were. It also follows the file checks, so a missing file
    // is reported before a bad variable.
    parser.read_environment(env);
    // Takes the same lookup as the options rather than reading the process environment directly,
    // so a caller can supply the marker names along with the other variables.
    name_pair(inv.settings, env);
    return inv;
}

// The default seed is inserted from Settings and follows any change there. The other defaults, the
// ranges and the stretch lengths are plain text, so whoever changes one of them in the code has to
// edit it here as well.
std::string help_text() {
    return "usage: tandex [options] FILE\n"
           "\n"
           "Tests two markers of one population for genotypic association (linkage\n"
           "disequilibrium without known phase): the exact test, T2 and each listed\n"
           "allele pair's r^2 by permutation, composite linkage disequilibrium for every\n"
           "allele pair, haplotype frequencies by EM with D', r^2 and their\n"
           "likelihood-ratio test, and Hardy-Weinberg proportions at each marker.\n"
           "\n"
           "FILE holds one individual per line: a label, the two alleles of the first\n"
           "marker and the two alleles of the second, separated by blanks or tabs. An\n"
           "allele code of 0 or below is missing.\n"
           "\n"
           "options (each also read from the environment variable shown when not given):\n"
           "  -n, --permutations N  at most N permutations (1 to 10^12; default 100000)\n"
           "                        TANDEX_PERMUTATIONS\n"
           "  --stop-after H        stop once every P has seen H permutations at least as\n"
           "                        extreme (0 never stops early; default 200)\n"
           "                        TANDEX_STOP_AFTER\n"
           "  --seed S              64-bit seed (default " +
           std::to_string(Settings::default_seed) +
           "); the same data and seed give\n"
           "                        the same report  TANDEX_SEED\n"
           "  --min-count C         copies each allele of a pair needs among the individuals\n"
           "                        typed at both markers to enter r2max and the listing\n"
           "                        (1 to 1000000; default 5)  TANDEX_MIN_COUNT\n"
           "  --lrt-permutations N  at most N permutations for the likelihood-ratio test's\n"
           "                        P (0 to 10^12, 0: no permutation P; default 10000)\n"
           "                        TANDEX_LRT_PERMUTATIONS\n"
           "  --lrt-stop-after H    stop the likelihood-ratio test's P at H permutations at\n"
           "                        least as extreme (0 never stops early; default 20)\n"
           "                        TANDEX_LRT_STOP_AFTER\n"
           "  --hw-permutations N   at most N permutations for each Hardy-Weinberg test's\n"
           "                        P (0 to 10^12, capped by -n, 0: no permutation P but\n"
           "                        for two alleles, whose P is exact; default that of -n)\n"
           "                        TANDEX_HW_PERMUTATIONS\n"
           "  --hw-stop-after H     stop a Hardy-Weinberg test's P at H permutations at\n"
           "                        least as extreme (0 never stops early; default that of\n"
           "                        --stop-after)  TANDEX_HW_STOP_AFTER\n"
           "  --threads T           threads for the permutations of a test still running\n"
           "                        after its first stretch (the pair's 16384, 4096 while\n"
           "                        the likelihood-ratio test's P runs, whose EMs go on the\n"
           "                        threads after 512; a Hardy-Weinberg test's 32768;\n"
           "                        1 to 4096; default the cores); the report is the same\n"
           "                        for any T  TANDEX_THREADS\n"
           "  -h, --help            show this help\n"
           "  --version             show the version\n"
           "\n"
           "LDPAIRS_MARKERS (\"3 7\", set by ldpairs) names the markers in the report.\n"
           "LDPAIRS_HW_MARKERS (\"3\", \"3 7\" or empty, set by ldpairs) names the markers\n"
           "whose Hardy-Weinberg test this run carries; the others' reports say which pair\n"
           "has it. Unset: both.\n"
           "\n"
           "exit status: 0 report written, 1 data or file error, 2 usage error\n";
}

// The macro sits between two literals that the compiler merges into one, so an undefined version
// prints "tandex unknown" and a newline.
std::string version_text() {
    return "tandex " TANDEX_VERSION "\n";
}

} // namespace tandex
