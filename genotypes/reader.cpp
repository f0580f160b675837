#include "genotypes/reader.h"

#include "genotypes/limits.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace genotypes {

namespace {

const char* skip_blanks(const char* p) {
    while (*p != '\0' && common::separates_fields(*p))
        ++p;
    return p;
}

const char* token_end(const char* p) {
    while (*p != '\0' && !common::separates_fields(*p))
        ++p;
    return p;
}

bool is_blank_line(const char* line) {
    return *skip_blanks(line) == '\0';
}

enum class Scan { taken, not_integer, out_of_range };

// A whole token as an allele: an optionally signed decimal integer and nothing else. Anything
// else (NA, ?, 1.5, 12a, 100-102) is not an integer: reading part of it would store a wrong
// value or shift every later allele of the line.
Scan scan_allele(const char* begin, const char* end, std::int16_t* value) {
    const char* q = begin;
    bool negative = *q == '-';
    if (*q == '+' || *q == '-')
        ++q;
    if (q == end)
        return Scan::not_integer;
    long magnitude = 0;
    for (; q != end; ++q) {
        if (!std::isdigit(static_cast<unsigned char>(*q)))
            return Scan::not_integer;
        if (magnitude <= 32768)
            magnitude = magnitude * 10 + (*q - '0');
    }
    long v = negative ? -magnitude : magnitude;
    if (!allele_fits(v))
        return Scan::out_of_range;
    *value = static_cast<std::int16_t>(v);
    return Scan::taken;
}

bool equal_ignoring_case(const char* begin, const char* end, const char* word) {
    for (; begin != end; ++begin, ++word)
        if (*word == '\0' ||
            std::tolower(static_cast<unsigned char>(*begin)) != static_cast<unsigned char>(*word))
            return false;
    return *word == '\0';
}

// How other programs write a missing value.
bool is_missing_code(const char* begin, const char* end) {
    for (const char* code : {"na", "n/a", "nan", "?", "-", ".", "*"})
        if (equal_ignoring_case(begin, end, code))
            return true;
    return false;
}

// A token that is neither a number, nor a missing code: a locus name, say.
bool is_word(const char* begin, const char* end) {
    if (is_missing_code(begin, end))
        return false;
    for (const char* p = begin; p != end; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p)) && *p != '+' && *p != '-' && *p != '.')
            return true;
    return false;
}

// A GENEPOP individual: "name , genotypes", one comma, digits after it.
bool is_genepop_individual(const char* line) {
    const char* comma = std::strchr(line, ',');
    if (comma == nullptr || comma == skip_blanks(line) || std::strchr(comma + 1, ',') != nullptr)
        return false;
    const char* p = skip_blanks(comma + 1);
    if (*p == '\0')
        return false;
    for (; *p != '\0'; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p)) && !common::separates_fields(*p))
            return false;
    return true;
}

// One read of one file: the line buffer, the labels seen and the warnings' counts live here,
// so that reads never share anything.
class FileReader {
  public:
    FileReader(std::FILE* stream, GenotypeFile& file, Reporter& to, const ReadOptions& options)
        : reader_{stream, options.eof_byte_ends_text}, file_(file), to_(to), options_(options),
          line_(LINE_SIZE) {}

    bool read() {
        file_.individuals.clear();
        file_.shape = Shape{};
        const bool read = read_lines();
        if (read) {
            bad_alleles_.close(to_, file_.path);
            short_lines_.close(to_, file_.path);
        }
        return read;
    }

  private:
    bool read_lines();
    void note_line_shape(const char* line, long line_number);
    void warn_if_ended_by_eof_byte();
    void finish_after_data_end(long line_number, bool ending_line_blank);
    bool store_label(std::string& field, const char* begin, const char* end, LabelRole role,
                     long line_number);
    bool note_population_label(const std::string& label, long line_number);
    bool read_alleles(Individual& record, const char* text, long line_number);

    // The first line of each population label, while there are few enough to name files; where
    // the file system ignores case, two labels that differ only in case would name the same files.
    struct LabelSeen {
        std::string label;
        long line;
    };

    TextReader reader_;
    GenotypeFile& file_;
    Reporter& to_;
    const ReadOptions& options_;
    std::vector<char> line_;
    std::vector<LabelSeen> labels_seen_;
    RepeatedWarning short_lines_{"lines give fewer alleles than the markers need"};
    RepeatedWarning bad_alleles_{"lines hold alleles that are not integers"};
};

