// The example data written out as each format users hold, converted back by ldconvert, and run
// through ldpairs on both sides.
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

namespace {

using testsupport::RunOptions;
using testsupport::TempDir;

// Passed to ldpairs as its marker count. The tests below also spell out M1 to M10 and a closing "
// 10" in their expected text, so those strings must change with it.
constexpr int markers = 10;

struct Record {
    std::string id, population;
    // Marker k (from 0) has its alleles at 2 * k and 2 * k + 1, and 0 means missing. The writers
    // index without a check, relying on example() to admit full records only.
    std::vector<int> alleles; // 2 per marker
};

std::vector<Record> example() {
    std::vector<Record> records;
    for (const std::string& line :
         testsupport::lines_of(testsupport::read_file(EXAMPLE_GENOTYPES))) {
        std::istringstream fields(line);
        Record r;
        fields >> r.id >> r.population;
        // Stops at the end of the line or at the first field that is not an integer.
        for (int a; fields >> a;)
            r.alleles.push_back(a);
        // A line with any other number of alleles is dropped without a message. The round-trip
        // test asserts the record count, so a loss shows up there.
        if (r.alleles.size() == 2 * markers)
            records.push_back(r);
    }
    return records;
}

std::vector<std::string> populations(const std::vector<Record>& records) {
    // Labels are kept in order of first appearance, which a sorted set would lose. The GENEPOP
    // blocks, STRUCTURE numbers and names file all depend on this one order.
    std::vector<std::string> order;
    for (const Record& r : records)
        if (std::find(order.begin(), order.end(), r.population) == order.end())
            order.push_back(r.population);
    return order;
}

std::string population_number(const std::vector<Record>& records, const std::string& label) {
    auto order = populations(records);
    // Numbers start at 1: the label found at index 2 gives "3". The label must come from these
    // records, since an unknown one would give one more than the last number.
    return std::to_string(std::find(order.begin(), order.end(), label) - order.begin() + 1);
}

std::string three_digits(int allele) {
    char text[8];
    // Pads with zeros so that two alleles join into one six-digit genotype: 96 and 110 become
    // "096110", and a missing pair "000000". An allele above 999 would widen the field and blur
    // where the second one starts.
    std::snprintf(text, sizeof text, "%03d", allele);
    return text;
}

// Population by population, in file order: the order ldpairs gives them.
std::string write_genepop(const std::vector<Record>& records) {
    // GENEPOP takes its first line as a free title, so the locus names have to start on the
    // second.
    std::string text = "Example data, written by the round-trip test\n";
    for (int k = 1; k <= markers; ++k)
        text += "M" + std::to_string(k) + "\n";
    for (const std::string& population : populations(records)) {
        // The separator carries no label, so population names are lost in this format. The test
        // hands them back through --population-names.
        text += "Pop\n";
        for (const Record& r : records) {
            if (r.population != population)
                continue;
            text += r.id + " ,";
            for (int k = 0; k < markers; ++k)
                text += " " + three_digits(r.alleles[2 * k]) + three_digits(r.alleles[2 * k + 1]);
            text += "\n";
        }
    }
    return text;
}

// One row per individual, locus names, populations numbered as STRUCTURE wants them, -9 missing.
std::string write_structure(const std::vector<Record>& records) {
    // The header holds the 10 locus names only, with nothing above the individual and population
    // columns, while each row has 22 fields: those two and two allele columns per marker.
    std::string text;
    for (int k = 1; k <= markers; ++k)
        text += (k > 1 ? "\t" : "") + std::string("M") + std::to_string(k);
    text += "\n";
    for (const Record& r : records) {
        text += r.id + "\t" + population_number(records, r.population);
        for (int a : r.alleles)
            text += "\t" + (a == 0 ? std::string("-9") : std::to_string(a));
        text += "\n";
    }
    return text;
}

std::string write_genalex(const std::vector<Record>& records) {
    auto order = populations(records);
    // The first row holds the numbers of loci, samples and populations, then the size of each
    // population in the order its rows follow.
    std::string counts = std::to_string(markers) + "," + std::to_string(records.size()) + "," +
                         std::to_string(order.size());
    // The title and two empty cells fill the columns under the three totals, so each name added
    // below lands in the fourth column or later, right under its population's size.
    std::string names = "Example,,";
    for (const std::string& p : order) {
        counts +=
            "," + std::to_string(std::count_if(records.begin(), records.end(),
                                               [&](const Record& r) { return r.population == p; }));
        names += "," + p;
    }
    std::string text = counts + "\n" + names + "\nSample,Pop";
    // The trailing comma leaves an empty header over the marker's second allele column: "M1,,M2,,"
    // and so on.
    for (int k = 1; k <= markers; ++k)
        text += ",M" + std::to_string(k) + ",";
    text += "\n";
    // Rows are regrouped in the order of the sizes in the first row, because those sizes say how
    // many consecutive rows belong to each population.
    for (const std::string& p : order)
        for (const Record& r : records) {
            if (r.population != p)
                continue;
            text += r.id + "," + r.population;
            for (int a : r.alleles)
                text += "," + std::to_string(a);
            text += "\n";
        }
    return text;
}

// As R's write.table(sep = "\t", quote = FALSE) writes genotypes held as "110/106".
std::string write_table(const std::vector<Record>& records) {
    std::string text = "individual\tpopulation";
    for (int k = 1; k <= markers; ++k)
        text += "\tM" + std::to_string(k);
    text += "\n";
    for (const Record& r : records) {
        text += r.id + "\t" + r.population;
        // NA stands only for a genotype with both alleles missing. If one is missing its 0 is
        // written out, as in "0/106".
        for (int k = 0; k < markers; ++k)
            text += r.alleles[2 * k] == 0 && r.alleles[2 * k + 1] == 0
                        ? std::string("\tNA")
                        : "\t" + std::to_string(r.alleles[2 * k]) + "/" +
                              std::to_string(r.alleles[2 * k + 1]);
        text += "\n";
    }
    return text;
}

// Each marker's alleles, ascending: REF is the smallest, so ldconvert's codes 1, 2, 3, ... keep
// their order.
std::vector<std::vector<int>> allele_lists(const std::vector<Record>& records) {
    std::vector<std::vector<int>> lists(markers);
    for (int k = 0; k < markers; ++k) {
        // The set both sorts and removes duplicates: 110, 106, 0, 110 becomes 106, 110. Zeros are
        // left out because a missing allele must not get a code.
        std::set<int> seen;
        for (const Record& r : records)
            for (int a = 0; a < 2; ++a)
                if (r.alleles[2 * k + a] != 0)
                    seen.insert(r.alleles[2 * k + a]);
        lists[k].assign(seen.begin(), seen.end());
    }
    return lists;
}

std::string write_vcf(const std::vector<Record>& records) {
    // An allele's index in its marker's list is its VCF number. With 106 and 110 in the list, 106
    // is REF and written as 0, and 110 is the first ALT and written as 1.
    auto lists = allele_lists(records);
    std::string text = "##fileformat=VCFv4.2\n##contig=<ID=chr1>\n"
                       "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (const Record& r : records)
        text += "\t" + r.id;
    text += "\n";
    // VCF has a row per marker and a column per individual, so the table is turned round. The
    // genotypes must follow the same record order as the names in the header.
    for (int k = 0; k < markers; ++k) {
        // Distinct sequences stand for the repeat lengths.
        std::string alt;
        // REF is "A", and the allele at index i is "A" followed by i letters C: AC, ACC and so on.
        // A marker with a single allele has no ALT and gets "." below.
        for (std::size_t i = 1; i < lists[k].size(); ++i)
            alt += (i > 1 ? "," : "") + std::string("A") + std::string(i, 'C');
        text += "chr1\t" + std::to_string(1000 * (k + 1)) + "\tM" + std::to_string(k + 1) +
                "\tA\t" + (alt.empty() ? "." : alt) + "\t.\tPASS\t.\tGT";
        for (const Record& r : records) {
            text += "\t";
            for (int a = 0; a < 2; ++a) {
                int allele = r.alleles[2 * k + a];
                // For a missing allele this finds nothing and gives end(), but then "." is written
                // and the position is not used.
                auto at = std::find(lists[k].begin(), lists[k].end(), allele);
                text += (a ? "/" : "") +
                        (allele == 0 ? std::string(".") : std::to_string(at - lists[k].begin()));
            }
        }
        text += "\n";
    }
    return text;
}

// A driver file's lines grouped by population, in file order within each: what ldpairs makes of
// it. Allele codes are mapped back first.
std::map<std::string, std::vector<std::string>>
grouped(const std::string& text, const std::vector<std::vector<int>>* allele_codes) {
    // Keyed by label, so two files compare equal whatever order their populations come in, while
    // the order of individuals within a population still counts.
    std::map<std::string, std::vector<std::string>> groups;
    for (const std::string& line : testsupport::lines_of(text)) {
        std::istringstream fields(line);
        std::string id, population;
        fields >> id >> population;
        std::string out = id + " " + population;
        int k = 0;
        // k counts alleles, so k / 2 is the marker. Codes start at 1 and list indexes at 0: code 2
        // in the sixth allele column (k = 5) becomes lists[2][1]. Zero stays as the missing value.
        for (int a; fields >> a; ++k) {
            if (allele_codes != nullptr && a != 0)
                a = (*allele_codes)[k / 2][a - 1];
            out += " " + std::to_string(a);
        }
        groups[population].push_back(out);
    }
    return groups;
}

// Every population's report from ldpairs run on `genotypes`, keyed by its label, without the
// population header.
std::map<std::string, std::vector<std::string>> ldpairs_reports(const TempDir& dir,
                                                                const std::string& genotypes) {
    RunOptions options;
    // The reports are picked up from this directory after the run, so each call needs a fresh one:
    // .out files from an earlier run would be taken for this run's.
    options.cwd = dir.path();
    // Both sides of a comparison go through this function and so get the same permutation setting,
    // without which their P values could not be expected to match.
    options.env = {{"PATH", "/usr/bin:/bin"}, {"TANDEX_PERMUTATIONS", "500"}};
    auto r = testsupport::run_program({LDPAIRS_EXE, genotypes, std::to_string(markers)}, options);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns one.
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::vector<std::string>> reports;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        std::string name = entry.path().filename().string();
        if (name.rfind("pop", 0) != 0 || entry.path().extension() != ".out")
            continue;
        // Cuts the 3 characters of "pop" and the 4 of ".out": "popNorth.out" has 12 characters, so
        // 5 are taken from position 3, giving "North".
        std::string label = name.substr(3, name.size() - 7);
        auto lines = testsupport::lines_of(testsupport::read_file(entry.path()));
        reports[label].assign(lines.begin() + 1, lines.end());
    }
    return reports;
}

