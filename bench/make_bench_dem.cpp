// Makes the relief benchmark's elevation rasters: a SIZE x SIZE DEM of ridges and valleys in
// metres (0 to about 3000) as a TIFF of 32-bit floats or 16-bit signed integers, in strips of
// about 64 KiB (uncompressed), through libtiff, a strip at a time (so that 32768 x 32768
// needs a few rows of memory). Every run makes the same bytes.
//
// Usage: make_bench_dem SIZE float32|int16 FILE

#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double noise(std::uint32_t x, std::uint32_t y) {
    std::uint32_t h = x * 374761393u + y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (h & 0xFFFF) / 65535.0 - 0.5;
}

// Elevation at a point, for a raster of side pixels: a few octaves of waves scaled to the side,
// so that every size has the same landscape, and a little noise.
double elevation(double x, double y, double side) {
    const double u = x / side * 6.283185307179586;
    const double v = y / side * 6.283185307179586;
    double z = 1500.0 + 700.0 * std::sin(2.0 * u + 0.3) * std::cos(3.0 * v);
    z += 300.0 * std::sin(7.0 * u + 5.0 * v) + 120.0 * std::cos(17.0 * u - 11.0 * v);
    z += 40.0 * std::sin(61.0 * u + 37.0 * v) * std::cos(43.0 * v);
    return z;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("Usage: make_bench_dem SIZE float32|int16 FILE\n", stderr);
        return 2;
    }
    const long side_arg = std::strtol(argv[1], nullptr, 10);
    const bool is_float = std::strcmp(argv[2], "float32") == 0;
    if (side_arg < 3 || side_arg > 65535 || (!is_float && std::strcmp(argv[2], "int16") != 0)) {
        std::fputs("make_bench_dem: SIZE 3 to 65535, type float32 or int16\n", stderr);
        return 2;
    }
    const auto side = static_cast<std::uint32_t>(side_arg);
    const std::uint32_t bytes = is_float ? 4 : 2;
    std::uint32_t rows = 65536 / (side * bytes);
    rows = rows < 1 ? 1 : rows;
    const std::uint64_t size = std::uint64_t{side} * side * bytes;
    TIFF* tif = TIFFOpen(argv[3], size >= (std::uint64_t{1} << 32) - (1 << 24) ? "w8" : "w");
    if (tif == nullptr) return 1;
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bytes * 8) &&
              TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT,
                           is_float ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_INT) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    std::vector<std::uint8_t> strip(std::size_t{rows} * side * bytes);
    for (std::uint32_t y0 = 0, s = 0; ok && y0 < side; y0 += rows, ++s) {
        const std::uint32_t n = side - y0 < rows ? side - y0 : rows;
        for (std::uint32_t r = 0; r < n; ++r) {
            for (std::uint32_t x = 0; x < side; ++x) {
                const std::uint32_t y = y0 + r;
                const double z = elevation(x, y, side) + 2.0 * noise(x, y);
                const std::size_t at = (std::size_t{r} * side + x) * bytes;
                if (is_float) {
                    const float f = static_cast<float>(z);
                    std::memcpy(&strip[at], &f, 4);
                } else {
                    const auto i = static_cast<std::int16_t>(std::lround(z));
                    std::memcpy(&strip[at], &i, 2);
                }
            }
        }
        ok = TIFFWriteEncodedStrip(tif, s, strip.data(),
                                   static_cast<tmsize_t>(std::size_t{n} * side * bytes)) >= 0;
    }
    TIFFClose(tif);
    return ok ? 0 : 1;
}
