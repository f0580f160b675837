/*
 * Turns a run's results into the text of an SVG picture. population_heatmap and combined_heatmap
 * copy P values, effects and flags out of a RunSummary into a Heatmap, and render_svg works out
 * one layout and hands it, with a growing string, to the heading, cells, axes and legend in turn.
 * What is appended later is painted over what came before. The Heatmap's vectors share one order
 * of pairs, (1,2), (1,3) and so on up to the last pair, and the drawing loop counts through them
 * in that order. Names and titles are escaped by the caller before they reach text(), which
 * inserts its content as markup.
 */
#include "ldsummary/svg.h"

#include "common/p_values.h"
#include "common/text.h"
#include "ldsummary/pairs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ldsummary {

using common::appendf;

namespace {

// Matplotlib's "magma" at ninths, darkest first; used from the light end.
constexpr Rgb magma[] = {{0x00, 0x00, 0x04}, {0x1c, 0x10, 0x44}, {0x4f, 0x12, 0x7b},
                         {0x81, 0x25, 0x81}, {0xb5, 0x36, 0x7a}, {0xe5, 0x59, 0x64},
                         {0xfb, 0x87, 0x61}, {0xfe, 0xc2, 0x87}, {0xfc, 0xfd, 0xbf}};

// ColorBrewer's "YlGnBu" at eighths, darkest first: a second scale whose hues differ from the
// first's but whose lightness falls as steadily.
constexpr Rgb ylgnbu[] = {{0x08, 0x1d, 0x58}, {0x25, 0x34, 0x94}, {0x22, 0x5e, 0xa8},
                          {0x1d, 0x91, 0xc0}, {0x41, 0xb6, 0xc4}, {0x7f, 0xcd, 0xbb},
                          {0xc7, 0xe9, 0xb4}, {0xed, 0xf8, 0xb1}, {0xff, 0xff, 0xd9}};

constexpr const char* font = "DejaVu Sans, Verdana, Arial, Helvetica, sans-serif";
constexpr double font_size = 12;
constexpr double legend_height = 200;
constexpr double legend_width = 18;
constexpr std::size_t name_length = 20; // longer names are cut on the axes (not in the tables)

// The result, such as #fcfdbf, is seven characters, which with the terminator fill the buffer
// exactly.
std::string hex(Rgb c) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", c.r, c.g, c.b);
    return buffer;
}

// Maps t from 0 (the table's last, lightest colour) to 1 (its first, darkest), mixing the two
// neighbouring entries linearly; t outside that range is clamped. With nine colours, t = 0.5 gives
// position 4 and so entry 4 unmixed. At t = 0 the position is 8, and capping k at 7 with f = 1
// reaches entry 8 without reading past the table.
template <std::size_t N> Rgb interpolate(const Rgb (&scale)[N], double t) {
    const int steps = static_cast<int>(N) - 1;
    double position = (1 - std::clamp(t, 0.0, 1.0)) * steps;
    int k = std::min(static_cast<int>(position), steps - 1);
    double f = position - k;
    auto mix = [&](unsigned char a, unsigned char b) {
        return static_cast<unsigned char>(std::lround(a + (b - a) * f));
    };
    return {mix(scale[k].r, scale[k + 1].r), mix(scale[k].g, scale[k + 1].g),
            mix(scale[k].b, scale[k + 1].b)};
}

// A P of 0 has no finite logarithm; 1e9 stands in for it, far beyond the top of any scale, so the
// cell gets the darkest colour.
double minus_log10(double p) {
    return p > 0 ? -std::log10(p) : 1e9;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives one per character
// in well-formed text.
std::size_t characters(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    return n;
}

// The axis label of marker m.
std::string axis_label(const Heatmap& h, int m) {
    return h.names.empty() ? std::to_string(m) : shorten(h.names[m - 1], name_length);
}

// Returns null for a byte without a named entity, which tells xml_escape to go on to its other
// cases.
const char* entity(unsigned char c) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '\'':
        return "&apos;";
    default:
        return nullptr;
    }
}

