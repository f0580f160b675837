#include "src/genotype_table.h"

#include "src/messages.h"
#include "src/platform.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace {

bool is_blank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

const char* skip_blanks(const char* p) {
    while (*p != '\0' && is_blank(*p))
        ++p;
    return p;
}

const char* token_end(const char* p) {
    while (*p != '\0' && !is_blank(*p))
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
    if (v < -32768 || v > 32767)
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
        if (!std::isdigit(static_cast<unsigned char>(*p)) && !is_blank(*p))
            return false;
    return true;
}

// Notes what a line tells about the kind of file, whether it is read as data or not.
void note_line_shape(const char* line, long line_number) {
    InputShape& shape = input_shape;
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

// Population labels name files in the working directory.
const char* unusable_label_character(const char* label) {
    for (const char* p = label; *p; ++p)
        if (!usable_in_file_name(static_cast<unsigned char>(*p)))
            return p;
    return nullptr;
}

// A 0x1A byte ends a file in Windows text mode; text after it is lost like text after an early end.
void warn_if_ended_by_eof_byte(TextReader& reader) {
    if (text_after_eof_byte(reader))
        report_warning(run.genotype_file, reader.eof_byte_line,
                       "the data end here at a 0x1A byte (the end of a file in Windows text "
                       "mode); the text after it is not read");
}

// Reads the rest of the file once the data have ended early, for what it tells of the file, and
// warns if anything but blank lines is lost.
void finish_after_data_end(TextReader& reader, char* line, long line_number,
                           bool ending_line_blank) {
    const char* file = run.genotype_file;
    input_shape.data_end_line = line_number;
    bool text_follows = !ending_line_blank;
    std::size_t length;
    LineStatus status;
    long number = line_number;
    while ((status = read_text_line(reader, line, LINE_SIZE, &length)) != LineStatus::end &&
           status != LineStatus::read_error) {
        ++number;
        if (status == LineStatus::too_long) {
            text_follows = true;
            continue;
        }
        note_line_shape(line, number);
        text_follows = text_follows || !is_blank_line(line);
    }
    text_follows = text_follows || text_after_eof_byte(reader);
    if (text_follows)
        report_warning(file, line_number,
                       "the data end here: a data line needs an individual label, a population "
                       "label and alleles; this line and all after it are not read");
}

bool store_label(char* field, const char* begin, const char* end, const char* what,
                 long line_number) {
    std::size_t length = static_cast<std::size_t>(end - begin);
    if (length >= static_cast<std::size_t>(LABEL_SIZE)) {
        report_error(run.genotype_file, line_number,
                     "the %s label '%.*s' has %d characters; a label has at most %d", what,
                     static_cast<int>(length), begin, static_cast<int>(length), LABEL_SIZE - 1);
        return false;
    }
    std::memcpy(field, begin, length);
    field[length] = '\0';
    return true;
}

// The first line of each population label, while there are few enough to name files; where the
// file system ignores case, two labels that differ only in case would name the same files.
struct LabelSeen {
    char label[LABEL_SIZE];
    long line;
};
LabelSeen labels_seen[MAX_POPULATIONS + 1];
int labels_seen_count = 0;

bool same_ignoring_ascii_case(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// False, after an error naming both lines, when the label clashes with an earlier one.
bool note_population_label(const char* label, long line_number) {
    for (int i = 0; i < labels_seen_count; ++i) {
        const LabelSeen& seen = labels_seen[i];
        if (std::strcmp(seen.label, label) == 0)
            return true;
        if (file_names_ignore_case && same_ignoring_ascii_case(seen.label, label)) {
            report_error(run.genotype_file, line_number,
                         "the population label '%s' differs from '%s' (line %ld) only in case; "
                         "on this system both would name the same files pop%s.out and "
                         "pop%stmp.dat: give the populations labels that differ otherwise",
                         label, seen.label, seen.line, seen.label, seen.label);
            return false;
        }
    }
    // Past the limit the grouping refuses the file anyway.
    if (labels_seen_count < MAX_POPULATIONS + 1) {
        std::strcpy(labels_seen[labels_seen_count].label, label);
        labels_seen[labels_seen_count++].line = line_number;
    }
    return true;
}

RepeatedWarning short_lines{"lines give fewer alleles than the markers need", 0};
RepeatedWarning bad_alleles{"lines hold alleles that are not integers", 0};

// Reads the alleles of one record from the tokens of text; false after an error message.
bool read_alleles(Individual& record, const char* text, long line_number) {
    const char* file = run.genotype_file;
    const int wanted = 2 * std::max(run.number_of_markers, 0);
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
                report_error(file, line_number, "marker %d: allele %.*s is outside -32768..32767",
                             k, static_cast<int>(end - p), p);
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

    InputShape& shape = input_shape;
    if (line_number == 1 && !any_integer && word != nullptr) {
        shape.header_like = true;
        int length = std::min(static_cast<int>(word_end - word), LABEL_SIZE - 1);
        std::memcpy(shape.header_word, word, static_cast<std::size_t>(length));
        shape.header_word[length] = '\0';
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
        report_repeated_warning(bad_alleles, file, line_number,
                                "marker %d: allele '%.*s' is not an integer; it reads as missing "
                                "(write 0 for a missing allele)",
                                first_bad_marker, first_bad_length, first_bad);
    else if (bad > 1)
        report_repeated_warning(bad_alleles, file, line_number,
                                "marker %d: allele '%.*s' is not an integer, nor are %d more "
                                "alleles of the line; they read as missing (write 0 for a "
                                "missing allele)",
                                first_bad_marker, first_bad_length, first_bad, bad - 1);
    if (fields < wanted)
        report_repeated_warning(short_lines, file, line_number,
                                "the line gives %d of the %d alleles that %d markers need; the "
                                "missing ones read as 0",
                                fields, wanted, run.number_of_markers);
    return true;
}

void trace_record(const Individual& record) {
    std::printf("%s %s", record.id, record.population);
    for (int k = 1; k <= run.number_of_markers; ++k)
        std::printf(" %d %d", record.alleles[k - 1][0], record.alleles[k - 1][1]);
    std::printf("\n");
}

bool read_lines(std::FILE* file) {
    static char line[LINE_SIZE];
    const char* name = run.genotype_file;
    TextReader reader{file, false, 0, 0};
    long line_number = 0;
    for (;;) {
        std::size_t length;
        LineStatus status = read_text_line(reader, line, sizeof line, &length);
        ++line_number;
        if (status == LineStatus::end) {
            warn_if_ended_by_eof_byte(reader);
            return true;
        }
        if (status == LineStatus::read_error) {
            report_error(name, line_number, "cannot read the file: %s", std::strerror(errno));
            return false;
        }
        if (status == LineStatus::too_long) {
            report_error(name, line_number, "the line is longer than %d characters", LINE_SIZE - 1);
            return false;
        }
        note_line_shape(line, line_number);

        const char* id = skip_blanks(line);
        const char* id_end = token_end(id);
        const char* population = skip_blanks(id_end);
        const char* population_end = token_end(population);
        const char* rest = skip_blanks(population_end);
        if (*id == '\0' || *population == '\0' || *rest == '\0') {
            finish_after_data_end(reader, line, line_number, *id == '\0');
            return true;
        }
        if (run.individual_cursor >= MAX_INDIVIDUALS) {
            report_error(name, line_number, "more than %d individuals; that is the limit",
                         MAX_INDIVIDUALS);
            return false;
        }
        Individual& record = individuals[run.individual_cursor];
        std::memset(&record, 0, sizeof record);
        if (!store_label(record.id, id, id_end, "individual", line_number) ||
            !store_label(record.population, population, population_end, "population", line_number))
            return false;
        if (const char* bad = unusable_label_character(record.population)) {
            report_error(name, line_number,
                         "the population label '%s' holds the character 0x%02X, which cannot "
                         "stand in a file name",
                         record.population, static_cast<unsigned char>(*bad));
            return false;
        }
        if (!note_population_label(record.population, line_number))
            return false;
        if (!read_alleles(record, rest, line_number))
            return false;
        if (trace)
            trace_record(record);
        ++run.individual_cursor;
    }
}

} // namespace

InputShape input_shape;

bool read_individuals(std::FILE* file) {
    input_shape = InputShape{};
    labels_seen_count = 0;
    short_lines.count = 0;
    bad_alleles.count = 0;
    bool read = read_lines(file);
    if (read) {
        close_repeated_warning(bad_alleles, run.genotype_file);
        close_repeated_warning(short_lines, run.genotype_file);
    }
    return read;
}

bool describe_wider_line(char* text, int size) {
    const InputShape& shape = input_shape;
    if (shape.wider_lines == 0)
        return false;
    if (shape.first_wider_fields % 2 == 0)
        std::snprintf(text, static_cast<std::size_t>(size), "line %ld has %d alleles: %d markers?",
                      shape.first_wider_line, shape.first_wider_fields,
                      shape.first_wider_fields / 2);
    else
        std::snprintf(text, static_cast<std::size_t>(size),
                      "line %ld has %d alleles, an odd number", shape.first_wider_line,
                      shape.first_wider_fields);
    return true;
}

bool check_genotype_file() {
    const InputShape& shape = input_shape;
    const char* file = run.genotype_file;
    const bool nothing_read = run.number_of_individuals == 0 && shape.first_text_line != 0;
    // A "Pop" line is never a data line: the data ended at or before it, in a GENEPOP file
    // whose title happened to read as an individual.
    const bool pop_line = shape.genepop_line != 0 && shape.genepop_pop;
    if (!nothing_read && !shape.header_like && !pop_line)
        return true;
    if (shape.genepop_line != 0) {
        report_error(file, shape.genepop_line,
                     shape.genepop_pop
                         ? "this looks like a GENEPOP file (a 'Pop' line), not one individual per "
                           "line with its population: convert it with ldconvert"
                         : "this looks like a GENEPOP file (a comma between the individual and its "
                           "genotypes), not one individual per line with its population: convert "
                           "it with ldconvert");
    } else if (shape.first_text_separator != '\0') {
        report_error(file, shape.first_text_line,
                     "this looks like a %s-separated file; fields are separated by blanks or "
                     "tabs: convert it with ldconvert",
                     shape.first_text_separator == ',' ? "comma" : "semicolon");
    } else if (shape.header_like) {
        report_error(file, 1,
                     "line 1 looks like a header ('%s' stands where an allele is due, and the "
                     "line holds no allele): "
                     "remove it, or convert the file with ldconvert",
                     shape.header_word);
    } else if (shape.data_end_line < shape.first_text_line) {
        report_error(file, shape.data_end_line,
                     "no individual was read: line %ld is blank, and a blank line ends the data: "
                     "remove the blank lines before line %ld",
                     shape.data_end_line, shape.first_text_line);
    } else {
        report_error(file, shape.first_text_line,
                     "no individual was read: line %ld has %d field%s, and an individual's line "
                     "needs its label, its population's label and its alleles, separated by "
                     "blanks or tabs: remove the line if it is a header, or convert the file with "
                     "ldconvert",
                     shape.first_text_line, shape.first_text_fields,
                     shape.first_text_fields == 1 ? "" : "s");
    }
    return false;
}

bool check_marker_fields() {
    const InputShape& shape = input_shape;
    const char* file = run.genotype_file;
    if (run.number_of_individuals == 0)
        return true;
    const int markers = run.number_of_markers;
    if (shape.most_fields < 2 * markers) {
        report_error(file, shape.most_fields_line,
                     "no line gives the alleles of marker %d; the most markers any line gives is "
                     "%d (line %ld has %d alleles): give the number of markers the file holds",
                     markers, shape.most_fields / 2, shape.most_fields_line, shape.most_fields);
        return false;
    }
    char hint[80];
    if (describe_wider_line(hint, sizeof hint))
        report_warning(file, shape.first_wider_line,
                       "%ld line%s more alleles than %d markers use, and the extra ones are "
                       "ignored; %s",
                       shape.wider_lines, shape.wider_lines == 1 ? " holds" : "s hold", markers,
                       hint);
    return true;
}

int compare_population_labels(const Individual& a, const Individual& b) {
    const auto* p = reinterpret_cast<const unsigned char*>(a.population);
    const auto* q = reinterpret_cast<const unsigned char*>(b.population);
    for (; *p == *q; ++p, ++q)
        if (*p == '\0')
            return 0;
    return *p < *q ? -1 : 1;
}

void sort_individuals() {
    // Stable, so that individuals keep their file order within a population on every platform.
    std::stable_sort(individuals, individuals + run.number_of_individuals,
                     [](const Individual& a, const Individual& b) {
                         return compare_population_labels(a, b) < 0;
                     });
    if (trace) {
        std::printf("\nPopulation and individuals IDs after sorting:\n");
        for (run.individual_cursor = 0; run.individual_cursor < run.number_of_individuals;
             ++run.individual_cursor) {
            const Individual& record = individuals[run.individual_cursor];
            std::printf("%s %s\n", record.population, record.id);
        }
    }
}

int group_populations(std::FILE* report) {
    for (Population& entry : populations) {
        std::strcpy(entry.label, " ");
        entry.count = 0;
    }
    int opened = 0;
    int first = 0;
    for (int i = 0; i < run.number_of_individuals; ++i) {
        if (i > 0 && compare_population_labels(individuals[i], individuals[first]) == 0)
            continue;
        if (i > 0)
            populations[opened - 1].count = i - first;
        if (opened == MAX_POPULATIONS) {
            report_error(run.genotype_file, 0,
                         "more than %d populations (population label '%s'); that is the limit",
                         MAX_POPULATIONS, individuals[i].population);
            return -1;
        }
        std::strcpy(populations[opened].label, individuals[i].population);
        first = i;
        ++opened;
    }
    if (opened > 0)
        populations[opened - 1].count = run.number_of_individuals - first;
    for (int p = 0; p < opened && report != nullptr; ++p)
        std::fprintf(report, "%5d of population %s\n", populations[p].count, populations[p].label);
    return opened;
}
