/*
 * Keeps one status line on a stream current by rewriting it in place after a carriage return. The
 * callbacks share a ProgressLine: report redraws it when the percentage has changed and the
 * interval has passed, and finish blanks it. A drawn of 0 means nothing is on screen, so the next
 * report draws at once.
 */
#include "converter/progress.h"

#include <chrono>
#include <cinttypes>

namespace lt {

namespace {

std::uint32_t percent_of(std::uint32_t rows, std::uint32_t height) {
    if (height == 0) return 100;
    // The 64-bit product keeps row counts above 42,949,672 from overflowing; the division rounds
    // down, so 999 of 1000 rows gives 99.
    return static_cast<std::uint32_t>(std::uint64_t{rows} * 100 / height);
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void draw(ProgressLine& line, std::uint32_t rows, std::uint32_t height) {
    char buffer[1 + kProgressTextSize + kProgressTextSize];
    buffer[0] = '\r';
    std::size_t n = 1 + progress_text(rows, height, buffer + 1);
    // Blanks over what is left of a longer earlier text.
    const std::size_t length = n - 1;
    for (std::size_t k = length; k < line.drawn; ++k) buffer[n++] = ' ';
    std::fwrite(buffer, 1, n, line.stream);
    std::fflush(line.stream);
    // Keeps the widest length shown, so that finish blanks all of it.
    if (length > line.drawn) line.drawn = length;
}

void report(void* context, std::uint32_t rows, std::uint32_t height) {
    ProgressLine& line = *static_cast<ProgressLine*>(context);
    const std::uint32_t percent = percent_of(rows, height);
    if (line.drawn != 0 && percent == line.last_percent) return;
    const std::int64_t now = now_ns();
    // last_percent is left alone here, so a percentage held back can still be drawn by a later
    // call.
    if (line.drawn != 0 && now - line.last_draw_ns < kProgressIntervalNs) return;
    draw(line, rows, height);
    line.last_draw_ns = now;
    line.last_percent = percent;
}

void finish(void* context) {
    ProgressLine& line = *static_cast<ProgressLine*>(context);
    if (line.drawn == 0) return;
    char buffer[2 + kProgressTextSize];
    std::size_t n = 0;
    buffer[n++] = '\r';
    for (std::size_t k = 0; k < line.drawn; ++k) buffer[n++] = ' ';
    buffer[n++] = '\r';
    std::fwrite(buffer, 1, n, line.stream);
    std::fflush(line.stream);
    line.drawn = 0;
}

}  // namespace

bool wants_progress(std::uint32_t width, std::uint32_t height, bool terminal) {
    return terminal && std::uint64_t{width} * height > kProgressPixels;
}

std::size_t progress_text(std::uint32_t rows, std::uint32_t height, char* text) {
    const int n = std::snprintf(text, kProgressTextSize, "lumitint: %" PRIu32 "%% of rows written",
                                percent_of(rows, height));
    return static_cast<std::size_t>(n);
}

RgbProgress progress_on(ProgressLine& line) {
    // The result keeps a pointer to line, which must outlive its use.
    return RgbProgress{report, finish, &line};
}

}  // namespace lt