// `extra` follows the fill attribute directly, so it must bring its own leading space.
void rect(std::string& out, Box b, Rgb fill, const char* extra = "") {
    appendf(out, "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\"%s/>", b.x,
            b.y, b.width, b.height, hex(fill).c_str(), extra);
}

// The cross keeps 15% of the width clear on each side, and its lines never get thinner than 1. The
// legend's 18-wide key, for example, has an inset of 2.7 and a stroke of 1.5.
void untested_cell(std::string& out, Box b) {
    rect(out, b, UNTESTED_FILL);
    double inset = b.width * 0.15;
    double stroke = std::max(1.0, b.width / 12);
    appendf(out,
            "<path d=\"M%.2f %.2fL%.2f %.2fM%.2f %.2fL%.2f %.2f\" stroke=\"%s\" "
            "stroke-width=\"%.2f\" fill=\"none\"/>",
            b.x + inset, b.y + inset, b.x + b.width - inset, b.y + b.height - inset,
            b.x + b.width - inset, b.y + inset, b.x + inset, b.y + b.height - inset,
            hex(UNTESTED_MARK).c_str(), stroke);
}

// The minimum sizes keep the dot visible in the smallest cells: in one 8 wide the radius is 2 and
// the ring 1, so the mark spans 5, since half of the ring lies outside the radius.
void significance_mark(std::string& out, Box b) {
    const double ring = std::max(1.0, b.width * 0.08);
    const double radius = std::max(2.0, b.width * 0.25);
    appendf(out,
            "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%.2f\" fill=\"%s\" stroke=\"%s\" "
            "stroke-width=\"%.2f\"/>",
            b.x + b.width / 2, b.y + b.height / 2, radius, hex(MARK_FILL).c_str(),
            hex(MARK_RING).c_str(), ring);
}

// `content` goes in as it is, so entities such as &#8722; work, and anything from the input must
// have gone through xml_escape first. `y` is the baseline, not the middle: callers that centre
// text on a point add 0.35 of the font size.
void text(std::string& out, double x, double y, const char* anchor, const std::string& content,
          double size = font_size, const char* extra = "") {
    appendf(out, "<text x=\"%.2f\" y=\"%.2f\" font-size=\"%.1f\" text-anchor=\"%s\"%s>", x, y, size,
            anchor, extra);
    out += content;
    out += "</text>\n";
}

// The document, its white background, the title, the subtitle and what the triangles show.
void append_heading(std::string& out, const Heatmap& h, const HeatmapLayout& l) {
    // The size and the viewBox are the same rounded-up numbers, which keeps one user unit equal to
    // one pixel and cuts nothing off at the right or bottom edge.
    appendf(out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
            "viewBox=\"0 0 %.0f %.0f\" font-family=\"%s\" fill=\"#000000\">\n",
            std::ceil(l.width), std::ceil(l.height), std::ceil(l.width), std::ceil(l.height), font);
    // Opaque, so that dark viewers and transparent-to-black converters keep it readable.
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    // The title and subtitle can carry labels from the input and are escaped; the third line is
    // fixed markup whose entities must stay as they are.
    text(out, 20, 28, "start", xml_escape(h.title), 16, " font-weight=\"bold\"");
    text(out, 20, 48, "start", xml_escape(h.subtitle), font_size);
    text(out, 20, 66, "start",
         "Below the diagonal: &#8722;log10 P; above: R2_excess, the mean r&#178; beyond its "
         "expectation with no association",
         font_size);
}

