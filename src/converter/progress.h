// lumitint's progress line: while a large picture is written and standard error is a terminal,
// one line there shows the percentage of rows written, redrawn a few times a second and erased
// when the writer stops. Files and pipes never see it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "colour/colour.h"

namespace lt {

// Pictures up to this many pixels are written too fast for a progress line to help.
inline constexpr std::uint64_t kProgressPixels = 64000000;

// Redraws are at least this far apart: a few a second.
inline constexpr std::int64_t kProgressIntervalNs = 250000000;

// True when a picture of width x height pixels gets a progress line on a stream that is (or is
// not) a terminal.
[[nodiscard]] bool wants_progress(std::uint32_t width, std::uint32_t height, bool terminal);

// The line for rows of height written, "lumitint: P% of rows written" with P the truncated
// percentage, into text (at least kProgressTextSize bytes); returns its length.
inline constexpr std::size_t kProgressTextSize = 40;
std::size_t progress_text(std::uint32_t rows, std::uint32_t height, char* text);

// The state of one progress line on a stream.
struct ProgressLine {
    std::FILE* stream = nullptr;
    std::size_t drawn = 0;  // length of the text on the terminal now, 0 when none
    std::int64_t last_draw_ns = 0;
    std::uint32_t last_percent = 0;
};

// Progress reports for the writers that draw on line.stream: the first report draws at once,
// later ones when the interval has passed and the percentage has changed; finish() erases the
// line (blanks over it, the cursor back at its start).
RgbProgress progress_on(ProgressLine& line);

}  // namespace lt
