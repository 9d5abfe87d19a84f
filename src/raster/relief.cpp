// Hillshade, slope and aspect from the 3 x 3 window (see relief.h for the gradients).
//
// A row is made in chunks of kChunk pixels: first the gradients of every pixel whose whole
// window lies inside the frame, in one loop the compiler vectorises (a nodata neighbour makes
// them NaN); then, one by one, the pixels on the frame and those whose gradient came out NaN,
// with their missing neighbours extrapolated; then the planes from the gradients, in loops
// that vectorise too. The window's sums are single precision, everything after them double.

#include "raster/relief.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>

namespace lt {

namespace {

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define LT_VECTOR_CLONES __attribute__((target_clones("avx2", "sse4.2", "default")))
#else
#define LT_VECTOR_CLONES
#endif

constexpr std::size_t kChunk = 512;
constexpr double kPi = std::numbers::pi;
constexpr double kDegrees = 180.0 / kPi;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Bytes are rounded to the nearest, halves up. Planes of simple slopes land on exact halves
// (a 45 degree slope to the north gives 64.5 in multidirectional shading), which the double
// arithmetic misses by a few units in the last place; gdaldem rounds them up, and so do we.
constexpr double kHalf = 0.5 + 1e-9;

// The sums of the gradient of one window w (a b c / d e f / g h i), before the division by the
// pixel size. They are single precision, as the elevations are, added in this order: gdaldem
// adds them so, and its aspects of nearly flat ground agree with ours only then.
inline void window_sums(Gradient gradient, const float* w, double& x, double& y) {
    if (gradient == Gradient::kHorn) {
        x = static_cast<double>((w[2] + w[5] + w[5] + w[8]) - (w[0] + w[3] + w[3] + w[6]));
        y = static_cast<double>((w[0] + w[1] + w[1] + w[2]) - (w[6] + w[7] + w[7] + w[8]));
    } else {
        x = static_cast<double>(w[5] - w[3]);
        y = static_cast<double>(w[1] - w[7]);
    }
}

// The window of pixel x of a row, missing neighbours (beyond the frame or NaN) extrapolated as
// 2e - opposite, or, when the opposite is missing too, e for a side and the plane of its sides
// for a corner. False when the pixel itself is nodata.
bool extrapolated_window(const float* north, const float* row, const float* south,
                         std::uint32_t width, std::uint32_t x, float* w) {
    const float* rows[3] = {north, row, south};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const std::int64_t col = std::int64_t{x} + c - 1;
            float v = kNaN;
            if (rows[r] != nullptr && col >= 0 && col < std::int64_t{width}) v = rows[r][col];
            w[3 * r + c] = v;
        }
    }
    const float e = w[4];
    if (std::isnan(e)) return false;
    float got[9];
    for (int k = 0; k < 9; ++k) got[k] = w[k];
    // The four beside the cell first (b d f h), then the corners: a corner whose opposite is
    // missing too lies on the plane through the cell and its two sides, a = b + d - e.
    constexpr int kSides[4] = {1, 3, 5, 7};
    for (int k : kSides) {
        if (std::isnan(got[k])) w[k] = std::isnan(got[8 - k]) ? e : 2.0f * e - got[8 - k];
    }
    constexpr int kCorners[4][3] = {{0, 1, 3}, {2, 1, 5}, {6, 7, 3}, {8, 7, 5}};
    for (const auto& c : kCorners) {
        const int k = c[0];
        if (!std::isnan(got[k])) continue;
        w[k] = std::isnan(got[8 - k]) ? w[c[1]] + w[c[2]] - e : 2.0f * e - got[8 - k];
    }
    return true;
}

// gdaldem's byte for a shade: 1 for no light, else 1 + 254 shade rounded to the nearest.
inline double shade_byte(double shade) {
    const double byte = std::floor(1.0 + 254.0 * shade + kHalf);
    return shade <= 0.0 ? 1.0 : byte;
}

inline float byte_value(double byte) {
    return static_cast<float>(byte) / 255.0f;
}

// The hillshade equation: the cosine between the surface normal (-z gx, -z gy, 1) and the
// direction of the light (sin az cos alt, cos az cos alt, sin alt), as in ESRI's "How Hillshade
// works".
inline double lambert(const ReliefLight& l, double gx, double gy) {
    const double z = l.settings.z_factor;
    return (l.sin_alt - z * l.cos_alt * (gx * l.sin_az + gy * l.cos_az)) /
           std::sqrt(1.0 + z * z * (gx * gx + gy * gy));
}

