// The colour module: HSL <-> RGB conversion and true-colour Targa files.
//
// Colours are double-precision triples. Red, green, blue, saturation and lightness run from 0 to
// 1; the hue is a fraction of a turn of the colour circle: 0 red, 1/6 yellow, 1/3 green, 1/2
// cyan, 2/3 blue, 5/6 magenta, 1 red again. The model is the double hexcone: the lightness is
// the mean of the largest and the smallest of red, green and blue.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/plane.h"

namespace lt::detail {

// c ? a : b, done on the bits. Written as a mask, not as a conditional, so the compiler keeps
// it a select: conditionals next to one another get merged into jumps, and a loop with jumps
// does not vectorise.
inline double pick(bool c, double a, double b) {
    const std::uint64_t mask = 0 - static_cast<std::uint64_t>(c);
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & mask) |
                                 (std::bit_cast<std::uint64_t>(b) & ~mask));
}

// floor(x) for every double, from additions, comparisons and selects alone, so that it
// vectorises also where the vector unit has no rounding instruction. Adding and taking away
// 2^52 rounds a magnitude below 2^52 to the nearest integer; one step down where that went
// above x gives the floor. Magnitudes of 2^52 and more are integers already, and infinities
// and NaN come back as they are.
inline double floor_of(double x) {
    constexpr double k2p52 = 4503599627370496.0;
    const double a = std::fabs(x);
    const double nearest = std::copysign((a + k2p52) - k2p52, x);
    return pick(a < k2p52, pick(nearest > x, nearest - 1.0, nearest), x);
}

}  // namespace lt::detail

// Red, green and blue from hue, saturation and lightness. Always sets all three outputs. A hue
// outside [0, 1] is wrapped into [0, 1) as h - floor(h); a hue that is not a number, or is
// infinite, is taken as 0; a hue of exactly 1 is red, like 0.
//
// Defined here so that per-pixel loops inline it. Every case is computed and the answer picked
// by selects, with no branch and no table, so a loop over a plane vectorises; the arithmetic is
// the same operations in the same order as the plain case-by-case form, so every lane gives the
// same bits.
inline void hsl_to_rgb(double h, double s, double l, double& r, double& g, double& b) {
    using lt::detail::pick;
    const double v = pick(l <= 0.5, l * (1.0 + s), l + s - l * s);
    const double finite = pick(std::fabs(h) <= std::numeric_limits<double>::max(), h, 0.0);
    const double hue =
        pick((finite < 0) | (finite >= 1), finite - lt::detail::floor_of(finite), finite);
    const double m = l + l - v;
    const double sv = (v - m) / v;
    // hue lies in [0, 1], so h6 in [0, 6]; sextant 6 (a hue of 1, or one that rounded up to 1
    // while wrapping) is red again, sextant 0, with the fraction h6 - 6 = 0.
    const double h6 = hue * 6.0;
    const double sextant = static_cast<double>(static_cast<int>(h6));
    const double f = h6 - sextant;
    const double vsf = v * sv * f;
    const double mid1 = m + vsf;
    const double mid2 = v - vsf;
    // Each component is v, m, mid1 or mid2 by sextant.
    const bool s0 = (sextant == 0.0) | (sextant == 6.0);
    const bool s1 = sextant == 1.0, s2 = sextant == 2.0, s3 = sextant == 3.0;
    const bool s4 = sextant == 4.0, s5 = sextant == 5.0;
    const double red = pick(s0 | s5, v, pick(s1, mid2, pick(s4, mid1, m)));
    const double green = pick(s1 | s2, v, pick(s0, mid1, pick(s3, mid2, m)));
    const double blue = pick(s3 | s4, v, pick(s2, mid1, pick(s5, mid2, m)));
    // No positive largest component: black.
    const bool black = v <= 0;
    r = pick(black, 0.0, red);
    g = pick(black, 0.0, green);
    b = pick(black, 0.0, blue);
}

// The inverse of hsl_to_rgb. Always sets the lightness. For black (lightness 0) the saturation
// and the hue keep the caller's values; for a grey the saturation becomes 0 and the hue keeps
// the caller's value.
void rgb_to_hsl(double r, double g, double b, double& h, double& s, double& l);

// A true-colour image: three byte planes of width * height bytes, the sample of column x, row y
// at element x + y * width, row 0 the top row. The record does not own its planes.
struct RgbImage {
    std::uint8_t* red;
    std::uint8_t* green;
    std::uint8_t* blue;
    std::uint32_t width;
    std::uint32_t height;
};

// Owned byte planes, for the images read_tga_rgb hands out.
using BytePlane = lt::Plane<std::uint8_t>;
struct RgbPlanes {
    BytePlane red;
    BytePlane green;
    BytePlane blue;
};

// Writes image as an uncompressed 24-bit Targa file, top row first. Returns 0. Ends the process
// with status 1 when the file cannot be created, when a write or the close fails (the file that
// was there is then kept), or when the image is wider or taller than 65535.
[[nodiscard]] int write_tga_rgb(RgbImage image, const char* name);

// Reads a file that write_tga_rgb wrote. Returns 0, or 1 when the file is cut short (image is
// then untouched). Ends the process with status 1 when the file cannot be opened or the planes
// cannot be had. The planes come from malloc and belong to the caller: adopt_rgb_planes() puts
// them in owning pointers.
[[nodiscard]] int read_tga_rgb(RgbImage& image, const char* name);

RgbPlanes adopt_rgb_planes(const RgbImage& image) noexcept;
