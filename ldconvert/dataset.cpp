/*
 * Holds the rules that readers apply to what they read, so that the result fits ldpairs: the
 * allele range, the numbers of loci, individuals and populations, and the form of labels. A broken
 * rule ends in fail(), which throws, so the code after a check can rely on it. Individuals enter
 * through add_individual(), which also builds the list of populations. NumberedPopulations marks
 * the names it hands out, so its final check makes sense once the last individual has been named.
 */
#include "ldconvert/dataset.h"

#include "common/file.h"
#include "common/labels.h"
#include "genotypes/limits.h"
#include "ldconvert/text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>

namespace ldconvert {

void fail(const std::string& file, long line, const std::string& message) {
    throw common::Error({file, line, message});
}

// Counting comes first, and its result decides whether the message is still shown. The kind is the
// key, so messages of one kind can differ in their details, such as the locus.
void Warnings::warn(const std::string& kind, long line, const std::string& message) {
    if (counts_.count(kind))
        common::print_diagnostic(err_, "ldconvert", {file_, line, message}, true);
}

// These lines carry line number 0, because a count over many lines belongs to none of them.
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
    // Compared as text before any parsing, so the marker need not be a number. With "-9" as the
    // marker, "-9" gives 0 but "-09" is parsed and gives -9.
    if (missing != nullptr && text == missing)
        return 0;
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol() sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would reject a good allele.
    errno = 0;
    long value = std::strtol(begin, &end, 10);
    bool digits = !text.empty() && (std::isdigit(static_cast<unsigned char>(text.back())) != 0);
    // strtol() alone is too lenient: it skips leading white space and stops at the first character
    // it cannot use. So " 12", "12a" and an empty text are refused here, while "-5" and "+5" pass.
    if (end == begin || *end != '\0' || !digits || std::isspace(static_cast<unsigned char>(*begin)))
        fail(
            file, line,
            common::format("locus %s: allele '%s' is not an integer", locus.c_str(), text.c_str()));
    // A number too long for a long is caught by ERANGE; 32768 converts without trouble and is
    // caught by allele_fits(). What remains fits an int, so the cast below loses nothing.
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

// A label that the driver reads as one token and takes as it is (genotypes::label_problem);
// with --fix-labels white space becomes '_' first.
void check_label(std::string& label, genotypes::LabelRole role, const std::string& file, long line,
                 bool fix_labels, Dataset& data) {
    using Kind = genotypes::LabelProblem::Kind;
    genotypes::LabelProblem problem = genotypes::label_problem(label, role);
    // "North Bay" becomes "North_Bay" and is then tested again, because the changed label may
    // still break another rule.
    if (problem.kind == Kind::white_space && fix_labels) {
        std::string fixed = label;
        std::replace_if(fixed.begin(), fixed.end(), common::separates_fields, '_');
        // A population's label comes back with each of its individuals, so it is looked up first
        // and listed once.
        auto known = std::find_if(data.renamed.begin(), data.renamed.end(),
                                  [&](const auto& entry) { return entry.first == label; });
        if (known == data.renamed.end())
            data.renamed.emplace_back(label, fixed);
        label = fixed;
        problem = genotypes::label_problem(label, role);
    }
    if (!problem)
        return;
    std::string message = genotypes::describe_label_problem(problem, label, role);
    // Adds advice suited to the problem; the kinds without a case keep the plain description.
    switch (problem.kind) {
    case Kind::white_space:
        message += "; rename it, or convert with --fix-labels (white space to _)";
        break;
    case Kind::control_byte:
        message += "; rename it";
        break;
    case Kind::file_name_byte:
        message += "; ldpairs names its output files after populations, so rename it";
        break;
    default:
        break;
    }
    fail(file, line, message);
}

} // namespace

