// The pictures as a reader sees them: the PNG that ldsummary has rsvg-convert make beside each
// SVG, checked pixel by pixel, on the fixture of four named markers and on the example data.
#include "ldsummary/inputs.h"
#include "ldsummary/svg.h"
#include "tests/ldsummary/fixture.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace ldsummary;
using testsupport::TempDir;

namespace {

struct Image {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgb;
    Rgb at(double x, double y) const {
        std::size_t i = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

double lightness(Rgb c) {
    return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
}

bool neutral(Rgb c) {
    return std::abs(c.r - c.g) <= 6 && std::abs(c.g - c.b) <= 6 && std::abs(c.r - c.b) <= 6;
}

bool near(Rgb c, Rgb want, int tolerance) {
    return std::abs(c.r - want.r) <= tolerance && std::abs(c.g - want.g) <= tolerance &&
           std::abs(c.b - want.b) <= tolerance;
}

std::string show(Rgb c) {
    return "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) +
           ")";
}

Image read_png(const std::filesystem::path& path) {
    Image image;
    png_image decoder{};
    decoder.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&decoder, path.c_str())) {
        ADD_FAILURE() << path << ": " << decoder.message;
        return image;
    }
    decoder.format = PNG_FORMAT_RGB;
    image.rgb.resize(PNG_IMAGE_SIZE(decoder));
    if (!png_image_finish_read(&decoder, nullptr, image.rgb.data(), 0, nullptr)) {
        ADD_FAILURE() << path << ": " << decoder.message;
        image.rgb.clear();
        return image;
    }
    image.width = decoder.width;
    image.height = decoder.height;
    return image;
}

Rgb centre(const Image& image, Box b) {
    return image.at(b.x + b.width / 2, b.y + b.height / 2);
}
// Inside the cell, clear of the white lines between cells and of the significance mark.
Rgb corner(const Image& image, Box b) {
    return image.at(b.x + b.width * 0.12, b.y + b.height * 0.12);
}

void expect_marked_untested(const Image& image, Box b) {
    Rgb cross = centre(image, b);
    Rgb beside = image.at(b.x + b.width / 2, b.y + b.height * 0.25);
    EXPECT_TRUE(near(cross, UNTESTED_MARK, 24)) << show(cross);
    EXPECT_TRUE(near(beside, UNTESTED_FILL, 8)) << show(beside);
    EXPECT_TRUE(neutral(cross) && neutral(beside)); // unlike any colour of the scales
}

// The white dot ringed in black: white at the centre, black on the ring, the cell's own colour
// near its corner.
void expect_significance_mark(const Image& image, Box b, bool marked) {
    const Rgb middle = centre(image, b), cell = corner(image, b);
    const double radius = std::max(2.0, b.width * 0.25);
    const Rgb ring = image.at(b.x + b.width / 2 + radius, b.y + b.height / 2);
    if (marked) {
        EXPECT_GT(lightness(middle), 240) << show(middle);
        EXPECT_LT(lightness(ring), 30) << show(ring);
    } else {
        EXPECT_TRUE(near(middle, cell, 3)) << show(middle) << " against " << show(cell);
    }
}

// Some dark pixels (text) in a box.
int dark_pixels(const Image& image, Box b) {
    int n = 0;
    for (double y = std::max(0.0, b.y); y < b.y + b.height && y < image.height; ++y)
        for (double x = std::max(0.0, b.x); x < b.x + b.width && x < image.width; ++x)
            n += lightness(image.at(x, y)) < 100;
    return n;
}

// Runs ldsummary in `dir` with rsvg-convert on its PATH.
void run_ldsummary(const TempDir& dir, std::vector<std::string> args) {
    ASSERT_FALSE(std::string(RSVG_CONVERT).empty())
        << "rsvg-convert was not found when the build was configured, so the pictures "
           "cannot be checked: install librsvg2-bin (apt-get install librsvg2-bin) and "
           "configure the build again";
    testsupport::RunOptions options;
    options.cwd = dir.path();
    options.env = {
        {"PATH", std::filesystem::path(RSVG_CONVERT).parent_path().string() + ":/usr/bin:/bin"}};
    args.insert(args.begin(), LDSUMMARY_EXE);
    testsupport::RunResult r = testsupport::run_program(args, options);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.out.find("(SVG and PNG)"), std::string::npos) << r.out;
}

class FixturePictures : public testing::Test {
  protected:
    void SetUp() override {
        dir.write("popNorth.out", fixture::north());
        dir.write("popSouth.out", fixture::south());
        dir.write("cats.loci", fixture::loci);
        dir.write("ld_stratified.tsv", fixture::stratified);
        std::vector<common::Diagnostic> warnings;
        std::vector<PopulationFile> files = {
            parse_population(fixture::north(), "popNorth.out", warnings),
            parse_population(fixture::south(), "popSouth.out", warnings)};
        common::Loci loci = common::parse_loci(fixture::loci, "cats.loci");
        run = summarize(std::move(files), warnings, &loci);
        attach_stratified(run, parse_stratified(fixture::stratified, "ld_stratified.tsv"));
    }
    TempDir dir;
    RunSummary run;
};

} // namespace

