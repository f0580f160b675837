#include "tandex/cli.h"

#include "common/diagnostic.h"
#include "common/run_main.h"
#include "engine/analysis.h"
#include "report/pair.h"
#include "tandex/input.h"

#include <cstdlib>

namespace tandex {

namespace {

constexpr const char* program = "tandex";

} // namespace

int run_program(std::span<const std::string> args, std::FILE* out, std::FILE* err,
                const EnvironmentLookup& env) {
    return common::run_main(program, out, err, [&](std::string& file) {
        const Invocation inv = parse_invocation(args, env);
        file = inv.file;
        std::string text;
        if (inv.action == Invocation::Action::help)
            text = help_text();
        else if (inv.action == Invocation::Action::version)
            text = version_text();
        else
            text = pair_report(read_data_file(inv.file), inv.settings);
        // The whole report, or nothing: the driver would take a truncated report for a whole
        // one. run_main fails the run when it cannot be written.
        std::fwrite(text.data(), 1, text.size(), out);
        return int(common::exit_ok);
    });
}

int main_entry(int argc, char** argv) {
    return run_program(common::arguments(argc, argv), stdout, stderr,
                       [](const char* name) { return std::getenv(name); });
}

} // namespace tandex