// Each pair twice: its P below the diagonal, its effect above; crossed out where not tested.
void append_cells(std::string& out, const Heatmap& h, const HeatmapLayout& l) {
    // crispEdges turns off the smoothing of edges, which would otherwise show as faint seams
    // between neighbouring cells.
    out += "<g shape-rendering=\"crispEdges\">\n";
    const double gap = l.cell >= 12 ? 1 : 0; // white lines between cells where there is room
    // Takes half of the gap from each side, so a cell of 20 is drawn 19 wide, starting 0.5 in.
    auto inset = [&](Box b) {
        return Box{b.x + gap / 2, b.y + gap / 2, b.width - gap, b.height - gap};
    };
    // An index past the end reads as absent, so a vector shorter than the number of pairs, even an
    // empty one, draws as untested cells.
    auto at = [](const std::vector<std::optional<double>>& v, long k) {
        return k < static_cast<long>(v.size()) ? v[k] : std::optional<double>();
    };
    // The position of the pair in the Heatmap's vectors, which must step once for every (i, j),
    // tested or not. With 4 markers, pair (2,3) is at index 3.
    long index = 0;
    for (int i = 1; i < h.markers; ++i)
        for (int j = i + 1; j <= h.markers; ++j, ++index) {
            // The names are cut first and escaped afterwards; the other way round a cut could fall
            // inside an entity and break the markup.
            const std::string pair = xml_escape(axis_label(h, i) + " x " + axis_label(h, j));
            const std::optional<double> p = at(h.p, index);
            Box b = inset(l.cell_box(i, j));
            // The group lets its title serve as the tooltip of all the shapes in it, the mark or
            // the cross included.
            out += "<g>";
            if (p) {
                rect(out, b, scale_colour(minus_log10(*p), h.p_top));
                const bool mark =
                    index < static_cast<long>(h.significant.size()) && h.significant[index];
                if (mark)
                    significance_mark(out, b);
                const bool floor =
                    index < static_cast<long>(h.at_floor.size()) && h.at_floor[index];
                // At its floor the P is a bound, 1/(B + 1), with B recovered from it.
                const std::string shown =
                    floor ? "P&lt;" + common::p_floor_bound(std::round(1 / *p) - 1)
                          : common::format("P=%.4g", *p);
                appendf(out, "<title>%s: %s%s</title>", pair.c_str(), shown.c_str(),
                        mark ? ", q &#8804; 0.05" : "");
            } else {
                untested_cell(out, b);
                appendf(out, "<title>%s: not tested</title>", pair.c_str());
            }
            out += "</g>\n<g>";
            // The effect is looked up apart from the P, so a pair may show one and be crossed out
            // for the other.
            const std::optional<double> effect = at(h.effect, index);
            b = inset(l.effect_box(i, j));
            if (effect) {
                rect(out, b, effect_colour(*effect, h.effect_top));
                appendf(out, "<title>%s: R2_excess=%.4g</title>", pair.c_str(), *effect);
            } else {
                untested_cell(out, b);
                appendf(out, "<title>%s: no R2_excess</title>", pair.c_str());
            }
            out += "</g>\n";
        }
    out += "</g>\n";
}

// The markers' names (or numbers) along the left side and, turned upright, under the matrix;
// every label_step-th one where they would touch.
void append_axes(std::string& out, const Heatmap& h, const HeatmapLayout& l) {
    const double side = h.markers * l.cell;
    for (int m = 1; m <= h.markers; ++m) {
        // With a step of 3 the labels stand at markers 1, 4, 7 and so on.
        if ((m - 1) % l.label_step != 0)
            continue;
        const std::string label = xml_escape(axis_label(h, m));
        // The centre of the marker's row and column, measured from the matrix's corner: half a
        // cell for marker 1.
        const double middle = (m - 0.5) * l.cell;
        text(out, l.left - 5, l.top + middle + l.label_size * 0.35, "end", label, l.label_size);
        char turn[96];
        // The label turns about its own anchor point, so these coordinates must equal the x and y
        // given to text() below, or it would swing away from its column. Anchored at its end, it
        // finishes just under the matrix and reads upwards.
        std::snprintf(turn, sizeof turn, " transform=\"rotate(-90 %.2f %.2f)\"",
                      l.left + middle + l.label_size * 0.35, l.top + side + 5);
        text(out, l.left + middle + l.label_size * 0.35, l.top + side + 5, "end", label,
             l.label_size, turn);
    }
    // The frame comes after the cells so that they do not cover its inner half.
    appendf(out,
            "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"none\" "
            "stroke=\"#000000\" stroke-width=\"0.5\"/>\n",
            l.left, l.top, side, side);
}

