/*
 * Turns the text of a .loci file into locus names and names back into text. Reading drops a byte
 * order mark and the white space at each line's end, so a name that relies on either would come
 * back changed. locus_name_problem finds such names; loci_text writes what it is given, so the
 * check belongs before it.
 */
#include "common/loci.h"

#include "common/diagnostic.h"
#include "common/file.h"
#include "common/lines.h"

namespace common {

namespace {

const char* control_character_problem(std::string_view name) {
    for (char c : name) {
        if (c == '\t')
            return "the locus name holds a tab, which would split its column of the table";
        // Without the cast, the bytes of a UTF-8 name from 0x80 up would be negative where char is
        // signed, and would count as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "the locus name holds a control character";
    }
    return nullptr;
}

} // namespace

Loci parse_loci(std::string_view text, const std::string& file) {
    Loci loci;
    loci.file = file;
    long blank_from = 0; // the first of the blank lines since the last name; 0: none
    LineSplitter lines(without_byte_order_mark(text));
    for (TextLine line; lines.next(line);) {
        const std::string_view name = trim_end(line.text);
        if (name.empty()) {
            if (blank_from == 0)
                blank_from = line.number;
            continue;
        }
        if (blank_from != 0)
            throw Error({file, blank_from,
                         "the line is blank; each line names one locus, in marker order"});
        if (const char* problem = control_character_problem(name))
            throw Error({file, line.number, problem});
        // The name is copied, so the result does not depend on the life of `text`.
        loci.names.emplace_back(name);
    }
    if (loci.names.empty())
        throw Error({file, 0,
                     text.empty() ? "no locus names: the file is empty"
                                  : "no locus names: the file holds blank lines only"});
    return loci;
}

Loci read_loci(const std::string& path) {
    return parse_loci(read_file(path), path);
}

std::string locus_name_problem(std::string_view name) {
    if (name.empty())
        return "the locus name is empty";
    if (const char* problem = control_character_problem(name))
        return problem;
    if (is_space(name.back()))
        return "the locus name ends in a blank, which a .loci file does not keep";
    // Readers drop it at the start of a file, where the first name would stand.
    if (name.starts_with("\xEF\xBB\xBF"))
        return "the locus name starts with a byte order mark (U+FEFF), which a .loci file does not "
               "keep";
    return {};
}

std::string loci_text(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += name;
        text += '\n';
    }
    return text;
}

} // namespace common
