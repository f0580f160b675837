#include "tandex/cli.h"

#include "common/diagnostic.h"
#include "engine/analysis.h"
#include "tandex/input.h"
#include "tandex/report.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

namespace tandex {

namespace {

constexpr const char* program = "tandex";

void print_error(std::FILE* err, const std::string& file, const std::string& message) {
    common::print_diagnostic(err, program, {file, 0, message});
}

// A short write or a failed flush (a full disk, a closed pipe) must not pass
// for success: the driver would take a truncated report as a whole one.
bool write_all(std::FILE* out, const std::string& text) {
    errno = 0;
    return std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
}

} // namespace

int run_program(std::span<const std::string> args, std::FILE* out, std::FILE* err,
                const EnvironmentLookup& env) {
    Invocation inv;
    try {
        inv = parse_invocation(args, env);
    } catch (const common::UsageError& e) {
        common::print_usage_error(err, program, e.what());
        return common::exit_usage;
    }

    std::string text;
    if (inv.action == Invocation::Action::help) {
        text = help_text();
    } else if (inv.action == Invocation::Action::version) {
        text = version_text();
    } else {
        try {
            text = render_report(analyze(read_data_file(inv.file), inv.settings));
        } catch (const common::Error& e) {
            common::print_diagnostic(err, program, e.diagnostic());
            return common::exit_failure;
        } catch (const std::bad_alloc&) {
            print_error(err, inv.file, "out of memory");
            return common::exit_failure;
        } catch (const std::exception& e) {
            print_error(err, inv.file, e.what());
            return common::exit_failure;
        }
    }
    if (!write_all(out, text)) {
        print_error(err, "",
                    std::string("cannot write to the standard output: ") +
                        (errno ? std::strerror(errno) : "write error"));
        return common::exit_failure;
    }
    return common::exit_ok;
}

int main_entry(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : argc), argv + argc);
    return run_program(args, stdout, stderr, [](const char* name) { return std::getenv(name); });
}

} // namespace tandex