// The summary lines with the strongest allele pair given in the example's alleles: alleles
// renumbered (VCF's 1, 2, 3) leave every other value as it was, the P values too, since the
// streams are seeded from the alleles' ranks in the data, not their codes.
// `lists` (null for the example's own reports) maps allele codes back.
std::vector<std::string> summaries_in_example_alleles(const std::vector<std::string>& report,
                                                      const std::vector<std::vector<int>>* lists) {
    std::vector<std::string> out;
    // Collects the marker number from each marker heading as the report is read. The last two
    // entries are the pair that the next summary line is about, so both headings must come before
    // it.
    std::vector<int> pair;
    for (const std::string& line : report) {
        if (line.rfind("*** marker ", 0) == 0)
            pair.push_back(std::stoi(line.substr(11)));
        if (line.rfind("summary: ", 0) != 0)
            continue;
        // Skips the 9 characters of "summary: ", leaving key=value fields separated by spaces.
        std::istringstream fields(line.substr(9));
        std::string kept;
        for (std::string field; fields >> field;) {
            std::string key = field.substr(0, field.find('='));
            std::string value = field.substr(field.find('=') + 1);
            // "NA" has no alleles to map and is kept. With no lists the value is already in the
            // example's alleles.
            if (key == "alleles" && value != "NA" && lists != nullptr) {
                std::size_t slash = value.find('/');
                // Marker numbers and allele codes both start at 1. For markers 3 and 7, "2/1"
                // becomes lists[2][1], a slash, then lists[6][0].
                int first = pair[pair.size() - 2] - 1, second = pair.back() - 1;
                value = std::to_string((*lists)[first][std::stoi(value.substr(0, slash)) - 1]) +
                        "/" +
                        std::to_string((*lists)[second][std::stoi(value.substr(slash + 1)) - 1]);
            }
            kept += key + "=" + value + " ";
        }
        out.push_back(kept);
    }
    return out;
}

