/*
 * Checks the two ways of reading input, the whole file at once with read_file and line by line
 * with LineReader, against real files, a directory, a FIFO and /dev/zero. Inputs are made in a
 * temporary directory, and failures are caught as common::Error and compared by file, line and
 * message. Both ways have to refuse the same oversized inputs with the same message, while
 * LineReader has a second limit on the length of a line. The device and FIFO cases need a POSIX
 * system.
 */
#include "common/file.h"

#include "common/diagnostic.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// When nothing is thrown, a made-up diagnostic comes back, so the caller's comparison of messages
// fails and shows "(no error)".
common::Diagnostic error_reading(const std::string& path) {
    try {
        common::read_file(path);
    } catch (const common::Error& e) {
        return e.diagnostic();
    }
    return {path, 0, "(no error)"};
}

} // namespace

TEST(File, ReadsEveryByteAsItIs) {
    testsupport::TempDir dir;
    // Larger than one read, with CR LF, a NUL and no final line end.
    std::string text(70000, 'a');
    // The NUL is appended as a char, since += with a string literal would stop before it.
    text += "\r\nb";
    text += '\0';
    text += "c";
    dir.write("f.txt", text);
    EXPECT_EQ(common::read_file((dir / "f.txt").string()), text);
    dir.write("empty.txt", "");
    EXPECT_EQ(common::read_file((dir / "empty.txt").string()), "");
}

TEST(File, FilesThatCannotBeReadAreNamed) {
    testsupport::TempDir dir;
    const std::string missing = (dir / "missing.txt").string();
    common::Diagnostic d = error_reading(missing);
    EXPECT_EQ(d.file, missing);
    EXPECT_EQ(d.line, 0);
    EXPECT_EQ(d.message, "cannot open: No such file or directory");

    // A directory opens on Linux but cannot be read.
    const std::string directory = dir.path().string();
    d = error_reading(directory);
    EXPECT_EQ(d.file, directory);
    // Just the start is compared, so that a failure to open and a failure to read both pass.
    EXPECT_EQ(d.message.rfind("cannot ", 0), 0u) << d.message;
}

namespace {

// Takes a callable, so that constructing a LineReader and reading from it can both sit inside the
// try.
common::Diagnostic error_of(const std::function<void()>& read) {
    try {
        read();
    } catch (const common::Error& e) {
        return e.diagnostic();
    }
    return {"", 0, "(no error)"};
}

std::vector<std::string> lines_read(common::LineReader& reader) {
    std::vector<std::string> lines;
    for (common::TextLine line; reader.next(line);)
        lines.push_back(std::to_string(line.number) + (line.ended ? ":" : ".") +
                        std::string(line.text));
    return lines;
}

} // namespace

TEST(File, LimitsAreKeptWhateverTheInput) {
    testsupport::TempDir dir;
    dir.write("small.txt", std::string(100, 'a'));
    // Sparse: a size that reading would take seconds and gigabytes for, refused at once.
    const std::string huge = (dir / "huge.txt").string();
    { std::ofstream(huge) << ""; }
    // The shift is done in 64 bits because 3 << 30 does not fit in an int.
    std::filesystem::resize_file(huge, std::uint64_t{3} << 30);
    struct Case {
        const char* what;
        std::string path;
        std::uint64_t limit;
    } cases[] = {
        {"a regular file over the limit", (dir / "small.txt").string(), 99},
        {"a 3 GiB file, by its size", huge, common::whole_file_limit},
        {"a device that never ends", "/dev/zero", std::uint64_t{1} << 20},
    };
    // Each input goes through both readers. The small file is 100 bytes against a limit of 99, so
    // it is one byte over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const common::Diagnostic d = error_of([&] { common::read_file(c.path, c.limit); });
        EXPECT_EQ(d.file, c.path);
        EXPECT_EQ(d.message, "the file is larger than " + common::size_text(c.limit) +
                                 ", the most that is read of such a file (README.md, Limits)");
        const common::Diagnostic by_line = error_of([&] {
            // For /dev/zero the line limit and the file limit are both 1 MiB, and the expected
            // message is the one about the file.
            common::LineReader reader(c.path, 1 << 20, c.limit);
            // The body is empty because the loop just has to read on until the limit throws.
            for (common::TextLine line; reader.next(line);) {
            }
        });
        EXPECT_EQ(by_line.message, d.message);
    }
    // The limit is inclusive: 100 bytes pass with a limit of 100, where 99 was refused above.
    EXPECT_EQ(common::read_file((dir / "small.txt").string(), 100), std::string(100, 'a'));
    EXPECT_EQ(common::size_text(std::uint64_t{64} << 20), "64 MiB");
    EXPECT_EQ(common::size_text(std::uint64_t{1} << 30), "1 GiB");
    EXPECT_EQ(common::size_text(100), "100 bytes");
}

