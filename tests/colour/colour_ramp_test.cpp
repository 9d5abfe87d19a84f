// Colour files in gdaldem's form: the lines taken and refused, the interpolation against
// gdaldem color-relief run in the test, and the blends with a hillshade.

#include "colour/colour_ramp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/outside.h"
#include "support/param_name.h"
#include "support/run.h"

namespace lt::test {
namespace {

// NaN is how these tests mark nodata: as an elevation it must take the nv colour, and as a shade
// it must leave the colour as it was.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct BadText {
    const char* label;
    const char* text;
    // Compared whole, so a change to the parser's wording, to the file name passed in or to the
    // line number breaks the case.
    const char* message;
};

const BadText kBadTexts[] = {
    {"three_fields", "0 1 2 3\n100 255 255\n", "c.txt, line 2: want an elevation and R G B [A]"},
    {"six_fields", "0 1 2 3 4 5\n", "c.txt, line 1: want an elevation and R G B [A]"},
    {"word", "\n\nhigh 1 2 3\n", "c.txt, line 3: the elevation is no number, N% or nv"},
    {"component_over", "0 256 0 0\n",
     "c.txt, line 1: a colour component is no whole number 0 to 255"},
    {"component_fraction", "0 1.5 0 0\n",
     "c.txt, line 1: a colour component is no whole number 0 to 255"},
    {"component_negative", "0 -1 0 0\n",
     "c.txt, line 1: a colour component is no whole number 0 to 255"},
    {"empty", "# nothing\n\n", "c.txt, line 2: no colour entries"},
    {"only_nv", "nv 0 0 0 0\n", "c.txt, line 1: no colour entries"},
    {"percent_alone", "% 1 2 3\n", "c.txt, line 1: the elevation is no number, N% or nv"},
};

class BadColourText : public ::testing::TestWithParam<BadText> {};

TEST_P(BadColourText, IsRefusedWithItsLine) {
    ColourRamp ramp;
    char message[200] = "";
    const BadText& b = GetParam();
    EXPECT_FALSE(
        parse_colour_text(b.text, std::strlen(b.text), "c.txt", ramp, message, sizeof message));
    EXPECT_STREQ(message, b.message);
}

INSTANTIATE_TEST_SUITE_P(Table, BadColourText, ::testing::ValuesIn(kBadTexts), ByLabel{});

TEST(ColourRamp, LinesInEverySeparatorPercentagesAndNodata) {
    // The entries stand out of order on purpose, and the first two have no alpha, which must then
    // come out as 255.
    const char text[] =
        "# a comment\r\n"
        "100%,255,0,0\n"
        "0:0:0:255\n"
        "\t50% 0\t255 0 128\r\n"
        "nv 1 2 3 4\n";
    ColourRamp ramp;
    char message[200] = "";
    // One less than sizeof, to keep the terminating NUL out of the parsed text.
    ASSERT_TRUE(parse_colour_text(text, sizeof text - 1, "c.txt", ramp, message, sizeof message))
        << message;
    // Three, not four: the nv colour is kept apart from the entries.
    ASSERT_EQ(ramp.count, 3u);
    EXPECT_TRUE(ramp.has_percent);
    // Turns 50% into 1500 and 100% into 2000, while the plain 0 stays where it is, below the range
    // given. Elevation 1000 then lies two thirds of the way from 0 to 1500: green 255 * 2/3 = 170,
    // blue 85, alpha 255 - 127 * 2/3 = 170.3, so 170.
    resolve_colour_ramp(ramp, 1000.0, 2000.0);
    const float z[] = {kNaN, 0.0f, 1000.0f, 1250.0f, 1500.0f, 1750.0f, 2000.0f, 1e9f};
    std::uint8_t rgba[4 * 8];
    ramp_colours(ramp, z, 8, rgba);
    // Interpolated components rounded as int(0.45 + c): 127.5 gives 127.
    const std::uint8_t want[4 * 8] = {
        1,   2,   3,  4,   /* nodata */ 0, 0,   255, 255, /* 0, the lowest entry */
        0,   170, 85, 170, /* 1000 */ 0,   212, 42,  149, /* 1250 */
        0,   255, 0,  128, /* 1500 */ 127, 127, 0,   191, /* 1750 */
        255, 0,   0,  255, /* 2000 */ 255, 0,   0,   255 /* beyond */};
    for (int i = 0; i < 32; ++i) EXPECT_EQ(rgba[i], want[i]) << i;
}

// A raw PPM's pixels, after its header (as gdal_translate writes it: "P6\nW H\n255\n").
std::vector<std::uint8_t> ppm_pixels(const std::string& path, std::uint32_t w, std::uint32_t h) {
    const Bytes b = read_file(path);
    // Built from the expected size instead of parsed, so an image of any other size fails the
    // comparison below.
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    EXPECT_GE(b.size(), head.size() + 3 * std::size_t{w} * h);
    EXPECT_EQ(std::string(b.begin(), b.begin() + static_cast<long>(head.size())), head);
    return std::vector<std::uint8_t>(b.begin() + static_cast<long>(head.size()), b.end());
}

// gdaldem color-relief's colours of a Float32 DEM with nodata, percentages and an entry out of
// order, every pixel.
TEST(ColourRamp, EqualsGdaldemColorRelief) {
    TempDir dir;
    const std::uint32_t w = 40, h = 30;
    // The column and row counts are written out here and must be changed together with w and h.
    std::string asc =
        "ncols 40\nnrows 30\nxllcorner 0\nyllcorner 0\ncellsize 10\n"
        "NODATA_value -9999\n";
    std::vector<float> z(std::size_t{w} * h);
    char number[40];
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // A tilted plane with a ripple, from -50 at the first cell to about 1750 at the last,
            // so some cells lie below the lowest colour entry, -20.
            float v = static_cast<float>(-50.0 + 37.3 * x + 11.9 * y + 5 * std::sin(x * y * 0.1));
            if ((x + y) % 17 == 3) v = -9999.0f;
            // The same holes in two forms: NaN for the ramp, -9999 in the grid that gdaldem gets.
            z[x + std::size_t{y} * w] = v == -9999.0f ? kNaN : v;
            // Nine significant digits bring back exactly the same float, so both sides colour
            // equal elevations.
            std::snprintf(number, sizeof number, "%.9g ", static_cast<double>(v));
            asc += number;
        }
        asc += "\n";
    }
    write_file(dir.file("dem.asc"), asc);
    ASSERT_TRUE(outside_ran(run("/usr/bin/gdal_translate",
                                {"-q", "-ot", "Float32", dir.file("dem.asc"), dir.file("dem.tif")}),
                            "gdal-bin"));
    // With the elevations above, 30% falls near 490, between the entries 0 and 900, and -20 comes
    // last though it is the lowest. The order can only be settled once the percentages are
    // resolved.
    const char colours[] =
        "0 10 20 30\n30% 200 100 0\n900 50 250 99\n100% 255 255 255\n"
        "-20 0 0 0\nnv 7 8 9\n";
    write_file(dir.file("c.txt"), colours);
    ASSERT_TRUE(outside_ran(run("/usr/bin/gdaldem", {"color-relief", "-q", dir.file("dem.tif"),
                                                     dir.file("c.txt"), dir.file("cr.tif")}),
                            "gdal-bin"));
    // Without -alpha color-relief writes three bands, which is what a PPM holds.
    ASSERT_TRUE(outside_ran(run("/usr/bin/gdal_translate",
                                {"-q", "-of", "PNM", dir.file("cr.tif"), dir.file("cr.ppm")}),
                            "gdal-bin"));
    const std::vector<std::uint8_t> want = ppm_pixels(dir.file("cr.ppm"), w, h);
    ColourRamp ramp;
    char message[200] = "";
    ASSERT_TRUE(read_colour_file(dir.file("c.txt").c_str(), ramp, message, sizeof message))
        << message;
    // Percentages refer to the range of the valid cells. The bounds start crossed, so the first
    // valid cell sets both.
    float lo = 1e30f, hi = -1e30f;
    for (float v : z) {
        if (std::isnan(v)) continue;
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    resolve_colour_ramp(ramp, lo, hi);
    std::vector<std::uint8_t> rgba(4 * z.size());
    ramp_colours(ramp, z.data(), z.size(), rgba.data());
    for (std::size_t i = 0; i < z.size(); ++i) {
        // Four bytes a pixel here against three in the PPM, so the strides differ and alpha is not
        // compared.
        for (std::size_t k = 0; k < 3; ++k) {
            ASSERT_EQ(rgba[4 * i + k], want[3 * i + k]) << "pixel " << i << " component " << k;
        }
    }
}

