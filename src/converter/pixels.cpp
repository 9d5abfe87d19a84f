// The per-pixel loop, written for the vectoriser: pixels go in blocks small enough to stay in
// the first-level cache; each block is converted to doubles by the inline, branch-free
// hsl_to_rgb, then quantised. Function multiversioning builds each loop three times, for AVX2,
// for SSE4.2 and for the baseline instruction set (where it stays scalar), and the loader picks
// one for the processor. The floating-point operations and their order are the same in all
// three, and -ffp-contract=off keeps them from being fused, so the bytes are the same too.

#include "converter/pixels.h"

#include <bit>

#include "colour/colour.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define LT_VECTOR_CLONES __attribute__((target_clones("avx2", "sse4.2", "default")))
#else
#define LT_VECTOR_CLONES
#endif

namespace lt {

namespace {

constexpr std::size_t kBlock = 256;  // pixels per block: 6 KiB of doubles

// True when some product c[k] * 255.99 lies outside the signed 32-bit range or is no number.
inline bool any_wide(const double* c, std::size_t n) {
    std::uint64_t wide = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double p = c[k] * 255.99;
        wide |= std::bit_cast<std::uint64_t>(
            lt::detail::pick((p > -2147483649.0) & (p < 2147483648.0), 0.0, 1.0));
    }
    return wide != 0;
}

// The common case in vector form: a product within the signed 32-bit range truncates to the
// same low eight bits through a 32-bit conversion, which every vector unit has. A row with a
// product outside it (or NaN) goes through quantise() once more.
inline void quantise_row(const double* c, std::size_t n, std::uint8_t* out) {
    for (std::size_t k = 0; k < n; ++k) {
        const double p = c[k] * 255.99;
        const bool fits = (p > -2147483649.0) & (p < 2147483648.0);
        out[k] = static_cast<std::uint8_t>(static_cast<std::int32_t>(fits ? p : 0.0));
    }
    if (any_wide(c, n)) {
        for (std::size_t k = 0; k < n; ++k) out[k] = quantise(c[k]);
    }
}

}  // namespace

LT_VECTOR_CLONES
void quantise_components(const double* c, std::size_t count, std::uint8_t* out) {
    for (std::size_t i = 0; i < count; i += kBlock) {
        const std::size_t n = count - i < kBlock ? count - i : kBlock;
        quantise_row(c + i, n, out + i);
    }
}

LT_VECTOR_CLONES
void convert_hsl_pixels(const float* hue, const float* sat, const float* lum, std::size_t count,
                        const HslRanges& ranges, std::uint8_t* red, std::uint8_t* green,
                        std::uint8_t* blue) {
    const double hmin = ranges.end[0], hspan = ranges.end[1] - ranges.end[0];
    const double smin = ranges.end[2], sspan = ranges.end[3] - ranges.end[2];
    const double lmin = ranges.end[4], lspan = ranges.end[5] - ranges.end[4];
    double r[kBlock], g[kBlock], b[kBlock];
    for (std::size_t i = 0; i < count; i += kBlock) {
        const std::size_t n = count - i < kBlock ? count - i : kBlock;
        const float* h = hue + i;
        const float* s = sat + i;
        const float* l = lum + i;
        for (std::size_t k = 0; k < n; ++k) {
            hsl_to_rgb(hmin + hspan * h[k], smin + sspan * s[k], lmin + lspan * l[k], r[k], g[k],
                       b[k]);
        }
        quantise_row(r, n, red + i);
        quantise_row(g, n, green + i);
        quantise_row(b, n, blue + i);
    }
}

}  // namespace lt
