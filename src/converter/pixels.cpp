// The per-pixel loop. Four pixels at a time go through hsl_to_rgb's arithmetic in vectors of
// four doubles (the compiler's generic vector types, so no instruction set is named here),
// taking a short path that holds for nearly every pixel:
//   - the hue, once stretched, lies in [0, 1), so hsl_to_rgb's wrapping of other hues is the
//     identity and is left out;
//   - the sextant's component choices are bit tests (one shift per choice) and the middle
//     component is shared: mid1 in even sextants, mid2 in odd ones;
//   - every product c * 255.99 lies within the signed 32-bit range, where a 32-bit
//     truncation keeps the same low eight bits as the 64-bit one.
// Four pixels for which any of that fails, and the last count mod 4 pixels, go through the
// scalar hsl_to_rgb and quantise(). The floating-point operations are hsl_to_rgb's, in its
// order, and -ffp-contract=off keeps them unfused, so both paths give the same bytes.
//
// Function multiversioning builds the loop for AVX2, for SSE4.2 and for the baseline
// instruction set; the loader picks one for the processor. Never -march=native.

#include "converter/pixels.h"

#include <cstring>

#include "colour/colour.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define LT_VECTOR_CLONES __attribute__((target_clones("avx2", "sse4.2", "default")))
#else
#define LT_VECTOR_CLONES
#endif

