/*
 * Three launchers share one route: ExecArgs lays out the argument and environment vectors, a fork
 * follows, and the child ends in exec_in, which never returns. run_program and run_on_terminal
 * read the child's output to its end and only then call wait_program, while start_program hands
 * back the pid and leaves that call to its caller. Failures in the parent surface as exceptions
 * carrying the errno text; failures in the child can only surface as exit status 126 or 127. The
 * rest supports such tests with scratch directories, captured stdio streams and text splitting.
 */
#include "tests/support/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace testsupport {

namespace {

// The map lets options.env replace inherited values, and a name given twice there keeps its last
// value. Splitting at the first '=' keeps later ones in the value: "A=b=c" becomes A with "b=c".
// Inherited entries without '=' are dropped.
std::vector<std::string> merged_environment(const RunOptions& options) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq != nullptr)
            env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    for (const auto& [key, value] : options.env)
        env[key] = value;
    std::vector<std::string> out;
    for (const auto& [key, value] : env)
        out.push_back(key + "=" + value);
    return out;
}

// Reads errno, so call it directly after the call that failed.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The argument and environment vectors of a child, built before fork.
struct ExecArgs {
    std::vector<std::string> env;
    // These point into the caller's argv strings and into env above, so both must stay alive and
    // unchanged until execve. A copied ExecArgs would still point at the original's strings.
    std::vector<char*> argp, envp;

    ExecArgs(const std::vector<std::string>& argv, const RunOptions& options)
        : env(merged_environment(options)) {
        for (const auto& a : argv)
            argp.push_back(const_cast<char*>(a.c_str()));
        argp.push_back(nullptr);
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }

    // Runs in the child only. It leaves through _exit, so a failure neither unwinds into the
    // test's code nor flushes stdio buffers inherited from the parent.
    [[noreturn]] void exec_in(const std::filesystem::path& cwd,
                              const std::vector<int>& ignored_signals) {
        // Ignored signals stay ignored across execve, whereas handlers would be reset.
        for (int sig : ignored_signals)
            signal(sig, SIG_IGN);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        // No PATH search happens here, and a relative argv[0] is resolved after the chdir above.
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
};

} // namespace

RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options) {
    ExecArgs exec(argv, options);

    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        fail("pipe");
    pid_t pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(options.merge_streams ? out[1] : err[1], 2);
        // The child must drop its copy of in[1] too, or its standard input would never reach an
        // end. With merge_streams nobody holds err[1] after this and the parent's close, so err
        // reads as empty at once.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        exec.exec_in(options.cwd, options.ignored_signals);
    }
    // While the parent held these write ends, its reads would never see end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);

    RunResult result;
    const std::string& input = options.stdin_text;
    size_t written = 0;
    // Without input the child sees end of file immediately. Otherwise the write end is
    // non-blocking: a blocking write of a large input could stall while the child is itself stuck
    // on a full output pipe.
    if (input.empty())
        close(in[1]);
    else
        fcntl(in[1], F_SETFL, O_NONBLOCK);
    bool in_open = !input.empty(), out_open = true, err_open = true;
    char buf[65536];
    // Runs until both outputs reach end of file, not until the child exits, so a background
    // process that inherited them keeps the loop going.
    while (out_open || err_open) {
        pollfd fds[3];
        int nfds = 0;
        if (out_open)
            fds[nfds++] = {out[0], POLLIN, 0};
        if (err_open)
            fds[nfds++] = {err[0], POLLIN, 0};
        if (in_open)
            fds[nfds++] = {in[1], POLLOUT, 0};
        if (poll(fds, nfds, -1) < 0) {
            if (errno == EINTR)
                continue;
            fail("poll");
        }
        for (int i = 0; i < nfds; ++i) {
            // A hang-up also sets revents; the read below then returns what is left in the pipe,
            // or 0.
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == in[1]) {
                // A write may take only part: if 65536 of 100000 bytes go through, the next round
                // offers the remaining 34464.
                ssize_t n = write(in[1], input.data() + written, input.size() - written);
                if (n > 0)
                    written += static_cast<size_t>(n);
                if (n < 0 || written == input.size()) {
                    close(in[1]);
                    in_open = false;
                }
                continue;
            }
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                (fds[i].fd == out[0] ? out_open : err_open) = false;
            } else {
                (fds[i].fd == out[0] ? result.out : result.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    // The outputs can end before the input is used up. Closing here gives a child that still reads
    // its end of file, so the wait below can finish.
    if (in_open)
        close(in[1]);
    RunResult ended = wait_program(pid);
    result.status = ended.status;
    result.signal = ended.signal;
    return result;
}

// Only cwd, env and ignored_signals of the options apply here; stdin_text is not sent.
RunResult run_on_terminal(const std::vector<std::string>& argv, const RunOptions& options) {
    ExecArgs exec(argv, options);
    int terminal = -1;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0)
        fail("forkpty");
    if (pid == 0)
        exec.exec_in(options.cwd, options.ignored_signals);
    RunResult result;
    char buf[65536];
    for (;;) {
        ssize_t n = read(terminal, buf, sizeof buf);
        if (n > 0)
            result.out.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break; // EIO once the program and whatever it started have closed the terminal
    }
    close(terminal);
    RunResult ended = wait_program(pid);
    result.status = ended.status;
    result.signal = ended.signal;
    return result;
}