// Notes what a line tells about the kind of file, whether it is read as data or not.
void FileReader::note_line_shape(const char* line, long line_number) {
    Shape& shape = file_.shape;
    const char* first = skip_blanks(line);
    if (*first == '\0')
        return;
    if (shape.first_text_line == 0) {
        shape.first_text_line = line_number;
        for (const char* p = first; *p != '\0'; p = skip_blanks(token_end(p)))
            ++shape.first_text_fields;
        shape.first_text_separator = std::strchr(line, ',')   ? ','
                                     : std::strchr(line, ';') ? ';'
                                                              : '\0';
    }
    if (shape.genepop_line == 0) {
        const char* end = token_end(first);
        bool pop = equal_ignoring_case(first, end, "pop") && *skip_blanks(end) == '\0';
        if (pop || is_genepop_individual(line)) {
            shape.genepop_line = line_number;
            shape.genepop_pop = pop;
        }
    }
}

// A 0x1A byte ends a file in Windows text mode; text after it is lost like text after an early end.
void FileReader::warn_if_ended_by_eof_byte() {
    if (text_after_eof_byte(reader_))
        report_warning(to_, file_.path, reader_.eof_byte_line,
                       "the data end here at a 0x1A byte (the end of a file in Windows text "
                       "mode); the text after it is not read");
}

// Reads the rest of the file once the data have ended early, for what it tells of the file, and
// warns if anything but blank lines is lost.
void FileReader::finish_after_data_end(long line_number, bool ending_line_blank) {
    file_.shape.data_end_line = line_number;
    bool text_follows = !ending_line_blank;
    std::size_t length;
    LineStatus status;
    long number = line_number;
    while ((status = read_text_line(reader_, line_.data(), line_.size(), &length)) !=
               LineStatus::end &&
           status != LineStatus::read_error) {
        ++number;
        if (status == LineStatus::too_long) {
            text_follows = true;
            continue;
        }
        note_line_shape(line_.data(), number);
        text_follows = text_follows || !is_blank_line(line_.data());
    }
    text_follows = text_follows || text_after_eof_byte(reader_);
    if (text_follows)
        report_warning(to_, file_.path, line_number,
                       "the data end here: a data line needs an individual label, a population "
                       "label and alleles; this line and all after it are not read");
}

bool FileReader::store_label(std::string& field, const char* begin, const char* end, LabelRole role,
                             long line_number) {
    const std::string_view label(begin, static_cast<std::size_t>(end - begin));
    if (const LabelProblem problem = label_problem(label, role)) {
        report_error(to_, file_.path, line_number, "%s",
                     describe_label_problem(problem, label, role).c_str());
        return false;
    }
    field.assign(label);
    return true;
}

// False, after an error naming both lines, when the label clashes with an earlier one.
bool FileReader::note_population_label(const std::string& label, long line_number) {
    for (const LabelSeen& seen : labels_seen_) {
        if (seen.label == label)
            return true;
        if (labels_clash(seen.label, label, options_.file_names_ignore_case)) {
            report_error(to_, file_.path, line_number,
                         "the population label '%s' differs from '%s' (line %ld) only in case; "
                         "on this system both would name the same files pop%s.out and "
                         "pop%stmp.dat: give the populations labels that differ otherwise",
                         label.c_str(), seen.label.c_str(), seen.line, seen.label.c_str(),
                         seen.label.c_str());
            return false;
        }
    }
    // Past the limit the grouping refuses the file anyway.
    if (populations_fit(labels_seen_.size()))
        labels_seen_.push_back({label, line_number});
    return true;
}