struct BlendCase {
    const char* label;
    Blend blend;
    std::uint8_t rgba[4];
    float shade;
    // Blue first, the reverse of rgba's order, and without alpha.
    std::uint8_t bgr[3];
};

// Blended components are cut off, not rounded as the ramp's are: in hsv_orange_half the largest
// component, 200, goes to 127.5 and 100 goes to 63.75, giving 127 and 63. Black and grey have no
// saturation, so they turn into the grey of the shade alone.
const BlendCase kBlends[] = {
    // hsl: lightness replaced; pure red at 0.25 lightness is half red.
    {"hsl_red_dark", Blend::kHsl, {255, 0, 0, 255}, 0.25f, {0, 0, 127}},
    {"hsl_grey_light", Blend::kHsl, {100, 100, 100, 255}, 1.0f, {255, 255, 255}},
    // hsv: value replaced, so the components scale with it.
    {"hsv_orange_half", Blend::kHsv, {200, 100, 0, 255}, 0.5f, {0, 63, 127}},
    {"hsv_black", Blend::kHsv, {0, 0, 0, 255}, 0.5f, {127, 127, 127}},
    {"multiply", Blend::kMultiply, {200, 100, 50, 255}, 0.5f, {25, 50, 100}},
    {"nodata_keeps_colour", Blend::kMultiply, {200, 100, 50, 255}, kNaN, {50, 100, 200}},
};

class Blends : public ::testing::TestWithParam<BlendCase> {};

TEST_P(Blends, GiveTheColour) {
    const BlendCase& c = GetParam();
    std::uint8_t bgr[3];
    // A single pixel, so the address of the one shade serves as the array.
    blend_colours(c.blend, c.rgba, &c.shade, 1, bgr);
    EXPECT_EQ(bgr[0], c.bgr[0]);
    EXPECT_EQ(bgr[1], c.bgr[1]);
    EXPECT_EQ(bgr[2], c.bgr[2]);
}

INSTANTIATE_TEST_SUITE_P(Table, Blends, ::testing::ValuesIn(kBlends), ByLabel{});

}  // namespace
}  // namespace lt::test
