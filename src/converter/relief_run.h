// The programs' relief runs: `hfconvert --hillshade|--slope|--aspect DEM OUT` writes a derived
// plane, `lumitint --relief DEM [ranges]` a shaded relief picture, both in one streamed pass
// over the DEM (see relief_run.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "colour/colour_ramp.h"
#include "common/georeference.h"
#include "converter/pixels.h"

namespace lt {

// True when argv asks hfconvert for a derived plane, or lumitint for a relief: one of the
// options of those runs stands before any "--" (and no --help or --version before it, which
// the programs answer as always).
[[nodiscard]] bool hfconvert_relief_requested(int argc, char** argv);
[[nodiscard]] bool lumitint_relief_requested(int argc, char** argv);

// The runs: the process's exit status.
[[nodiscard]] int hfconvert_relief(int argc, char** argv);
[[nodiscard]] int lumitint_relief(int argc, char** argv);

// What the programs' --help texts add for these runs.
extern const char kHfconvertReliefHelp[];
extern const char kLumitintReliefHelp[];

// How lumitint --relief colours its pixels. Without a ramp: hue (elevation - lowest) * scale,
// saturation 1 - slope / 90, lightness the shade, converted with ranges, nodata black. With a
// ramp: the ramp's colour of the elevation blended with the shade.
struct ReliefColouring {
    HslRanges ranges{};
    double lowest = 0, scale = 1;
    const ColourRamp* ramp = nullptr;
    Blend blend = Blend::kHsl;
};

// The pixel size of a width x height DEM with georeference g, in its model units, or in metres
// for a geographic one: a degree of latitude as kMetresPerDegree, of longitude as that times the
// cosine of the latitude of the raster's centre (at a pole, as a degree of latitude), which
// *latitude and *metres_per_longitude then give (both 0 otherwise). False when g gives none.
inline constexpr double kMetresPerDegree = 111320.0;
[[nodiscard]] bool relief_pixel_size(const Georeference& g, std::uint32_t width,
                                     std::uint32_t height, double* ew, double* ns, double* latitude,
                                     double* metres_per_longitude);

// count pixels of the relief picture from their elevations, shades and slopes (slope unused
// with a ramp) as Targa pixels (blue, green, red) into bgr.
void relief_pixels(const ReliefColouring& c, const float* elevation, const float* shade,
                   const float* slope, std::size_t count, std::uint8_t* bgr) noexcept;

}  // namespace lt