LT_VECTOR_CLONES
void hillshade_values(const ReliefLight& l, const double* gx, const double* gy, std::size_t n,
                      float* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = byte_value(shade_byte(lambert(l, gx[i], gy[i])));
}

// Combined shading: the hillshade's angle weighted by the slope, darkening steep ground
// whichever way it faces.
void combined_values(const ReliefLight& l, const double* gx, const double* gy, std::size_t n,
                     float* out) {
    const double z = l.settings.z_factor;
    constexpr double kQuarter = (kPi / 2.0) * (kPi / 2.0);
    for (std::size_t i = 0; i < n; ++i) {
        double shade = lambert(l, gx[i], gy[i]);
        shade = shade < -1.0 ? -1.0 : shade > 1.0 ? 1.0 : shade;
        const double t = z * std::sqrt(gx[i] * gx[i] + gy[i] * gy[i]);
        const double c = 1.0 - std::acos(shade) * std::atan(t) / kQuarter;
        double byte = std::floor(1.0 + 254.0 * c + kHalf);
        if (byte < 1.0) byte = 1.0;
        out[i] = std::isnan(c) ? kNaN : byte_value(byte);
    }
}

// Multidirectional shading after Mark (1992), "Multidirectional, oblique-weighted, shaded-relief
// image of the Island of Hawaii", USGS Open-File Report 92-422: four lights at azimuths 225,
// 270, 315 and 360 degrees, each weighted by how squarely the slope faces across it.
LT_VECTOR_CLONES
void multidirectional_values(const ReliefLight& l, const double* gx, const double* gy,
                             std::size_t n, float* out) {
    const double z = l.settings.z_factor;
    const double zc = z * l.cos_alt;
    constexpr double kRoot = std::numbers::sqrt2 / 2.0;
    const double flat = std::floor(1.0 + 254.0 * l.sin_alt + kHalf);
    for (std::size_t i = 0; i < n; ++i) {
        const double p = gx[i];
        const double q = gy[i];
        const double r2 = p * p + q * q;
        double n225 = l.sin_alt - zc * (-p * kRoot - q * kRoot);
        double n270 = l.sin_alt - zc * (-p);
        double n315 = l.sin_alt - zc * (-p * kRoot + q * kRoot);
        double n360 = l.sin_alt - zc * q;
        n225 = n225 > 0.0 ? n225 : 0.0;
        n270 = n270 > 0.0 ? n270 : 0.0;
        n315 = n315 > 0.0 ? n315 : 0.0;
        n360 = n360 > 0.0 ? n360 : 0.0;
        const double sum =
            (r2 / 2.0 + p * q) * n225 + p * p * n270 + (r2 / 2.0 - p * q) * n315 + q * q * n360;
        const double v = std::floor(1.0 + 127.0 * sum / r2 / std::sqrt(1.0 + z * z * r2) + kHalf);
        const float shade = r2 > 0.0 ? byte_value(v) : byte_value(flat);
        out[i] = r2 == r2 ? shade : kNaN;
    }
}

// Igor Brejc's relief shading: the slope darkens ground by how far its aspect turns from the
// direction away from the light.
void igor_values(const ReliefLight& l, const double* gx, const double* gy, std::size_t n,
                 float* out) {
    const double z = l.settings.z_factor;
    for (std::size_t i = 0; i < n; ++i) {
        const double slope = std::atan(z * std::sqrt(gx[i] * gx[i] + gy[i] * gy[i])) * kDegrees;
        double aspect = std::atan2(-gy[i], -gx[i]);
        if (aspect < 0.0) aspect += 2.0 * kPi;
        double d = std::fabs(aspect - l.igor_direction);
        if (d > kPi) d = 2.0 * kPi - d;
        const double v = std::floor(255.0 * (1.0 - slope / 90.0 * (1.0 - d / kPi)) + kHalf);
        out[i] = std::isnan(v) ? kNaN : byte_value(v < 0.0 ? 0.0 : v);
    }
}