void add_individual(Dataset& data, Individual individual, const std::string& file,
                    bool fix_labels) {
    long line = individual.line;
    // Tested with the size the list would have after the addition, so the individual that reaches
    // the maximum is accepted and the next one is refused.
    if (!genotypes::individuals_fit(data.individuals.size() + 1))
        fail(file, line,
             common::format("more than %d individuals, the most ldpairs takes; split the file, by "
                            "populations for instance",
                            MAX_INDIVIDUALS));
    // Both labels are checked before the population is looked up, since --fix-labels may change
    // them: "North Bay" has to be searched for and stored as "North_Bay". The individual was
    // passed by value, so the caller's copy keeps its labels unless it was moved in.
    check_label(individual.id, genotypes::LabelRole::individual, file, line, fix_labels, data);
    check_label(individual.population, genotypes::LabelRole::population, file, line, fix_labels,
                data);
    // Appending a population at its first individual keeps the list free of duplicates and in file
    // order.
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

std::vector<PopulationName> read_population_names(const std::string& path) {
    std::vector<PopulationName> names;
    for (const Line& line : split_lines(common::read_file(path)))
        if (!trim(line.text).empty())
            names.push_back({trim(line.text), line.number});
    return names;
}

NumberedPopulations::NumberedPopulations(const std::string& names_path) : path_(names_path) {
    if (!path_.empty())
        names_ = read_population_names(path_);
    used_.assign(names_.size(), false);
}

std::string NumberedPopulations::name(const std::string& label, const std::string& file,
                                      long line) {
    if (path_.empty())
        return label;
    // The position of the first digit that is not 0, so that leading zeros do not count: "0012"
    // gives 2 here and the number 12 below.
    std::size_t digits = label.find_first_not_of('0');
    if (!common::all_digits(label))
        fail(file, line,
             "population '" + label + "' is not a number, but --population-names " + path_ +
                 " names populations by their numbers (line k names population k)");
    // Stays 0 for a label of zeros and for one with more than six digits after its leading zeros.
    // Both then fail the range test below, and std::stoul() is not given a number it could
    // overflow on.
    std::size_t number = 0;
    if (digits != std::string::npos && label.size() - digits <= 6)
        number = std::stoul(label.substr(digits));
    if (number == 0 || number > names_.size())
        fail(file, line,
             common::format("population %s has no name: %s names %zu populations (line k names "
                            "population k)",
                            label.c_str(), path_.c_str(), names_.size()));
    // Remembered for check_all_used(), which looks for names that no individual asked for.
    used_[number - 1] = true;
    return names_[number - 1].name;
}

void NumberedPopulations::check_all_used(const std::string& file, Dataset& data) const {
    if (path_.empty())
        return;
    // The two vectors share their indexes: entry k belongs to population k + 1.
    for (std::size_t k = 0; k < names_.size(); ++k)
        if (!used_[k])
            fail(path_, names_[k].line,
                 common::format("no individual of %s is in population %zu, which this line "
                                "names '%s': give one name a line for populations 1, 2, ... in "
                                "order",
                                file.c_str(), k + 1, names_[k].name.c_str()));
    data.notes.push_back("populations named from " + path_ + ": line k names population k");
}

void check_population_labels(const Dataset& data, const std::string& file,
                             bool file_names_ignore_case) {
    // Gives 0 when no individual has the label, and the message then leaves out the line number.
    auto first_line = [&](const std::string& population) {
        for (const Individual& ind : data.individuals)
            if (ind.population == population)
                return ind.line;
        return 0L;
    };
    // Since q stays below p, seen is the population that appeared first and label the later one.
    // For East, West, east the clash is found at p = 2 and q = 0, and the error names the first
    // individual of east.
    for (std::size_t p = 0; p < data.populations.size(); ++p)
        for (std::size_t q = 0; q < p; ++q) {
            const std::string& seen = data.populations[q];
            const std::string& label = data.populations[p];
            if (!genotypes::labels_clash(seen, label, file_names_ignore_case))
                continue;
            const long seen_line = first_line(seen);
            fail(file, first_line(label),
                 "the population label '" + label + "' differs from '" + seen + "'" +
                     (seen_line > 0 ? " (line " + std::to_string(seen_line) + ")" : "") +
                     " only in case; where file names ignore case, as here, both would name the "
                     "files pop" +
                     seen + ".out and pop" + seen +
                     "tmp.dat of ldpairs' run: give the populations labels that differ otherwise");
        }
}

} // namespace ldconvert
