// ldsummary's reader of pop*.out files on arbitrary bytes: a file is refused with a message, or
// read into pairs whose markers are in order and in range.
#include "ldsummary/pairs.h"
#include "ldsummary/parse.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <vector>

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        // The abort raises a signal that libFuzzer records as a crash, keeping the input; the
        // message goes out first because nothing runs after it.
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<common::Diagnostic> warnings;
    ldsummary::PopulationFile file;
    try {
        file = ldsummary::parse_population(text, "popF.out", warnings);
    } catch (const std::exception&) {
        // A refusal by exception is an accepted outcome. An exception of another type is not
        // caught here and ends the run.
        return 0;
    }
    check(!file.label.empty(), "a population file has its label");
    check(file.markers >= 0 && file.markers <= ldsummary::MAX_MARKER_NUMBER, "markers in range");
    // The cast to an unsigned size is sound only because the check before it has ruled out a
    // negative count.
    check(file.marker_lines.size() == static_cast<std::size_t>(file.markers),
          "one place per marker for its marker line");
    // 0 passes whatever the largest marker is; otherwise the two must agree, so 4 shown with 5 as
    // the largest aborts.
    check(file.complete_markers == 0 || file.complete_markers == file.markers,
          "a file that shows its number of markers shows its largest");
    for (const ldsummary::Pair& pair : file.pairs) {
        check(pair.marker_1 >= 1 && pair.marker_1 < pair.marker_2 && pair.marker_2 <= file.markers,
              "a pair's markers are in order and in range");
        // A pair may lack its summary, and a summary its P. A NaN fails both comparisons, so it
        // aborts too.
        if (pair.summary && pair.summary->p)
            check(*pair.summary->p > 0 && *pair.summary->p <= 1, "0 < P <= 1");
    }
    return 0;
}
