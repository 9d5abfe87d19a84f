// The vectorised per-pixel loop against the plain form of the same arithmetic: the colour
// module's hsl_to_rgb, with its switch on the sextant, and a 64-bit truncation per component. The
// two must agree to the byte for every input: ordinary samples, samples on and next to the sextant
// boundaries, NaN, infinities, huge and tiny numbers, negative hues and hues of exactly 1,
// under ranges that are reversed, out of [0, 1] or not numbers at all.

#include "converter/pixels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "colour/colour.h"

namespace {

std::uint8_t reference_quantise(double c) {
    const double p = c * 255.99;
    if (std::isnan(p) || p < -9223372036854775808.0 || p >= 9223372036854775808.0) return 0;
    return static_cast<std::uint8_t>(static_cast<std::int64_t>(p));
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Samples that reach every case: a pseudo-random mix of ordinary values in and around [0, 1]
// with special ones, the sixths and their neighbours, and runs of one value so that whole
// vector lanes agree.
std::vector<float> samples(std::uint32_t seed, std::size_t count) {
    const float special[] = {0.0f,    -0.0f, 1.0f,   0.5f, kNaN,  kInf,   -kInf,      1e-45f,
                             -1e-45f, 3e38f, -3e38f, 2.0f, -1.0f, 1e-30f, 0.9999999f, 1.0000001f};
    std::vector<float> out(count);
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        const std::uint32_t kind = state >> 29;
        const float unit = static_cast<float>(state & 0xFFFFFF) / float(0xFFFFFF);
        if (kind < 4) {
            out[i] = unit;
        } else if (kind == 4) {
            out[i] = unit * 3.0f - 1.0f;
        } else if (kind == 5) {
            const float sixth = static_cast<float>((state >> 8) % 7) / 6.0f;
            out[i] = std::nextafter(sixth, (state & 1) ? 2.0f : -1.0f);
            if (state & 2) out[i] = sixth;
        } else if (kind == 6) {
            out[i] = special[(state >> 8) % 16];
        } else {
            out[i] = std::bit_cast<float>(state * 2654435761u);  // any bits at all
        }
    }
    for (std::size_t i = 0; i + 16 <= count && i < 16 * 16; i += 16) {
        for (std::size_t k = 0; k < 16; ++k) out[i + k] = special[i / 16];
    }
    return out;
}

TEST(Pixels, VectorLoopGivesTheBytesOfThePlainLoop) {
    // Not a multiple of any block or vector width, so every tail is reached.
    constexpr std::size_t kCount = 100003;
    const std::vector<float> hue = samples(1, kCount);
    const std::vector<float> sat = samples(2, kCount);
    const std::vector<float> lum = samples(3, kCount);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const lt::HslRanges ranges[] = {
        {{0, 1, 0, 1, 0, 1}},        {{1, 0, 0, 1, 0, 1}},
        {{-2, 3, -1, 2, -0.5, 1.5}}, {{0, 1, 0, 1, 0, 2}},
        {{-1e-300, 1, 0, 1, 0, 1}},  {{0, 1, -1e7, 1e7, -1e7, 1e7}},
        {{0, 1, 0, 1, -1e17, 1e17}}, {{-1e300, 1e300, 0, 1, 0, 1}},
        {{nan, 1, 0, 1, 0, 1}},      {{0, inf, 0, 1, 0, 1}},
        {{0, 1, 0, 1, -inf, inf}},   {{0.25, 0.25, 0.5, 0.5, 0.5, 0.5}},
    };
    std::vector<std::uint8_t> red(kCount), green(kCount), blue(kCount);
    for (const lt::HslRanges& range : ranges) {
        SCOPED_TRACE(::testing::PrintToString(range.bounds));
        lt::convert_hsl_pixels(hue.data(), sat.data(), lum.data(), kCount, range, red.data(),
                               green.data(), blue.data());
        const double* e = range.bounds;
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < kCount && wrong < 5; ++i) {
            double r, g, b;
            hsl_to_rgb(e[0] + (e[1] - e[0]) * hue[i], e[2] + (e[3] - e[2]) * sat[i],
                       e[4] + (e[5] - e[4]) * lum[i], r, g, b);
            const std::uint8_t want[3] = {reference_quantise(r), reference_quantise(g),
                                          reference_quantise(b)};
            const std::uint8_t have[3] = {red[i], green[i], blue[i]};
            for (int c = 0; c < 3; ++c) {
                if (have[c] == want[c]) continue;
                ++wrong;
                ADD_FAILURE() << "pixel " << i << " (h " << hue[i] << ", s " << sat[i] << ", l "
                              << lum[i] << ") component " << c << ": have " << int{have[c]}
                              << ", want " << int{want[c]};
            }
        }
    }
}

