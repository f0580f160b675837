#include "ldsummary/svg.h"

#include <gtest/gtest.h>

#include <string>

using namespace ldsummary;

namespace {
double lightness(Rgb c) {
    return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
}
} // namespace

TEST(Svg, EscapesTextForXml) {
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"markup", "a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&apos;"},
        {"plain label characters", "North;*1", "North;*1"},
        {"UTF-8 passes", "Z\xc3\xbcrich", "Z\xc3\xbcrich"},
        {"Latin-1 byte", "Z\xfcrich", "Z&#xfc;rich"},
        {"cut-off sequence", "x\xe2\x82", "x&#xe2;&#x82;"},
        {"overlong form", "\xc0\xaf", "&#xc0;&#xaf;"},
        {"control character", "a\x01z", "a&#xfffd;z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xml_escape(c.in), c.out) << c.name;
}

TEST(Svg, ScaleDarkensSteadilyAndIsCapped) {
    double previous = lightness(scale_colour(0)) + 1;
    for (double v = 0; v <= SCALE_TOP; v += 0.05) {
        double now = lightness(scale_colour(v));
        EXPECT_LT(now, previous) << "at -log10 P = " << v;
        previous = now;
    }
    EXPECT_GT(lightness(scale_colour(0)), 230);
    EXPECT_LT(lightness(scale_colour(SCALE_TOP)), 10);
    auto same = [](Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
    EXPECT_TRUE(same(scale_colour(40), scale_colour(SCALE_TOP)));
    EXPECT_TRUE(same(scale_colour(-1), scale_colour(0)));
}

TEST(Svg, EveryPairHasOneCellInTheLowerTriangle) {
    for (int markers : {2, 3, 20, 150}) {
        SCOPED_TRACE(markers);
        HeatmapLayout l = heatmap_layout(markers);
        Box first = l.cell_box(1, 2), last = l.cell_box(markers - 1, markers);
        EXPECT_EQ(first.x, l.left);
        EXPECT_EQ(first.y, l.top);
        if (markers > 2) { // rows go down with the second marker, columns right with the first
            EXPECT_GT(l.cell_box(1, markers).y, first.y);
        }
        EXPECT_GE(l.cell_box(2, markers).x, first.x + l.cell);
        EXPECT_LE(last.x + last.width, l.legend_bar.x); // nothing overlaps the legend
        EXPECT_LE(l.untested_key.y + l.untested_key.height, l.height);
        EXPECT_LE(last.y + last.height, l.height);
        EXPECT_GE(l.cell, 5);
    }
}

TEST(Svg, PictureHoldsTitleLegendAndOneElementPerPair) {
    Heatmap h;
    h.title = "Population <N&1>";
    h.markers = 4;
    h.p = {0.5, std::nullopt, 1e-9, 0.01, 0.2, std::nullopt};
    std::string svg = render_svg(h);
    EXPECT_NE(svg.find("Population &lt;N&amp;1&gt;"), std::string::npos);
    EXPECT_EQ(svg.find("<N&1>"), std::string::npos);
    auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = svg.find(what, at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    EXPECT_EQ(count("<title>"), 6u);
    EXPECT_EQ(count("not tested</title>"), 2u);
    EXPECT_NE(svg.find("<title>(1,4) P=1e-09</title>"), std::string::npos);
    EXPECT_NE(svg.find("&#8805;6"), std::string::npos); // the capped end of the scale
}
