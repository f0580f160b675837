// Runs a built program the way a user would, for end-to-end tests.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace testsupport {

struct RunResult {
    int status = -1; // exit status, or -1 when the program did not exit normally
    int signal = 0;  // the signal that ended it, if one did
    std::string out; // standard output
    std::string err; // standard error
};

struct RunOptions {
    std::filesystem::path cwd;                            // empty: the test's own
    std::vector<std::pair<std::string, std::string>> env; // set or replace these
    std::string stdin_text;                               // fed to standard input
    bool merge_streams = false;                           // standard error into `out`
    std::vector<int> ignored_signals; // started with these ignored, as nohup or `cmd &` does
};

// argv[0] is the program's path; it is run directly, not through a shell.
RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options = {});

// Runs a program with a pseudo-terminal as its standard input, output and error; `out` is what
// the terminal was sent (its line ends as CR LF), `err` stays empty.
RunResult run_on_terminal(const std::vector<std::string>& argv, const RunOptions& options = {});

// Starts a program without waiting, for tests that signal it while it runs; its standard
// output and error go to the files named.
pid_t start_program(const std::vector<std::string>& argv, const RunOptions& options,
                    const std::filesystem::path& out, const std::filesystem::path& err);
// Waits for a started program; `out` and `err` of the result stay empty.
RunResult wait_program(pid_t pid);

// A fresh directory that is removed again at the end of the test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    // An executable shell script, for stand-in programs.
    void write_script(const std::string& name, const std::string& body) const;
    // `body` as the stand-in program bin/<program>, and the PATH entry that finds it before
    // `rest` (by default the test's own PATH).
    std::pair<std::string, std::string>
    stand_in(const std::string& program, const std::string& body, const char* rest = nullptr) const;

  private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

// What a program's in-process entry point returned and wrote.
struct Captured {
    int status = -1;
    std::string out;
    std::string err;
};

// Calls run(out, err) with a temporary file for each stream and reads them back. `out`, when
// given (a full device, say), is used instead and not read.
Captured capture(const std::function<int(std::FILE*, std::FILE*)>& run, std::FILE* out = nullptr);

// Splits text into lines, dropping the final line end.
std::vector<std::string> lines_of(const std::string& text);

// The rows of a tab-separated table, by column name. A row of another width than
// the header throws, naming it.
using TsvRow = std::map<std::string, std::string>;
std::vector<TsvRow> tsv_rows(const std::string& text);

} // namespace testsupport
