// Lines of a file as Windows text mode reads them, on every platform: carriage returns are dropped
// wherever they stand, so CR LF and LF files read alike. Where eof_byte_ends_text is set (as
// Windows' text mode has it) a 0x1A byte ends the file; elsewhere it is an ordinary byte.
#pragma once

#include <cstddef>
#include <cstdio>

namespace genotypes {

#ifdef _WIN32
inline constexpr bool eof_byte_ends_text_here = true;
#else
inline constexpr bool eof_byte_ends_text_here = false;
#endif

struct TextReader {
    std::FILE* file;
    bool eof_byte_ends_text = eof_byte_ends_text_here;
    bool ended = false;
    long lines = 0;         // lines returned so far
    long eof_byte_line = 0; // the line in which a 0x1A byte ended the file; 0 when none did
};

enum class LineStatus { line, end, too_long, read_error };

// One line without its LF, NUL-terminated, its length in *length. A line that does not fit is
// reported as too_long as soon as the buffer is full; the rest of it stays unread.
LineStatus read_text_line(TextReader& reader, char* buffer, std::size_t size, std::size_t* length);

// Whether anything but white space follows, unread, once a 0x1A byte has ended the text.
bool text_after_eof_byte(TextReader& reader);

} // namespace genotypes
