// lumitint's per-pixel work: stretch the three samples into their ranges, convert from HSL to
// RGB and quantise each component to a byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lt {

// A component in [0, 1] becomes 0 to 255; anything else keeps the low eight bits of its
// truncated product c * 255.99, so values beyond the range wrap instead of saturating. A
// product that is not a number or lies outside the signed 64-bit range becomes 0.
inline std::uint8_t quantise(double c) {
    const double p = c * 255.99;
    if (!(p >= -9223372036854775808.0 && p < 9223372036854775808.0)) return 0;
    return static_cast<std::uint8_t>(static_cast<std::int64_t>(p));
}

// quantise() over count components, vectorised; the same bytes.
void quantise_components(const double* c, std::size_t count, std::uint8_t* out);

// The three ranges' bounds, in the order hmin, hmax, smin, smax, lmin, lmax.
struct HslRanges {
    double bounds[6];
};

// For every i below count: h = hmin + (hmax - hmin) * hue[i], likewise s and l, then
// hsl_to_rgb(h, s, l) and each component quantised into red[i], green[i], blue[i]. The same
// bytes as one scalar hsl_to_rgb and three quantise() calls per pixel, at a few nanoseconds a
// pixel.
void convert_hsl_pixels(const float* hue, const float* sat, const float* lum, std::size_t count,
                        const HslRanges& ranges, std::uint8_t* red, std::uint8_t* green,
                        std::uint8_t* blue);

// The same bytes as Targa pixels: bgr[3 * i] blue, bgr[3 * i + 1] green, bgr[3 * i + 2] red,
// for every i below count. Rows [r0, r1) of a raster of width w are the pixels from r0 * w on,
// (r1 - r0) * w of them.
void convert_hsl_to_bgr(const float* hue, const float* sat, const float* lum, std::size_t count,
                        const HslRanges& ranges, std::uint8_t* bgr);

}  // namespace lt
