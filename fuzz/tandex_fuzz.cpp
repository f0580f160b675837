// tandex's parser and analysis on arbitrary bytes: input is either refused with a message or
// analysed into a report that ends with its summary line, with 0 < P <= 1 where there is a P.
#include "engine/analysis.h"
#include "report/report.h"
#include "tandex/input.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// The value of key=VALUE in the summary line, empty when absent.
std::string value_of(const std::string& line, const std::string& key) {
    std::size_t at = line.find(" " + key + "=");
    if (at == std::string::npos)
        return {};
    std::size_t begin = at + key.size() + 2;
    return line.substr(begin, line.find(' ', begin) - begin);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<tandex::Individual> individuals;
    try {
        individuals = tandex::parse_data(text, "fuzz.dat");
    } catch (const std::exception& e) {
        check(std::string_view(e.what()).substr(0, 9) == "fuzz.dat:", "a refusal names the file");
        return 0;
    }
    tandex::Settings settings;
    settings.permutations = 200; // enough to reach every path, few enough to keep the fuzzer fast
    const std::string report = tandex::render_report(tandex::analyze(individuals, settings));
    check(!report.empty() && report.back() == '\n', "the report ends with a line end");
    std::size_t last = report.rfind('\n', report.size() - 2);
    const std::string summary = report.substr(last == std::string::npos ? 0 : last + 1);
    check(summary.rfind("summary: ", 0) == 0, "the report ends with its summary line");
    for (const char* key : {"P", "T2_P"}) {
        std::string p = value_of(summary, key);
        check(!p.empty(), "the summary line has every P");
        if (p != "NA") {
            double v = std::strtod(p.c_str(), nullptr);
            check(v > 0 && v <= 1, "0 < P <= 1");
        }
    }
    return 0;
}
