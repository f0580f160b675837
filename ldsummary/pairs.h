// Marker pairs (i, j), i < j, numbered in the order the driver runs them:
// (1,2), (1,3), ..., (1,M), (2,3), ..., (M-1,M).
#pragma once

#include <cstdio>
#include <string>

namespace ldsummary {

// Far above what the driver handles; a larger number means the file is not one of its outputs
// (and would make the tables absurdly large).
inline constexpr int MAX_MARKER_NUMBER = 1000;

inline long pair_count(int markers) {
    return markers < 2 ? 0 : static_cast<long>(markers) * (markers - 1) / 2;
}

// Position of (i, j) in the run order for M markers.
inline long pair_index(int i, int j, int markers) {
    return static_cast<long>(i - 1) * (2 * markers - i) / 2 + (j - i - 1);
}

// "(i,j)", as messages name a pair.
inline std::string pair_name(int i, int j) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "(%d,%d)", i, j);
    return buffer;
}

} // namespace ldsummary
