// Makes the benchmark's input planes: hue, saturation and lightness rasters of SIZE x SIZE,
// each written in every format lumitint reads, through the raster library's own writers:
//   hue.pgm sat.pgm lum.pgm   plain PGM ("P2")
//   hue.pg8 sat.pg8 lum.pg8   raw PGM ("P5")
//   hue.tga ...               Targa heightfield
//   hue.mat ...               Matlab level 4, single precision
//   hue.gif ... hue.pot ...   GIF and POT
// The planes are smooth waves with a little hashed noise, so that the hue passes through every
// sextant, the files compress as real terrain would, and every run makes the same bytes.
//
// Usage: make_bench_planes SIZE FOLDER

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/checked.h"
#include "common/plane.h"
#include "raster/raster.h"

namespace {

double noise(std::uint32_t x, std::uint32_t y, std::uint32_t salt) {
    std::uint32_t h = x * 374761393u + y * 668265263u + salt * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (h & 0xFFFF) / 65535.0 - 0.5;
}

double wrap01(double v) {
    return v - std::floor(v);
}

double clamp01(double v) {
    return v < 0 ? 0 : v > 0.999999 ? 0.999999 : v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("Usage: make_bench_planes SIZE FOLDER\n", stderr);
        return 1;
    }
    const auto side = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const std::string folder = argv[2];
    std::size_t count = 0;
    if (side == 0 || side > 16384 || !lt::plane_bytes(side, side, 1, &count)) {
        std::fputs("make_bench_planes: SIZE must be 1 to 16384\n", stderr);
        return 1;
    }
    HeightfieldValues hue = lt::allocate_plane<float>(count);
    HeightfieldValues sat = lt::allocate_plane<float>(count);
    HeightfieldValues lum = lt::allocate_plane<float>(count);
    if (!hue || !sat || !lum) {
        std::fputs("make_bench_planes: out of memory\n", stderr);
        return 1;
    }
    const double pi2 = 6.283185307179586;
    for (std::uint32_t y = 0; y < side; ++y) {
        const double v = static_cast<double>(y) / side;
        for (std::uint32_t x = 0; x < side; ++x) {
            const double u = static_cast<double>(x) / side;
            const std::size_t i = static_cast<std::size_t>(y) * side + x;
            hue[i] = static_cast<float>(
                wrap01(0.6 * u + 0.25 * std::sin(pi2 * 1.5 * v) + 0.004 * noise(x, y, 1)));
            sat[i] = static_cast<float>(
                clamp01(0.55 + 0.4 * std::cos(pi2 * (u * v * 2.0)) + 0.01 * noise(x, y, 2)));
            lum[i] =
                static_cast<float>(clamp01(0.5 + 0.3 * std::sin(pi2 * (2 * u + v)) +
                                           0.15 * std::cos(pi2 * 3 * v) + 0.01 * noise(x, y, 3)));
        }
    }

    struct Plane {
        const char* name;
        const float* values;
    };
    const Plane planes[] = {{"hue", hue.get()}, {"sat", sat.get()}, {"lum", lum.get()}};
    for (const Plane& p : planes) {
        const std::string base = folder + "/" + p.name;
        const float* v = p.values;
        if (write_pgm_ascii(v, side, side, (base + ".pgm").c_str()) != 0 ||
            write_pgm_binary(v, side, side, (base + ".pg8").c_str()) != 0 ||
            write_tga_heightfield(v, side, side, (base + ".tga").c_str()) != 0 ||
            write_matlab(v, side, side, (base + ".mat").c_str(), p.name) != 0 ||
            write_gif(v, side, side, (base + ".gif").c_str()) != 0 ||
            write_pot(v, side, side, (base + ".pot").c_str()) != 0) {
            std::fprintf(stderr, "make_bench_planes: could not write %s\n", base.c_str());
            return 1;
        }
    }
    return 0;
}
