#include "ldconvert/dataset.h"

#include "genotypes/limits.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>

namespace ldconvert {

void fail(const std::string& file, long line, const std::string& message) {
    throw common::Error({file, line, message});
}

void Warnings::warn(const std::string& kind, long line, const std::string& message) {
    if (counts_.count(kind))
        common::print_diagnostic(err_, "ldconvert", {file_, line, message}, true);
}

void Warnings::finish() {
    for (const auto& [kind, not_shown] : counts_.not_shown())
        common::print_diagnostic(
            err_, "ldconvert",
            {file_, 0,
             common::format("%ld more warnings of this kind: %s", not_shown, kind.c_str())},
            true);
}

int parse_allele(const std::string& text, const std::string& file, long line,
                 const std::string& locus, const char* missing) {
    if (missing != nullptr && text == missing)
        return 0;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(begin, &end, 10);
    bool digits = !text.empty() && (std::isdigit(static_cast<unsigned char>(text.back())) != 0);
    if (end == begin || *end != '\0' || !digits || std::isspace(static_cast<unsigned char>(*begin)))
        fail(
            file, line,
            common::format("locus %s: allele '%s' is not an integer", locus.c_str(), text.c_str()));
    if (errno == ERANGE || !genotypes::allele_fits(value))
        fail(
            file, line,
            common::format("locus %s: allele %s is outside -32768..32767, the range ldpairs reads; "
                           "recode the locus",
                           locus.c_str(), text.c_str()));
    return static_cast<int>(value);
}

void check_locus_count(std::size_t count, const std::string& file, long line,
                       const std::string& hint) {
    if (!genotypes::markers_fit(static_cast<long>(count)))
        fail(file, line,
             common::format("%zu loci; ldpairs takes at most %d%s", count, MAX_MARKERS,
                            hint.c_str()));
    if (count == 0)
        fail(file, line, "no loci");
}

namespace {

bool has_blank(const std::string& label) {
    return label.find_first_of(" \t") != std::string::npos;
}

// A label that the driver reads as one token of at most LABEL_SIZE - 1 characters.
void check_label(std::string& label, const char* what, const std::string& file, long line,
                 bool fix_labels, Dataset& data) {
    if (label.empty())
        fail(file, line, common::format("the %s label is empty", what));
    if (has_blank(label)) {
        if (!fix_labels)
            fail(file, line,
                 common::format("the %s label '%s' holds blanks, which ldpairs reads as field "
                                "separators; rename it, or convert with --fix-labels (blanks to _)",
                                what, label.c_str()));
        std::string fixed = label;
        std::replace_if(
            fixed.begin(), fixed.end(), [](char c) { return c == ' ' || c == '\t'; }, '_');
        auto known = std::find_if(data.renamed.begin(), data.renamed.end(),
                                  [&](const auto& entry) { return entry.first == label; });
        if (known == data.renamed.end())
            data.renamed.emplace_back(label, fixed);
        label = fixed;
    }
    if (!genotypes::label_fits(label.size()))
        fail(file, line,
             common::format("the %s label '%s' has %zu characters; ldpairs takes at most %d", what,
                            label.c_str(), label.size(), LABEL_SIZE - 1));
}

} // namespace

void add_individual(Dataset& data, Individual individual, const std::string& file,
                    bool fix_labels) {
    long line = individual.line;
    if (!genotypes::individuals_fit(data.individuals.size() + 1))
        fail(file, line,
             common::format("more than %d individuals, the most ldpairs takes; split the file, by "
                            "populations for instance",
                            MAX_INDIVIDUALS));
    check_label(individual.id, "individual", file, line, fix_labels, data);
    check_label(individual.population, "population", file, line, fix_labels, data);
    if (std::size_t bad = genotypes::unusable_population_byte(individual.population);
        bad != std::string::npos)
        fail(file, line,
             common::format("the population label '%s' holds the character 0x%02X, which "
                            "cannot stand in a file name; ldpairs names its output files after "
                            "populations, so rename it",
                            individual.population.c_str(),
                            static_cast<unsigned char>(individual.population[bad])));
    if (std::find(data.populations.begin(), data.populations.end(), individual.population) ==
        data.populations.end()) {
        if (!genotypes::populations_fit(data.populations.size() + 1))
            fail(file, line,
                 common::format("population '%s' is one more than the %d populations ldpairs "
                                "takes; merge populations or split the file",
                                individual.population.c_str(), MAX_POPULATIONS));
        data.populations.push_back(individual.population);
    }
    data.individuals.push_back(std::move(individual));
}

} // namespace ldconvert
