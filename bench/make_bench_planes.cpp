// Makes the benchmark's input planes: hue, saturation and lightness rasters of SIZE x SIZE,
// each written in every format lumitint reads, through the raster library's own writers:
//   hue.pgm sat.pgm lum.pgm   plain PGM ("P2")
//   hue.pg8 sat.pg8 lum.pg8   raw PGM ("P5")
//   hue.tga ...               Targa heightfield
//   hue.mat ...               Matlab level 4, single precision
//   hue.gif ... hue.pot ...   GIF and POT
//   hue.png ...               16-bit greyscale PNG
//   hue.tif ...               16-bit unsigned TIFF, uncompressed strips of 8 rows
//   hue.z.tif ...             16-bit unsigned TIFF, DEFLATE strips of 8 rows, horizontal
//                             differencing (as GDAL writes with COMPRESS=DEFLATE PREDICTOR=2)
//   hue.hgt ...               SRTM height tile of the values in millimetres (v * 1000 metres:
//                             lumitint's ranges 0 to 0.001 give back the other formats' picture)
//   hue.r16 ...               R16 heightmap
// The planes are smooth waves with a little hashed noise, so that the hue passes through every
// sextant, the files compress as real terrain would, and every run makes the same bytes.
//
// Usage: make_bench_planes SIZE FOLDER [raw]
//
// With "raw", only the raw PGM files, made a row at a time, so that sizes up to 65535 need no
// more than a few rows of memory (every other format is made from whole planes, up to 16384).

#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/checked.h"
#include "common/output_file.h"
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

const double kPi2 = 6.283185307179586;

// The three samples of pixel (x, y) of a side x side raster.
void samples(std::uint32_t x, std::uint32_t y, std::uint32_t side, float out[3]) {
    const double u = static_cast<double>(x) / side;
    const double v = static_cast<double>(y) / side;
    out[0] = static_cast<float>(
        wrap01(0.6 * u + 0.25 * std::sin(kPi2 * 1.5 * v) + 0.004 * noise(x, y, 1)));
    out[1] = static_cast<float>(
        clamp01(0.55 + 0.4 * std::cos(kPi2 * (u * v * 2.0)) + 0.01 * noise(x, y, 2)));
    out[2] = static_cast<float>(clamp01(0.5 + 0.3 * std::sin(kPi2 * (2 * u + v)) +
                                        0.15 * std::cos(kPi2 * 3 * v) + 0.01 * noise(x, y, 3)));
}

// hue.pg8, sat.pg8 and lum.pg8 as write_pgm_binary writes them (each sample trunc(v * 255)),
// a row at a time.
int write_raw_pgm_rows(std::uint32_t side, const std::string& folder) {
    const char* names[3] = {"hue", "sat", "lum"};
    lt::OutputFile out[3];
    std::string paths[3];
    char header[64];
    const int n = std::snprintf(header, sizeof header, "P5\n%u %u\n255\n", side, side);
    for (int k = 0; k < 3; ++k) {
        paths[k] = folder + "/" + names[k] + ".pg8";
        if (!out[k].open(paths[k].c_str()) || !out[k].write(header, static_cast<std::size_t>(n))) {
            std::fprintf(stderr, "make_bench_planes: could not write %s\n", paths[k].c_str());
            return 1;
        }
    }
    for (std::uint32_t y = 0; y < side; ++y) {
        std::uint8_t* row[3];
        for (int k = 0; k < 3; ++k) row[k] = out[k].room(side);
        if (row[0] == nullptr || row[1] == nullptr || row[2] == nullptr) {
            std::fputs("make_bench_planes: could not write the raw PGM planes\n", stderr);
            return 1;
        }
        for (std::uint32_t x = 0; x < side; ++x) {
            float v[3];
            samples(x, y, side, v);
            for (int k = 0; k < 3; ++k) row[k][x] = static_cast<std::uint8_t>(v[k] * 255.0);
        }
        for (lt::OutputFile& o : out) o.advance(side);
    }
    for (int k = 0; k < 3; ++k) {
        if (!out[k].commit()) {
            std::fprintf(stderr, "make_bench_planes: could not write %s\n", paths[k].c_str());
            return 1;
        }
    }
    return 0;
}

// A 16-bit unsigned greyscale TIFF of the samples trunc(v * 65535), through libtiff.
bool write_tiff16(const float* v, std::uint32_t side, const std::string& path, bool deflate) {
    TIFF* tif = TIFFOpen(path.c_str(), "wl");
    if (tif == nullptr) return false;
    constexpr std::uint32_t kRows = 8;
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16) &&
              TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRows) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION,
                           deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE);
    if (ok && deflate) ok = TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    lt::Plane<std::uint16_t> strip = lt::allocate_plane<std::uint16_t>(std::size_t{side} * kRows);
    ok = ok && strip;
    for (std::uint32_t s = 0; ok && s * kRows < side; ++s) {
        const std::uint32_t rows = side - s * kRows < kRows ? side - s * kRows : kRows;
        const std::size_t n = std::size_t{rows} * side;
        const float* from = v + std::size_t{s} * kRows * side;
        for (std::size_t i = 0; i < n; ++i)
            strip[i] = static_cast<std::uint16_t>(from[i] * 65535.0);
        ok = TIFFWriteEncodedStrip(tif, s, strip.get(), static_cast<tmsize_t>(2 * n)) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

}  // namespace

// The values in thousandths as an SRTM height tile's metres.
bool write_tile(const float* values, std::uint32_t side, const std::string& name) {
    const std::size_t count = std::size_t{side} * side;
    HeightfieldValues metres = lt::allocate_plane<float>(count);
    if (!metres) return false;
    for (std::size_t i = 0; i < count; ++i) metres[i] = values[i] * 1000.0f;
    return write_hgt(metres.get(), side, side, name.c_str()) == 0;
}

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "raw")) {
        std::fputs("Usage: make_bench_planes SIZE FOLDER [raw]\n", stderr);
        return 1;
    }
    const auto side = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const std::string folder = argv[2];
    if (argc == 4) {
        if (side == 0 || side > 65535) {
            std::fputs("make_bench_planes: SIZE must be 1 to 65535\n", stderr);
            return 1;
        }
        return write_raw_pgm_rows(side, folder);
    }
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
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * side + x;
            float v[3];
            samples(x, y, side, v);
            hue[i] = v[0];
            sat[i] = v[1];
            lum[i] = v[2];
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
            write_pot(v, side, side, (base + ".pot").c_str()) != 0 ||
            write_png(v, side, side, (base + ".png").c_str()) != 0 ||
            !write_tiff16(v, side, base + ".tif", false) || !write_tile(v, side, base + ".hgt") ||
            write_r16(v, side, side, (base + ".r16").c_str()) != 0 ||
            !write_tiff16(v, side, base + ".z.tif", true)) {
            std::fprintf(stderr, "make_bench_planes: could not write %s\n", base.c_str());
            return 1;
        }
    }
    return 0;
}