// A vertical colour bar, light at the bottom and dark at the top, with its title.
template <std::size_t N>
void colour_bar(std::string& out, const char* id, const Rgb (&scale)[N], Box bar,
                const std::string& title) {
    // The gradient runs from the bottom (y1 = 1) to the top, so the stops take the table
    // backwards: offset 0 gets the last, lightest colour. Nine colours stand 0.125 apart, evenly,
    // as interpolate spaces them, which makes the bar agree with the cells. `id` must be unique
    // within the document, because the fill finds its gradient by it.
    const int steps = static_cast<int>(N) - 1;
    appendf(out, "<defs><linearGradient id=\"%s\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">", id);
    for (int k = 0; k <= steps; ++k)
        appendf(out, "<stop offset=\"%.4f\" stop-color=\"%s\"/>", static_cast<double>(k) / steps,
                hex(scale[steps - k]).c_str());
    out += "</linearGradient></defs>\n";
    text(out, bar.x, bar.y - 12, "start", title);
    appendf(out,
            "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"url(#%s)\" "
            "stroke=\"#000000\" stroke-width=\"0.5\"/>\n",
            bar.x, bar.y, bar.width, bar.height, id);
}

// `fraction` is 0 at the foot of the bar and 1 at its top, while SVG's y grows downwards: on a bar
// 200 high, 0.25 lies 150 below the top.
void tick(std::string& out, Box bar, double fraction, const std::string& label) {
    double y = bar.y + bar.height * (1 - fraction);
    appendf(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#000000\"/>\n",
            bar.x + bar.width, y, bar.x + bar.width + 5, y);
    text(out, bar.x + bar.width + 8, y + font_size * 0.35, "start", label, 11);
}

// The two scales, and the keys to the untested cells and the significance mark.
void append_legend(std::string& out, const Heatmap& h, const HeatmapLayout& l) {
    colour_bar(out, "p_scale", magma, l.p_bar, "&#8722;log10 P");
    const int whole = static_cast<int>(std::floor(h.p_top + 1e-9));
    // Whole numbers closer than 0.25 to the top are left out, since their labels would run into
    // the top's own. A top of 4 has ticks at 0, 1, 2 and 3 and then its own; with a top of 3.1 the
    // 3 is dropped.
    for (int v = 0; v <= whole; ++v)
        if (h.p_top - v >= 0.25 || v == 0)
            tick(out, l.p_bar, v / h.p_top, std::to_string(v));
    // The sign says that values beyond the top share its colour.
    tick(out, l.p_bar, 1, "&#8805;" + common::format_number(h.p_top, 3));
    // Without permutations the top is only the default, so there is no smallest P to explain.
    if (h.permutations > 0)
        text(out, l.p_bar.x, l.p_bar.y + l.p_bar.height + 16, "start",
             "darkest: " + xml_escape(common::p_floor_text(h.permutations)) +
                 " (B = " + common::format_number(h.permutations, 12) + ")",
             10);

    colour_bar(out, "effect_scale", ylgnbu, l.effect_bar, "R2_excess");
    // Five evenly spaced ticks: for a top of 0.1 they are 0, 0.025, 0.05, 0.075 and 0.1.
    for (int k = 0; k <= 4; ++k)
        tick(out, l.effect_bar, k / 4.0,
             (k == 4 ? "&#8805;" : "") + common::format_number(h.effect_top * k / 4, 3));

    out += "<g>";
    untested_cell(out, l.untested_key);
    out += "</g>\n";
    text(out, l.untested_key.x + l.untested_key.width + 8,
         l.untested_key.y + l.untested_key.height / 2 + font_size * 0.35, "start",
         "not tested: untestable, failed or missing");
    // The sample cell has the colour from the middle of the P scale, with the same mark as in the
    // matrix.
    rect(out, l.mark_key, scale_colour(h.p_top * 0.5, h.p_top));
    significance_mark(out, l.mark_key);
    text(out, l.mark_key.x + l.mark_key.width + 8,
         l.mark_key.y + l.mark_key.height / 2 + font_size * 0.35, "start",
         "q &#8804; 0.05 (Benjamini-Hochberg)");
}

} // namespace

// The share of the top picks the colour: 3 on a scale to 6 is 0.5, the middle of the table. Values
// above the top are clamped to the darkest, and a top of 0 or less gives the darkest too, without
// a division by zero.
Rgb scale_colour(double v, double top) {
    return interpolate(magma, top > 0 ? v / top : 1);
}

Rgb effect_colour(double v, double top) {
    return interpolate(ylgnbu, top > 0 ? std::max(v, 0.0) / top : 1);
}

// Markers count from 1, hence the subtractions. With left 60, top 90 and cells of 20, pair (1,3)
// has its P at x 60, y 130.
Box HeatmapLayout::cell_box(int i, int j) const {
    return {left + (i - 1) * cell, top + (j - 1) * cell, cell, cell};
}

// Swapping the markers mirrors the box across the diagonal: the same pair (1,3) has its effect at
// x 100, y 90.
Box HeatmapLayout::effect_box(int i, int j) const {
    return cell_box(j, i);
}

// Works from the inside out: the cell size sets the label size, the labels set the left margin,
// and the matrix's side then places the legend and the outer edges. Each step uses the results of
// those before it, so their order matters.
HeatmapLayout heatmap_layout(const Heatmap& h) {
    HeatmapLayout l;
    l.markers = h.markers;
    const int sides = std::max(h.markers, 1);
    // Aims at a matrix of about 600, within limits on the cell: 20 markers get cells of 30, 5
    // markers stop at 64 and 100 markers at 8, which makes the matrix 800 wide. Counting at least
    // one side avoids a division by zero.
    l.cell = std::clamp(std::floor(600.0 / sides), 8.0, 64.0);
    l.label_size = std::clamp(l.cell * 0.8, 8.0, font_size);
    l.label_step = 1;
    // Grows the step until neighbouring labels are at least their font size plus 2 apart. Cells of
    // 8 with labels of 8 need a step of 2, as 16 is the first multiple to reach 10.
    while (l.label_step * l.cell < l.label_size + 2)
        ++l.label_step;
    std::size_t longest = 1;
    // Measured on the labels as drawn, after cutting, so one very long name cannot widen the
    // margin without limit.
    for (int m = 1; m <= h.markers; ++m)
        longest = std::max(longest, characters(axis_label(h, m)));
    // The width of the text is estimated at 0.62 of the font size per character: 20 characters at
    // size 12 need 148.8, plus 10 to spare.
    const double label_room = 0.62 * l.label_size * static_cast<double>(longest) + 10;
    l.left = std::max(60.0, 20 + label_room);
    l.top = 90;
    const double side = h.markers * l.cell;
    const double legend_x = l.left + std::max(side, 120.0) + 40;
    l.p_bar = {legend_x, l.top + 20, legend_width, legend_height};
    l.effect_bar = {legend_x + 150, l.top + 20, legend_width, legend_height};
    l.untested_key = {legend_x, l.p_bar.y + legend_height + 36, legend_width, legend_width};
    l.mark_key = {legend_x, l.untested_key.y + 30, 28, 28};
    // The titles' lengths are in bytes, so one with multi-byte characters gets more room than it
    // needs.
    l.width = std::max({legend_x + 330, 20 + 9.5 * static_cast<double>(h.title.size()),
                        20 + 7 * static_cast<double>(h.subtitle.size()), 760.0});
    // The lower labels are turned, so their length counts towards the height; the taller of the
    // matrix with its labels and the legend's column decides.
    l.height = std::max(l.top + side + label_room + 20, l.mark_key.y + l.mark_key.height + 30);
    return l;
}

// Goes through the text once, taking either one byte or one whole UTF-8 sequence per round. The
// markup characters are handled first, then control characters (tabs and line ends among them),
// then plain ASCII, so that only bytes from 0x80 up reach the UTF-8 checks.
std::string xml_escape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (const char* name = entity(c)) {
            out += name;
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7f) { // XML 1.0 allows no control characters, even escaped
            out += "&#xfffd;";
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence passes as it is.
        std::size_t length = c >= 0xf0 && c <= 0xf4  ? 4
                             : c >= 0xe0             ? 3
                             : c >= 0xc2 && c < 0xe0 ? 2
                                                     : 0;
        // The length is compared with what is left before the following bytes are read, so a
        // sequence cut off at the end of the text counts as malformed.
        bool valid = length > 0 && i + length <= s.size();
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
        if (valid && length >= 3) {
            unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
            if ((c == 0xe0 && c1 < 0xa0) || (c == 0xed && c1 >= 0xa0) || (c == 0xf0 && c1 < 0x90) ||
                (c == 0xf4 && c1 >= 0x90))
                valid = false; // overlong, surrogate or beyond U+10FFFF
        }
        if (valid) {
            out.append(s.substr(i, length));
            i += length;
        } else {
            // Unicode's first 256 code points are Latin-1, so the byte's own value is its
            // character: 0xe9 becomes &#xe9;. Only this byte is consumed, and the next one is
            // judged afresh.
            appendf(out, "&#x%x;", c);
            ++i;
        }
    }
    return out;
}