// One row of the round trip's table. The name is more than a label: it selects the extra ldconvert
// arguments and is looked for in the program's "read as" message.
struct Format {
    const char* name;
    const char* file;
    std::string (*write)(const std::vector<Record>&);
};

TEST(RoundTrip, TheExampleDataComeBackFromEveryFormatWithTheSameReports) {
    const std::vector<Record> records = example();
    // Checked before anything is written, as every format is made from these records while the
    // comparison is with the example file itself.
    ASSERT_EQ(records.size(), 171u);
    TempDir original_run;
    // The reference reports are made once, in a directory of their own, and every format is
    // compared with them.
    auto original_reports = ldpairs_reports(original_run, EXAMPLE_GENOTYPES);
    ASSERT_EQ(original_reports.size(), 4u);
    const auto original = grouped(testsupport::read_file(EXAMPLE_GENOTYPES), nullptr);

    const Format formats[] = {
        {"GENEPOP", "example.gen", write_genepop},
        {"STRUCTURE", "example.str", write_structure},
        {"GenAlEx CSV", "example.csv", write_genalex},
        {"table", "example.tsv", write_table},
        {"VCF", "example.vcf", write_vcf},
    };
    for (const Format& format : formats) {
        SCOPED_TRACE(format.name);
        bool vcf = std::string(format.name) == "VCF";
        // Without VCF support in the build the format is skipped, and this counts as a failure
        // only where the build says VCF is required. The other formats are tested either way.
        if (vcf && !LDCONVERT_VCF_TESTED) {
            if (LDCONVERT_VCF_REQUIRED)
                ADD_FAILURE() << "htslib was not found: the VCF round trip is not tested";
            continue;
        }
        TempDir dir;
        dir.write(format.file, format.write(records));
        std::vector<std::string> args{LDCONVERT_EXE};
        // GENEPOP's populations in file order, STRUCTURE's by their numbers: the same names.
        if (std::string(format.name) == "GENEPOP" || std::string(format.name) == "STRUCTURE") {
            // One name per line in order of first appearance, so line n names GENEPOP's nth block
            // and also the population that population_number() calls n.
            std::string names;
            for (const std::string& p : populations(records))
                names += p + "\n";
            dir.write("names.txt", names);
            args.insert(args.end(), {"--population-names", (dir / "names.txt").string()});
        }
        // The VCF written here says nothing of populations, so a second file gives each
        // individual's label.
        if (vcf) {
            std::string map;
            for (const Record& r : records)
                map += r.id + "\t" + r.population + "\n";
            dir.write("populations.txt", map);
            args.insert(args.end(), {"--populations", (dir / "populations.txt").string()});
        }
        args.insert(args.end(), {(dir / format.file).string(), (dir / "back.txt").string()});
        auto r = testsupport::run_program(args);
        // ASSERT ends the whole test, so formats later in the table are not tried after a failed
        // conversion.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(
            r.out.find("read as " +
                       std::string(format.name == std::string("table") ? "a table" : format.name)),
            std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("next: ldpairs " + (dir / "back.txt").string() + " 10\n"),
                  std::string::npos);
        // The locus names are written beside the output under the same stem. They must come back
        // in marker order, since back.txt is read by column position.
        EXPECT_EQ(dir.read("back.loci"), "M1\nM2\nM3\nM4\nM5\nM6\nM7\nM8\nM9\nM10\n");

        // Only VCF needs the lists, as its alleles come back as codes. The other formats carry the
        // example's own allele numbers.
        auto lists = allele_lists(records);
        EXPECT_EQ(grouped(dir.read("back.txt"), vcf ? &lists : nullptr), original);

        // Separate from the conversion's directory, so that only this run's reports are found
        // there.
        TempDir run;
        auto reports = ldpairs_reports(run, (dir / "back.txt").string());
        // With equal counts, a label that came back wrong leaves an original one unmatched. The
        // lookup below then yields an empty report, which fails the comparison.
        ASSERT_EQ(reports.size(), original_reports.size());
        for (const auto& [population, report] : original_reports) {
            SCOPED_TRACE(population);
            // A VCF run's reports name alleles by code, so only their summaries are compared,
            // after mapping. For the other formats every line below the header must match.
            if (vcf) {
                EXPECT_EQ(summaries_in_example_alleles(reports[population], &lists),
                          summaries_in_example_alleles(report, nullptr));
            } else {
                EXPECT_EQ(reports[population], report);
            }
        }
    }
}

