/*
 * Turns the lines of a GENEPOP file into a Dataset in three passes that must run in this order:
 * the locus names, the 'Pop' sections, the naming of the populations. The number of loci found by
 * the first pass tells the second when an individual's genotypes are complete, and so whether a
 * line without a comma may continue it. Individuals wait in their sections until the last pass
 * because a population may take the name of its last individual, which is known only once its
 * section has been read. Malformed input goes to fail(); empty populations and half-missing
 * genotypes only give warnings.
 */
#include "ldconvert/genepop.h"

#include <utility>

namespace ldconvert {

namespace {

// A comma rules the line out, so an individual written 'Pop 1 , 0102' stays an individual. The
// word must fill the line or be followed by a space or tab: 'Pop north' starts a population,
// 'Poplar' does not.
bool is_pop_line(const std::string& text) {
    std::string t = trim(text);
    if (t.size() < 3 || !iequals(t.substr(0, 3), "pop") || t.find(',') != std::string::npos)
        return false;
    return t.size() == 3 || t[3] == ' ' || t[3] == '\t';
}

struct Section {
    long line; // of its Pop line
    std::vector<Individual> individuals;
};

// The locus names, after the title line and before the first 'Pop' line; returns the index of
// that line.
std::size_t read_locus_names(const std::string& file, const std::vector<Line>& lines,
                             Dataset& data) {
    // Blank lines before the title are passed over, so the first line with text is the title,
    // whatever it holds.
    std::size_t i = 0;
    while (i < lines.size() && trim(lines[i].text).empty())
        ++i;
    if (i == lines.size())
        fail(file, 0, "the file is empty");
    ++i; // the title line
    // Taken before the loop moves `i` on, so that check_locus_count can point at where the names
    // begin.
    const long names_line = i < lines.size() ? lines[i].number : 0;
    // Names may stand one a line or several with commas between. Both append in file order, the
    // order in which genotypes are matched to loci later.
    for (; i < lines.size() && !is_pop_line(lines[i].text); ++i)
        for (const std::string& name : split_fields(lines[i].text, ','))
            if (!name.empty())
                data.loci.push_back(name);
    if (i == lines.size())
        fail(file, 0,
             "no 'Pop' line: a GENEPOP file has a title line, the locus names, and a "
             "'Pop' line before each population");
    check_locus_count(data.loci.size(), file, names_line,
                      "; drop loci from the file, or convert part of them at a time");
    return i;
}

// The individuals of each 'Pop' section from line `i` on, their genotypes as 'name , genotypes'
// (which may go on over the following lines).
class SectionReader {
  public:
    // Only references are kept, so the path, `data` and the warnings must outlive the reader, and
    // data.loci must be complete before read() starts.
    SectionReader(const std::string& file, const Dataset& data, Warnings& warnings)
        : file_(file), loci_(data.loci), warnings_(warnings) {}

    // `i` must be the index of a 'Pop' line, as read_locus_names returns it: the first turn then
    // opens a section, and sections.back() never meets an empty vector.
    std::vector<Section> read(const std::vector<Line>& lines, std::size_t i) {
        std::vector<Section> sections;
        for (; i < lines.size(); ++i) {
            const Line& line = lines[i];
            if (trim(line.text).empty())
                continue;
            if (is_pop_line(line.text)) {
                sections.push_back({line.number, {}});
                continue;
            }
            read_individual_line(line, sections.back().individuals);
        }
        // A record is complete only once the next one starts.
        for (const Section& s : sections)
            for (const Individual& ind : s.individuals)
                if (ind.genotypes.size() != loci_.size())
                    fail(file_, ind.line,
                         common::format("%zu genotypes for %zu loci", ind.genotypes.size(),
                                        loci_.size()));
        // Only a shortage can show up in the check above, since genotype() refuses a surplus as it
        // is read.
        return sections;
    }

  private:
    // A line with a comma starts an individual; one without adds to the last individual of the
    // same section, while that one is short of genotypes. With five loci, 'a , 0102 0102 0101' and
    // then '0202 0101' make one record.
    void read_individual_line(const Line& line, std::vector<Individual>& members) {
        const std::size_t comma = line.text.find(',');
        std::string genotypes_text;
        Individual* individual = nullptr;
        if (comma == std::string::npos) {
            // Genotypes that go on from the line before.
            if (members.empty() || members.back().genotypes.size() >= loci_.size())
                fail(file_, line.number,
                     "no comma: an individual is written 'name , genotypes', and a 'Pop' line "
                     "stands alone");
            individual = &members.back();
            genotypes_text = line.text;
        } else {
            members.push_back({});
            // Taken after push_back, which may move the elements.
            individual = &members.back();
            individual->id = trim(line.text.substr(0, comma));
            individual->line = line.number;
            genotypes_text = line.text.substr(comma + 1);
        }
        // The number of genotypes held so far is the index of the next locus, so the count carries
        // on over continued lines.
        for (const std::string& g : split_fields(genotypes_text, ' '))
            individual->genotypes.push_back(genotype(g, individual->genotypes.size(), line.number));
    }

