// The integer sample every raster writer starts from: trunc(v * scale) in a signed 32- or
// 64-bit integer, 0 where the value is no number or the product falls outside the range.

#include "raster/samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "raster/raster.h"
#include "support/files.h"
#include "support/png_fixture.h"
#include "support/trap.h"

namespace lt::test {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(TruncatedProduct, ThirtyTwoBits) {
    const struct {
        float v;
        double scale;
        std::int32_t want;
    } cases[] = {
        {0.5f, 255, 127},
        {1.0f, 255, 255},
        {1.5f, 255, 382},
        {-0.5f, 255, -127},
        {-0.001f, 255, 0},
        {1.0f, 65535, 65535},
        {8421504.0f, 255, 2147483520},  // the largest float whose product fits
        {8421505.0f, 255, 0},           // 2147483775: past 2^31 - 1
        {-8421504.0f, 255, -2147483520},
        {-8421505.0f, 255, 0},
        {-2147483648.0f, 1, std::numeric_limits<std::int32_t>::min()},
        {-2147483904.0f, 1, 0},  // the next float below -2^31
        {2147483648.0f, 1, 0},
        {kNan, 255, 0},
        {kInf, 255, 0},
        {-kInf, 65535, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.v << " * " << c.scale);
        EXPECT_EQ(truncated_product<std::int32_t>(c.v, c.scale), c.want);
    }
}

TEST(TruncatedProduct, SixtyFourBitsAndTheSixteenBitSample) {
    const struct {
        float v;
        std::int64_t want;       // truncated_product<std::int64_t>(v, 65535)
        std::uint32_t sample16;  // sample16_of(v)
    } cases[] = {
        {0.0f, 0, 0},
        {0.5f, 32767, 32767},
        {1.0f, 65535, 65535},
        {1.5f, 98302, 0x7FFE},
        {-0.25f, -16383, 0xC001},
        {40000.0f, 2621400000, 2621400000u & 0xFFFFu},     // past 32 bits, kept in 64
        {140737488355328.0f, 140737488355328 * 65535, 0},  // 2^47: below 2^63
        {281474976710656.0f, 0, 0},                        // 2^48: past 2^63
        {-281474976710656.0f, 0, 0},
        {kNan, 0, 0},
        {-kInf, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.v);
        EXPECT_EQ(truncated_product<std::int64_t>(c.v, 65535.0), c.want);
        EXPECT_EQ(sample16_of(c.v), c.sample16);
    }
}

// Every value a 16-bit reader stores gives its own sample back; values from elsewhere stay
// trunc(v * 65535), with one more only for a value that is some sample's.
TEST(SixteenBitSample, EveryReadValueGivesItsSampleBack) {
    const float* value_of = sample16_values();
    for (std::uint32_t s = 0; s < 65536; ++s) {
        ASSERT_EQ(sample16_of(value_of[s]), s);
        // The floats next to a sample's value are no sample's: plain truncation.
        const float below = std::nextafter(value_of[s], -1.0f);
        const float above = std::nextafter(value_of[s], 2.0f);
        ASSERT_EQ(
            sample16_of(below),
            static_cast<std::uint32_t>(truncated_product<std::int64_t>(below, 65535.0)) & 0xFFFFu)
            << s;
        ASSERT_EQ(
            sample16_of(above),
            static_cast<std::uint32_t>(truncated_product<std::int64_t>(above, 65535.0)) & 0xFFFFu)
            << s;
    }
}

// A 256 x 256 raster holding every 16-bit sample once, read from each format that stores 16-bit
// samples and written to each that writes them: every sample comes back as it went.
TEST(SixteenBitSample, EverySampleSurvivesEveryConversion) {
    TempDir dir;
    std::vector<std::uint32_t> samples(65536);
    for (std::uint32_t i = 0; i < 65536; ++i) samples[i] = (i * 40503u) & 0xFFFFu;  // scrambled
    Bytes tga = targa_header(256, 256);
    Bytes pgm;
    append_text(pgm, "P5\n256 256\n65535\n");
    for (const std::uint32_t s : samples) {
        tga.insert(tga.end(), {0, static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(s >> 8)});
        pgm.insert(pgm.end(), {static_cast<std::uint8_t>(s >> 8), static_cast<std::uint8_t>(s)});
    }
    PngImage png{256, 256, 16, kPngGrey, false, samples};
    write_file(dir.file("in.tga"), tga);
    write_file(dir.file("in.png"), png_file(png));
    write_file(dir.file("in.pg8"), pgm);
    const float* value_of = sample16_values();
    for (const char* input : {"in.tga", "in.png", "in.pg8"}) {
        SCOPED_TRACE(input);
        HeightfieldValues values;
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        const Outcome read =
            trap([&] { ASSERT_EQ(read_heightfield(values, w, h, dir.file(input).c_str()), 0); });
        ASSERT_TRUE(read.returned());
        ASSERT_EQ(w * h, 65536u);
        for (const char* output : {"out.tga", "out.png"}) {
            SCOPED_TRACE(output);
            const std::string path = dir.file(output);
            ASSERT_TRUE(trap([&] {
                            ASSERT_EQ(std::string(output) == "out.tga"
                                          ? write_tga_heightfield(values.get(), w, h, path.c_str())
                                          : write_png(values.get(), w, h, path.c_str()),
                                      0);
                        }).returned());
            HeightfieldValues back;
            ASSERT_TRUE(
                trap([&] { ASSERT_EQ(read_heightfield(back, w, h, path.c_str()), 0); }).returned());
            std::uint32_t wrong = 0;
            for (std::uint32_t i = 0; i < 65536; ++i) {
                if (back[i] != value_of[samples[i]]) ++wrong;
            }
            EXPECT_EQ(wrong, 0u);
            if (std::string(output) == "out.tga") {
                const Bytes bytes = read_file(path);
                ASSERT_EQ(bytes.size(), 18u + 3 * 65536);
                for (std::uint32_t i = 0; i < 65536; ++i) {
                    ASSERT_EQ(bytes[18 + 3 * i + 1] + 256u * bytes[18 + 3 * i + 2], samples[i]);
                }
            }
        }
    }
}

}  // namespace
}  // namespace lt::test