// atan(t) for t >= 0 (or NaN), in loops the compiler vectorises, where libm's atan is a call
// per value: t > 1 is folded to pi/2 - atan(1/t), t above tan(pi/8) to pi/4 + atan((t-1)/(t+1)),
// one halving atan(x) = 2 atan(x / (1 + sqrt(1 + x^2))) leaves |x| <= tan(pi/16) < 0.2, where
// the Taylor series to x^17 is within 2e-15 of the sum.
inline double atan_of_tangent(double t) {
    // Both sides of each fold are worked out, so that the loop needs no branch.
    const bool inverted = t > 1.0;
    const double inverse = 1.0 / t;
    double x = inverted ? inverse : t;
    const bool shifted = x > 0.41421356237309503;
    const double moved = (x - 1.0) / (x + 1.0);
    x = shifted ? moved : x;
    x = x / (1.0 + std::sqrt(1.0 + x * x));
    const double x2 = x * x;
    double p = 1.0 / 17.0;
    p = 1.0 / 15.0 - x2 * p;
    p = 1.0 / 13.0 - x2 * p;
    p = 1.0 / 11.0 - x2 * p;
    p = 1.0 / 9.0 - x2 * p;
    p = 1.0 / 7.0 - x2 * p;
    p = 1.0 / 5.0 - x2 * p;
    p = 1.0 / 3.0 - x2 * p;
    p = 1.0 - x2 * p;
    double a = 2.0 * x * p;
    a = shifted ? a + kPi / 4.0 : a;
    return inverted ? kPi / 2.0 - a : a;
}

LT_VECTOR_CLONES
void slope_values(const ReliefLight& l, const double* gx, const double* gy, std::size_t n,
                  float* out) {
    const double z = l.settings.z_factor;
    if (l.settings.percent) {
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = static_cast<float>(100.0 * z * std::sqrt(gx[i] * gx[i] + gy[i] * gy[i]));
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const double t = std::fabs(z) * std::sqrt(gx[i] * gx[i] + gy[i] * gy[i]);
        out[i] = static_cast<float>(atan_of_tangent(t) * kDegrees);
    }
}

// The compass direction the ground faces, downhill: (-gx, -gy) east and north.
void aspect_values(const double* gx, const double* gy, std::size_t n, float* out) {
    for (std::size_t i = 0; i < n; ++i) {
        if (gx[i] == 0.0 && gy[i] == 0.0) {
            out[i] = kNaN;
            continue;
        }
        double a = std::atan2(-gx[i], -gy[i]) * kDegrees;
        if (a < 0.0) a += 360.0;
        out[i] = static_cast<float>(a);
    }
}

// The gradients of the pixels [x0, x1) of a row whose windows lie inside the frame. True when
// one of them, or one of the pixels themselves, is NaN: beside or on nodata.
LT_VECTOR_CLONES
bool inner_gradients(Gradient gradient, const float* north, const float* row, const float* south,
                     std::size_t x0, std::size_t x1, double kx, double ky, double* gx, double* gy) {
    // A flag of a type as wide as the gradients, which the compiler vectorises.
    std::int64_t nan = 0;
    if (gradient == Gradient::kHorn) {
        for (std::size_t x = x0; x < x1; ++x) {
            const float a = north[x - 1], b = north[x], c = north[x + 1];
            const float d = row[x - 1], e = row[x], f = row[x + 1];
            const float g = south[x - 1], h = south[x], i = south[x + 1];
            const double sx = static_cast<double>((c + f + f + i) - (a + d + d + g)) * kx;
            const double sy = static_cast<double>((a + b + b + c) - (g + h + h + i)) * ky;
            gx[x - x0] = sx;
            gy[x - x0] = sy;
            nan |= static_cast<std::int64_t>(sx != sx) | static_cast<std::int64_t>(sy != sy) |
                   static_cast<std::int64_t>(e != e);
        }
        return nan != 0;
    }
    for (std::size_t x = x0; x < x1; ++x) {
        const double sx = static_cast<double>(row[x + 1] - row[x - 1]) * kx;
        const double sy = static_cast<double>(north[x] - south[x]) * ky;
        gx[x - x0] = sx;
        gy[x - x0] = sy;
        nan |= static_cast<std::int64_t>(sx != sx) | static_cast<std::int64_t>(sy != sy) |
               static_cast<std::int64_t>(row[x] != row[x]);
    }
    return nan != 0;
}

}  // namespace

ReliefLight relief_light(const ReliefSettings& settings) noexcept {
    ReliefLight l;
    l.settings = settings;
    const double alt = settings.altitude / kDegrees;
    const double az = settings.azimuth / kDegrees;
    l.sin_alt = std::sin(alt);
    l.cos_alt = std::cos(alt);
    l.sin_az = std::sin(az);
    l.cos_az = std::cos(az);
    double away = 1.5 * kPi - az;
    away = std::fmod(away, 2.0 * kPi);
    if (away < 0.0) away += 2.0 * kPi;
    l.igor_direction = away;
    return l;
}

