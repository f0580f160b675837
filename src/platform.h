// What the driver needs of the operating system, kept in one place so that the stages read the
// same on Linux, macOS and Windows.
#pragma once

#include <cstddef>
#include <cstdio>

// The full path of the running executable, as the system reports it.
bool executable_path(char* buffer, std::size_t size);

// Reads a file the way Windows text mode does, on every platform: carriage returns are dropped
// wherever they stand and a 0x1A byte ends the file, so CR LF and LF files read alike.
struct TextReader {
    std::FILE* file;
    bool ended;
};

enum class LineStatus { line, end, too_long, read_error };

// One line without its LF, NUL-terminated, its length in *length. A line that does not fit is
// consumed to its end and reported as too_long.
LineStatus read_text_line(TextReader& reader, char* buffer, std::size_t size, std::size_t* length);

struct CommandResult {
    enum Kind { exited, signalled, not_started, interrupted } kind;
    int code; // the exit status, the signal number, or the errno of the failed start
};

// Runs one command line through the command interpreter and waits for it: /bin/sh without
// pathname expansion (so "***" stays literal, as under cmd.exe), or COMSPEC /c on Windows.
CommandResult run_command(const char* command_line);

const char* describe_signal(int sig);

// Whether a character can be part of a file name in the working directory that commands of the
// interpreter name too.
bool usable_in_file_name(unsigned char c);

enum class Quoting {
    echo_text,      // a word of the text that echo writes
    file_name_part, // a piece of a file name, the rest of which is plain
};
// text as the interpreter must see it to take it literally; false if out is too small.
bool quote_for_interpreter(const char* text, Quoting how, char* out, std::size_t size);

// Appends the running executable's directory to PATH, so that programs installed beside it are
// found last, after the user's own.
void add_own_directory_to_path();

// From here on SIGINT and SIGTERM stop the run between commands (and end the running command)
// instead of killing the driver halfway through a file.
void catch_interrupts();
int interrupt_signal(); // 0 while none has arrived
// Ends the process by the signal that interrupted it, so the caller's shell sees why.
[[noreturn]] void die_of_interrupt();

// Sets an environment variable of this process, and so of the commands it runs; false if the
// system refused.
bool set_environment(const char* name, const char* value);
