/*
 * Checks the two conversions between HSL and RGB against tables of known colours, then against
 * each other. Each table row becomes a test of its own, named from its label, that runs a
 * conversion and compares three doubles within 1e-12. Plain tests cover what the tables do not:
 * extreme and NaN inputs, outputs left alone for greys, and a sweep over the colour cube. Results
 * come back through reference arguments, so the outputs under test are filled beforehand with
 * marker values that show whether a call wrote them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "colour/colour.h"
#include "support/param_name.h"

namespace {

struct Rgb {
    double r, g, b;
};

struct HslCase {
    const char* label;
    double h, s, l;
    Rgb want;
};

class HslToRgb : public ::testing::TestWithParam<HslCase> {};

TEST_P(HslToRgb, GivesTheColour) {
    const HslCase& c = GetParam();
    // Minus 9 lies outside the results in the table, so an output that hsl_to_rgb left alone fails
    // the comparison.
    double r = -9, g = -9, b = -9;
    hsl_to_rgb(c.h, c.s, c.l, r, g, b);
    EXPECT_NEAR(r, c.want.r, 1e-12) << "h=" << c.h << " s=" << c.s << " l=" << c.l;
    EXPECT_NEAR(g, c.want.g, 1e-12) << "h=" << c.h << " s=" << c.s << " l=" << c.l;
    EXPECT_NEAR(b, c.want.b, 1e-12) << "h=" << c.h << " s=" << c.s << " l=" << c.l;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// For dark_olive, hue 0.2 is 1.2 sixths of the circle. The largest channel is 0.25 * (1 + 0.5) =
// 0.375, the smallest 2 * 0.25 - 0.375 = 0.125, and red has fallen 0.2 of the way between them, to
// 0.325. A hue of -0.1 wraps to 0.9, or 5.4 sixths, where blue is 1 - 0.4 = 0.6.
INSTANTIATE_TEST_SUITE_P(
    Table, HslToRgb,
    ::testing::Values(
        // The primaries and secondaries around the circle, and a hue of exactly 1 as red.
        HslCase{"red", 0, 1, 0.5, {1, 0, 0}}, HslCase{"chartreuse", 0.25, 1, 0.5, {0.5, 1, 0}},
        HslCase{"cyan", 0.5, 1, 0.5, {0, 1, 1}}, HslCase{"violet", 0.75, 1, 0.5, {0.5, 0, 1}},
        HslCase{"hue_1_is_red", 1, 1, 0.5, {1, 0, 0}},
        HslCase{"yellow", 1.0 / 6, 1, 0.5, {1, 1, 0}},
        HslCase{"magenta", 5.0 / 6, 1, 0.5, {1, 0, 1}},
        HslCase{"dark_olive", 0.2, 0.5, 0.25, {0.325, 0.375, 0.125}},
        // Greys, black and white whatever the hue.
        HslCase{"grey_at_hue_0", 0, 0, 0.3, {0.3, 0.3, 0.3}},
        HslCase{"grey_at_hue_0_7", 0.7, 0, 0.3, {0.3, 0.3, 0.3}},
        HslCase{"black", 0.4, 0.8, 0, {0, 0, 0}}, HslCase{"white", 0.4, 0.8, 1, {1, 1, 1}},
        HslCase{"white_at_low_saturation", 0.9, 0.3, 1, {1, 1, 1}},
        // Hues beyond a full turn wrap into [0, 1); no finite number is red.
        HslCase{"hue_minus_0_1_wraps", -0.1, 1, 0.5, {1, 0, 0.6}},
        HslCase{"hue_1_25_wraps", 1.25, 1, 0.5, {0.5, 1, 0}},
        HslCase{"hue_minus_0_75_wraps", -0.75, 1, 0.5, {0.5, 1, 0}},
        HslCase{"hue_7_is_red", 7, 1, 0.5, {1, 0, 0}},
        HslCase{"nan_hue_is_red", kNaN, 1, 0.5, {1, 0, 0}},
        HslCase{"infinite_hue_is_red", kInf, 1, 0.5, {1, 0, 0}},
        HslCase{"minus_infinite_hue_is_red", -kInf, 1, 0.5, {1, 0, 0}},
        // A hue a hair below 0 wraps to a hair below 1, which is red.
        HslCase{"hue_a_hair_below_0_is_red", -1e-300, 1, 0.5, {1, 0, 0}},
        HslCase{"hue_a_hair_below_1_is_red", std::nextafter(1.0, 0.0), 1, 0.5, {1, 0, 0}}),
    lt::test::ByLabel());

TEST(HslToRgbOutputs, AllThreeAreSetForEveryInput) {
    // Seven values in three places make 343 calls. The colour itself is not checked: NaN differs
    // from 12345 too, so a NaN result passes and just an unwritten output fails.
    const double odd[] = {kNaN, kInf, -kInf, -1e300, 1e300, -2, 2};
    for (double h : odd) {
        for (double s : odd) {
            for (double l : odd) {
                double r = 12345, g = 12345, b = 12345;
                hsl_to_rgb(h, s, l, r, g, b);
                EXPECT_NE(r, 12345);
                EXPECT_NE(g, 12345);
                EXPECT_NE(b, 12345);
            }
        }
    }
}

struct RgbCase {
    const char* label;
    Rgb in;
    double h, s, l;
};

class RgbToHsl : public ::testing::TestWithParam<RgbCase> {};

TEST_P(RgbToHsl, GivesHueSaturationLightnessAndConvertsBack) {
    const RgbCase& c = GetParam();
    double h = -9, s = -9, l = -9;
    rgb_to_hsl(c.in.r, c.in.g, c.in.b, h, s, l);
    EXPECT_NEAR(h, c.h, 1e-12);
    EXPECT_NEAR(s, c.s, 1e-12);
    EXPECT_NEAR(l, c.l, 1e-12);
    double r, g, b;
    hsl_to_rgb(h, s, l, r, g, b);
    EXPECT_NEAR(r, c.in.r, 1e-12);
    EXPECT_NEAR(g, c.in.g, 1e-12);
    EXPECT_NEAR(b, c.in.b, 1e-12);
}

// Reds are listed with hue 1, not 0. For steel_blue the extremes are 0.6 and 0.2, so lightness is
// 0.8 / 2 = 0.4, saturation 0.4 / 0.8 = 0.5 and hue (4 + (0.2 - 0.4) / 0.4) / 6 = 7 / 12.
INSTANTIATE_TEST_SUITE_P(
    Table, RgbToHsl,
    ::testing::Values(
        RgbCase{"red", {1, 0, 0}, 1, 1, 0.5}, RgbCase{"green", {0, 1, 0}, 1.0 / 3, 1, 0.5},
        RgbCase{"blue", {0, 0, 1}, 2.0 / 3, 1, 0.5}, RgbCase{"yellow", {1, 1, 0}, 1.0 / 6, 1, 0.5},
        RgbCase{"cyan", {0, 1, 1}, 0.5, 1, 0.5}, RgbCase{"magenta", {1, 0, 1}, 5.0 / 6, 1, 0.5},
        RgbCase{"dusty_red", {0.75, 0.25, 0.25}, 1, 0.5, 0.5},
        RgbCase{"steel_blue", {0.2, 0.4, 0.6}, 7.0 / 12, 0.5, 0.4},
        RgbCase{"pale_orange", {0.9, 0.8, 0.7}, 1.0 / 12, 0.5, 0.8}),
    lt::test::ByLabel());

// A grey has no hue, and black has no saturation either, so the caller's earlier values must
// survive in those arguments.
TEST(RgbToHslGreys, GreyAndBlackLeaveWhatTheyCannotKnow) {
    double h = 0.123, s = 0.456, l = -1;
    rgb_to_hsl(0.5, 0.5, 0.5, h, s, l);
    EXPECT_EQ(l, 0.5);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(h, 0.123);

    h = 0.123, s = 0.456, l = -1;
    rgb_to_hsl(0, 0, 0, h, s, l);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(s, 0.456);
    EXPECT_EQ(h, 0.123);
}

TEST(RgbToHslRanges, HueIsNeverZeroForColoursInTheCube) {
    for (int r = 0; r <= 4; ++r) {
        for (int g = 0; g <= 4; ++g) {
            for (int b = 0; b <= 4; ++b) {
                // The five greys are skipped because their hue would stay at -1 and their
                // saturation would be 0. Black and white go with them, which is why lightness can
                // be held strictly between 0 and 1.
                if (r == g && g == b) continue;
                double h = -1, s = -1, l = -1;
                rgb_to_hsl(r / 4.0, g / 4.0, b / 4.0, h, s, l);
                EXPECT_GT(h, 0);
                EXPECT_LE(h, 1);
                EXPECT_GT(s, 0);
                EXPECT_LE(s, 1);
                EXPECT_GT(l, 0);
                EXPECT_LT(l, 1);
                double rr, gg, bb;
                hsl_to_rgb(h, s, l, rr, gg, bb);
                EXPECT_NEAR(rr, r / 4.0, 1e-12);
                EXPECT_NEAR(gg, g / 4.0, 1e-12);
                EXPECT_NEAR(bb, b / 4.0, 1e-12);
            }
        }
    }
}

}  // namespace
