// Pictures of a run: the lower triangle of the marker-by-marker matrix, each cell coloured by
// -log10 P on one fixed scale for every picture, so that pictures compare at a glance.
#pragma once

#include "ldsummary/tables.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ldsummary {

// -log10 P from 0 to this; smaller P values take the darkest colour.
inline constexpr double SCALE_TOP = 6;

struct Rgb {
    unsigned char r, g, b;
};

// Light (no evidence) to dark (strong evidence); the lightness falls steadily, so the scale
// also reads in greyscale print.
Rgb scale_colour(double minus_log10_p);

// Cells that were not tested: a light neutral grey crossed by darker grey diagonals.
inline constexpr Rgb UNTESTED_FILL = {0xf0, 0xf0, 0xf0};
inline constexpr Rgb UNTESTED_MARK = {0x60, 0x60, 0x60};

struct Box {
    double x, y, width, height;
};

// Where everything stands, in pixels (the SVG's user units).
struct HeatmapLayout {
    int markers = 0;
    double cell = 0;          // side of one cell
    double left = 0, top = 0; // the matrix's top left corner
    double width = 0, height = 0;
    Box legend_bar{};
    Box untested_key{};

    // The cell of pair (i, j), i < j: column i, row j.
    Box cell_box(int i, int j) const;
};

HeatmapLayout heatmap_layout(int markers, std::size_t title_length = 0);

struct Heatmap {
    std::string title;
    std::string subtitle;
    int markers = 0;
    std::vector<std::optional<double>> p; // run order; absent: not tested
};

Heatmap population_heatmap(const RunSummary& run, std::size_t population);
Heatmap combined_heatmap(const RunSummary& run);

std::string render_svg(const Heatmap& heatmap);

// Text made safe for XML: markup characters escaped, bytes that are not UTF-8 taken as Latin-1.
std::string xml_escape(std::string_view text);

} // namespace ldsummary
