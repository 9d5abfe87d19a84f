// The integer sample every raster writer starts from: trunc(v * scale) in a signed 32- or
// 64-bit integer, 0 where the value is no number or the product falls outside the range.

#include "raster/samples.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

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

}  // namespace
}  // namespace lt::test
