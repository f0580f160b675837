// The pictures as a reader sees them: ldsummary's SVG files rendered by rsvg-convert, then
// checked pixel by pixel.
#include "ldsummary/svg.h"
#include "tests/ldsummary/summary_line.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using namespace ldsummary;
using testsupport::TempDir;

namespace {

const std::string untestable = "summary: n=40 genotypes=1x5 P=NA SE=NA permutations=NA G=NA "
                               "df=NA T2=NA T2_df=NA T2_P=NA r2max=NA alleles=NA seed=7\n";

std::string pair(int i, int j, const std::string& report) {
    return "*** marker " + std::to_string(i) + "\n*** marker " + std::to_string(j) + "\n" + report;
}

// Four markers. (1,2) strongly associated, (1,3) failed, (2,3) not testable, (1,4) not
// associated; a label that must be escaped in XML.
const std::string first = "=== Population N<&>1 ===\n" + pair(1, 2, summary("0.00001")) +
                          pair(1, 3, "") + pair(1, 4, summary("0.8")) + pair(2, 3, untestable) +
                          pair(2, 4, summary("0.5")) + pair(3, 4, summary("0.001"));
const std::string second = "=== Population S ===\n" + pair(1, 2, summary("0.0001")) +
                           pair(1, 3, summary("0.3")) + pair(1, 4, summary("0.9")) +
                           pair(2, 3, untestable) + pair(2, 4, summary("0.6")) +
                           pair(3, 4, untestable);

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

class Pictures : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(std::string(RSVG_CONVERT).empty())
            << "rsvg-convert was not found when the build was configured, so the pictures "
               "cannot be checked: install librsvg2-bin (apt-get install librsvg2-bin) and "
               "configure the build again";
        dir.write("popN<&>1.out", first);
        dir.write("popS.out", second);
        testsupport::RunOptions options;
        options.cwd = dir.path();
        testsupport::RunResult r =
            testsupport::run_program({LDSUMMARY_EXE, "popN<&>1.out", "popS.out"}, options);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // The picture rendered at its own size, one pixel per SVG unit.
    Image render(const std::string& svg) {
        Image image;
        std::string png = svg + ".png";
        testsupport::RunResult r = testsupport::run_program(
            {RSVG_CONVERT, "-o", (dir / png).string(), (dir / svg).string()});
        EXPECT_EQ(r.status, 0) << "rsvg-convert " << svg << ": " << r.err;
        if (r.status != 0)
            return image;
        png_image decoder{};
        decoder.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&decoder, (dir / png).c_str())) {
            ADD_FAILURE() << png << ": " << decoder.message;
            return image;
        }
        decoder.format = PNG_FORMAT_RGB;
        image.rgb.resize(PNG_IMAGE_SIZE(decoder));
        if (!png_image_finish_read(&decoder, nullptr, image.rgb.data(), 0, nullptr)) {
            ADD_FAILURE() << png << ": " << decoder.message;
            image.rgb.clear();
            return image;
        }
        image.width = decoder.width;
        image.height = decoder.height;
        return image;
    }

    void expect_marked_untested(const Image& image, Box b) {
        Rgb cross = image.at(b.x + b.width / 2, b.y + b.height / 2);
        Rgb beside = image.at(b.x + b.width / 2, b.y + b.height * 0.25);
        EXPECT_TRUE(near(cross, UNTESTED_MARK, 24)) << show(cross);
        EXPECT_TRUE(near(beside, UNTESTED_FILL, 8)) << show(beside);
        EXPECT_TRUE(neutral(cross) && neutral(beside)); // unlike any colour of the scale
    }

    TempDir dir;
};

} // namespace

TEST_F(Pictures, PopulationPictureShowsStrongDarkWeakLightAndUntestedMarked) {
    Image image = render("popN<&>1_ld.svg");
    ASSERT_FALSE(image.rgb.empty());
    HeatmapLayout l = heatmap_layout(4);
    ASSERT_EQ(image.height, static_cast<unsigned>(std::ceil(l.height)));
    ASSERT_GE(image.width, static_cast<unsigned>(l.untested_key.x));

    auto centre = [&](int i, int j) {
        Box b = l.cell_box(i, j);
        return image.at(b.x + b.width / 2, b.y + b.height / 2);
    };
    EXPECT_LT(lightness(centre(1, 2)), 60) << "P=1e-5 " << show(centre(1, 2));
    EXPECT_GT(lightness(centre(1, 4)), 200) << "P=0.8 " << show(centre(1, 4));
    EXPECT_LT(lightness(centre(3, 4)), lightness(centre(2, 4))); // 0.001 darker than 0.5
    EXPECT_LT(lightness(centre(3, 4)), 140) << "P=0.001 " << show(centre(3, 4));
    {
        SCOPED_TRACE("failed (1,3)");
        expect_marked_untested(image, l.cell_box(1, 3));
    }
    {
        SCOPED_TRACE("not testable (2,3)");
        expect_marked_untested(image, l.cell_box(2, 3));
    }

    // The legend runs from light at 0 (bottom) to dark at the top.
    Box bar = l.legend_bar;
    EXPECT_LT(lightness(image.at(bar.x + bar.width / 2, bar.y + 2)), 30);
    EXPECT_GT(lightness(image.at(bar.x + bar.width / 2, bar.y + bar.height - 2)), 230);
    SCOPED_TRACE("the legend's key");
    expect_marked_untested(image, l.untested_key);
}

TEST_F(Pictures, CombinedPictureUsesTheSameScale) {
    Image image = render("combined_ld.svg");
    ASSERT_FALSE(image.rgb.empty());
    HeatmapLayout l = heatmap_layout(4);
    Box strong = l.cell_box(1, 2), weak = l.cell_box(1, 4);
    EXPECT_LT(lightness(image.at(strong.x + strong.width / 2, strong.y + strong.height / 2)), 30);
    EXPECT_GT(lightness(image.at(weak.x + weak.width / 2, weak.y + weak.height / 2)), 200);
    expect_marked_untested(image, l.cell_box(2, 3)); // testable in neither population
}

TEST_F(Pictures, EveryPictureRenders) {
    for (const char* svg : {"popN<&>1_ld.svg", "popS_ld.svg", "combined_ld.svg"}) {
        SCOPED_TRACE(svg);
        Image image = render(svg);
        EXPECT_GT(image.width, 0u);
    }
}
