// PNG both ways with outside programs: the files that Pillow, netpbm, ImageMagick and GDAL
// write (tests/data/png, see its README) read with their exact samples, and our 16-bit PNG read
// back exactly by Pillow and GDAL and rendered by POV-Ray as a height field just as the POT file
// of the same raster is. A test whose outside program is missing fails, naming its package
// (support/outside.h).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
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

// Small images of every depth from each outside encoder, interlaced and not: widths 1 to 17 and
// heights 1 to 3, so that each Adam7 pass is empty, partly or wholly filled in some of them and
// the one-row images have no seventh pass. Every encoder reads the same sources, raw PGM files
// of maximum value 2^depth - 1, and each of its images must read as its source's samples.
constexpr std::uint32_t kSmallWidths = 17, kSmallHeights = 3;

// The sample at column x, row y of the small images of a depth: 0 and the largest sample among
// them, and not 0 at column 0 of the top row, where one-row sub-byte images once read 0.
std::uint32_t small_sample(unsigned depth, std::uint32_t x, std::uint32_t y) {
    if (depth == 16) return (4099 * x + 16411 * y + 1) % 65536;
    if (depth == 8) return (37 * x + 71 * y + 1) % 256;
    return (3 * x + 5 * y + 1) % (1u << depth);
}

std::string small_name(unsigned depth, std::uint32_t w, std::uint32_t h) {
    char name[32];
    std::snprintf(name, sizeof name, "g%u_%u_%u", depth, w, h);
    return name;
}

void write_small_sources(const std::string& folder) {
    for (const unsigned depth : {1u, 2u, 4u, 8u, 16u}) {
        for (std::uint32_t h = 1; h <= kSmallHeights; ++h) {
            for (std::uint32_t w = 1; w <= kSmallWidths; ++w) {
                char header[40];
                const int n = std::snprintf(header, sizeof header, "P5\n%u %u\n%u\n", w, h,
                                            (1u << depth) - 1);
                Bytes b(header, header + n);
                for (std::uint32_t y = 0; y < h; ++y) {
                    for (std::uint32_t x = 0; x < w; ++x) {
                        const std::uint32_t s = small_sample(depth, x, y);
                        if (depth == 16) b.push_back(static_cast<std::uint8_t>(s >> 8));
                        b.push_back(static_cast<std::uint8_t>(s));
                    }
                }
                write_file(folder + "/" + small_name(depth, w, h) + ".pgm", b);
            }
        }
    }
}

// One encoder's images of one kind, in a folder of their own named as the sources.
struct Encoding {
    const char* folder;
    std::uint8_t colour;  // 0 grey, 3 palette
    std::vector<unsigned> depths;
    bool interlaced;
};

// The data of the first chunk of a type, empty when there is none.
Bytes png_chunk_data(const Bytes& png, const char* type) {
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                                   std::size_t{png[at + 2]} << 8 | png[at + 3];
        if (at + 12 + length > png.size()) break;
        if (std::equal(type, type + 4, png.begin() + static_cast<std::ptrdiff_t>(at + 4))) {
            const auto begin = png.begin() + static_cast<std::ptrdiff_t>(at + 8);
            return Bytes(begin, begin + static_cast<std::ptrdiff_t>(length));
        }
        at += 12 + length;
    }
    return {};
}

// The values an encoding's image must read as: a grey sample over 2^depth - 1, or the palette
// index / 255 of the entry that holds the sample's grey, wherever the encoder put it.
std::vector<float> small_values(const Encoding& e, unsigned depth, std::uint32_t w, std::uint32_t h,
                                const Bytes& png) {
    const Bytes palette = png_chunk_data(png, "PLTE");
    std::vector<float> v;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t s = small_sample(depth, x, y);
            const double max = std::ldexp(1.0, static_cast<int>(depth)) - 1;
            if (e.colour == 0) {
                v.push_back(static_cast<float>(s / max));
                continue;
            }
            const auto grey = static_cast<std::uint8_t>(s * 255 / ((1u << depth) - 1));
            std::size_t index = 0;
            while (index * 3 + 2 < palette.size() &&
                   !(palette[index * 3] == grey && palette[index * 3 + 1] == grey &&
                     palette[index * 3 + 2] == grey)) {
                ++index;
            }
            v.push_back(static_cast<float>(static_cast<double>(index) / 255.0));
        }
    }
    return v;
}