// Reads the alleles of one record from the tokens of text; false after an error.
bool FileReader::read_alleles(Individual& record, const char* text, long line_number) {
    const std::string& file = file_.path;
    const int wanted = 2 * std::max(file_.markers, 0);
    int fields = 0;
    int bad = 0;
    int first_bad_marker = 0;
    const char* first_bad = nullptr;
    int first_bad_length = 0;
    bool any_integer = false;
    const char* word = nullptr;
    const char* word_end = nullptr;
    for (const char* p = skip_blanks(text); *p != '\0'; p = skip_blanks(p), ++fields) {
        const char* end = token_end(p);
        std::int16_t value = 0;
        Scan scan = scan_allele(p, end, &value);
        any_integer = any_integer || scan != Scan::not_integer;
        if (scan == Scan::not_integer && word == nullptr && is_word(p, end)) {
            word = p;
            word_end = end;
        }
        if (fields < wanted) {
            const int k = fields / 2 + 1;
            if (scan == Scan::out_of_range) {
                report_error(to_, file, line_number,
                             "marker %d: allele %.*s is outside -32768..32767", k,
                             static_cast<int>(end - p), p);
                return false;
            }
            if (scan == Scan::not_integer && bad++ == 0) {
                first_bad_marker = k;
                first_bad = p;
                first_bad_length = static_cast<int>(end - p);
            }
            record.alleles[k - 1][fields % 2] = value; // 0, missing, for a token that is no integer
        }
        p = end;
    }

    Shape& shape = file_.shape;
    if (line_number == 1 && !any_integer && word != nullptr) {
        shape.header_like = true;
        shape.header_word.assign(word, std::min(static_cast<int>(word_end - word), LABEL_SIZE - 1));
    }
    if (fields > shape.most_fields) {
        shape.most_fields = fields;
        shape.most_fields_line = line_number;
    }
    if (fields > wanted && shape.wider_lines++ == 0) {
        shape.first_wider_line = line_number;
        shape.first_wider_fields = fields;
    }

    if (bad == 1)
        bad_alleles_.report(to_, file, line_number,
                            "marker %d: allele '%.*s' is not an integer; it reads as missing "
                            "(write 0 for a missing allele)",
                            first_bad_marker, first_bad_length, first_bad);
    else if (bad > 1)
        bad_alleles_.report(to_, file, line_number,
                            "marker %d: allele '%.*s' is not an integer, nor are %d more "
                            "alleles of the line; they read as missing (write 0 for a "
                            "missing allele)",
                            first_bad_marker, first_bad_length, first_bad, bad - 1);
    if (fields < wanted)
        short_lines_.report(to_, file, line_number,
                            "the line gives %d of the %d alleles that %d markers need; the "
                            "missing ones read as 0",
                            fields, wanted, file_.markers);
    return true;
}

bool FileReader::read_lines() {
    const std::string& name = file_.path;
    long line_number = 0;
    for (;;) {
        std::size_t length;
        LineStatus status = read_text_line(reader_, line_.data(), line_.size(), &length);
        ++line_number;
        if (status == LineStatus::end) {
            warn_if_ended_by_eof_byte();
            return true;
        }
        if (status == LineStatus::read_error) {
            report_error(to_, name, line_number, "cannot read the file: %s", std::strerror(errno));
            return false;
        }
        if (status == LineStatus::too_long) {
            report_error(to_, name, line_number, "the line is longer than %d characters",
                         LINE_SIZE - 1);
            return false;
        }
        const char* line = line_.data();
        // A NUL byte would end the line early, and the data with it, as if nothing were wrong.
        if (const void* nul = std::memchr(line, '\0', length); nul != nullptr) {
            report_error(to_, name, line_number,
                         "the line holds a NUL byte (column %ld); a genotype file is plain text "
                         "(one saved as UTF-16 holds a NUL in every other byte: save it as "
                         "UTF-8)",
                         static_cast<long>(static_cast<const char*>(nul) - line) + 1);
            return false;
        }
        note_line_shape(line, line_number);

        const char* id = skip_blanks(line);
        const char* id_end = token_end(id);
        const char* population = skip_blanks(id_end);
        const char* population_end = token_end(population);
        const char* rest = skip_blanks(population_end);
        if (*id == '\0' || *population == '\0' || *rest == '\0') {
            finish_after_data_end(line_number, *id == '\0');
            return true;
        }
        if (!individuals_fit(file_.individuals.size() + 1)) {
            report_error(to_, name, line_number, "more than %d individuals; that is the limit",
                         MAX_INDIVIDUALS);
            return false;
        }
        Individual record;
        record.alleles.assign(static_cast<std::size_t>(std::max(file_.markers, 0)), AllelePair{});
        if (!store_label(record.id, id, id_end, LabelRole::individual, line_number) ||
            !store_label(record.population, population, population_end, LabelRole::population,
                         line_number))
            return false;
        if (!note_population_label(record.population, line_number))
            return false;
        if (!read_alleles(record, rest, line_number))
            return false;
        file_.individuals.push_back(std::move(record));
        to_.record_read(file_, file_.individuals.back());
    }
}

} // namespace

bool read_records(std::FILE* stream, GenotypeFile& file, Reporter& to, const ReadOptions& options) {
    return FileReader(stream, file, to, options).read();
}

} // namespace genotypes