void relief_row(const ReliefLight& light, const float* north, const float* row, const float* south,
                std::uint32_t width, const ReliefOutputs& out) noexcept {
    const ReliefSettings& s = light.settings;
    const Gradient gradient = s.gradient;
    const double divisor = gradient == Gradient::kHorn ? 8.0 : 2.0;
    const double kx = 1.0 / (divisor * s.ew * s.scale);
    const double ky = 1.0 / (divisor * s.ns * s.scale);
    const bool inside_rows = north != nullptr && south != nullptr;
    double gx[kChunk];
    double gy[kChunk];
    for (std::size_t x0 = 0; x0 < width; x0 += kChunk) {
        const std::size_t n = width - x0 < kChunk ? width - x0 : kChunk;
        const std::size_t x1 = x0 + n;
        // The pixels whose windows lie inside the frame: [lo, hi).
        std::size_t lo = x0 < 1 ? 1 : x0;
        std::size_t hi = x1 < width - std::size_t{1} ? x1 : width - std::size_t{1};
        if (!inside_rows || lo >= hi) lo = hi = x0;
        // Only the frame's pixels, and those on or beside nodata, need their windows mended.
        bool inner_gaps = false;
        if (lo < hi) {
            inner_gaps = inner_gradients(gradient, north, row, south, lo, hi, kx, ky,
                                         gx + (lo - x0), gy + (lo - x0));
        }
        for (std::size_t x = x0; x < x1; ++x) {
            const std::size_t i = x - x0;
            if (x >= lo && x < hi) {
                if (!inner_gaps) {
                    x = hi - 1;
                    continue;
                }
                if (!std::isnan(gx[i]) && !std::isnan(gy[i])) continue;
            }
            float w[9];
            if (!extrapolated_window(north, row, south, width, static_cast<std::uint32_t>(x), w)) {
                gx[i] = gy[i] = std::numeric_limits<double>::quiet_NaN();
                continue;
            }
            double sx = 0.0, sy = 0.0;
            window_sums(gradient, w, sx, sy);
            gx[i] = sx * kx;
            gy[i] = sy * ky;
        }
        if (out.shade != nullptr) {
            float* o = out.shade + x0;
            switch (s.shading) {
                case Shading::kHillshade:
                    hillshade_values(light, gx, gy, n, o);
                    break;
                case Shading::kCombined:
                    combined_values(light, gx, gy, n, o);
                    break;
                case Shading::kMultidirectional:
                    multidirectional_values(light, gx, gy, n, o);
                    break;
                case Shading::kIgor:
                    igor_values(light, gx, gy, n, o);
                    break;
            }
        }
        if (out.slope != nullptr) slope_values(light, gx, gy, n, out.slope + x0);
        if (out.aspect != nullptr) aspect_values(gx, gy, n, out.aspect + x0);
        // A nodata pixel stays nodata, whatever its neighbours made of its gradient.
        for (std::size_t x = x0; x < x1; ++x) {
            if (x >= lo && x < hi && !inner_gaps) {
                x = hi - 1;
                continue;
            }
            if (!std::isnan(row[x])) continue;
            if (out.shade != nullptr) out.shade[x] = kNaN;
            if (out.slope != nullptr) out.slope[x] = kNaN;
            if (out.aspect != nullptr) out.aspect[x] = kNaN;
        }
    }
}

void relief_rows(const ReliefLight& light, const float* window, std::uint32_t width,
                 std::uint32_t height, std::uint32_t first, std::uint32_t count,
                 const ReliefOutputs& out) noexcept {
    const std::uint32_t top = first == 0 ? 0 : first - 1;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t y = first + k;
        const float* row = window + std::size_t{y - top} * width;
        const float* north = y == 0 ? nullptr : row - width;
        const float* south = y + 1 >= height ? nullptr : row + width;
        const std::size_t at = std::size_t{k} * width;
        ReliefOutputs o;
        o.shade = out.shade == nullptr ? nullptr : out.shade + at;
        o.slope = out.slope == nullptr ? nullptr : out.slope + at;
        o.aspect = out.aspect == nullptr ? nullptr : out.aspect + at;
        relief_row(light, north, row, south, width, o);
    }
}

const char* relief_size_fault(std::uint32_t width, std::uint32_t height) noexcept {
    if (width < 2 || height < 2) {
        return "a relief needs a raster at least 2 pixels wide and 2 high";
    }
    return "";
}

}  // namespace lt
