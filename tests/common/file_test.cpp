#include "common/file.h"

#include "common/diagnostic.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
    EXPECT_EQ(d.message.rfind("cannot ", 0), 0u) << d.message;
}