// Returns right after the fork, possibly before the program itself is running. Standard input is
// inherited, and stdin_text and merge_streams are not used.
pid_t start_program(const std::vector<std::string>& argv, const RunOptions& options,
                    const std::filesystem::path& out, const std::filesystem::path& err) {
    ExecArgs exec(argv, options);
    pid_t pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        // Opened before exec_in changes directory, so relative names refer to the test's own
        // directory. A failure shows up as status 126 from wait_program.
        int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out_fd < 0 || err_fd < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0)
            _exit(126);
        close(out_fd);
        close(err_fd);
        exec.exec_in(options.cwd, options.ignored_signals);
    }
    return pid;
}

// Exit code 3 gives status 3 and signal 0; death by SIGTERM gives status -1 and signal 15. The
// wait reaps the child, so a pid can be waited for once.
RunResult wait_program(pid_t pid) {
    RunResult result;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            fail("waitpid");
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ldpairs-test-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so pattern then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr)
        fail("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& content) const {
    std::ofstream f(path_ / name, std::ios::binary);
    f << content;
    if (!f)
        throw std::runtime_error("cannot write " + (path_ / name).string());
}

std::string TempDir::read(const std::string& name) const {
    return read_file(path_ / name);
}

bool TempDir::exists(const std::string& name) const {
    return std::filesystem::exists(path_ / name);
}

void TempDir::write_script(const std::string& name, const std::string& body) const {
    write(name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path_ / name, std::filesystem::perms::owner_all |
                                                   std::filesystem::perms::group_read |
                                                   std::filesystem::perms::group_exec);
}

// The pair fits RunOptions::env. It affects programs that the child looks up by name, not argv[0].
// With rest "/usr/bin" the value is the directory's bin, then ":/usr/bin".
std::pair<std::string, std::string>
TempDir::stand_in(const std::string& program, const std::string& body, const char* rest) const {
    // write does not create parent directories, so bin has to exist first.
    std::filesystem::create_directories(path_ / "bin");
    write_script("bin/" + program, body);
    if (rest == nullptr)
        rest = std::getenv("PATH");
    return {"PATH", (path_ / "bin").string() + ":" + (rest ? rest : "/usr/bin:/bin")};
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    // An empty file sets the fail state on s, yet str() still returns the empty string.
    s << f.rdbuf();
    return s.str();
}

namespace {

std::string contents(std::FILE* f) {
    // Switching a stream from writing to reading needs this repositioning, which also flushes what
    // was written.
    std::rewind(f);
    std::string text;
    // c is an int so that byte 0xFF stays distinct from EOF.
    for (int c; (c = std::fgetc(f)) != EOF;)
        text += static_cast<char>(c);
    return text;
}

} // namespace

// A stream passed as out is left open for its owner, and result.out stays empty.
Captured capture(const std::function<int(std::FILE*, std::FILE*)>& run, std::FILE* out) {
    std::FILE* own = out != nullptr ? nullptr : std::tmpfile();
    std::FILE* err = std::tmpfile();
    if ((out == nullptr && own == nullptr) || err == nullptr)
        fail("tmpfile");
    Captured result;
    result.status = run(out != nullptr ? out : own, err);
    if (own != nullptr) {
        result.out = contents(own);
        std::fclose(own);
    }
    result.err = contents(err);
    std::fclose(err);
    return result;
}

// Empty lines inside the text are kept: "a\n\nb\n" gives "a", "" and "b". Empty text gives no
// lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);)
        lines.push_back(line);
    return lines;
}

std::vector<TsvRow> tsv_rows(const std::string& text) {
    auto split = [](const std::string& line) {
        std::vector<std::string> out;
        std::size_t start = 0;
        // Empty cells count: "a\t\tb" splits into three, and a trailing tab adds an empty last
        // one.
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            out.push_back(line.substr(start, tab - start));
        out.push_back(line.substr(start));
        return out;
    };
    const std::vector<std::string> lines = lines_of(text);
    if (lines.empty())
        throw std::runtime_error("a table without a header");
    const std::vector<std::string> header = split(lines[0]);
    std::vector<TsvRow> rows;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const std::vector<std::string> cells = split(lines[k]);
        if (cells.size() != header.size())
            throw std::runtime_error("row " + std::to_string(k) + " has " +
                                     std::to_string(cells.size()) + " cells, the header " +
                                     std::to_string(header.size()) + ": " + lines[k]);
        TsvRow row;
        // If two columns share a name, the later cell wins.
        for (std::size_t c = 0; c < header.size(); ++c)
            row[header[c]] = cells[c];
        rows.push_back(row);
    }
    return rows;
}

} // namespace testsupport
