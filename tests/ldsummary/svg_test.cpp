/*
 * Checks the SVG heatmap on three levels: small helpers for escaping, shortening and colours, the
 * geometry from heatmap_layout, and the finished text from render_svg. A Heatmap is filled by hand
 * and goes either to the layout, whose boxes are compared, or to the renderer, whose output is
 * searched for substrings and counted. Colours are compared mostly through one brightness figure.
 * The markup is treated as plain text, so a change in the spelling of a tag or tooltip fails here
 * too.
 */
#include "ldsummary/svg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>

using namespace ldsummary;

namespace {
// The weights add up to 1, so the result keeps the range of the channels: a grey with all three at
// 200 gives 200.
double lightness(Rgb c) {
    return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
}
} // namespace

TEST(Svg, EscapesTextForXml) {
    // Well-formed UTF-8 is kept, while a byte outside any valid sequence becomes a numeric
    // reference of its own value, as 0xfc does. XML 1.0 forbids the character 0x01 even as a
    // reference, so it turns into U+FFFD instead.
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
    // Starts one above the first colour, so that the strict comparison also holds at v = 0.
    double previous = lightness(scale_colour(0)) + 1;
    for (double v = 0; v <= SCALE_TOP; v += 0.05) {
        double now = lightness(scale_colour(v));
        EXPECT_LT(now, previous) << "at -log10 P = " << v;
        previous = now;
    }
    EXPECT_GT(lightness(scale_colour(0)), 230);
    // Adding 0.05 repeatedly can miss the end of the scale through rounding, so the top is checked
    // on its own.
    EXPECT_LT(lightness(scale_colour(SCALE_TOP)), 10);
    auto same = [](Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
    EXPECT_TRUE(same(scale_colour(40), scale_colour(SCALE_TOP)));
    EXPECT_TRUE(same(scale_colour(-1), scale_colour(0)));
}

TEST(Svg, EveryPairHasItsPBelowAndItsEffectAboveTheDiagonal) {
    for (int markers : {2, 3, 20, 150}) {
        SCOPED_TRACE(markers);
        Heatmap h;
        h.markers = markers;
        HeatmapLayout l = heatmap_layout(h);
        // For a pair (a, b) with a < b, P sits in column a, row b, and the effect mirrors it in
        // column b, row a. With 2 markers, first and last are the same cell.
        Box first = l.cell_box(1, 2), last = l.cell_box(markers - 1, markers);
        EXPECT_EQ(first.x, l.left);
        EXPECT_EQ(first.y, l.top + l.cell); // row 2: below the diagonal cell of marker 1
        EXPECT_EQ(l.effect_box(1, 2).x, l.left + l.cell);
        EXPECT_EQ(l.effect_box(1, 2).y, l.top);
        // With 2 markers, (1, markers) is the pair (1, 2) itself, and the strict comparisons could
        // not hold.
        if (markers > 2) { // rows go down with the second marker, columns right with the first
            EXPECT_GT(l.cell_box(1, markers).y, first.y);
            EXPECT_GT(l.effect_box(1, markers).x, l.effect_box(1, 2).x);
        }
        Box corner = l.effect_box(1, markers);
        EXPECT_LE(corner.x + corner.width, l.p_bar.x); // nothing overlaps the legends
        EXPECT_LE(l.p_bar.x + 80, l.effect_bar.x);
        EXPECT_LE(l.mark_key.y + l.mark_key.height, l.height);
        EXPECT_LE(last.y + last.height, l.height);
        EXPECT_GE(l.cell, 8);
    }
}

// 150 named markers: every second name on each axis, none smaller than 8 pixels, none touching.
TEST(Svg, ManyNamesAreThinnedToStayReadable) {
    Heatmap h;
    h.markers = 150;
    for (int m = 1; m <= 150; ++m)
        h.names.push_back("Locus" + std::to_string(m));
    // One P per unordered pair, 11175 in all; effect and significant stay empty, and rendering has
    // to cope with that.
    h.p.assign(150 * 149 / 2, 0.5);
    HeatmapLayout l = heatmap_layout(h);
    EXPECT_GE(l.label_size, 8);
    EXPECT_GE(l.label_step * l.cell, l.label_size + 2);
    const std::string svg = render_svg(h);
    auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = svg.find(what, at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    // Rounds up, because the first name is always shown: a step of 2 labels markers 1, 3, ... 149,
    // which is (150 + 1) / 2 = 75.
    const std::size_t labelled = (150 + l.label_step - 1) / l.label_step;
    EXPECT_EQ(count(">Locus1<"), 2u); // the first marker on both axes
    // Labels ">LocusN</text>" (no std::regex: GCC 12 warns inside it under the sanitizers).
    std::size_t labels = 0;
    for (std::size_t at = 0; (at = svg.find(">Locus", at)) != std::string::npos; ++at) {
        std::size_t end = at + 6;
        while (end < svg.size() && svg[end] >= '0' && svg[end] <= '9')
            ++end;
        // Needs at least one digit and the closing text tag, so a tooltip that begins with a locus
        // name is not counted as an axis label.
        labels += end > at + 6 && svg.compare(end, 7, "</text>") == 0;
    }
    EXPECT_EQ(labels, 2 * labelled);
    EXPECT_LE(l.label_step, 2);
    // The names stand left of the matrix and fit in the picture.
    EXPECT_GE(l.left, 0.62 * l.label_size * 8);
}

TEST(Svg, LongNamesAreCutOnTheAxes) {
    EXPECT_EQ(shorten("Fca8", 20), "Fca8");
    // The limit counts characters and includes the ellipsis: 5 leaves four letters and U+2026.
    EXPECT_EQ(shorten("abcdefghij", 5), "abcd\xe2\x80\xa6");
    EXPECT_EQ(shorten("\xc3\xbc\xc3\xbc\xc3\xbc", 2),
              "\xc3\xbc\xe2\x80\xa6"); // not inside a character
}

TEST(Svg, PictureHoldsTitleLegendsAndTwoCellsPerPair) {
    Heatmap h;
    h.title = "Population <N&1>";
    h.markers = 4;
    h.names = {"A1", "B<2>", "C3", "D4"};
    // The pairs run (1,2), (1,3), (1,4), (2,3), (2,4), (3,4), so 1e-9 belongs to A1 x D4, and
    // (1,3) and (3,4) have no value.
    h.p = {0.5, std::nullopt, 1e-9, 0.01, 0.2, std::nullopt};
    h.effect = {0.01, std::nullopt, 0.3, 0.02, -0.01, std::nullopt};
    h.significant = {false, false, true, false, false, false};
    h.p_top = std::log10(2001.0);
    h.permutations = 2000;
    std::string svg = render_svg(h);
    EXPECT_NE(svg.find("Population &lt;N&amp;1&gt;"), std::string::npos);
    EXPECT_EQ(svg.find("<N&1>"), std::string::npos);
    auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = svg.find(what, at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    // Six pairs with two cells each; the pairs without a value keep their tooltips.
    EXPECT_EQ(count("<title>"), 12u);
    EXPECT_EQ(count("not tested</title>"), 2u);
    EXPECT_EQ(count("no R2_excess</title>"), 2u);
    // The tooltip gives P itself, although the colour scale ends at 3.3, far below the 9 of this
    // cell.
    EXPECT_NE(svg.find("<title>A1 x D4: P=1e-09, q &#8804; 0.05</title>"), std::string::npos);
    EXPECT_NE(svg.find("<title>A1 x B&lt;2&gt;: R2_excess=0.01</title>"), std::string::npos);
    EXPECT_EQ(count("<circle"), 2u);                      // the marked cell and the legend's key
    EXPECT_NE(svg.find("&#8805;3.3"), std::string::npos); // the P scale ends at 1/(B+1)
    EXPECT_NE(svg.find("B = 2000"), std::string::npos);
    EXPECT_EQ(count(">B&lt;2&gt;</text>"), 2u);
}

TEST(Svg, ThePScaleEndsAtTheSmallestPThePermutationsGive) {
    // The top is log10(B + 1), here log10(100000) = 5.
    EXPECT_DOUBLE_EQ(p_scale_top(99999), 5);
    EXPECT_DOUBLE_EQ(p_scale_top(0), SCALE_TOP); // no permutation P at all
    const double top = p_scale_top(2000);
    auto same = [](Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
    // P = 1/(B + 1) takes the darkest colour, and nothing is darker.
    EXPECT_TRUE(same(scale_colour(-std::log10(1.0 / 2001), top), scale_colour(40, top)));
    EXPECT_LT(lightness(scale_colour(top, top)), 10);
    EXPECT_GT(lightness(scale_colour(top * 0.9, top)), lightness(scale_colour(top, top)));
}

TEST(Svg, EffectScaleDarkensSteadilyInOtherHues) {
    double previous = lightness(effect_colour(0, 0.2)) + 1;
    for (double v = 0; v <= 0.2; v += 0.005) {
        double now = lightness(effect_colour(v, 0.2));
        EXPECT_LT(now, previous) << "at " << v;
        previous = now;
    }
    Rgb negative = effect_colour(-0.05, 0.2), zero = effect_colour(0, 0.2);
    EXPECT_EQ(negative.r, zero.r); // clamped to 0
    // Both colours are taken halfway up their own scale, where the hue shows; the P scale's ends
    // are nearly white and nearly black.
    Rgb middle_p = scale_colour(SCALE_TOP / 2), middle_effect = effect_colour(0.1, 0.2);
    EXPECT_GT(middle_p.r, middle_p.b);           // the P scale runs through reds
    EXPECT_GT(middle_effect.b, middle_effect.r); // the effect scale through blues
}
