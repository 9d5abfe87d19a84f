// Colour reliefs: colours chosen by elevation from a colour file, and their blends with a
// hillshade.
//
// A colour file is text in gdaldem's form, one entry a line: an elevation, then red, green and
// blue (0 to 255) and optionally alpha, separated by blanks, tabs, commas or colons. The
// elevation may be a number, a percentage "N%" of the range from the lowest to the highest
// elevation of the raster, or "nv" for the colour of nodata. Empty lines and lines starting
// with '#' are skipped. Between two entries each component is interpolated linearly, rounded
// as gdaldem 3.6 rounds it (int(0.45 + c), clamped to 0..255); below the lowest and above the
// highest entry the end colours hold. Nodata is the "nv" colour, or black.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/plane.h"

namespace lt {

struct ColourStop {
    double elevation = 0.0;  // or the percentage, while percent is set
    bool percent = false;
    std::uint8_t rgba[4] = {0, 0, 0, 255};
};

struct ColourRamp {
    // Colour files hold tens of entries; a cap keeps a stray binary file from costing more.
    static constexpr std::size_t kMostStops = 65536;
    Plane<ColourStop> stops;  // by elevation once resolved
    std::size_t count = 0;
    std::uint8_t nodata[4] = {0, 0, 0, 0};
    bool has_percent = false;
};

// Reads a colour file. True when read; else false, with a message saying where and why (the
// file's name and line, no newline) in message.
[[nodiscard]] bool read_colour_file(const char* name, ColourRamp& ramp, char* message,
                                    std::size_t size) noexcept;

// The same from text in memory (name for the messages only).
[[nodiscard]] bool parse_colour_text(const char* text, std::size_t length, const char* name,
                                     ColourRamp& ramp, char* message, std::size_t size) noexcept;

// Turns the percentages into elevations of the range [lowest, highest] and sorts the entries
// by elevation (entries of one elevation keep their order).
void resolve_colour_ramp(ColourRamp& ramp, double lowest, double highest) noexcept;

// The colour of each of count elevations (NaN is nodata): red, green, blue, alpha bytes.
void ramp_colours(const ColourRamp& ramp, const float* elevation, std::size_t count,
                  std::uint8_t* rgba) noexcept;

// How a colour is blended with the hillshade s (0 to 1):
// kHsl: the colour's HSL lightness replaced by s;
// kHsv: the colour's HSV value replaced by s (as GDAL's sample hsv_merge.py merges a colour
//       relief with a hillshade);
// kMultiply: each component multiplied by s.
enum class Blend { kHsl, kHsv, kMultiply };

// Blends count colours (rgba, four bytes each) with their shades, as Targa pixels (blue, green,
// red), every component quantised as lumitint quantises its pixels. A pixel whose shade is NaN
// keeps its colour.
void blend_colours(Blend blend, const std::uint8_t* rgba, const float* shade, std::size_t count,
                   std::uint8_t* bgr) noexcept;

}  // namespace lt