TEST(File, LinesComeOneAtATimeWithinTheirLimit) {
    testsupport::TempDir dir;
    // Lines across the reader's chunks, CR LF, a blank line and no final line end.
    std::string text = "a\r\n\n" + std::string(70000, 'b') + "\nc";
    dir.write("f.txt", text);
    // The longest line has exactly 70000 bytes, so this also shows that the line limit is
    // inclusive and does not count the line end.
    common::LineReader reader((dir / "f.txt").string(), 70000, 1 << 20);
    EXPECT_EQ(lines_read(reader),
              (std::vector<std::string>{"1:a", "2:", "3:" + std::string(70000, 'b'), "4.c"}));

    struct Case {
        const char* what;
        std::string path;
        long line;
    } cases[] = {
        {"the third line", (dir / "f.txt").string(), 3},
        {"one endless line", "/dev/zero", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const common::Diagnostic d = error_of([&] {
            // One byte less than the third line needs. The file limit of 1 GiB is far above that,
            // so on /dev/zero the line limit is reached first.
            common::LineReader short_lines(c.path, 69999, std::uint64_t{1} << 30);
            lines_read(short_lines);
        });
        EXPECT_EQ(d.file, c.path);
        // The line reported is the one that is too long, 3 in the file, where two shorter lines
        // come first, and 1 on the device.
        EXPECT_EQ(d.line, c.line);
        EXPECT_EQ(d.message, "the line is longer than 69999 bytes, the most that is read of a "
                             "line of such a file (README.md, Limits)");
    }
}

TEST(File, AFifoIsReadAsAStreamAndNeverWaitedFor) {
    testsupport::TempDir dir;
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // No program writes to it: the open does not wait, and the message says why nothing came.
    for (int by_lines : {0, 1}) {
        // An open that waited for a writer would hang the test here instead of failing it.
        const common::Diagnostic d = error_of([&] {
            if (by_lines) {
                common::LineReader reader(fifo, 100, 1000);
                lines_read(reader);
            } else {
                common::read_file(fifo);
            }
        });
        EXPECT_EQ(d.file, fifo);
        EXPECT_EQ(d.message, "nothing to read: a FIFO that no program wrote to");
    }
    // What a program wrote to it is read as it comes. The first reader keeps the FIFO's buffer
    // alive once the writer is gone, as a shell's pipeline would.
    const int keep = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // The order matters: a non-blocking open for reading succeeds without a writer, but this
    // blocking open for writing would wait for ever if no reader were open yet.
    const int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(keep, 0);
    ASSERT_GE(writer, 0);
    // Four bytes fit in the FIFO's buffer, so the write returns although nobody has read yet.
    ASSERT_EQ(write(writer, "x\ny\n", 4), 4);
    // A reader gets the end of the stream once no writer is left; with this descriptor open,
    // read_file could not tell that the text is complete.
    close(writer);
    const std::string text = common::read_file(fifo);
    // Closed after the read, since a FIFO that has lost its last reader and writer drops what is
    // still buffered.
    close(keep);
    EXPECT_EQ(text, "x\ny\n");
}