// A name that fits is returned whole. Otherwise the loop stops at the first byte of character
// number `length`, which keeps length - 1 characters and leaves the last place for the ellipsis:
// 25 characters cut to 20 are 19 and the mark. Stopping only at a first byte never splits a UTF-8
// sequence.
std::string shorten(std::string_view name, std::size_t length) {
    if (characters(name) <= length)
        return std::string(name);
    std::size_t kept = 0, at = 0;
    for (; at < name.size(); ++at) {
        if ((static_cast<unsigned char>(name[at]) & 0xc0) != 0x80 && kept++ == length - 1)
            break;
    }
    return std::string(name.substr(0, at)) + "\xe2\x80\xa6";
}

// The smallest P from B permutations is 1/(B + 1), so 999 give a top of 3 and 9999 a top of 4.
double p_scale_top(double permutations) {
    return permutations >= 1 ? std::log10(permutations + 1) : SCALE_TOP;
}

// Takes the largest effect of the whole run, not of one picture, and rounds it up to the next
// step: 0.03 gives 0.05, and anything over 0.5 gives 1. With no positive effect the top is 0.01,
// so it is never 0.
double effect_scale_top(const RunSummary& run) {
    double largest = 0;
    for (const PopulationFile& file : run.files)
        for (const Pair& pair : file.pairs)
            if (pair.summary && pair.summary->r2_excess)
                largest = std::max(largest, *pair.summary->r2_excess);
    for (double top : {0.01, 0.02, 0.05, 0.1, 0.2, 0.5})
        if (largest <= top)
            return top;
    return 1;
}

