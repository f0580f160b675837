// Pictures of a run: the marker-by-marker matrix, -log10 P below the diagonal and the effect size
// (R2_excess, the mean r^2 beyond its no-association expectation) above it, each on a scale of
// its own that is the same for every picture of the run, so that pictures compare at a glance.
#pragma once

#include "ldsummary/tables.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ldsummary {

// The top of the P scale without any permutation P to go by.
inline constexpr double SCALE_TOP = 6;

struct Rgb {
    unsigned char r, g, b;
};

// -log10 P from 0 (light, no evidence) to `top` (dark) and beyond; the lightness falls
// steadily, so the scale also reads in greyscale print.
Rgb scale_colour(double minus_log10_p, double top = SCALE_TOP);
// The effect from 0 (light) to `top` (dark) and beyond, in other hues than the P scale; negative
// values are 0.
Rgb effect_colour(double effect, double top);

// Cells that were not tested: a light neutral grey crossed by darker grey diagonals.
inline constexpr Rgb UNTESTED_FILL = {0xf0, 0xf0, 0xf0};
inline constexpr Rgb UNTESTED_MARK = {0x60, 0x60, 0x60};
// A pair significant after correction: a white dot ringed in black, which shows on the darkest
// and the lightest cell and in greyscale.
inline constexpr Rgb MARK_FILL = {0xff, 0xff, 0xff};
inline constexpr Rgb MARK_RING = {0x00, 0x00, 0x00};

struct Box {
    double x, y, width, height;
};

struct Heatmap {
    std::string title;
    std::string subtitle;
    int markers = 0;
    std::vector<std::string> names; // the axes' labels, marker m at m - 1; empty: numbers
    // Run order; absent: not tested. `significant`: q <= ALPHA.
    std::vector<std::optional<double>> p, effect;
    std::vector<bool> significant;
    std::vector<bool> at_floor; // P is 1/(B + 1), shown as the bound it is
    double p_top = SCALE_TOP;   // -log10 of the smallest P that the permutations can give
    double permutations = 0;    // B behind p_top, 0 if none
    double effect_top = 0.1;
};

// Where everything stands, in pixels (the SVG's user units).
struct HeatmapLayout {
    int markers = 0;
    double cell = 0;          // side of one cell
    double left = 0, top = 0; // the matrix's top left corner
    double width = 0, height = 0;
    double label_size = 0; // font size of the axes' labels
    int label_step = 1;    // every how many markers a label stands
    Box p_bar{}, effect_bar{};
    Box untested_key{}, mark_key{};

    // Pair (i, j), i < j: its P in column i, row j (below the diagonal), its effect in column j,
    // row i (above).
    Box cell_box(int i, int j) const;
    Box effect_box(int i, int j) const;
};

HeatmapLayout heatmap_layout(const Heatmap& heatmap);

// The scales that every picture of the run shares.
double p_scale_top(double permutations);
double effect_scale_top(const RunSummary& run);

Heatmap population_heatmap(const RunSummary& run, std::size_t population);
// Fisher's combined test, or the stratified test where the run has it and `stratified` is set.
Heatmap combined_heatmap(const RunSummary& run, bool stratified);

std::string render_svg(const Heatmap& heatmap);

// Text made safe for XML: markup characters escaped, bytes that are not UTF-8 taken as Latin-1.
std::string xml_escape(std::string_view text);

// A name cut to at most `length` characters (UTF-8 ones counted as one), "…" marking the cut.
std::string shorten(std::string_view name, std::size_t length);

} // namespace ldsummary
