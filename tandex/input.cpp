#include "tandex/input.h"

#include "common/diagnostic.h"
#include "common/file.h"
#include "common/lines.h"

#include <charconv>
#include <limits>
#include <utility>

namespace tandex {

namespace {

constexpr std::size_t fields_per_line = 5;

[[noreturn]] void fail(const std::string& file_name, std::size_t line, std::string message) {
    throw common::Error({file_name, static_cast<long>(line), std::move(message)});
}

int parse_allele(std::string_view field, const std::string& file_name, std::size_t line) {
    std::string_view digits = field;
    // from_chars takes no leading '+', but a hand-written "+5" is still an integer.
    if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-')
        digits.remove_prefix(1);
    int value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range ||
        (ec == std::errc{} && end == digits.data() + digits.size() &&
         (value < std::numeric_limits<std::int16_t>::min() ||
          value > std::numeric_limits<std::int16_t>::max())))
        fail(file_name, line,
             "allele '" + std::string(field) + "' is out of range (-32768 to 32767)");
    if (ec != std::errc{} || end != digits.data() + digits.size())
        fail(file_name, line, "allele '" + std::string(field) + "' is not an integer");
    return value;
}

} // namespace

std::vector<Individual> parse_data(std::string_view text, const std::string& file_name) {
    std::vector<Individual> individuals;
    common::LineSplitter lines(text);
    for (common::TextLine line; lines.next(line);) {
        const std::vector<std::string_view> fields = common::split_words(line.text);
        const std::size_t line_number = static_cast<std::size_t>(line.number);
        if (fields.empty())
            continue;
        if (fields.size() != fields_per_line)
            fail(file_name, line_number,
                 "expected 5 fields (a label and two alleles for each of two markers), found " +
                     std::to_string(fields.size()));
        int allele[4];
        for (int i = 0; i < 4; ++i)
            allele[i] = parse_allele(fields[i + 1], file_name, line_number);
        individuals.push_back(
            Individual{std::string(fields[0]),
                       {make_genotype(allele[0], allele[1]), make_genotype(allele[2], allele[3])}});
    }
    return individuals;
}

std::vector<Individual> read_data_file(const std::string& path) {
    return parse_data(common::read_file(path), path);
}

} // namespace tandex