namespace {

// What every picture of the run shares: the names and the two scales.
Heatmap run_heatmap(const RunSummary& run) {
    Heatmap h;
    h.markers = run.markers;
    h.names = run.loci;
    // The larger of the two counts gives Fisher's, the stratified and the populations' pictures
    // the same P scale. A stratified table must therefore be attached before the first picture is
    // made.
    h.permutations = std::max(run.permutations, run.stratified_permutations);
    h.p_top = p_scale_top(h.permutations);
    h.effect_top = effect_scale_top(run);
    return h;
}

} // namespace

Heatmap population_heatmap(const RunSummary& run, std::size_t population) {
    const PopulationResult& result = run.populations.at(population);
    const PopulationFile& file = run.files.at(result.file);
    Heatmap h = run_heatmap(run);
    h.title = "Population " + file.label + ": linkage disequilibrium";
    const char* test = run.test == LdTest::exact ? "Exact test of genotypic association"
                       : run.test == LdTest::t2  ? "Permutation test of T2 (composite LD)"
                                                 : "Permutation test of the haplotype LRT";
    h.subtitle = test + std::string("; ") + std::to_string(result.testable) + " of " +
                 std::to_string(pair_count(run.markers)) +
                 " pairs testable; marked: q_population " + "\xe2\x89\xa4 0.05";
    h.p = result.p;
    h.effect.assign(result.p.size(), std::nullopt);
    h.significant.assign(result.p.size(), false);
    h.at_floor.assign(result.p.size(), false);
    for (std::size_t k = 0; k < result.p.size(); ++k) {
        // An absent q counts as not significant.
        h.significant[k] = result.q[k] && *result.q[k] <= ALPHA;
        // The index is -1 where the file lacks the pair. Such a pair, or one without a summary
        // line, keeps the absent effect and the cleared floor flag set above.
        long at = result.pair_at[k];
        if (at >= 0 && file.pairs[at].summary) {
            h.effect[k] = file.pairs[at].summary->r2_excess;
            h.at_floor[k] = result.at_floor[k];
        }
    }
    return h;
}

