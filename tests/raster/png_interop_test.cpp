// PNG both ways with outside programs: the files that Pillow, netpbm, ImageMagick and GDAL
// write (tests/data/png, see its README) read with their exact samples, and our 16-bit PNG read
// back exactly by Pillow and GDAL and rendered by POV-Ray as a height field just as the POT file
// of the same raster is. A test whose outside program is missing fails, naming its package
// (support/outside.h).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "raster/raster.h"
#include "support/files.h"
#include "support/outside.h"
#include "support/raster_io.h"
#include "support/run.h"

namespace lt::test {
namespace {

constexpr std::uint32_t kFixtureWidth = 9, kFixtureHeight = 7;

// The samples every fixture holds (tests/data/png/README.md), as values.
std::vector<float> fixture_values(unsigned depth) {
    std::vector<float> v;
    for (std::uint32_t y = 0; y < kFixtureHeight; ++y) {
        for (std::uint32_t x = 0; x < kFixtureWidth; ++x) {
            if (depth == 16) {
                v.push_back(static_cast<float>((4099 * x + 16411 * y) % 65536 / 65535.0));
            } else if (depth == 8) {
                v.push_back(static_cast<float>((29 * x + 71 * y) % 256 / 255.0));
            } else {
                v.push_back(static_cast<float>((x + 2 * y) % 4 / 3.0));
            }
        }
    }
    return v;
}

TEST(PngInterop, FilesOfOtherEncodersReadExactly) {
    struct Case {
        const char* file;
        unsigned depth;
    };
    const Case cases[] = {
        {"pillow_grey8.png", 8},
        {"pillow_grey16.png", 16},
        {"pillow_grey_alpha8.png", 8},
        {"pillow_palette8.png", 8},  // index / 255, the palette and tRNS ignored
        {"netpbm_grey8.png", 8},
        {"netpbm_grey16.png", 16},
        {"netpbm_grey8_interlaced.png", 8},
        {"netpbm_grey16_interlaced.png", 16},
        {"netpbm_grey2.png", 2},
        {"imagemagick_grey8.png", 8},
        {"imagemagick_grey16.png", 16},
        {"imagemagick_grey16_interlaced.png", 16},
        {"gdal_byte.png", 8},
        {"gdal_uint16.png", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ReadResult r =
            read_with(read_heightfield, std::string(TEST_DATA_DIR "/png/") + c.file);
        ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.outcome.out + r.outcome.err, "");
        EXPECT_EQ(r.width, kFixtureWidth);
        EXPECT_EQ(r.height, kFixtureHeight);
        EXPECT_EQ(r.list(), fixture_values(c.depth));
    }
}

// A raster whose samples cover both ends, every bit and values outside 0 to 1, with the
// samples the writer must store for it.
struct Raster {
    std::uint32_t width = 32, height = 24;
    std::vector<float> values;
    std::vector<std::uint32_t> samples;
};

Raster test_raster() {
    Raster r;
    for (std::uint32_t y = 0; y < r.height; ++y) {
        for (std::uint32_t x = 0; x < r.width; ++x) {
            const float v = static_cast<float>(0.5 + 0.45 * std::sin(x / 5.0) * std::cos(y / 4.0));
            r.values.push_back(v);
        }
    }
    r.values[0] = 0.0f;
    r.values[1] = 1.0f;
    r.values[2] = 1.5f;
    r.values[3] = -0.25f;
    for (const float v : r.values) {
        const double p = std::trunc(static_cast<double>(v) * 65535);
        r.samples.push_back(static_cast<std::uint32_t>(static_cast<std::int64_t>(p) & 0xFFFF));
    }
    return r;
}

std::string written_png(const TempDir& dir, const Raster& r) {
    const std::string path = dir.file("ours.png");
    const Outcome o =
        trap([&] { EXPECT_EQ(write_png(r.values.data(), r.width, r.height, path.c_str()), 0); });
    EXPECT_TRUE(o.returned()) << o.err;
    return path;
}

std::string samples_text(const Raster& r) {
    std::ostringstream s;
    s << r.width << ' ' << r.height;
    for (const std::uint32_t v : r.samples) s << ' ' << v;
    s << '\n';
    return s.str();
}

TEST(PngInterop, PillowReadsOurSamples) {
    ASSERT_TRUE(installed(kPython, "python3"));
    TempDir dir;
    const Raster r = test_raster();
    const std::string path = written_png(dir, r);
    const RunResult py = run(kPython, {"-c", R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
assert im.mode in ("I", "I;16"), im.mode
print(im.width, im.height, *im.getdata())
)",
                                       path});
    ASSERT_TRUE(outside_ran(py, "python3-pil"));
    EXPECT_EQ(py.out, samples_text(r));
}

TEST(PngInterop, GdalReadsOurSamples) {
    ASSERT_TRUE(installed(kPython, "python3"));
    TempDir dir;
    const Raster r = test_raster();
    const std::string path = written_png(dir, r);
    const RunResult py = run(kPython, {"-c", R"(
import sys
from osgeo import gdal
gdal.UseExceptions()
d = gdal.Open(sys.argv[1])
b = d.GetRasterBand(1)
assert d.RasterCount == 1 and gdal.GetDataTypeName(b.DataType) == "UInt16"
print(d.RasterXSize, d.RasterYSize, *b.ReadAsArray().flatten().tolist())
)",
                                       path});
    ASSERT_TRUE(outside_ran(py, "python3-gdal"));
    EXPECT_EQ(py.out, samples_text(r));
}

