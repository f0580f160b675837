/*
 * Looks for the SVG renderer along PATH and runs it as a child process that turns one SVG into a
 * PNG. The path that find_renderer returns is what render_png takes as `renderer`, so an empty
 * result means there is nothing to call it with. render_png waits for the child to end, and turns
 * a failed start, a non-zero status or a signal into one warning and a false return.
 */
#include "ldsummary/png.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace ldsummary {

std::string find_renderer() {
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return {};
#ifdef _WIN32
    const char separator = ';';
    const std::string name = std::string(RENDERER) + ".exe";
#else
    const char separator = ':';
    const std::string name = RENDERER;
#endif
    // With "/a::/b" the loop tries /a, passes over the empty entry, then tries /b; the first match
    // wins.
    std::string_view rest = path;
    while (true) {
        std::size_t end = rest.find(separator);
        std::string dir(rest.substr(0, end));
        if (!dir.empty()) {
            fs::path candidate = fs::path(dir) / name;
            // With an error_code, a missing or unreadable directory counts as no match instead of
            // throwing.
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec)) {
#ifdef _WIN32
                return candidate.string();
#else
                if (access(candidate.c_str(), X_OK) == 0)
                    return candidate.string();
#endif
            }
        }
        // This test must precede the removal: npos + 1 wraps to 0, so the last entry would be
        // tried forever.
        if (end == std::string_view::npos)
            return {};
        rest.remove_prefix(end + 1);
    }
}

bool render_png(const std::string& renderer, const std::string& svg_name,
                const std::string& png_name, std::vector<common::Diagnostic>& warnings) {
    // Absolute, so that no name reads as one of the renderer's options.
    std::error_code ec;
    const std::string svg = fs::absolute(svg_name, ec).string();
    const std::string png = fs::absolute(png_name, ec).string();
    const std::string& name = svg_name;
    auto failed = [&](const std::string& why) {
        warnings.push_back({name, 0, std::string(RENDERER) + " " + why + "; no PNG beside it"});
        return false;
    };
#ifdef _WIN32
    // _spawnv joins the arguments into one command line, so a path with spaces needs its own
    // quotes to arrive whole.
    std::string quoted_svg = "\"" + svg + "\"", quoted_png = "\"" + png + "\"";
    const char* argv[] = {renderer.c_str(), "-o", quoted_png.c_str(), quoted_svg.c_str(), nullptr};
    intptr_t status = _spawnv(_P_WAIT, renderer.c_str(), argv);
    if (status == -1)
        return failed(std::string("could not be started: ") + std::strerror(errno));
    if (status != 0)
        return failed("ended with status " + std::to_string(status));
    return true;
#else
    // Its messages would land among ours unexplained; its status says enough.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string o = "-o";
    char* argv[] = {const_cast<char*>(renderer.c_str()), o.data(), const_cast<char*>(png.c_str()),
                    const_cast<char*>(svg.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawn returns its error number rather than setting errno, hence strerror(error) below.
    int error = posix_spawn(&pid, renderer.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return failed(std::string("could not be started: ") + std::strerror(error));
    int status = 0;
    // A signal handler can interrupt the wait; EINTR is retried so that the child is still reaped
    // and its status read.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return failed(std::string("could not be awaited: ") + std::strerror(errno));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    if (WIFSIGNALED(status))
        return failed("was ended by signal " + std::to_string(WTERMSIG(status)));
    return failed("ended with status " + std::to_string(WEXITSTATUS(status)));
#endif
}

} // namespace ldsummary