// Asking for the stratified test in a run without one gives Fisher's picture instead.
Heatmap combined_heatmap(const RunSummary& run, bool stratified) {
    stratified = stratified && run.stratified;
    Heatmap h = run_heatmap(run);
    h.title =
        "All " + std::to_string(run.populations.size()) + " populations: linkage disequilibrium";
    long testable = 0;
    // run.combined holds its rows in the order that append_cells counts through, so pushing them
    // one by one lines the vectors up.
    for (const CombinedRow& row : run.combined) {
        std::optional<double> p = row.fisher ? std::optional<double>(row.fisher->p) : std::nullopt;
        std::optional<double> q = row.q;
        if (stratified) {
            p = row.stratified_p;
            q = row.stratified_q;
        }
        h.p.push_back(p);
        h.significant.push_back(q && *q <= ALPHA);
        // Only the stratified P can be a permutation bound here; Fisher's combined P is shown as a
        // plain number.
        h.at_floor.push_back(stratified && row.stratified_floor);
        h.effect.push_back(row.r2_excess);
        testable += p.has_value();
    }
    h.subtitle = std::string(stratified ? "Stratified permutation test over the populations"
                             : run.test == LdTest::exact
                                 ? "Fisher's combined test over the populations"
                                 : std::string("Fisher's combined test of ") + test_name(run.test) +
                                       " over the populations") +
                 "; " + std::to_string(testable) + " of " + std::to_string(run.combined.size()) +
                 " pairs testable; R2_excess: mean weighted by n";
    return h;
}

std::string render_svg(const Heatmap& h) {
    const HeatmapLayout l = heatmap_layout(h);
    std::string out;
    append_heading(out, h, l);
    // With fewer than two markers there is no cell to draw; the heading and legend still make a
    // complete document.
    if (h.markers < 2) {
        text(out, l.left, l.top + 20, "start", "No marker pairs");
    } else {
        append_cells(out, h, l);
        append_axes(out, h, l);
    }
    append_legend(out, h, l);
    out += "</svg>\n";
    return out;
}

} // namespace ldsummary
