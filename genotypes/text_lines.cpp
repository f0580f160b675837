/*
 * Splits a stream into lines one byte at a time, with TextReader carrying the line count and the
 * end state from call to call; text_after_eof_byte then reads on in the same stream.
 */
#include "genotypes/text_lines.h"

namespace genotypes {

LineStatus read_text_line(TextReader& reader, char* buffer, std::size_t size, std::size_t* length) {
    std::size_t n = 0;
    bool any = false;
    LineStatus status = LineStatus::line;
    while (!reader.ended) {
        int c = std::getc(reader.file);
        if (c == 0x1A && reader.eof_byte_ends_text) {
            reader.ended = true;
            reader.eof_byte_line = reader.lines + 1;
            break;
        }
        if (c == EOF) {
            reader.ended = true;
            if (std::ferror(reader.file))
                return LineStatus::read_error;
            break;
        }
        // Set before CR and LF are dropped, so that an empty line still counts as a line and not
        // as the end.
        any = true;
        if (c == '\r')
            continue;
        if (c == '\n')
            break;
        // Stop at the limit: a file with no line end (/dev/zero) must not be read to its end.
        if (n + 1 >= size) {
            // With a size of 4, three characters fit beside the NUL; the fourth has already been
            // taken from the stream.
            status = LineStatus::too_long;
            break;
        }
        buffer[n++] = static_cast<char>(c);
    }
    buffer[n] = '\0';
    *length = n;
    if (!any)
        return LineStatus::end;
    ++reader.lines;
    return status;
}

bool text_after_eof_byte(TextReader& reader) {
    if (reader.eof_byte_line == 0)
        return false;
    for (int c; (c = std::getc(reader.file)) != EOF;)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v' && c != 0x1A)
            return true;
    return false;
}

} // namespace genotypes
