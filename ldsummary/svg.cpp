#include "ldsummary/svg.h"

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
constexpr int magma_steps = sizeof magma / sizeof magma[0] - 1;

constexpr const char* font = "DejaVu Sans, Verdana, Arial, Helvetica, sans-serif";
constexpr double font_size = 12;
constexpr double legend_height = 200;
constexpr double legend_width = 18;

std::string hex(Rgb c) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", c.r, c.g, c.b);
    return buffer;
}

double minus_log10(double p) {
    return p > 0 ? -std::log10(p) : SCALE_TOP;
}

// Every how many markers an axis is labelled, so that labels `room` pixels wide do not touch.
int label_step(double cell, double room) {
    for (int step : {1, 2, 5, 10, 20, 50, 100, 200, 500})
        if (step * cell >= room)
            return step;
    return 1000;
}

bool labelled(int marker, int first, int step) {
    if (step == 1 || marker % step == 0)
        return true;
    // The axis's first marker too, unless it would crowd the first multiple of the step.
    int next = (first / step + 1) * step;
    return marker == first && 2 * (next - first) >= step;
}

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

void untested_cell(std::string& out, Box b) {
    appendf(out, "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\"/>", b.x,
            b.y, b.width, b.height, hex(UNTESTED_FILL).c_str());
    double inset = b.width * 0.15;
    double stroke = std::max(1.0, b.width / 12);
    appendf(out,
            "<path d=\"M%.2f %.2fL%.2f %.2fM%.2f %.2fL%.2f %.2f\" stroke=\"%s\" "
            "stroke-width=\"%.2f\" fill=\"none\"/>",
            b.x + inset, b.y + inset, b.x + b.width - inset, b.y + b.height - inset,
            b.x + b.width - inset, b.y + inset, b.x + inset, b.y + b.height - inset,
            hex(UNTESTED_MARK).c_str(), stroke);
}

void text(std::string& out, double x, double y, const char* anchor, const std::string& content,
          double size = font_size, const char* extra = "") {
    appendf(out, "<text x=\"%.2f\" y=\"%.2f\" font-size=\"%.1f\" text-anchor=\"%s\"%s>", x, y, size,
            anchor, extra);
    out += content;
    out += "</text>\n";
}

// The document, its white background, the title and the subtitle.
void append_heading(std::string& out, const Heatmap& h, const HeatmapLayout& l) {
    appendf(out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
            "viewBox=\"0 0 %.0f %.0f\" font-family=\"%s\" fill=\"#000000\">\n",
            std::ceil(l.width), std::ceil(l.height), std::ceil(l.width), std::ceil(l.height), font);
    // Opaque, so that dark viewers and transparent-to-black converters keep it readable.
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    text(out, 20, 28, "start", xml_escape(h.title), 16, " font-weight=\"bold\"");
    text(out, 20, 48, "start", xml_escape(h.subtitle), font_size);
}

// One cell per pair, coloured by its P, or crossed out where it was not tested.
void append_cells(std::string& out, const Heatmap& h, const HeatmapLayout& l) {
    out += "<g shape-rendering=\"crispEdges\">\n";
    const double gap = l.cell >= 12 ? 1 : 0; // white lines between cells where there is room
    long index = 0;
    for (int i = 1; i < h.markers; ++i)
        for (int j = i + 1; j <= h.markers; ++j, ++index) {
            Box b = l.cell_box(i, j);
            b = {b.x + gap / 2, b.y + gap / 2, b.width - gap, b.height - gap};
            const std::optional<double>& p =
                index < static_cast<long>(h.p.size()) ? h.p[index] : std::optional<double>();
            if (!p) {
                out += "<g>";
                untested_cell(out, b);
                appendf(out, "<title>(%d,%d) not tested</title></g>\n", i, j);
                continue;
            }
            appendf(out,
                    "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" "
                    "fill=\"%s\"><title>(%d,%d) P=%.4g</title></rect>\n",
                    b.x, b.y, b.width, b.height, hex(scale_colour(minus_log10(*p))).c_str(), i, j,
                    *p);
        }
    out += "</g>\n";
}

// Marker numbers along both sides, as many as fit, and the axis titles. Columns are the pair's
// first marker, rows its second.
void append_axes(std::string& out, const HeatmapLayout& l) {
    const double side = (l.markers - 1) * l.cell;
    const double small = l.cell >= 14 ? font_size : 10;
    int column_step = label_step(l.cell, 3 * small);
    for (int i = 1; i < l.markers; ++i)
        if (labelled(i, 1, column_step))
            text(out, l.left + (i - 0.5) * l.cell, l.top + side + small + 4, "middle",
                 std::to_string(i), small);
    int row_step = label_step(l.cell, small + 2);
    for (int j = 2; j <= l.markers; ++j)
        if (labelled(j, 2, row_step))
            text(out, l.left - 6, l.top + (j - 1.5) * l.cell + small * 0.35, "end",
                 std::to_string(j), small);
    text(out, l.left + side / 2, l.top + side + small + 24, "middle", "first marker");
    appendf(out,
            "<text x=\"0\" y=\"0\" font-size=\"%.1f\" text-anchor=\"middle\" "
            "transform=\"translate(%.2f %.2f) rotate(-90)\">second marker</text>\n",
            font_size, l.left - 44, l.top + side / 2);
}

