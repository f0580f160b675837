// The driver's limits. They size its fixed tables, and the programs that read what it writes take
// them from here, so that a label the driver accepts is one that they accept too.
#pragma once

inline constexpr int MAX_POPULATIONS = 50;
inline constexpr int MAX_INDIVIDUALS = 1500;
inline constexpr int MAX_MARKERS = 150;
inline constexpr int LABEL_SIZE = 30; // bytes, the terminating NUL included
