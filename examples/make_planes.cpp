// Makes the example planes of the demo: a terrain-like heightfield and three planes derived
// from it, written as raw PGM files (P5, 256 x 256, maximum value 255):
//   hue.pgm  elevation as a hue: blue lowlands through cyan and green to yellow and red peaks
//   sat.pgm  saturation: strong on gentle ground, paler on steep slopes
//   lum.pgm  lightness: the terrain lit from the north-west (hillshade)
// and the heightfield itself as an elevation raster, for lumitint --relief:
//   dem.asc  ESRI ASCII grid of 40 m cells, elevations from 100 to 2000 m in whole metres;
//            GDAL makes the committed GeoTIFF of it:
//            gdal_translate -q -ot Int16 -a_srs EPSG:32632 examples/dem.asc examples/dem.tif
// The terrain is a sum of octaves of smoothly interpolated lattice noise from a fixed integer
// hash, so every run makes the same bytes.
//
// Usage: make_planes FOLDER

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 256;

double lattice(int x, int y) {
    std::uint32_t h =
        static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (h & 0xFFFFFF) / double(0xFFFFFF);
}

double smooth_noise(double x, double y) {
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const double a = lattice(x0, y0), b = lattice(x0 + 1, y0);
    const double c = lattice(x0, y0 + 1), d = lattice(x0 + 1, y0 + 1);
    return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

double terrain(int x, int y) {
    double sum = 0, amplitude = 1, total = 0, frequency = 1.0 / 64;
    for (int octave = 0; octave < 6; ++octave) {
        sum += amplitude * smooth_noise(x * frequency, y * frequency);
        total += amplitude;
        amplitude *= 0.45;
        frequency *= 2;
    }
    const double e = sum / total;
    return e * e * 1.6;  // flatter valleys, sharper peaks
}

// The element of column x, row y of a plane.
std::size_t at(int x, int y) {
    return static_cast<std::size_t>(y) * kSize + static_cast<std::size_t>(x);
}

double clamp01(double v) {
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

bool write_pgm(const std::string& path, const std::vector<double>& plane) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::fprintf(f, "P5\n%d %d\n255\n", kSize, kSize);
    std::vector<unsigned char> bytes(plane.size());
    for (std::size_t i = 0; i < plane.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(std::lround(clamp01(plane[i]) * 255));
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// The heights (0 to 1) as an ESRI ASCII grid of whole metres from 100 to 2000, 40 m cells,
// its lower-left corner at (500000, 5000000).
bool write_dem(const std::string& path, const std::vector<double>& height) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    std::fprintf(f, "ncols %d\nnrows %d\nxllcorner 500000\nyllcorner 5000000\ncellsize 40\n", kSize,
                 kSize);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            std::fprintf(f, "%ld%c", std::lround(100 + 1900 * height[at(x, y)]),
                         x + 1 == kSize ? '\n' : ' ');
        }
    }
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("Usage: make_planes FOLDER\n", stderr);
        return 1;
    }
    const std::string folder = argv[1];
    std::vector<double> height(at(0, kSize));
    double lo = 1e9, hi = -1e9;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const double e = terrain(x, y);
            height[at(x, y)] = e;
            lo = std::fmin(lo, e);
            hi = std::fmax(hi, e);
        }
    }
    for (double& e : height) e = (e - lo) / (hi - lo);

    std::vector<double> hue(height.size()), sat(height.size()), lum(height.size());
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const std::size_t i = at(x, y);
            const double e = height[i];
            const int xl = x > 0 ? x - 1 : x, xr = x < kSize - 1 ? x + 1 : x;
            const int yu = y > 0 ? y - 1 : y, yd = y < kSize - 1 ? y + 1 : y;
            const double dx = (height[at(xr, y)] - height[at(xl, y)]) * 20;
            const double dy = (height[at(x, yd)] - height[at(x, yu)]) * 20;
            const double slope = std::sqrt(dx * dx + dy * dy);
            // Light from the north-west, 45 degrees up: the light vector (-1, -1, sqrt 2) / 2
            // against the surface normal (-dx, -dy, 1) / |(-dx, -dy, 1)|.
            const double shade =
                (dx + dy + std::sqrt(2.0)) / (2 * std::sqrt(1 + dx * dx + dy * dy));
            hue[i] = 0.62 * (1 - e);
            sat[i] = 0.85 - 0.5 * clamp01(slope / 2);
            lum[i] = 0.1 + 0.8 * clamp01(shade) * (0.6 + 0.4 * e);
        }
    }
    if (!write_pgm(folder + "/hue.pgm", hue) || !write_pgm(folder + "/sat.pgm", sat) ||
        !write_pgm(folder + "/lum.pgm", lum) || !write_dem(folder + "/dem.asc", height)) {
        std::perror("make_planes");
        return 1;
    }
    return 0;
}
