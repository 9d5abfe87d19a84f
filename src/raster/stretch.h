// Stretching a raster: its smallest to its largest value (nodata, NaN, left out) mapped onto a
// range, as both programs do for --stretch. The extremes come from a first pass over the
// pixels, a block at a time for a raster left in its file, so a streamed input stays streamed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "raster/rows.h"

namespace lt {

class ThreadPool;

struct Extremes {
    float min = 0;
    float max = 0;
    std::uint64_t values = 0;  // pixels that hold a value (not NaN)
};

// The extremes of count values, scanned on pool's threads.
[[nodiscard]] Extremes plane_extremes(const float* values, std::uint64_t count,
                                      ThreadPool& pool) noexcept;

// The extremes of every pixel of rows, read on pool's threads. 0 when done; 1 when a buffer
// cannot be had; 2 when a read failed, its errno in *error (report_rows_failure prints it).
[[nodiscard]] int rows_extremes(const HeightfieldRows& rows, ThreadPool& pool, Extremes* out,
                                int* error) noexcept;

// False when no pixel of rows can be nodata, as its format's source says without a pass over
// them (StreamedSource::may_hold_nodata: a Targa heightfield, a raw PGM whose samples all give
// numbers, a TIFF of integer samples without GDAL_NODATA or alpha). True otherwise, when
// rows_extremes tells (its values below the pixel count).
[[nodiscard]] bool rows_may_hold_nodata(const HeightfieldRows& rows) noexcept;

// Prints "NAME: stretched from MIN to MAX" on standard output (each the shortest text that
// reads back as the float) and returns true; or, for a raster that holds one value throughout
// or nothing but nodata, or an infinity, prints why it cannot be stretched on standard error and
// returns false.
[[nodiscard]] bool announce_stretch(const char* name, const Extremes& e);

// The map from [e.min, e.max] onto [lo, hi]: v becomes lo * (1 - t) + hi * t with
// t = (v - min) / (max - min), in double precision, so that min gives lo and max gives hi
// exactly; NaN stays NaN. The same as one affine map scale * v + offset up to rounding.
struct Stretch {
    double min = 0;
    double span = 1;  // max - min, not 0
    double lo = 0;
    double hi = 1;
};

[[nodiscard]] inline Stretch stretch_of(const Extremes& e, double lo, double hi) noexcept {
    return {e.min, static_cast<double>(e.max) - e.min, lo, hi};
}

inline float stretched(const Stretch& s, float v) noexcept {
    const double t = (static_cast<double>(v) - s.min) / s.span;
    return static_cast<float>(s.lo * (1 - t) + s.hi * t);
}

void stretch_values(const Stretch& s, float* values, std::size_t count) noexcept;

}  // namespace lt
