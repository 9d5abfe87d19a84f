// Planes derived from an elevation raster (a DEM): hillshade, slope and aspect, each pixel from
// the 3 x 3 window around it.
//
// Name the window row by row from the north: a b c / d e f / g h i. The gradients, dz/dx
// positive when the ground rises to the east and dz/dy when it rises to the north, with ew and
// ns the pixel's width and height and s the scale (horizontal units per elevation unit):
// - Horn (1981, "Hill shading and the reflectance map", Proc. IEEE 69(1)):
//   dz/dx = ((c + 2f + i) - (a + 2d + g)) / (8 ew s), dz/dy = ((a + 2b + c) - (g + 2h + i)) / (8 ns
//   s);
// - Zevenbergen and Thorne (1987, "Quantitative analysis of land surface topography", Earth
//   Surface Processes and Landforms 12): dz/dx = (f - d) / (2 ew s), dz/dy = (b - h) / (2 ns s).
//
// The values are those of gdaldem's planes: a hillshade is gdaldem's byte divided by 255 (so a
// raw PGM of it holds gdaldem's bytes), a slope is in degrees (or percent), an aspect in degrees
// clockwise from north of the direction the ground faces.
//
// Nodata is NaN. A nodata pixel stays nodata; every other pixel gets a value. Where a neighbour
// is missing (beyond the raster's frame, or nodata) it is extrapolated from the cell and the
// neighbour opposite it, as 2e - opposite, or taken as e when the opposite is missing too, so a
// plane stays a plane up to its edges and corners.
//
// Every value depends on its window alone, so rows may be made in any blocks, on any threads,
// with the same bytes.
#pragma once

#include <cstdint>

namespace lt {

enum class Shading { kHillshade, kCombined, kMultidirectional, kIgor };
enum class Gradient { kHorn, kZevenbergenThorne };

struct ReliefSettings {
    double azimuth = 315.0;  // degrees clockwise from north, where the light comes from
    double altitude = 45.0;  // degrees above the horizon
    double z_factor = 1.0;   // elevations are multiplied by it
    double scale = 1.0;      // horizontal units per elevation unit
    double ew = 1.0;         // pixel width, positive
    double ns = 1.0;         // pixel height, positive; the first row is the northernmost
    Shading shading = Shading::kHillshade;
    Gradient gradient = Gradient::kHorn;
    bool percent = false;  // slope in percent instead of degrees
};

// The planes one call makes: any of the three pointers may be null.
struct ReliefOutputs {
    float* shade = nullptr;   // hillshade, 0 to 1
    float* slope = nullptr;   // degrees from 0 to 90, or percent
    float* aspect = nullptr;  // degrees from 0 to 360, NaN for a flat cell
};

// Shading constants worked out once for a run of rows.
struct ReliefLight {
    ReliefSettings settings;
    double sin_alt, cos_alt, sin_az, cos_az;
    double igor_direction;  // radians, the direction away from the light, in [0, 2 pi)
};
[[nodiscard]] ReliefLight relief_light(const ReliefSettings& settings) noexcept;

// One row of width pixels: row is the row itself, north the one above it and south the one
// below (null beyond the frame). Writes width values to each output that is not null.
void relief_row(const ReliefLight& light, const float* north, const float* row, const float* south,
                std::uint32_t width, const ReliefOutputs& out) noexcept;

// Rows [first, first + count) of a raster of width x height pixels, each output taking
// count * width values. window holds the rows from first - 1 (or 0) to first + count (or the
// last row), one after the other.
void relief_rows(const ReliefLight& light, const float* window, std::uint32_t width,
                 std::uint32_t height, std::uint32_t first, std::uint32_t count,
                 const ReliefOutputs& out) noexcept;

// Why a raster cannot be shaded, for a message: "" when it can, else a text that says why
// (a raster one pixel wide or high has no 3 x 3 window to speak of).
[[nodiscard]] const char* relief_size_fault(std::uint32_t width, std::uint32_t height) noexcept;

}  // namespace lt
