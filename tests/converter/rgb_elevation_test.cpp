// --rgb-elevation through both programs: Terrarium and Terrain-RGB tiles that Pillow makes from
// known heights read exactly, our tiles decoded by Pillow within the encoding's step, nodata as
// alpha 0 both ways, and the refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "raster/raster.h"
#include "support/files.h"
#include "support/outside.h"
#include "support/run.h"
#include "support/trap.h"
#include "support/usage.h"

namespace lt::test {
namespace {

// Heights that both encodings hold exactly (multiples of 1/256 and of 0.1 in range), one of
// them nodata in the RGBA tiles.
constexpr std::uint32_t kWidth = 3, kHeight = 2;
// Stored row by row, so index 1 is row 0, column 1, the pixel that make_tile turns into nodata.
// Each value is a whole number or ends in .5, so a float holds it exactly and the tests can
// compare with equality.
const double kHeights[kWidth * kHeight] = {-11.5, 0.5, 100.5, 8848.5, -10.5, 1234.0};

// One way of packing a height into three bytes. encode runs in Python to make input tiles and
// decode runs here to check output tiles, so neither direction relies on the converter to judge
// itself. name is also the value passed to --rgb-elevation.
struct Encoding {
    const char* name;
    // The Python expression of R, G, B (numpy arrays) for heights h, from terrain.md's formulas.
    const char* encode;
    // The height that one unit of the blue byte stands for; rounding to the nearest code is
    // therefore off by at most half of this.
    double step;
    // The inverse of encode, for bytes that Pillow has read back.
    double (*decode)(unsigned r, unsigned g, unsigned b);
};

// Height 8848.5 shows both. Terrarium: v = 41616.5, so R = 162, G = 144, B = 128, and 162 * 256 +
// 144 + 0.5 - 32768 gives it back. Mapbox: n = 188485, so R = 2, G = 224, B = 69.
const Encoding kEncodings[] = {
    {"terrarium",
     "v = h + 32768; rgb = [np.floor(v / 256), np.floor(v) % 256, "
     "np.floor((v - np.floor(v)) * 256)]",
     1.0 / 256,
     [](unsigned r, unsigned g, unsigned b) { return r * 256.0 + g + b / 256.0 - 32768.0; }},
    {"mapbox",
     "n = np.round((h + 10000) * 10).astype(np.int64); rgb = [n >> 16, (n >> 8) & 255, n & 255]",
     0.1,
     [](unsigned r, unsigned g, unsigned b) {
         return -10000.0 + (r * 65536.0 + g * 256.0 + b) * 0.1;
     }},
};

std::string heights_list() {
    std::ostringstream s;
    // Seventeen significant digits carry any double through text unchanged, so Python starts from
    // the same heights. The comma after the last one is legal in a Python list.
    s.precision(17);
    for (double h : kHeights) s << h << ",";
    return s.str();
}

class RgbElevation : public ::testing::Test {
  protected:
    // Running inside the temporary directory lets the tests pass bare file names, and expect those
    // same names in the messages.
    RunResult program(const char* path, const std::vector<std::string>& args) {
        RunOptions options;
        options.cwd = dir.path();
        return run(path, args, options);
    }
    // Pillow's tile of kHeights in encoding, as name; alpha 0 at pixel 1 when alpha.
    void make_tile(const Encoding& e, const std::string& name, bool alpha) {
        // e.encode is pasted in as one line that turns h into the list rgb. The alpha plane is
        // appended only on request, and the colour bytes of pixel 1 still encode 0.5, so only its
        // alpha marks it as nodata.
        const std::string script =
            "import sys\nimport numpy as np\nfrom PIL import Image\n"
            "h = np.array([" +
            heights_list() + "]).reshape(2, 3)\n" + e.encode +
            "\nrgb = [np.asarray(c, dtype=np.uint8) for c in rgb]\n"
            "a = np.full((2, 3), 255, np.uint8); a[0, 1] = 0\n"
            "if sys.argv[2] == '1': rgb.append(a)\n"
            "Image.fromarray(np.stack(rgb, -1), 'RGBA' if sys.argv[2] == '1' else 'RGB')"
            ".save(sys.argv[1])\n";
        const RunResult r =
            run(kPython, {"-c", script, dir.path() + "/" + name, alpha ? "1" : "0"});
        ASSERT_TRUE(outside_ran(r, "python3-pil"));
    }
    // Uses EXPECT throughout because gtest's ASSERT macros need a function returning void. If the
    // size stays 0 x 0 the vector is empty, and the caller's size check stops the test.
    std::vector<float> read_tif(const std::string& name) {
        HeightfieldValues values;
        std::uint32_t w = 0, h = 0;
        const std::string path = dir.path() + "/" + name;
        const Outcome o = trap([&] { EXPECT_EQ(read_heightfield(values, w, h, path.c_str()), 0); });
        EXPECT_TRUE(o.returned()) << o.err;
        EXPECT_EQ(w, kWidth);
        EXPECT_EQ(h, kHeight);
        return std::vector<float>(values.get(), values.get() + std::size_t{w} * h);
    }
    // gtest builds a new fixture for each test, so tests share no files; loops inside one test do
    // reuse their file names.
    TempDir dir;
};

// Four round trips, each encoding with and without alpha: Pillow's tile to h.tif, then h.tif to
// o.png. The option's value is a separate argument on the way in and joined by = on the way back,
// so both spellings are covered.
TEST_F(RgbElevation, PillowTilesReadExactlyAndPillowDecodesOursWithinTheStep) {
    ASSERT_TRUE(installed(kPython, "python3"));
    for (const Encoding& e : kEncodings) {
        for (const bool alpha : {false, true}) {
            SCOPED_TRACE(std::string(e.name) + (alpha ? " RGBA" : " RGB"));
            make_tile(e, "in.png", alpha);
            RunResult r = program(HFCONVERT_PATH, {"--rgb-elevation", e.name, "in.png", "h.tif"});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const std::vector<float> got = read_tif("h.tif");
            ASSERT_EQ(got.size(), kWidth * kHeight);
            for (std::size_t i = 0; i < got.size(); ++i) {
                if (alpha && i == 1) {
                    EXPECT_TRUE(std::isnan(got[i]));
                } else {
                    EXPECT_EQ(got[i], static_cast<float>(kHeights[i])) << i;
                }
            }
            // Back to a tile, which Pillow decodes; nodata comes back as alpha 0, and a raster
            // without nodata as RGB.
            r = program(HFCONVERT_PATH,
                        {"--rgb-elevation=" + std::string(e.name), "h.tif", "o.png"});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "Writing PNG file...\n");
            const RunResult py =
                run(kPython, {"-c",
                              "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                              "print(im.mode)\nfor p in im.getdata(): print(*p)\n",
                              dir.path() + "/o.png"});
            ASSERT_TRUE(outside_ran(py, "python3-pil"));
            // The first word is Pillow's mode, then come three or four numbers a pixel, in the
            // order of kHeights.
            std::istringstream lines(py.out);
            std::string mode;
            lines >> mode;
            EXPECT_EQ(mode, alpha ? "RGBA" : "RGB");
            for (std::size_t i = 0; i < kWidth * kHeight; ++i) {
                // Alpha starts at 255 because an RGB tile supplies only three numbers; the opacity
                // check below then holds for both modes.
                unsigned c[4] = {0, 0, 0, 255};
                for (unsigned k = 0; k < (alpha ? 4u : 3u); ++k) lines >> c[k];
                if (alpha && i == 1) {
                    EXPECT_EQ(c[3], 0u);
                } else {
                    EXPECT_EQ(c[3], 255u);
                    // Half a step is 1/512 for terrarium and 0.05 for mapbox.
                    EXPECT_NEAR(e.decode(c[0], c[1], c[2]), kHeights[i], e.step / 2) << i;
                }
            }
        }
    }
}

// Goes from TIFF to tile and back. For 1.74, terrarium has 445.44 steps, giving 445/256 =
// 1.73828125, and mapbox has 17.4 steps, giving 1.7.
TEST_F(RgbElevation, ValuesBetweenStepsRoundToTheNearestStep) {
    // Terrarium's step is 1/256 m, Terrain-RGB's 0.1 m.
    const float values[] = {0.3f, 1.74f, -3.33f};
    const std::string path = dir.path() + "/in.tif";
    const Outcome o = trap([&] { EXPECT_EQ(write_heightfield(values, 3, 1, path.c_str()), 0); });
    ASSERT_TRUE(o.returned()) << o.err;
    for (const Encoding& e : kEncodings) {
        SCOPED_TRACE(e.name);
        RunResult r = program(HFCONVERT_PATH, {"--rgb-elevation", e.name, "in.tif", "o.png"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = program(HFCONVERT_PATH, {"--rgb-elevation", e.name, "o.png", "back.tif"});
        ASSERT_EQ(r.status, 0) << r.err;
        HeightfieldValues back;
        std::uint32_t w = 0, h = 0;
        const std::string back_path = dir.path() + "/back.tif";
        ASSERT_TRUE(trap([&] {
                        EXPECT_EQ(read_heightfield(back, w, h, back_path.c_str()), 0);
                    }).returned());
        for (int i = 0; i < 3; ++i) {
            const double step = e.step;
            // The offsets 32768 and 10000 are whole numbers of steps, so rounding the bare height
            // picks the same step as rounding the shifted one.
            const double want = std::nearbyint(static_cast<double>(values[i]) / step) * step;
            // The tolerance absorbs float error yet is well below the finer step, about 0.0039, so
            // a result one step off fails.
            EXPECT_NEAR(back.get()[i], want, 1e-3) << i;
        }
    }
}

TEST_F(RgbElevation, ColourPngWithoutTheOptionIsRefusedAsBefore) {
    ASSERT_TRUE(installed(kPython, "python3"));
    make_tile(kEncodings[0], "in.png", false);
    const RunResult r = program(HFCONVERT_PATH, {"in.png", "h.tif"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: in.png is a colour PNG image; a heightfield needs one channel.\n");
    EXPECT_FALSE(file_exists(dir.path() + "/h.tif"));
}

TEST_F(RgbElevation, GreyPngWithTheOptionReadsAsGrey) {
    // A grey plane keeps its meaning, so that one option serves three planes of which some are
    // grey.
    const float values[] = {0, 0.5f, 1};
    const std::string path = dir.path() + "/g.png";
    ASSERT_TRUE(
        trap([&] { EXPECT_EQ(write_heightfield(values, 3, 1, path.c_str()), 0); }).returned());
    const RunResult r = program(HFCONVERT_PATH, {"--rgb-elevation", "mapbox", "g.png", "g.tif"});
    EXPECT_EQ(r.status, 0) << r.err;
    HeightfieldValues back;
    std::uint32_t w = 0, h = 0;
    const std::string back_path = dir.path() + "/g.tif";
    ASSERT_TRUE(
        trap([&] { EXPECT_EQ(read_heightfield(back, w, h, back_path.c_str()), 0); }).returned());
    ASSERT_EQ(w, 3u);
    // 0.5 * 65535 is 32767.5, stored as 32767 with the fraction dropped. Reading the samples as
    // mapbox codes would not give this value.
    EXPECT_EQ(back.get()[1], static_cast<float>(32767 / 65535.0));
}

TEST_F(RgbElevation, BadValueIsRefusedBeforeAnyFileIsMade) {
    const float values[] = {0, 0.5f, 1};
    const std::string path = dir.path() + "/g.png";
    ASSERT_TRUE(
        trap([&] { EXPECT_EQ(write_heightfield(values, 3, 1, path.c_str()), 0); }).returned());
    struct Case {
        const char* program;
        std::vector<std::string> args;
        // The output name given in args, which must not exist after the refusal.
        const char* made;
    };
    // A wrong capital, an empty value and an unknown word; the last goes to lumitint, so both
    // programs are held to the same message.
    const Case cases[] = {
        {HFCONVERT_PATH, {"--rgb-elevation", "Terrarium", "g.png", "o.png"}, "o.png"},
        {HFCONVERT_PATH,
         {
             "g.png",
             "o.png",
             "--rgb-elevation=",
         },
         "o.png"},
        {LUMITINT_PATH, {"--rgb-elevation=x", "g.png", "g.png", "g.png", "-o", "o.ppm"}, "o.ppm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const RunResult r = program(c.program, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The text stops at the opening quote, so one check fits all three values.
        EXPECT_NE(r.err.find("Error: --rgb-elevation takes terrarium or mapbox, not \""),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(file_exists(dir.path() + "/" + c.made));
    }
    // Without a value: the usage.
    const RunResult r = program(HFCONVERT_PATH, {"g.png", "o.png", "--rgb-elevation"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kHfconvertUsage);
    EXPECT_FALSE(file_exists(dir.path() + "/o.png"));
}

// The range -20 to 9000 holds all of kHeights, which run from -11.5 to 8848.5. The second run
// repeats the tile without the option and must be refused.
TEST_F(RgbElevation, LumitintReadsEveryPlaneWithTheOption) {
    ASSERT_TRUE(installed(kPython, "python3"));
    make_tile(kEncodings[1], "t.png", false);
    const RunResult r =
        program(LUMITINT_PATH, {"--rgb-elevation", "mapbox", "t.png", "t.png", "t.png", "0", "9000",
                                "-20", "9000", "-20", "9000", "-o", "o.ppm"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("t.png: [3 x 2]"), std::string::npos) << r.out;
    EXPECT_TRUE(file_exists(dir.path() + "/o.ppm"));
    const RunResult refused = program(LUMITINT_PATH, {"t.png", "t.png", "t.png", "-o", "o2.ppm"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("is a colour PNG image"), std::string::npos);
}

}  // namespace
}  // namespace lt::test