TEST_F(FixturePictures, BothTrianglesTheMarkTheNamesAndTheLegends) {
    run_ldsummary(dir, {"--loci", "cats.loci", "."});
    Image image = read_png(dir / "popNorth_ld.png");
    ASSERT_FALSE(image.rgb.empty());
    const Heatmap h = population_heatmap(run, 0);
    const HeatmapLayout l = heatmap_layout(h);
    ASSERT_EQ(image.height, static_cast<unsigned>(std::ceil(l.height)));
    ASSERT_EQ(image.width, static_cast<unsigned>(std::ceil(l.width)));

    // Below the diagonal, P: 1e-4 = 1/(B + 1) for B = 9999 takes the darkest colour of the scale.
    EXPECT_TRUE(near(corner(image, l.cell_box(1, 2)), scale_colour(40, h.p_top), 6))
        << show(corner(image, l.cell_box(1, 2)));
    EXPECT_LT(lightness(corner(image, l.cell_box(1, 2))), 15);
    EXPECT_GT(lightness(corner(image, l.cell_box(1, 4))), 200) << "P=0.5";
    EXPECT_LT(lightness(corner(image, l.cell_box(2, 3))),
              lightness(corner(image, l.cell_box(1, 4)))); // 0.04 darker than 0.5
    {
        SCOPED_TRACE("not testable (2,4), both triangles");
        expect_marked_untested(image, l.cell_box(2, 4));
        expect_marked_untested(image, l.effect_box(2, 4));
    }
    // q_population: (1,2) 0.0005 and (1,3) 0.05 are marked, (2,3) 0.067 and (1,4) are not.
    for (auto [i, j, marked] : {std::tuple{1, 2, true}, std::tuple{1, 3, true},
                                std::tuple{2, 3, false}, std::tuple{1, 4, false}}) {
        SCOPED_TRACE(std::to_string(i) + "-" + std::to_string(j));
        expect_significance_mark(image, l.cell_box(i, j), marked);
    }

    // Above the diagonal, R2_excess on its own scale: 0.25 of a scale to 0.5 is mid blue, 0.01
    // light, -0.01 as light as 0; no cell there carries a mark.
    const Rgb strong = centre(image, l.effect_box(1, 2)), weak = centre(image, l.effect_box(1, 3));
    EXPECT_TRUE(near(strong, effect_colour(0.25, 0.5), 6)) << show(strong);
    EXPECT_GT(strong.b, strong.r + 40) << show(strong);
    EXPECT_GT(lightness(weak), lightness(strong) + 60);
    EXPECT_TRUE(near(centre(image, l.effect_box(1, 4)), effect_colour(0, 0.5), 6));

    // The names beside the rows and under the columns.
    const double side = 4 * l.cell;
    for (int m = 1; m <= 4; ++m) {
        SCOPED_TRACE(m);
        EXPECT_GT(dark_pixels(image, {l.left - 50, l.top + (m - 1) * l.cell + l.cell * 0.3, 45,
                                      l.cell * 0.4}),
                  10);
        EXPECT_GT(dark_pixels(image, {l.left + (m - 1) * l.cell + l.cell * 0.3, l.top + side + 6,
                                      l.cell * 0.4, 35}),
                  10);
    }

    // Both legends run from light (bottom) to dark (top), in their own hues.
    for (Box bar : {l.p_bar, l.effect_bar}) {
        EXPECT_LT(lightness(image.at(bar.x + bar.width / 2, bar.y + 2)), 40);
        EXPECT_GT(lightness(image.at(bar.x + bar.width / 2, bar.y + bar.height - 2)), 230);
    }
    const Rgb p_middle = image.at(l.p_bar.x + 9, l.p_bar.y + l.p_bar.height / 2);
    const Rgb e_middle = image.at(l.effect_bar.x + 9, l.effect_bar.y + l.effect_bar.height / 2);
    EXPECT_GT(p_middle.r, p_middle.b) << show(p_middle);
    EXPECT_GT(e_middle.b, e_middle.r) << show(e_middle);
    SCOPED_TRACE("the legend's keys");
    expect_marked_untested(image, l.untested_key);
    expect_significance_mark(image, l.mark_key, true);
}

