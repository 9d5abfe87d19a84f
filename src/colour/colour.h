// The colour module: HSL <-> RGB conversion and true-colour Targa files.
//
// Colours are double-precision triples. Red, green, blue, saturation and lightness run from 0 to
// 1; the hue is a fraction of a turn of the colour circle: 0 red, 1/6 yellow, 1/3 green, 1/2
// cyan, 2/3 blue, 5/6 magenta, 1 red again. The model is the double hexcone: the lightness is
// the mean of the largest and the smallest of red, green and blue.
#pragma once

#include <cstdint>

#include "common/plane.h"

// Red, green and blue from hue, saturation and lightness. Always sets all three outputs. A hue
// outside [0, 1] is wrapped into [0, 1) as h - floor(h); a hue that is not a number, or is
// infinite, is taken as 0; a hue of exactly 1 is red, like 0.
void hsl_to_rgb(double h, double s, double l, double& r, double& g, double& b);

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
