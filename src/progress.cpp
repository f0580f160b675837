#include "src/progress.h"

#include "src/platform.h"
#include "src/tables.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* ERASE_LINE = "\r\033[K";
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(200);

struct ProgressLine {
    bool active;  // the standard error stream is a terminal and a run is under way
    bool drawing; // this process draws the line (a worker leaves that to the driver)
    bool shown;   // the line is on the screen now
    std::int32_t total_pairs;
    std::int32_t populations;
    std::int32_t populations_done;
    Clock::time_point started;
    Clock::time_point drawn;
};

ProgressLine progress;

// "m:ss", or "h:mm:ss" from an hour on; 99:59:59 at most.
void format_duration(char* out, std::size_t size, double seconds) {
    constexpr double longest = 99 * 3600 + 59 * 60 + 59;
    int s = seconds > 0 ? static_cast<int>(std::min(seconds, longest) + 0.5) : 0;
    if (s >= 3600)
        std::snprintf(out, size, "%d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(out, size, "%d:%02d", s / 60, s % 60);
}

void draw() {
    char line[160];
    double elapsed = std::chrono::duration<double>(Clock::now() - progress.started).count();
    format_progress(line, sizeof line, command_failures->pairs_done, progress.total_pairs,
                    progress.populations_done, progress.populations, elapsed);
    // One write: a worker's message in between lands before or after it, never inside it.
    char text[sizeof line + 8];
    std::snprintf(text, sizeof text, "\r%s\033[K", line);
    std::fputs(text, stderr);
    progress.shown = true;
    progress.drawn = Clock::now();
}

} // namespace

void format_progress(char* out, std::size_t size, std::int32_t pairs_done, std::int32_t total_pairs,
                     std::int32_t populations_done, std::int32_t populations,
                     double elapsed_seconds) {
    char elapsed[32], left[32];
    format_duration(elapsed, sizeof elapsed, elapsed_seconds);
    int n = std::snprintf(out, size, "ldpairs: %d of %d pairs, %d of %d populations, %s elapsed",
                          pairs_done, total_pairs, populations_done, populations, elapsed);
    if (pairs_done > 0 && pairs_done < total_pairs && n > 0 && static_cast<std::size_t>(n) < size) {
        format_duration(left, sizeof left,
                        elapsed_seconds * (total_pairs - pairs_done) / pairs_done);
        std::snprintf(out + n, size - n, ", about %s left", left);
    }
}

void start_progress(std::int32_t total_pairs, std::int32_t populations) {
    progress = ProgressLine{};
    if (total_pairs <= 0 || !stderr_is_terminal())
        return;
    progress.active = true;
    progress.drawing = true;
    progress.total_pairs = total_pairs;
    progress.populations = populations;
    progress.started = Clock::now();
    draw();
}

void show_progress(std::int32_t populations_done, bool now) {
    progress.populations_done = populations_done;
    if (progress.drawing && (now || Clock::now() - progress.drawn >= REDRAW_INTERVAL))
        draw();
}

void pair_analysed() {
    ++command_failures->pairs_done;
    show_progress(progress.populations_done);
}

const char* progress_eraser() {
    // A worker cannot know whether the driver has the line on the screen: it always erases.
    if (!progress.active || (progress.drawing && !progress.shown))
        return "";
    progress.shown = false;
    return ERASE_LINE;
}

void clear_progress() {
    std::fputs(progress_eraser(), stderr);
}

void leave_progress_to_driver() {
    progress.drawing = false;
}

void end_progress() {
    clear_progress();
    progress.active = false;
    progress.drawing = false;
}