TEST_F(FixturePictures, TheCombinedPictureShowsTheStratifiedTestOrFishers) {
    run_ldsummary(dir, {"--loci", "cats.loci", "-o", "stratified", "."});
    run_ldsummary(dir, {"--loci", "cats.loci", "--combined", "fisher", "-o", "fisher", "."});
    const HeatmapLayout l = heatmap_layout(combined_heatmap(run, true));
    Image stratified = read_png(dir / "stratified/combined_ld.png");
    Image fisher = read_png(dir / "fisher/combined_ld.png");
    ASSERT_FALSE(stratified.rgb.empty() || fisher.rgb.empty());
    // (1,3): q = 0.012 by the stratified test, 0.073 by Fisher's method.
    expect_significance_mark(stratified, l.cell_box(1, 3), true);
    expect_significance_mark(fisher, l.cell_box(1, 3), false);
    expect_significance_mark(fisher, l.cell_box(1, 2), true);
    // (3,4): the stratified test has no P; Fisher's is South's P = 1.
    expect_marked_untested(stratified, l.cell_box(3, 4));
    EXPECT_GT(lightness(corner(fisher, l.cell_box(3, 4))), 230);
    // The upper triangle is the same: the mean R2_excess.
    EXPECT_TRUE(
        near(centre(stratified, l.effect_box(1, 2)), centre(fisher, l.effect_box(1, 2)), 2));
}

TEST(ExamplePictures, TheStrongestPairReachesTheDarkestColour) {
    TempDir dir;
    testsupport::RunOptions options;
    options.cwd = dir.path();
    options.env = {
        {"PATH", "/usr/bin:/bin"}, {"TANDEX_PERMUTATIONS", "2000"}, {"TANDEX_STOP_AFTER", "50"}};
    testsupport::RunResult job =
        testsupport::run_program({LDPAIRS_EXE, EXAMPLE_GENOTYPES, "10"}, options);
    ASSERT_EQ(job.status, 0) << job.err;
    run_ldsummary(dir, {"."});

    std::vector<common::Diagnostic> warnings;
    std::vector<PopulationFile> files;
    for (const char* label : {"Coast", "Island", "North", "Valley"})
        files.push_back(
            read_population((dir / ("pop" + std::string(label) + ".out")).string(), warnings));
    RunSummary run = summarize(std::move(files), warnings);
    ASSERT_EQ(run.permutations, 2000);
    // The smallest P of the run, and the population and pair that have it.
    double smallest = 1;
    for (const PopulationResult& population : run.populations)
        for (const std::optional<double>& p : population.p)
            if (p)
                smallest = std::min(smallest, *p);
    // 1/(B + 1) as tandex prints it, to 6 digits: the strongest pairs ran all B permutations.
    ASSERT_NEAR(smallest, 1.0 / 2001, 1e-6 / 2001);
    int checked = 0;
    for (std::size_t k = 0; k < run.populations.size(); ++k) {
        const Heatmap h = population_heatmap(run, k);
        const HeatmapLayout l = heatmap_layout(h);
        Image image = read_png(dir / ("pop" + run.files[k].label + "_ld.png"));
        ASSERT_FALSE(image.rgb.empty());
        long index = 0;
        for (int i = 1; i < 10; ++i)
            for (int j = i + 1; j <= 10; ++j, ++index) {
                if (h.p[index] != smallest)
                    continue;
                SCOPED_TRACE(run.files[k].label + " " + std::to_string(i) + "-" +
                             std::to_string(j));
                const Rgb cell = corner(image, l.cell_box(i, j));
                EXPECT_TRUE(near(cell, scale_colour(h.p_top, h.p_top), 4)) << show(cell);
                EXPECT_LT(lightness(cell), 10) << show(cell);
                expect_significance_mark(image, l.cell_box(i, j), true);
                ++checked;
            }
    }
    EXPECT_GE(checked, 2); // tight linkage in Island and Valley
    // A PNG beside every SVG.
    for (const char* name :
         {"popCoast_ld", "popIsland_ld", "popNorth_ld", "popValley_ld", "combined_ld"})
        EXPECT_TRUE(dir.exists(std::string(name) + ".png")) << name;
}

// North's (1,2) and the stratified test's (1,2) ran 9999 permutations with none as extreme: their
// tooltips and the legend give the bound, other P their value.
TEST_F(FixturePictures, APAtItsFloorIsABoundInTheNotes) {
    const std::string north = render_svg(population_heatmap(run, 0));
    EXPECT_NE(north.find("Fca8 x Fca23: P&lt;0.0001, q &#8804; 0.05</title>"), std::string::npos)
        << north;
    EXPECT_NE(north.find("Fca8 x Fca43: P=0.02"), std::string::npos);
    EXPECT_NE(north.find(">darkest: P &lt; 0.0001 (B = 9999)</text>"), std::string::npos);
    const std::string stratified = render_svg(combined_heatmap(run, true));
    EXPECT_NE(stratified.find("Fca8 x Fca23: P&lt;0.0001"), std::string::npos) << stratified;
    EXPECT_NE(stratified.find("Fca8 x Fca43: P=0.004"), std::string::npos);
    // Fisher's P is no permutation P: never a bound.
    const std::string fisher = render_svg(combined_heatmap(run, false));
    EXPECT_EQ(fisher.find("P&lt;"), std::string::npos);
}
