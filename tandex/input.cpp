/*
 * Turns the text of a data file into individuals, and hashes their genotypes in a way that ignores
 * how the alleles are numbered. parse_data() splits lines into fields, parse_allele() checks each
 * code, and make_genotype() brings a pair into its normal form. For the hash, AlleleOrder ranks a
 * marker's alleles by their copies and positions, and recode() replaces the codes by those ranks
 * before they are fed. The order of the individuals still counts.
 */
#include "tandex/input.h"

#include "common/diagnostic.h"
#include "common/file.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

namespace tandex {

namespace {

constexpr int fields_per_line = 5;

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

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
    // A number too large for int or for 16 bits gets the range message. One with trailing
    // characters that still fits an int, such as "40000x", falls through to the next check and is
    // reported as not an integer.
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

Genotype make_genotype(int first, int second) {
    // Codes of 0 or below collapse to 0, the missing allele. Positive arguments must fit 16 bits,
    // which parse_allele() ensures for file data.
    auto code = [](int a) { return static_cast<std::int16_t>(a > 0 ? a : 0); };
    std::int16_t a = code(first), b = code(second);
    // The smaller code goes first, so 7/5 and 5/7 become equal and a half-missing 7/0 is stored as
    // {0, 7}.
    return a <= b ? Genotype{a, b} : Genotype{b, a};
}

std::vector<Individual> parse_data(std::string_view text, const std::string& file_name) {
    std::vector<Individual> individuals;
    std::size_t line_number = 0;
    while (!text.empty()) {
        // Blank lines are counted too, although they are skipped below, so that errors name the
        // line as an editor shows it.
        ++line_number;
        std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        // A last line without a newline consumes the rest of the text, which ends the loop.
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        std::string_view fields[fields_per_line];
        int count = 0;
        std::size_t pos = 0;
        while (true) {
            while (pos < line.size() && is_blank(line[pos]))
                ++pos;
            if (pos == line.size())
                break;
            std::size_t start = pos;
            while (pos < line.size() && !is_blank(line[pos]))
                ++pos;
            // Extra fields are counted but not stored: the array is not overrun and the message
            // gives the true number.
            if (count < fields_per_line)
                fields[count] = line.substr(start, pos - start);
            ++count;
        }
        if (count == 0)
            continue;
        if (count != fields_per_line)
            fail(file_name, line_number,
                 "expected 5 fields (a label and two alleles for each of two markers), found " +
                     std::to_string(count));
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

// Builds the ranking in linear passes plus two sorts. The comments below follow the genotypes {5,
// 9}, {5, 5}, {0, 7}, where the final order is 5, 9, 7.
AlleleOrder::AlleleOrder(std::span<const Genotype> genotypes) {
    // The alleles in the order of their first copy, through a table of every
    // code that is left as it was found.
    thread_local std::vector<std::int16_t> index_of(std::size_t{1} << 15, -1);
    std::vector<std::int16_t> seen;
    std::vector<std::uint32_t> start(1, 0); // then each allele's copies, and their offsets
    for (const Genotype& g : genotypes)
        for (std::int16_t a : {g.lo, g.hi})
            if (a > 0) {
                if (index_of[std::size_t(a)] < 0) {
                    index_of[std::size_t(a)] = static_cast<std::int16_t>(seen.size());
                    seen.push_back(a);
                    start.push_back(0);
                }
                // Counts go one slot past their allele, so the running sum turns them into
                // offsets: {0, 3, 1, 1} becomes {0, 3, 4, 5}, and allele a's copies lie from
                // start[a] up to start[a + 1].
                ++start[std::size_t(index_of[std::size_t(a)]) + 1];
            }
    for (std::size_t a = 1; a < start.size(); ++a)
        start[a] += start[a - 1];
    // Each allele's copies by position, in the order of the genotypes.
    std::vector<std::uint32_t> positions(start.back()), next(start.begin(), start.end() - 1);
    // A homozygote enters its position twice, so 5 gets 0, 1, 1, while 9 gets 0 and 7 gets 2.
    for (std::size_t i = 0; i < genotypes.size(); ++i)
        for (std::int16_t a : {genotypes[i].lo, genotypes[i].hi})
            if (a > 0)
                positions[next[std::size_t(index_of[std::size_t(a)])]++] =
                    static_cast<std::uint32_t>(i);
    // The table outlives this call on its thread, so the entries used must go back to -1 or the
    // next marker would take these alleles as already seen.
    for (std::int16_t a : seen)
        index_of[std::size_t(a)] = -1;

    std::vector<std::uint32_t> order(seen.size());
    for (std::size_t a = 0; a < order.size(); ++a)
        order[a] = static_cast<std::uint32_t>(a);
    // More copies rank first, then the earlier position at the first difference: 9 comes before 7.
    // The code decides only between alleles carried by exactly the same individuals, all of them
    // heterozygous for the two, where either order recodes to the same genotypes.
    auto before = [&](std::uint32_t a, std::uint32_t b) {
        const std::uint32_t na = start[a + 1] - start[a], nb = start[b + 1] - start[b];
        if (na != nb)
            return na > nb;
        for (std::uint32_t i = 0; i < na; ++i)
            if (positions[start[a] + i] != positions[start[b] + i])
                return positions[start[a] + i] < positions[start[b] + i];
        return seen[a] < seen[b];
    };
    std::sort(order.begin(), order.end(), before);
    for (std::uint32_t a : order)
        codes_.push_back(seen[a]);
    sorted_ = codes_;
    std::sort(sorted_.begin(), sorted_.end());
    // ranks_ runs parallel to sorted_, not codes_: for sorted 5, 7, 9 it holds 0, 2, 1.
    ranks_.resize(codes_.size());
    for (std::size_t r = 0; r < codes_.size(); ++r)
        ranks_[std::size_t(std::lower_bound(sorted_.begin(), sorted_.end(), codes_[r]) -
                           sorted_.begin())] = static_cast<std::uint32_t>(r);
}

// The code must be among the positive alleles given to the constructor, as the binary search does
// not check that it found a match.
std::uint32_t AlleleOrder::rank(std::int16_t code) const {
    return ranks_[static_cast<std::size_t>(std::lower_bound(sorted_.begin(), sorted_.end(), code) -
                                           sorted_.begin())];
}

// Ranks shift up by one to keep 0 for missing: {5, 9} becomes {1, 2} and {0, 7} becomes {0, 3}.
// make_genotype() sorts the pair again, since ranks need not follow the codes' order.
Genotype AlleleOrder::recode(Genotype g) const {
    auto code = [this](std::int16_t a) { return a > 0 ? static_cast<int>(rank(a)) + 1 : 0; };
    return make_genotype(code(g.lo), code(g.hi));
}

// Ranks depend on a marker's whole column, so both columns are gathered before the first genotype
// is fed.
std::uint64_t hash_genotypes(const std::vector<Individual>& individuals) {
    std::vector<Genotype> markers[2];
    for (const Individual& ind : individuals)
        for (int k = 0; k < 2; ++k)
            markers[k].push_back(ind.marker[k]);
    const AlleleOrder orders[2] = {AlleleOrder(markers[0]), AlleleOrder(markers[1])};
    GenotypeHash h;
    for (const Individual& ind : individuals)
        for (int k = 0; k < 2; ++k)
            h.feed(orders[k].recode(ind.marker[k]));
    return h.value();
}

} // namespace tandex
