// What the raster writers share: the integer samples they store for a value, the value times the
// format's scale, truncated toward zero, then wrapped by each writer to the bits its format stores
// (PGM keeps the whole number in plain text and its low 8 bits in raw files, GIF the low 8 bits,
// POT a high and a low byte, Targa heightfields and PNG the low 16 bits, after giving a value
// read from a 16-bit sample its own sample back), and their refusal of
// a raster too large or too small for their format.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

namespace lt {

// trunc(v * scale) as a signed integer of type Int (32 or 64 bits); 0 for a value that is not
// a number, or whose product truncates to a number outside Int's range. The product of a float
// and 255 or 65535 is exact in double precision, so the truncation is the only rounding.
template <class Int>
inline Int truncated_product(float v, double scale) {
    static_assert(std::is_same_v<Int, std::int32_t> || std::is_same_v<Int, std::int64_t>);
    constexpr double kLow = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double kHigh = -kLow;
    const double p = static_cast<double>(v) * scale;
    // The products that truncate into [kLow, kHigh) are those above kLow - 1 and below kHigh.
    // For 32 bits kLow - 1 is a double; near -2^63 the doubles lie 2^11 apart, so there the
    // products from kLow on are the same ones. Every comparison is false for NaN.
    bool fits = false;
    if constexpr (sizeof(Int) < 8) {
        fits = p > kLow - 1.0 && p < kHigh;
    } else {
        fits = p >= kLow && p < kHigh;
    }
    return fits ? static_cast<Int>(p) : 0;
}

// The 16-bit sample of the Targa heightfield and PNG writers. A value v that the 16-bit readers
// store for a sample s (s / 65535 rounded to single precision) gives s back: about half of those
// values lie just below s / 65535, where trunc(v * 65535) would give s - 1. Every other value
// gives the low 16 bits of trunc(v * 65535), through the signed 64-bit range, so the sample is
// trunc(v * 65535) or one more.
inline std::uint32_t sample16_of(float v) {
    const std::int64_t n = truncated_product<std::int64_t>(v, 65535.0);
    if (n >= 0 && n < 65535 && static_cast<float>(static_cast<double>(n + 1) / 65535.0) == v) {
        return static_cast<std::uint32_t>(n + 1);
    }
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(n) & 0xFFFFu);
}

// The value the Targa heightfield and PNG readers store for every 16-bit sample s: s / 65535
// rounded to single precision, one look-up per pixel in place of a division.
const float* sample16_values() noexcept;

// The writers' refusal, before anything is made, of a raster their format cannot hold:
// "Error: NAME cannot hold a W x H raster." on standard error and the end of the process with
// status 1, unless fits.
void check_fits(bool fits, std::uint32_t width, std::uint32_t height, const char* name);

}  // namespace lt