TEST(Pixels, QuantiseComponentsGivesTheBytesOfTheScalarRule) {
    std::vector<double> c;
    for (float v : samples(7, 50001)) c.push_back(static_cast<double>(v) * 1.5);
    std::vector<std::uint8_t> have(c.size());
    lt::quantise_components(c.data(), c.size(), have.data());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < c.size() && wrong < 5; ++i) {
        if (have[i] == reference_quantise(c[i])) continue;
        ++wrong;
        ADD_FAILURE() << "component " << c[i] << ": have " << int{have[i]} << ", want "
                      << int{reference_quantise(c[i])};
    }

    // Products on both sides of the 32-bit and 64-bit limits, each alone and amid ordinary
    // components, where no NaN sends the whole row down the scalar path.
    for (double p :
         {2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0, 2147483905.0, -2147483905.0,
          3000000001.0, -3000000001.0, 9.2e18, -9.2e18, 9.3e18, -9.3e18, 1e300}) {
        const double big = p / 255.99;
        std::vector<double> row(300, 0.75);
        row[7] = big;
        std::vector<std::uint8_t> out(row.size());
        lt::quantise_components(&big, 1, out.data());
        EXPECT_EQ(int{out[0]}, int{reference_quantise(big)}) << "alone: " << big;
        lt::quantise_components(row.data(), row.size(), out.data());
        EXPECT_EQ(int{out[7]}, int{reference_quantise(big)}) << "in a row: " << big;
        EXPECT_EQ(int{out[8]}, int{reference_quantise(0.75)}) << "next to " << big;
    }
}

// The table of the converter's quantisation, and the components that wrap.
TEST(Pixels, QuantiseWrapsBeyondTheRange) {
    const struct {
        double c;
        int want;
    } cases[] = {{1.0, 255},
                 {0.5, 127},
                 {0.0039, 0},
                 {0.004, 1},
                 {-0.003, 0},
                 {-0.01, 254},
                 {1.0001, 0},
                 {1.5, 127},
                 {2.0, 255},
                 {std::nan(""), 0},
                 {1e300, 0},
                 {-1e300, 0},
                 {1e10, reference_quantise(1e10)}};
    for (const auto& k : cases) {
        EXPECT_EQ(int{lt::quantise(k.c)}, k.want) << k.c;
        std::uint8_t out = 99;
        lt::quantise_components(&k.c, 1, &out);
        EXPECT_EQ(int{out}, k.want) << k.c;
    }
}

// The Targa-ordered form against the plain loop's planes, on counts that end inside a vector
// and the staging buffer.
TEST(Pixels, InterleavedFormGivesTheSameBytes) {
    constexpr std::size_t kCount = 3 * 16384 + 1027;
    const std::vector<float> hue = samples(11, kCount);
    const std::vector<float> sat = samples(12, kCount);
    const std::vector<float> lum = samples(13, kCount);
    const lt::HslRanges ranges[] = {
        {{0, 1, 0, 1, 0, 1}}, {{-2, 3, -1, 2, -0.5, 1.5}}, {{0, 1, 0, 1, -1e17, 1e17}}};
    for (const lt::HslRanges& range : ranges) {
        SCOPED_TRACE(::testing::PrintToString(range.bounds));
        for (std::size_t count :
             {std::size_t{0}, std::size_t{1}, std::size_t{1023}, std::size_t{1025},
              std::size_t{16384}, std::size_t{16387}, kCount}) {
            SCOPED_TRACE(count);
            std::vector<std::uint8_t> red(count + 1, 7), green(count + 1, 7), blue(count + 1, 7);
            lt::convert_hsl_pixels(hue.data(), sat.data(), lum.data(), count, range, red.data(),
                                   green.data(), blue.data());
            std::vector<std::uint8_t> want(3 * count + 1, 7);
            for (std::size_t i = 0; i < count; ++i) {
                want[3 * i] = blue[i];
                want[3 * i + 1] = green[i];
                want[3 * i + 2] = red[i];
            }
            std::vector<std::uint8_t> bgr(3 * count + 1, 7);
            lt::convert_hsl_to_bgr(hue.data(), sat.data(), lum.data(), count, range, bgr.data());
            EXPECT_TRUE(bgr == want) << "interleaved";
        }
    }
}

}  // namespace
