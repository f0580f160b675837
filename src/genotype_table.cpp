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

enum class Scan { taken, none_here, out_of_range };

// An optionally signed decimal integer after optional white space, as %d takes it; *p moves
// past it only when it is taken.
Scan scan_allele(const char** p, std::int16_t* value, const char** text, int* text_length) {
    const char* q = skip_blanks(*p);
    const char* start = q;
    bool negative = *q == '-';
    if (*q == '+' || *q == '-')
        ++q;
    if (!std::isdigit(static_cast<unsigned char>(*q)))
        return Scan::none_here;
    long magnitude = 0;
    while (std::isdigit(static_cast<unsigned char>(*q))) {
        if (magnitude <= 32768)
            magnitude = magnitude * 10 + (*q - '0');
        ++q;
    }
    *text = start;
    *text_length = static_cast<int>(q - start);
    long v = negative ? -magnitude : magnitude;
    if (v < -32768 || v > 32767)
        return Scan::out_of_range;
    *value = static_cast<std::int16_t>(v);
    *p = q;
    return Scan::taken;
}

// Population labels name files in the working directory.
const char* unusable_label_character(const char* label) {
    for (const char* p = label; *p; ++p)
        if (!usable_in_file_name(static_cast<unsigned char>(*p)))
            return p;
    return nullptr;
}

// Warns, when the data end early, if anything but blank lines is lost.
void warn_if_data_dropped(TextReader& reader, char* line, long line_number,
                          bool ending_line_blank) {
    const char* file = run.genotype_file;
    bool text_follows = !ending_line_blank;
    std::size_t length;
    LineStatus status;
    while (!text_follows &&
           (status = read_text_line(reader, line, LINE_SIZE, &length)) != LineStatus::end &&
           status != LineStatus::read_error)
        text_follows = status == LineStatus::too_long || !is_blank_line(line);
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

// Reads the alleles of one record from text; false after an error message.
bool read_alleles(Individual& record, const char* text, long line_number) {
    const char* file = run.genotype_file;
    const char* p = text;
    for (int k = 1; k <= run.number_of_markers; ++k) {
        for (int a = 0; a < 2; ++a) {
            const char* value_text = nullptr;
            int value_length = 0;
            Scan scan = scan_allele(&p, &record.alleles[k - 1][a], &value_text, &value_length);
            if (scan == Scan::out_of_range) {
                report_error(file, line_number, "marker %d: allele %.*s is outside -32768..32767",
                             k, value_length, value_text);
                return false;
            }
            if (scan == Scan::none_here) {
                const char* found = skip_blanks(p);
                if (*found == '\0')
                    report_warning(file, line_number,
                                   "the line gives %d of the %d alleles that %d markers need; the "
                                   "missing ones read as 0",
                                   2 * (k - 1) + a, 2 * run.number_of_markers,
                                   run.number_of_markers);
                else
                    report_warning(file, line_number,
                                   "marker %d: allele '%.*s' is not an integer; it and the rest "
                                   "of the line read as 0",
                                   k, static_cast<int>(token_end(found) - found), found);
                return true;
            }
        }
    }
    return true;
}

void trace_record(const Individual& record) {
    std::printf("%s %s", record.id, record.population);
    for (int k = 1; k <= run.number_of_markers; ++k)
        std::printf(" %d %d", record.alleles[k - 1][0], record.alleles[k - 1][1]);
    std::printf("\n");
}

} // namespace

bool read_individuals(std::FILE* file) {
    static char line[LINE_SIZE];
    const char* name = run.genotype_file;
    TextReader reader{file, false};
    long line_number = 0;
    for (;;) {
        std::size_t length;
        LineStatus status = read_text_line(reader, line, sizeof line, &length);
        ++line_number;
        if (status == LineStatus::end)
            return true;
        if (status == LineStatus::read_error) {
            report_error(name, line_number, "cannot read the file: %s", std::strerror(errno));
            return false;
        }
        if (status == LineStatus::too_long) {
            report_error(name, line_number, "the line is longer than %d characters", LINE_SIZE - 1);
            return false;
        }

        const char* id = skip_blanks(line);
        const char* id_end = token_end(id);
        const char* population = skip_blanks(id_end);
        const char* population_end = token_end(population);
        const char* rest = skip_blanks(population_end);
        if (*id == '\0' || *population == '\0' || *rest == '\0') {
            warn_if_data_dropped(reader, line, line_number, *id == '\0');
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
        if (!read_alleles(record, rest, line_number))
            return false;
        if (trace)
            trace_record(record);
        ++run.individual_cursor;
    }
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

int group_populations() {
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
    for (int p = 0; p < opened; ++p)
        std::printf("%5d of population %s\n", populations[p].count, populations[p].label);
    return opened;
}