// Runs the encoder's script (sh, with the sources' and the images' folders as $1 and $2, each
// encoding's folder made; it exits with kMissingProgram when its encoder, from package, is not
// installed) and reads every image it made.
void check_small_images(const char* package, const std::string& script,
                        const std::vector<Encoding>& encodings) {
    TempDir dir;
    const std::string sources = dir.file("sources");
    ASSERT_EQ(mkdir(sources.c_str(), 0755), 0);
    write_small_sources(sources);
    for (const Encoding& e : encodings) ASSERT_EQ(mkdir(dir.file(e.folder).c_str(), 0755), 0);
    const RunResult made = run("/bin/sh", {"-c", script, "sh", sources, dir.path()});
    ASSERT_TRUE(outside_ran(made, package));
    for (const Encoding& e : encodings) {
        for (const unsigned depth : e.depths) {
            for (std::uint32_t h = 1; h <= kSmallHeights; ++h) {
                for (std::uint32_t w = 1; w <= kSmallWidths; ++w) {
                    const std::string path =
                        dir.file(e.folder) + "/" + small_name(depth, w, h) + ".png";
                    SCOPED_TRACE(path);
                    const Bytes png = read_file(path);
                    // The header the encoder was asked for: depth, colour type, interlacing.
                    ASSERT_GE(png.size(), 29u);
                    EXPECT_EQ(png[24], depth);
                    EXPECT_EQ(png[25], e.colour);
                    EXPECT_EQ(png[28], e.interlaced ? 1 : 0);
                    const ReadResult r = read_with(read_heightfield, path);
                    ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
                    EXPECT_EQ(r.status, 0);
                    EXPECT_EQ(r.outcome.out + r.outcome.err, "");
                    EXPECT_EQ(r.width, w);
                    EXPECT_EQ(r.height, h);
                    EXPECT_EQ(r.list(), small_values(e, depth, w, h, png));
                }
            }
        }
    }
}

TEST(PngInterop, SmallImagesOfNetpbmReadExactly) {
    // -force keeps a grey image of few levels from becoming a palette image.
    check_small_images("netpbm", R"(
command -v pnmtopng >/dev/null || exit 77
cd "$1" || exit 1
for f in g*.pgm; do
    pnmtopng -force -interlace "$f" >"$2/netpbm_interlaced/${f%.pgm}.png" || exit 1
done
)",
                       {{"netpbm_interlaced", 0, {1, 2, 4, 8, 16}, true}});
}

TEST(PngInterop, SmallImagesOfImageMagickReadExactly) {
    // mogrify is convert for many files at once, each written beside the others as NAME.png.
    check_small_images("imagemagick", R"(
m=/usr/bin/mogrify
[ -x $m ] || exit 77
run() {
    out=$1 type=$2 depth=$3
    shift 3
    $m -path "$dir/$out" -format png "$@" -define png:exclude-chunks=date,time \
        -define png:color-type=$type -define png:bit-depth=$depth "$src"/g${depth}_*.pgm || exit 1
}
src=$1 dir=$2
for d in 1 2 4 8 16; do
    run im_grey 0 $d
    run im_grey_interlaced 0 $d -interlace PNG
done
for d in 1 2 4 8; do run im_palette_interlaced 3 $d -interlace PNG; done
)",
                       {{"im_grey", 0, {1, 2, 4, 8, 16}, false},
                        {"im_grey_interlaced", 0, {1, 2, 4, 8, 16}, true},
                        {"im_palette_interlaced", 3, {1, 2, 4, 8}, true}});
}

TEST(PngInterop, SmallImagesOfPillowReadExactly) {
    // Pillow writes no interlaced PNG, nor grey of depth 2 or 4. Its palette images hold the
    // greys in reverse order: index 2^depth - 1 - sample.
    check_small_images(
        "python3-pil", R"(
exec /usr/bin/python3 - "$1" "$2" <<'PY'
import glob, os, sys
try:
    from PIL import Image
except ImportError:
    sys.exit(77)
src, out = sys.argv[1], sys.argv[2]
for path in glob.glob(src + "/g*.pgm"):
    name = os.path.basename(path)[:-4]
    data = open(path, "rb").read()
    w, h, m = (int(t) for t in data.split(b"\n")[1].split() + data.split(b"\n")[2].split())
    body = data[len(data) - w * h * (2 if m > 255 else 1):]
    if m > 255:
        s = [body[i] << 8 | body[i + 1] for i in range(0, len(body), 2)]
    else:
        s = list(body)
    depth = m.bit_length()
    if depth in (1, 8, 16):
        im = Image.new({1: "1", 8: "L", 16: "I;16"}[depth], (w, h))
        im.putdata([v * 255 for v in s] if depth == 1 else s)
        im.save("%s/pillow_grey/%s.png" % (out, name), optimize=False)
    if depth <= 8:
        p = Image.new("P", (w, h))
        p.putpalette([(m - i) * 255 // m for i in range(m + 1) for _ in range(3)])
        p.putdata([m - v for v in s])
        p.save("%s/pillow_palette/%s.png" % (out, name), optimize=False, bits=depth)
PY
)",
        {{"pillow_grey", 0, {1, 8, 16}, false}, {"pillow_palette", 3, {1, 2, 4, 8}, false}});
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
