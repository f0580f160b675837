/*
 * Runs a program's work, turns what it throws into a message and an exit status, and then checks
 * that its output was written. The status starts as a failure, so the handlers set it only for a
 * usage error.
 */
#include "common/run_main.h"

#include "common/diagnostic.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

namespace common {

int run_main(const char* program, std::FILE* out, std::FILE* err,
             const std::function<int(std::string& file)>& body) {
    std::string file;
    int status = exit_failure;
    try {
        status = body(file);
    } catch (const UsageError& e) {
        print_usage_error(err, program, e.what());
        status = exit_usage;
    } catch (const Error& e) {
        print_diagnostic(err, program, e.diagnostic());
    } catch (const std::bad_alloc&) {
        print_diagnostic(err, program, {file, 0, "out of memory"});
    } catch (const std::exception& e) {
        print_diagnostic(err, program, {file, 0, e.what()});
    }
    // An old errno would otherwise be blamed for this failure. It can stay 0 when ferror reports
    // an earlier failed write; "write error" stands in then.
    errno = 0;
    const bool written = std::fflush(out) == 0 && std::ferror(out) == 0;
    if (!written && status == exit_ok) {
        print_diagnostic(err, program,
                         {"", 0,
                          std::string("cannot write to the standard output: ") +
                              (errno != 0 ? std::strerror(errno) : "write error")});
        status = exit_failure;
    }
    std::fflush(err);
    return status;
}

std::vector<std::string> arguments(int argc, char** argv) {
    // With argc 0, argv + 1 would lie past argv + argc.
    if (argc < 1)
        return {};
    return std::vector<std::string>(argv + 1, argv + argc);
}

} // namespace common