namespace lt {

namespace {

constexpr std::size_t kBlock = 256;  // quantise_components: components per check

// True when some product c[k] * 255.99 lies outside the signed 32-bit range or is no number.
inline bool any_wide(const double* c, std::size_t n) {
    std::uint64_t wide = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double p = c[k] * 255.99;
        wide |= ((p > -2147483649.0) & (p < 2147483648.0)) ? 0u : 1u;
    }
    return wide != 0;
}

// The common case in vector form: a product within the signed 32-bit range truncates to the
// same low eight bits through a 32-bit conversion. A row with a product outside it (or NaN)
// goes through quantise() once more.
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

inline void convert_one(const float* hue, const float* sat, const float* lum,
                        const HslRanges& ranges, std::size_t i, std::uint8_t* red,
                        std::uint8_t* green, std::uint8_t* blue) {
    const double* e = ranges.bounds;
    double r, g, b;
    hsl_to_rgb(e[0] + (e[1] - e[0]) * hue[i], e[2] + (e[3] - e[2]) * sat[i],
               e[4] + (e[5] - e[4]) * lum[i], r, g, b);
    red[i] = quantise(r);
    green[i] = quantise(g);
    blue[i] = quantise(b);
}

#if defined(__GNUC__)

// Every helper that takes or gives a vector is inlined into each clone of the loop, so that it
// is built for that clone's instruction set: an out-of-line helper would be built for the
// baseline, which passes vectors of four doubles differently from an AVX2 caller.
#define LT_LANES inline __attribute__((always_inline))

using D4 = double __attribute__((vector_size(32)));
using L4 = std::int64_t __attribute__((vector_size(32)));
using U4 = std::uint64_t __attribute__((vector_size(32)));
using I4 = std::int32_t __attribute__((vector_size(16)));
using F4 = float __attribute__((vector_size(16)));
using B16 = std::uint8_t __attribute__((vector_size(16)));
using B4 = std::uint8_t __attribute__((vector_size(4)));

LT_LANES D4 load(const float* p) {
    F4 f;
    std::memcpy(&f, p, sizeof f);
    return __builtin_convertvector(f, D4);
}

LT_LANES bool any(L4 mask) {
    return ((mask[0] | mask[1]) | (mask[2] | mask[3])) != 0;
}

// A set of sextants 0 to 6 as the bits 63 - k; shifting it left by k moves the bit of
// sextant k to the sign, so one shift per lane answers "is the lane's sextant in the set".
constexpr std::int64_t sextants(std::uint64_t bits) {
    std::uint64_t set = 0;
    for (int k = 0; k < 7; ++k) {
        if (bits & (1u << k)) set |= std::uint64_t{1} << (63 - k);
    }
    return static_cast<std::int64_t>(set);
}

LT_LANES L4 in(std::int64_t set, L4 k) {
    return (L4{set, set, set, set} << k) < 0;
}

LT_LANES D4 magnitude(D4 x) {
    return reinterpret_cast<D4>(reinterpret_cast<U4>(x) & 0x7FFFFFFFFFFFFFFFull);
}

LT_LANES void store_low_bytes(I4 q, std::uint8_t* out) {
    const B16 b = reinterpret_cast<B16>(q);
    const B4 low = __builtin_shufflevector(b, b, 0, 4, 8, 12);
    std::memcpy(out, &low, sizeof low);
}

// Pixels i to i + 3 on the short path; false, with nothing stored, when one of them needs
// the scalar one.
LT_LANES bool convert_four(D4 h, D4 s, D4 l, std::uint8_t* red, std::uint8_t* green,
                           std::uint8_t* blue) {
    if (any(~((h >= 0.0) & (h < 1.0)))) return false;
    const D4 v = l <= 0.5 ? l * (1.0 + s) : l + s - l * s;
    const D4 m = l + l - v;
    const D4 sv = (v - m) / v;
    const D4 h6 = h * 6.0;
    const I4 k32 = __builtin_convertvector(h6, I4);  // h6 in [0, 6]: the truncation fits
    const D4 f = h6 - __builtin_convertvector(k32, D4);
    const D4 vsf = v * sv * f;
    const D4 mid1 = m + vsf;
    const D4 mid2 = v - vsf;
    // Sextant 6 (a hue that rounds to 6 sixths) is red again, like sextant 0, with f = 0.
    const L4 k = __builtin_convertvector(k32, L4);
    const D4 mid = in(sextants(0b0101010), k) ? mid2 : mid1;
    const L4 black = v <= 0.0;
    D4 r = in(sextants(0b1100001), k) ? v : in(sextants(0b0010010), k) ? mid : m;
    D4 g = in(sextants(0b0000110), k) ? v : in(sextants(0b1001001), k) ? mid : m;
    D4 b = in(sextants(0b0011000), k) ? v : in(sextants(0b0100100), k) ? mid : m;
    r = (black ? 0.0 : r) * 255.99;
    g = (black ? 0.0 : g) * 255.99;
    b = (black ? 0.0 : b) * 255.99;
    // |p| < 2^31, false for NaN; the few products in (-2^31 - 1, -2^31] take the scalar path.
    const L4 wide = ~(magnitude(r) < 2147483648.0) | ~(magnitude(g) < 2147483648.0) |
                    ~(magnitude(b) < 2147483648.0);
    if (any(wide)) return false;
    store_low_bytes(__builtin_convertvector(r, I4), red);
    store_low_bytes(__builtin_convertvector(g, I4), green);
    store_low_bytes(__builtin_convertvector(b, I4), blue);
    return true;
}

#endif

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
    std::size_t i = 0;
#if defined(__GNUC__)
    const double hmin = ranges.bounds[0], hspan = ranges.bounds[1] - ranges.bounds[0];
    const double smin = ranges.bounds[2], sspan = ranges.bounds[3] - ranges.bounds[2];
    const double lmin = ranges.bounds[4], lspan = ranges.bounds[5] - ranges.bounds[4];
    for (; count - i >= 4; i += 4) {
        if (convert_four(hmin + hspan * load(hue + i), smin + sspan * load(sat + i),
                         lmin + lspan * load(lum + i), red + i, green + i, blue + i)) {
            continue;
        }
        for (std::size_t j = i; j < i + 4; ++j)
            convert_one(hue, sat, lum, ranges, j, red, green, blue);
    }
#endif
    for (; i < count; ++i) convert_one(hue, sat, lum, ranges, i, red, green, blue);
}

void convert_hsl_to_bgr(const float* hue, const float* sat, const float* lum, std::size_t count,
                        const HslRanges& ranges, std::uint8_t* bgr) {
    // Through three small planes on the stack, then interleaved: the loop above stays the one
    // form of the arithmetic.
    constexpr std::size_t kStage = 1024;
    std::uint8_t red[kStage], green[kStage], blue[kStage];
    for (std::size_t i = 0; i < count; i += kStage) {
        const std::size_t n = count - i < kStage ? count - i : kStage;
        convert_hsl_pixels(hue + i, sat + i, lum + i, n, ranges, red, green, blue);
        std::uint8_t* p = bgr + 3 * i;
        for (std::size_t k = 0; k < n; ++k) {
            p[3 * k] = blue[k];
            p[3 * k + 1] = green[k];
            p[3 * k + 2] = red[k];
        }
    }
}

}  // namespace lt