// The legend: a bar from 0 (bottom, light) to SCALE_TOP (top, dark), and the key to the
// untested cells.
void append_legend(std::string& out, const HeatmapLayout& l) {
    const Box bar = l.legend_bar;
    out += "<defs><linearGradient id=\"scale\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">";
    for (int k = 0; k <= magma_steps; ++k)
        appendf(out, "<stop offset=\"%.4f\" stop-color=\"%s\"/>",
                static_cast<double>(k) / magma_steps, hex(magma[magma_steps - k]).c_str());
    out += "</linearGradient></defs>\n";
    text(out, bar.x, bar.y - 12, "start", "&#8722;log10 P");
    appendf(out,
            "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"url(#scale)\" "
            "stroke=\"#000000\" stroke-width=\"0.5\"/>\n",
            bar.x, bar.y, bar.width, bar.height);
    for (int v = 0; v <= static_cast<int>(SCALE_TOP); ++v) {
        double y = bar.y + bar.height * (1 - v / SCALE_TOP);
        appendf(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#000000\"/>\n",
                bar.x + bar.width, y, bar.x + bar.width + 5, y);
        std::string label =
            v == static_cast<int>(SCALE_TOP) ? "&#8805;" + std::to_string(v) : std::to_string(v);
        text(out, bar.x + bar.width + 8, y + font_size * 0.35, "start", label);
    }
    char p_label[64];
    std::snprintf(p_label, sizeof p_label, "(P &#8804; 1e-%d: darkest)",
                  static_cast<int>(SCALE_TOP));
    text(out, bar.x + bar.width + 44, bar.y + font_size * 0.35, "start", p_label, 10);
    out += "<g>";
    untested_cell(out, l.untested_key);
    out += "</g>\n";
    text(out, l.untested_key.x + l.untested_key.width + 8,
         l.untested_key.y + l.untested_key.height / 2 + font_size * 0.35, "start",
         "not tested: untestable, failed or missing");
}

} // namespace

Rgb scale_colour(double v) {
    double t = std::clamp(v, 0.0, SCALE_TOP) / SCALE_TOP; // 0 light .. 1 dark
    double position = (1 - t) * magma_steps;
    int k = std::min(static_cast<int>(position), magma_steps - 1);
    double f = position - k;
    auto mix = [&](unsigned char a, unsigned char b) {
        return static_cast<unsigned char>(std::lround(a + (b - a) * f));
    };
    return {mix(magma[k].r, magma[k + 1].r), mix(magma[k].g, magma[k + 1].g),
            mix(magma[k].b, magma[k + 1].b)};
}

Box HeatmapLayout::cell_box(int i, int j) const {
    return {left + (i - 1) * cell, top + (j - 2) * cell, cell, cell};
}

HeatmapLayout heatmap_layout(int markers, std::size_t title_length) {
    HeatmapLayout l;
    l.markers = markers;
    int sides = std::max(markers - 1, 1);
    l.cell = std::clamp(std::floor(560.0 / sides), 5.0, 64.0);
    l.left = 70;
    l.top = 80;
    double side = markers >= 2 ? sides * l.cell : 0;
    double legend_x = l.left + std::max(side, 120.0) + 40;
    l.legend_bar = {legend_x, l.top, legend_width, legend_height};
    l.untested_key = {legend_x, l.top + legend_height + 24, legend_width, legend_width};
    l.width = std::max({legend_x + 320, 20 + 9.5 * static_cast<double>(title_length), 560.0});
    l.height = std::max(l.top + side + 60, l.untested_key.y + l.untested_key.height + 30);
    return l;
}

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
            appendf(out, "&#x%x;", c);
            ++i;
        }
    }
    return out;
}

Heatmap population_heatmap(const RunSummary& run, std::size_t population) {
    const PopulationResult& result = run.populations.at(population);
    const PopulationFile& file = run.files.at(result.file);
    Heatmap h;
    h.title = "Population " + file.label + ": linkage disequilibrium";
    h.subtitle = "Exact test of genotypic association; " + std::to_string(result.testable) +
                 " of " + std::to_string(pair_count(run.markers)) + " pairs testable";
    h.markers = run.markers;
    h.p = result.p;
    return h;
}

Heatmap combined_heatmap(const RunSummary& run) {
    Heatmap h;
    h.title =
        "All " + std::to_string(run.populations.size()) + " populations: linkage disequilibrium";
    long testable = 0;
    for (const CombinedRow& row : run.combined) {
        h.p.push_back(row.fisher ? std::optional<double>(row.fisher->p) : std::nullopt);
        testable += row.fisher ? 1 : 0;
    }
    h.subtitle = "Fisher's combined test over the populations where the pair was testable; " +
                 std::to_string(testable) + " of " + std::to_string(run.combined.size()) +
                 " pairs testable";
    h.markers = run.markers;
    return h;
}

std::string render_svg(const Heatmap& h) {
    const HeatmapLayout l = heatmap_layout(h.markers, h.title.size());
    std::string out;
    append_heading(out, h, l);
    if (h.markers < 2) {
        text(out, l.left, l.top + 20, "start", "No marker pairs");
    } else {
        append_cells(out, h, l);
        append_axes(out, l);
    }
    append_legend(out, l);
    out += "</svg>\n";
    return out;
}

} // namespace ldsummary
