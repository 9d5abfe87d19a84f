#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "colour/colour.h"

namespace {

struct Rgb {
    double r, g, b;
};

struct HslCase {
    double h, s, l;
    Rgb want;
};

class HslToRgb : public ::testing::TestWithParam<HslCase> {};

TEST_P(HslToRgb, GivesTheColour) {
    const HslCase& c = GetParam();
    double r = -9, g = -9, b = -9;
    hsl_to_rgb(c.h, c.s, c.l, r, g, b);
    EXPECT_NEAR(r, c.want.r, 1e-12) << "h=" << c.h << " s=" << c.s << " l=" << c.l;
    EXPECT_NEAR(g, c.want.g, 1e-12) << "h=" << c.h << " s=" << c.s << " l=" << c.l;
    EXPECT_NEAR(b, c.want.b, 1e-12) << "h=" << c.h << " s=" << c.s << " l=" << c.l;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, HslToRgb,
    ::testing::Values(
        // The primaries and secondaries around the circle, and a hue of exactly 1 as red.
        HslCase{0, 1, 0.5, {1, 0, 0}}, HslCase{0.25, 1, 0.5, {0.5, 1, 0}},
        HslCase{0.5, 1, 0.5, {0, 1, 1}}, HslCase{0.75, 1, 0.5, {0.5, 0, 1}},
        HslCase{1, 1, 0.5, {1, 0, 0}}, HslCase{1.0 / 6, 1, 0.5, {1, 1, 0}},
        HslCase{5.0 / 6, 1, 0.5, {1, 0, 1}}, HslCase{0.2, 0.5, 0.25, {0.325, 0.375, 0.125}},
        // Greys, black and white whatever the hue.
        HslCase{0, 0, 0.3, {0.3, 0.3, 0.3}}, HslCase{0.7, 0, 0.3, {0.3, 0.3, 0.3}},
        HslCase{0.4, 0.8, 0, {0, 0, 0}}, HslCase{0.4, 0.8, 1, {1, 1, 1}},
        HslCase{0.9, 0.3, 1, {1, 1, 1}},
        // Hues beyond a full turn wrap into [0, 1); no finite number is red.
        HslCase{-0.1, 1, 0.5, {1, 0, 0.6}}, HslCase{1.25, 1, 0.5, {0.5, 1, 0}},
        HslCase{-0.75, 1, 0.5, {0.5, 1, 0}}, HslCase{7, 1, 0.5, {1, 0, 0}},
        HslCase{kNaN, 1, 0.5, {1, 0, 0}}, HslCase{kInf, 1, 0.5, {1, 0, 0}},
        HslCase{-kInf, 1, 0.5, {1, 0, 0}},
        // A hue a hair below 0 wraps to a hair below 1, which is red.
        HslCase{-1e-300, 1, 0.5, {1, 0, 0}}, HslCase{std::nextafter(1.0, 0.0), 1, 0.5, {1, 0, 0}}));

TEST(HslToRgbOutputs, AllThreeAreSetForEveryInput) {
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

INSTANTIATE_TEST_SUITE_P(Table, RgbToHsl,
                         ::testing::Values(RgbCase{{1, 0, 0}, 1, 1, 0.5},
                                           RgbCase{{0, 1, 0}, 1.0 / 3, 1, 0.5},
                                           RgbCase{{0, 0, 1}, 2.0 / 3, 1, 0.5},
                                           RgbCase{{1, 1, 0}, 1.0 / 6, 1, 0.5},
                                           RgbCase{{0, 1, 1}, 0.5, 1, 0.5},
                                           RgbCase{{1, 0, 1}, 5.0 / 6, 1, 0.5},
                                           RgbCase{{0.75, 0.25, 0.25}, 1, 0.5, 0.5},
                                           RgbCase{{0.2, 0.4, 0.6}, 7.0 / 12, 0.5, 0.4},
                                           RgbCase{{0.9, 0.8, 0.7}, 1.0 / 12, 0.5, 0.8}));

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