// Tables as R writes a genind2df data.frame (tests/ldconvert/fixtures/genind2df.R made them from
// the example data) and as pandas' to_csv writes one (by hand, in its conventions: the index
// under an empty header, quotes only where needed, an empty cell where a value is missing).
TEST(RoundTrip, TablesWrittenByRAndPandasGiveTheExampleGenotypes) {
    const std::string example_text = testsupport::read_file(EXAMPLE_GENOTYPES);
    for (const char* fixture :
         {"r-write-csv.csv", "r-write-table-tab.txt", "r-write-table.txt", "pandas-to-csv.csv"}) {
        SCOPED_TRACE(fixture);
        TempDir dir;
        // No options are given: the fixtures must be recognised as tables and supply the
        // population labels themselves.
        auto r = testsupport::run_program({LDCONVERT_EXE,
                                           std::string(LDCONVERT_FIXTURES) + "/" + fixture,
                                           (dir / "back.txt").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dir.read("back.loci"), "M1\nM2\nM3\nM4\nM5\nM6\nM7\nM8\nM9\nM10\n");
        // The example's lines of the individuals the fixture holds, three of each population.
        const std::string back = dir.read("back.txt");
        // The individuals are taken from the output, so the count of 12 below is what catches rows
        // lost in conversion. A set also stops a repeated individual from making up the number.
        std::set<std::string> ids;
        for (const std::string& line : testsupport::lines_of(back))
            ids.insert(line.substr(0, line.find(' ')));
        EXPECT_EQ(ids.size(), 12u);
        // The example's lines are filtered down to those individuals. One whose name was altered
        // in conversion finds no line here, and the comparison then fails.
        std::string expected;
        for (const std::string& line : testsupport::lines_of(example_text))
            if (ids.count(line.substr(0, line.find(' '))) > 0)
                expected += line + "\n";
        EXPECT_EQ(grouped(back, nullptr), grouped(expected, nullptr));
    }
}

// The GENEPOP copy of the example data that the README converts.
TEST(RoundTrip, TheBundledGenepopExampleHoldsTheExampleData) {
    TempDir dir;
    auto r = testsupport::run_program({LDCONVERT_EXE, "--population-names", EXAMPLE_POPULATIONS,
                                       EXAMPLE_GENEPOP, (dir / "back.txt").string()});
    // The names file must list the populations in the order of the bundled file's blocks, or the
    // groups would come back under the wrong labels.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(grouped(dir.read("back.txt"), nullptr),
              grouped(testsupport::read_file(EXAMPLE_GENOTYPES), nullptr));
}

} // namespace
