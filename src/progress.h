// The progress line: on a terminal's standard error stream only, one line that rewrites itself
// with the pairs done, the populations done, the time gone and an estimate of the time left.
// Redirected output never holds any of it.
#pragma once

#include <cstddef>
#include <cstdint>

// Starts the line when the standard error stream is a terminal; otherwise nothing shows.
void start_progress(std::int32_t total_pairs, std::int32_t populations);
// Redraws it with the pairs counted in command_failures; at most a few times a second unless
// `now` asks for it at once.
void show_progress(std::int32_t populations_done, bool now = false);
// Counts one pair analysed and, in the process that draws the line, redraws it.
void pair_analysed();
// Erases the line until the next redraw, before other text goes to the terminal.
void clear_progress();
// The text that erases the line, for a message to write in front of itself ("" when there is no
// line); the line counts as erased.
const char* progress_eraser();
// For a worker: the driver draws the line, the worker only erases it before its messages.
void leave_progress_to_driver();
// Erases the line for good.
void end_progress();

// The line's text: "ldpairs: 120 of 435 pairs, 1 of 4 populations, 0:42 elapsed, about 1:50
// left"; the estimate is left out until a pair is done.
void format_progress(char* out, std::size_t size, std::int32_t pairs_done, std::int32_t total_pairs,
                     std::int32_t populations_done, std::int32_t populations,
                     double elapsed_seconds);