    // "0102" or "102105": the two alleles of locus k, 2 or 3 digits each as the file's first.
    std::array<int, 2> genotype(const std::string& g, std::size_t k, long line) {
        if (k >= loci_.size())
            fail(file_, line, common::format("more genotypes than the %zu loci", loci_.size()));
        const std::string& locus = loci_[k];
        if (!common::all_digits(g))
            fail(file_, line,
                 common::format("locus %s: genotype '%s' is not digits; GENEPOP writes 0102 or "
                                "102105, 0000 or 000000 when missing",
                                locus.c_str(), g.c_str()));
        // 0 means that no genotype has been read yet. The first one sets the width for the whole
        // file, missing genotypes included: after 0102, a 000000 is refused.
        if (width_ == 0) {
            if (g.size() != 4 && g.size() != 6)
                fail(file_, line,
                     common::format("locus %s: genotype '%s' has %zu digits; GENEPOP writes 2 "
                                    "digits per allele (0102) or 3 (102105)",
                                    locus.c_str(), g.c_str(), g.size()));
            width_ = g.size();
        } else if (g.size() != width_) {
            fail(file_, line,
                 common::format("locus %s: genotype '%s' has %zu digits where the file's "
                                "genotypes have %zu",
                                locus.c_str(), g.c_str(), g.size(), width_));
        }
        // '102105' splits into 102 and 105, '0102' into 1 and 2. At most three digits reach
        // std::stoi, so it cannot overflow.
        std::array<int, 2> alleles{std::stoi(g.substr(0, width_ / 2)),
                                   std::stoi(g.substr(width_ / 2))};
        // True when exactly one allele is zero: 0001 warns, 0000 does not. The genotype is kept as
        // read either way.
        if ((alleles[0] == 0) != (alleles[1] == 0))
            warnings_.warn("half-missing genotype", line,
                           common::format("locus %s: genotype %s has one allele missing; "
                                          "ldpairs' analysis counts it as untyped",
                                          locus.c_str(), g.c_str()));
        return alleles;
    }

    const std::string& file_;
    const std::vector<std::string>& loci_;
    Warnings& warnings_;
    std::size_t width_ = 0; // digits of a genotype: 4 or 6, fixed by the first one
};

// Each section's label as the options say, its individuals added under it; an empty section is
// left out with a warning.
void name_populations(const std::string& file, std::vector<Section>& sections,
                      const Options& options, Warnings& warnings, Dataset& data) {
    std::vector<PopulationName> names;
    if (options.population_naming == Options::PopulationNaming::file) {
        names = read_population_names(options.population_names);
        // Empty sections count here too, which keeps names[p] in range and in step with the 'Pop'
        // lines.
        if (names.size() != sections.size())
            fail(options.population_names, 0,
                 common::format("%zu population names for the %zu populations ('Pop' lines) of %s",
                                names.size(), sections.size(), file.c_str()));
    }
    for (std::size_t p = 0; p < sections.size(); ++p) {
        Section& s = sections[p];
        // Has to come before the label is chosen, because back() needs at least one individual.
        if (s.individuals.empty()) {
            warnings.warn("empty population", s.line,
                          "no individuals after this 'Pop' line; the population is left out");
            continue;
        }
        std::string label;
        switch (options.population_naming) {
        case Options::PopulationNaming::last_individual:
            label = s.individuals.back().id;
            break;
        case Options::PopulationNaming::number:
            // `p` counts empty sections as well: if the second of three is empty, the others are
            // labelled 1 and 3.
            label = std::to_string(p + 1);
            break;
        case Options::PopulationNaming::file:
            label = names[p].name;
            break;
        }
        // `label` is a copy, so it stays valid while the individuals, the one it came from
        // included, are moved out.
        for (Individual& ind : s.individuals) {
            ind.population = label;
            add_individual(data, std::move(ind), file, options.fix_labels);
        }
    }
}

} // namespace

Dataset read_genepop(const std::string& file, const std::vector<Line>& lines,
                     const Options& options, Warnings& warnings) {
    Dataset data;
    const std::size_t first_pop = read_locus_names(file, lines, data);
    std::vector<Section> sections = SectionReader(file, data, warnings).read(lines, first_pop);
    name_populations(file, sections, options, warnings, data);
    // The note also appears after an explicit --populations last, which ends in the same naming as
    // the default.
    if (options.population_naming == Options::PopulationNaming::last_individual)
        data.notes.push_back("populations are named after their last individual, as GENEPOP "
                             "names them (--populations number or --population-names FILE "
                             "to choose)");
    return data;
}

} // namespace ldconvert
