/*
 * Checks the reading of a genotype file as its caller sees it: the result returned and the calls
 * made to a Reporter on the way. Events turns those calls into lines of text in one list, so a
 * test can compare the order of records, diagnostics and stages. The fixture writes the text to a
 * file, reads it and keeps the list, which grows from read to read until a test clears it.
 * Refusals are told by the outcome and by the last events before the read stopped.
 */
#include "common/limits.h"
#include "genotypes/genotype_file.h"
#include "tests/genotypes/support.h"
#include "tests/support/process.h"

#include <cerrno>
#include <gmock/gmock.h>

namespace {

using genotypes::ReadResult;
using testing::ElementsAre;
using testing::HasSubstr;

// Everything the caller hears, in order: the diagnostics and the stages.
class Events : public genotypes::Reporter {
  public:
    void diagnostic(const genotypes::Diagnostic& d) override {
        events.push_back(genotypes_test::line_of(d));
    }
    void record_read(const genotypes::GenotypeFile&, const genotypes::Individual& r) override {
        events.push_back("record " + r.id);
    }
    void file_read(const genotypes::GenotypeFile& f) override {
        events.push_back("read " + std::to_string(f.individuals.size()));
    }
    void file_sorted(const genotypes::GenotypeFile& f) override {
        // The first id shows the new order. front() needs at least one individual, so the texts
        // that get this far must hold one.
        events.push_back("sorted " + f.individuals.front().id);
    }
    void file_grouped(const genotypes::GenotypeFile& f) override {
        events.push_back("grouped " + std::to_string(f.populations.size()));
    }
    // Added to by every callback and never cleared here; a test that reads twice clears it in
    // between.
    std::vector<std::string> events;
};

class GenotypeFileTest : public testing::Test {
  protected:
    // Writes the same g.txt each time and sets path for later comparison. The markers go in as
    // text, as a user would type them.
    ReadResult read(const std::string& text, const char* markers) {
        dir.write("g.txt", text);
        path = (dir / "g.txt").string();
        return genotypes::read_genotype_file(path, markers, events);
    }
    testsupport::TempDir dir;
    std::string path;
    Events events;
};

TEST_F(GenotypeFileTest, TheCallerHearsEachStageAndEachDiagnosticAsTheyHappen) {
    const ReadResult r = read("b1 B 1 2 3 4\na1 A 1 NA 3 4 5\n", "2");
    ASSERT_EQ(r.outcome, ReadResult::read);
    EXPECT_THAT(
        events.events,
        ElementsAre("record b1", HasSubstr("g.txt:2: warning: marker 1: allele 'NA'"), "record a1",
                    "read 2", "sorted a1", "grouped 2",
                    HasSubstr("g.txt:2: warning: 1 line holds more alleles than 2 markers use")));
    EXPECT_EQ(r.file.path, path);
    EXPECT_EQ(r.file.markers, 2);
    ASSERT_EQ(r.file.populations.size(), 2u);
    EXPECT_EQ(r.file.populations[1].label, "B");
    // The position of B's first individual in the sorted list: a1 is 0 and b1 is 1.
    EXPECT_EQ(r.file.populations[1].first, 1u);
    // Individual 1 is b1 after sorting, and its second marker holds 3 and 4.
    EXPECT_EQ(r.file.individuals[1].alleles[1][1], 4);
}

TEST_F(GenotypeFileTest, EachRefusalEndsTheReadAtItsStage) {
    // The loop runs to MAX_POPULATIONS inclusive, which makes one population more than allowed,
    // each with a single individual.
    std::string many;
    for (int p = 0; p <= MAX_POPULATIONS; ++p)
        many += "i P" + std::to_string(p) + " 1 1 2 2\n";
    struct Case {
        const char* name;
        std::string text;
        const char* markers;
        // Parts of the final events in order; earlier events are not compared.
        std::vector<std::string> last_events;
    };
    // The event before each message shows how far the read went: 151 markers are refused without a
    // look at the records, a long label while reading, too many populations after sorting, and the
    // rest after grouping.
    const std::vector<Case> cases = {
        {"too many markers",
         "a A 1 1 2 2\n",
         "151",
         {"151 markers asked for; at most 150 are supported"}},
        {"a long label",
         "a A 1 1 2 2\n" + std::string(30, 'x') + " A 1 1 2 2\n",
         "2",
         {"record a", "has 30 characters; a label has at most 29"}},
        {"too many populations", many, "2", {"sorted i", "more than 50 populations"}},
        // The header reads as an individual of population "pop" before the check tells it.
        {"a header",
         "id pop loc1 loc1 loc2 loc2\na A 1 1 2 2\n",
         "2",
         {"grouped 2", "line 1 looks like a header"}},
        {"one marker", "a A 1 1 2 2\n", "1", {"grouped 1", "the number of markers '1' reads as 1"}},
        {"markers the lines lack",
         "a A 1 1 2 2\n",
         "3",
         {"grouped 1", "no line gives the alleles of marker 3"}},
    };
    for (const Case& c : cases) {
        // The fixture's list serves all the rows, so the events of the row before must go first.
        events.events.clear();
        const ReadResult r = read(c.text, c.markers);
        EXPECT_EQ(r.outcome, ReadResult::refused) << c.name;
        // Guards the step back from the end below, which would pass the beginning of a shorter
        // list.
        ASSERT_GE(events.events.size(), c.last_events.size()) << c.name;
        const auto tail = events.events.end() - static_cast<long>(c.last_events.size());
        for (size_t i = 0; i < c.last_events.size(); ++i)
            EXPECT_THAT(tail[static_cast<long>(i)], HasSubstr(c.last_events[i])) << c.name;
    }
}

TEST_F(GenotypeFileTest, AFileThatCannotBeOpenedIsLeftToTheCallerToSay) {
    // Nothing was written under this name, so the open fails with ENOENT.
    path = (dir / "none.txt").string();
    const ReadResult r = genotypes::read_genotype_file(path, "2", events);
    EXPECT_EQ(r.outcome, ReadResult::cannot_open);
    EXPECT_EQ(r.open_error, ENOENT);
    // No diagnostic either: the caller learns of the failure only from the outcome and open_error.
    EXPECT_THAT(events.events, testing::IsEmpty());
}

// The library holds nothing between reads: a second read of another file, right after the first,
// sees nothing of it.
TEST_F(GenotypeFileTest, TwoReadsInARowGiveIndependentResults) {
    const ReadResult first = read("a A 1 1 2 2\nb B 1 NA 2 2\nc C 3 3 4 4\n", "2");
    // Copied before the clear, since both reads report to the same list.
    const std::vector<std::string> first_events = events.events;
    events.events.clear();
    const ReadResult second = read("x Z 5 5 6 6\n", "2");
    // Checked only after both reads, so the first result must also have survived the second read.
    ASSERT_EQ(first.outcome, ReadResult::read);
    ASSERT_EQ(second.outcome, ReadResult::read);
    EXPECT_EQ(first.file.individuals.size(), 3u);
    EXPECT_EQ(first.file.populations.size(), 3u);
    ASSERT_EQ(second.file.individuals.size(), 1u);
    ASSERT_EQ(second.file.populations.size(), 1u);
    EXPECT_EQ(second.file.populations[0].label, "Z");
    EXPECT_EQ(second.file.populations[0].count, 1u);
    EXPECT_EQ(second.file.shape.most_fields_line, 1);
    EXPECT_THAT(events.events, ElementsAre("record x", "read 1", "sorted x", "grouped 1"));
    // Shows that the first read did warn, which gives meaning to the absence of that warning from
    // the second.
    EXPECT_THAT(first_events, testing::Contains(HasSubstr("allele 'NA'")));
}

} // namespace