// The pixels of a binary PPM, after its header and the comments POV-Ray puts in it (one of
// them the time of the render).
Bytes ppm_pixels(const Bytes& ppm) {
    std::size_t pos = 2;
    int fields = 0;
    while (pos < ppm.size() && fields < 3) {
        const std::uint8_t c = ppm[pos];
        if (c == '#') {
            while (pos < ppm.size() && ppm[pos] != '\n') ++pos;
        } else if (c >= '0' && c <= '9') {
            while (pos < ppm.size() && ppm[pos] >= '0' && ppm[pos] <= '9') ++pos;
            ++fields;
            continue;
        }
        ++pos;
    }
    return Bytes(ppm.begin() + static_cast<std::ptrdiff_t>(pos < ppm.size() ? pos + 1 : pos),
                 ppm.end());
}

TEST(PngInterop, PovRayRendersOurPngAsThePotFileOfTheSameRaster) {
    const char povray[] = "/usr/bin/povray";
    ASSERT_TRUE(installed(povray, "povray"));
    TempDir dir;
    Raster r = test_raster();
    // POT keeps heights of 0 to 1 only; outside that both files wrap alike, but keep it plain.
    for (float& v : r.values) v = v < 0 ? 0 : v > 1 ? 1 : v;
    const std::string png = written_png(dir, r);
    const std::string pot = dir.file("ours.pot");
    ASSERT_TRUE(trap([&] {
                    EXPECT_EQ(write_pot(r.values.data(), r.width, r.height, pot.c_str()), 0);
                }).returned());
    for (const char* kind : {"png", "pot"}) {
        write_file(dir.file(std::string(kind) + ".pov"),
                   std::string("camera { location <0.5, 1.6, -0.9> look_at <0.5, 0, 0.5> }\n"
                               "light_source { <2, 4, -3> color rgb 1 }\n"
                               "height_field { ") +
                       kind + " \"ours." + kind + "\" smooth pigment { color rgb 1 } }\n");
    }
    Bytes renders[2];
    for (int i = 0; i < 2; ++i) {
        const std::string kind = i == 0 ? "png" : "pot";
        RunOptions options;
        options.cwd = dir.path();
        // No display, no anti-aliasing, binary PPM, no messages but errors.
        const RunResult rendered = run(
            povray,
            {"+I" + kind + ".pov", "+O" + kind + ".ppm", "+W32", "+H32", "-D", "-A", "+FP", "-GA"},
            options);
        ASSERT_EQ(rendered.status, 0) << rendered.err;
        renders[i] = ppm_pixels(read_file(dir.file(kind + ".ppm")));
    }
    ASSERT_EQ(renders[0].size(), 32u * 32 * 3);
    EXPECT_EQ(renders[0], renders[1]);
    // A render of the terrain, not of nothing: many shades.
    std::vector<bool> seen(256);
    int shades = 0;
    for (const std::uint8_t b : renders[0]) shades += seen[b] ? 0 : (seen[b] = true, 1);
    EXPECT_GT(shades, 20);
}

}  // namespace
}  // namespace lt::test
