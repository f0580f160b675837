/*
 * Counts warnings by kind in a list searched from the front, which keeps the kinds in order of
 * first arrival.
 */
#include "common/warnings.h"

#include <algorithm>

namespace common {

bool WarningCounts::count(const std::string& kind) {
    auto it = std::find_if(kinds_.begin(), kinds_.end(),
                           [&](const auto& entry) { return entry.first == kind; });
    // A new kind starts at zero and is counted just below.
    if (it == kinds_.end())
        it = kinds_.insert(kinds_.end(), {kind, WarningCount{}});
    return it->second.count();
}

std::vector<std::pair<std::string, long>> WarningCounts::not_shown() const {
    std::vector<std::pair<std::string, long>> out;
    for (const auto& [kind, count] : kinds_)
        if (count.not_shown() > 0)
            out.emplace_back(kind, count.not_shown());
    return out;
}

} // namespace common
