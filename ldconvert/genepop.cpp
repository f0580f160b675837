#include "ldconvert/genepop.h"

#include "common/file.h"
#include <cctype>

namespace ldconvert {

namespace {

bool is_pop_line(const std::string& text) {
    std::string t = trim(text);
    if (t.size() < 3 || !iequals(t.substr(0, 3), "pop") || t.find(',') != std::string::npos)
        return false;
    return t.size() == 3 || t[3] == ' ' || t[3] == '\t';
}

bool all_digits(const std::string& text) {
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return !text.empty();
}

std::vector<std::string> read_population_names(const std::string& path) {
    std::vector<std::string> names;
    for (const Line& line : split_lines(common::read_file(path)))
        if (!trim(line.text).empty())
            names.push_back(trim(line.text));
    return names;
}

struct Section {
    long line; // of its Pop line
    std::vector<Individual> individuals;
};

} // namespace

Dataset read_genepop(const std::string& file, const std::vector<Line>& lines,
                     const Options& options, Warnings& warnings) {
    Dataset data;
    std::size_t i = 0;
    while (i < lines.size() && trim(lines[i].text).empty())
        ++i;
    if (i == lines.size())
        fail(file, 0, "the file is empty");
    ++i; // the title line
    long names_line = i < lines.size() ? lines[i].number : 0;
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

    std::size_t width = 0; // digits of a genotype: 4 or 6, fixed by the first one
    std::vector<Section> sections;
    for (; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (trim(line.text).empty())
            continue;
        if (is_pop_line(line.text)) {
            sections.push_back({line.number, {}});
            continue;
        }
        std::size_t comma = line.text.find(',');
        std::string genotypes_text;
        Individual* individual = nullptr;
        std::vector<Individual>& members = sections.back().individuals;
        if (comma == std::string::npos) {
            // Genotypes that go on from the line before.
            if (members.empty() || members.back().genotypes.size() >= data.loci.size())
                fail(file, line.number,
                     "no comma: an individual is written 'name , genotypes', and a 'Pop' line "
                     "stands alone");
            individual = &members.back();
            genotypes_text = line.text;
        } else {
            members.push_back({});
            individual = &members.back();
            individual->id = trim(line.text.substr(0, comma));
            individual->line = line.number;
            genotypes_text = line.text.substr(comma + 1);
        }
        for (const std::string& g : split_fields(genotypes_text, ' ')) {
            std::size_t k = individual->genotypes.size();
            if (k >= data.loci.size())
                fail(file, line.number,
                     common::format("more genotypes than the %zu loci", data.loci.size()));
            const std::string& locus = data.loci[k];
            if (!all_digits(g))
                fail(file, line.number,
                     common::format("locus %s: genotype '%s' is not digits; GENEPOP writes "
                                    "0102 or 102105, 0000 or 000000 when missing",
                                    locus.c_str(), g.c_str()));
            if (width == 0) {
                if (g.size() != 4 && g.size() != 6)
                    fail(file, line.number,
                         common::format("locus %s: genotype '%s' has %zu digits; GENEPOP writes "
                                        "2 digits per allele (0102) or 3 (102105)",
                                        locus.c_str(), g.c_str(), g.size()));
                width = g.size();
            } else if (g.size() != width) {
                fail(file, line.number,
                     common::format("locus %s: genotype '%s' has %zu digits where the file's "
                                    "genotypes have %zu",
                                    locus.c_str(), g.c_str(), g.size(), width));
            }
            std::array<int, 2> alleles{std::stoi(g.substr(0, width / 2)),
                                       std::stoi(g.substr(width / 2))};
            if ((alleles[0] == 0) != (alleles[1] == 0))
                warnings.warn("half-missing genotype", line.number,
                              common::format("locus %s: genotype %s has one allele missing; "
                                             "ldpairs' analysis counts it as untyped",
                                             locus.c_str(), g.c_str()));
            individual->genotypes.push_back(alleles);
        }
    }
    // A record is complete only once the next one starts.
    for (const Section& s : sections)
        for (const Individual& ind : s.individuals)
            if (ind.genotypes.size() != data.loci.size())
                fail(file, ind.line,
                     common::format("%zu genotypes for %zu loci", ind.genotypes.size(),
                                    data.loci.size()));

    std::vector<std::string> names;
    if (options.population_naming == Options::PopulationNaming::file) {
        names = read_population_names(options.population_names);
        if (names.size() != sections.size())
            fail(options.population_names, 0,
                 common::format("%zu population names for the %zu populations ('Pop' lines) of %s",
                                names.size(), sections.size(), file.c_str()));
    }
    for (std::size_t p = 0; p < sections.size(); ++p) {
        Section& s = sections[p];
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
            label = std::to_string(p + 1);
            break;
        case Options::PopulationNaming::file:
            label = names[p];
            break;
        }
        for (Individual& ind : s.individuals) {
            ind.population = label;
            add_individual(data, std::move(ind), file, options.fix_labels);
        }
    }
    if (options.population_naming == Options::PopulationNaming::last_individual)
        data.notes.push_back("populations are named after their last individual, as GENEPOP "
                             "names them (--populations number or --population-names FILE "
                             "to choose)");
    return data;
}

} // namespace ldconvert
