// PNG copies of the pictures, for slides, made by rsvg-convert where it is on PATH.
#pragma once

#include "common/diagnostic.h"

#include <string>
#include <vector>

namespace ldsummary {

inline constexpr char RENDERER[] = "rsvg-convert";

// The renderer's path from PATH; empty when it is not there.
std::string find_renderer();

// Renders `svg` into `png` with the renderer at `renderer`, without a shell; false (and a
// warning saying why) when it fails, which is never an error of the run.
bool render_png(const std::string& renderer, const std::string& svg, const std::string& png,
                std::vector<common::Diagnostic>& warnings);

} // namespace ldsummary
