// Terrain formats both ways with outside programs (terrain_tools.py): an SRTM tile that GDAL's
// SRTMHGT driver wrote, read with its heights and written back byte for byte, GDAL reading our
// tile as its own; R16 heightmaps that numpy wrote and reads; run-length Targa files of Pillow
// and POV-Ray read as their uncompressed twins. A test whose outside program is missing fails,
// naming its package (support/outside.h).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "raster/raster.h"
#include "raster/samples.h"
#include "support/files.h"
#include "support/outside.h"
#include "support/raster_io.h"
#include "support/run.h"

namespace lt::test {
namespace {

// The script's command, or the reason it could not run.
RunResult tools(const std::vector<std::string>& args) {
    std::vector<std::string> a = {TERRAIN_TOOLS_SCRIPT};
    a.insert(a.end(), args.begin(), args.end());
    return run(kPython, a);
}

// terrain_tools.py's heights of the tile: hgt_heights(), NaN where it has no data.
float tile_height(std::uint32_t x, std::uint32_t y) {
    if (y == 0 && x == 0) return 32767;
    if (y == 0 && x == 1) return -32767;
    if (y == 1 && x == 0) return 0;
    if (y % 97 == 5) return NAN;
    return static_cast<float>(static_cast<int>((x * 37 + y * 101) % 9000) - 500);
}

TEST(TerrainInterop, GdalTileReadWithItsHeightsAndWrittenBackAsGdalWroteIt) {
    ASSERT_TRUE(installed("/usr/bin/gdal_translate", "gdal-bin"));
    TempDir gdal_dir, our_dir;
    ASSERT_TRUE(outside_ran(tools({"make-hgt", gdal_dir.path()}), "python3-gdal"));
    const std::string theirs = gdal_dir.file("N45E006.hgt");
    const ReadResult r = read_with(read_heightfield, theirs);
    ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
    EXPECT_EQ(r.outcome.out + r.outcome.err, "");
    ASSERT_EQ(r.width, 1201u);
    ASSERT_EQ(r.height, 1201u);
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < 1201; ++y) {
        for (std::uint32_t x = 0; x < 1201; ++x) {
            const float want = tile_height(x, y), got = r.values[std::size_t{y} * 1201 + x];
            if (std::isnan(want) ? !std::isnan(got) : got != want) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0u);

    // Written again, by the writer and through hfconvert's stream: GDAL's bytes, which GDAL
    // reads as its own tile (heights, no data, georeference, coordinate system).
    const std::string ours = our_dir.file("N45E006.hgt");
    ASSERT_EQ(write_hgt(r.values.get(), r.width, r.height, ours.c_str()), 0);
    EXPECT_EQ(read_file(ours), read_file(theirs));
    const RunResult c = run(HFCONVERT_PATH, {theirs, ours});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out, "Writing SRTM height tile...\n");
    EXPECT_EQ(read_file(ours), read_file(theirs));
    const RunResult same = tools({"compare-hgt", theirs, ours});
    ASSERT_TRUE(outside_ran(same, "python3-gdal"));
    EXPECT_EQ(same.out, "same\n");
}

TEST(TerrainInterop, NumpyHeightmapsBothWays) {
    TempDir dir;
    const struct {
        const char* name;
        std::uint32_t width, height;
    } cases[] = {{"square.r16", 64, 64}, {"wide.raw", 70, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        const std::string w = std::to_string(c.width), h = std::to_string(c.height);
        ASSERT_TRUE(outside_ran(tools({"make-r16", path, w, h}), "python3-numpy"));
        // Read: the square by its size, the other through hfconvert's --size.
        const std::string tif = dir.file("plane.tif");
        std::vector<std::string> args = {path, tif};
        if (c.width != c.height) args.insert(args.begin(), {"--size", w + "x" + h});
        const RunResult conv = run(HFCONVERT_PATH, args);
        ASSERT_EQ(conv.status, 0) << conv.err;
        const ReadResult r = read_with(read_heightfield, tif);
        ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
        ASSERT_EQ(r.width, c.width);
        ASSERT_EQ(r.height, c.height);
        std::vector<float> want;
        for (std::uint32_t y = 0; y < c.height; ++y) {
            for (std::uint32_t x = 0; x < c.width; ++x) {
                want.push_back(sample16_values()[(x * 4099 + y * 16411) % 65536]);
            }
        }
        EXPECT_EQ(r.list(), want);

        // Written: values a little above each sample, which the writer truncates to it.
        std::vector<float> values;
        for (std::uint32_t y = 0; y < c.height; ++y) {
            for (std::uint32_t x = 0; x < c.width; ++x) {
                values.push_back(
                    static_cast<float>(((x * 4099 + y * 16411) % 65536 + 0.25) / 65535.0));
            }
        }
        const std::string out = dir.file(std::string("ours_") + c.name);
        ASSERT_EQ(write_r16(values.data(), c.width, c.height, out.c_str()), 0);
        const RunResult check = tools({"check-r16", out, w, h});
        EXPECT_TRUE(outside_ran(check, "python3-numpy"));
        EXPECT_EQ(check.out, "ok\n");
    }
}

// Each pair: the same image, run-length and uncompressed; both read to the same plane, which
// is no plane of zeros.
void expect_same_planes(const std::string& rle, const std::string& raw) {
    SCOPED_TRACE(rle);
    const Bytes b = read_file(rle);
    ASSERT_GE(b.size(), 18u);
    EXPECT_EQ(b[2], 10);
    const ReadResult r = read_with(read_heightfield, rle);
    const ReadResult u = read_with(read_heightfield, raw);
    ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
    ASSERT_TRUE(u.outcome.returned()) << u.outcome.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.outcome.out + r.outcome.err, "");
    EXPECT_EQ(r.width, u.width);
    EXPECT_EQ(r.height, u.height);
    EXPECT_EQ(r.list(), u.list());
    std::size_t nonzero = 0;
    for (float v : r.list()) nonzero += v != 0.0f;
    EXPECT_GT(nonzero, r.list().size() / 4);
}

TEST(TerrainInterop, RunLengthTargaOfPillow) {
    TempDir dir;
    ASSERT_TRUE(outside_ran(tools({"make-rle", dir.path()}), "python3-pil"));
    expect_same_planes(dir.file("rle.tga"), dir.file("raw.tga"));
    expect_same_planes(dir.file("rle32.tga"), dir.file("raw.tga"));
}

TEST(TerrainInterop, RunLengthTargaOfPovRay) {
    ASSERT_TRUE(installed("/usr/bin/povray", "povray"));
    TempDir dir;
    write_file(dir.file("scene.pov"),
               std::string("camera { location <0, 0, -3> look_at 0 }\n"
                           "light_source { <2, 4, -3> color rgb 1 }\n"
                           "sphere { 0, 1 pigment { gradient x color_map {\n"
                           "  [0 rgb <1, 0.2, 0>] [1 rgb <0, 0.5, 1>] } } }\n"));
    // Output_File_Type C (+FC) is POV-Ray's run-length Targa, T (+FT) its uncompressed one.
    for (const char* type : {"+FC", "+FT"}) {
        const std::string out = std::string(type) == "+FC" ? "c.tga" : "t.tga";
        const RunResult r =
            run("/usr/bin/povray",
                {"-D", "+W61", "+H47", "-GA", type, "+O" + dir.file(out), dir.file("scene.pov")},
                {.cwd = dir.path()});
        ASSERT_TRUE(outside_ran(r, "povray"));
    }
    expect_same_planes(dir.file("c.tga"), dir.file("t.tga"));
}

}  // namespace
}  // namespace lt::test
