// Micro benchmarks of lumitint's per-pixel path: the whole loop (stretch, hsl_to_rgb,
// quantise) over a plane, and the quantisation alone. Each first checks its output against
// one scalar hsl_to_rgb and quantise() call per pixel, and refuses to time a wrong answer.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "colour/colour.h"
#include "converter/pixels.h"

namespace {

constexpr std::size_t kPixels = 1 << 20;

struct Planes {
    std::vector<float> hue, sat, lum;
};

// Hues through every sextant, saturations and lightnesses across [0, 1].
Planes make_planes() {
    Planes p{std::vector<float>(kPixels), std::vector<float>(kPixels), std::vector<float>(kPixels)};
    std::uint32_t state = 7;
    for (std::size_t i = 0; i < kPixels; ++i) {
        state = state * 1664525u + 1013904223u;
        // The hue climbs from 0 to exactly 1 over 4096 pixels and then starts again, which makes
        // 256 ramps over the plane.
        p.hue[i] = static_cast<float>(i % 4096) / 4095.0f;
        // The upper 24 bits of the state fit a float exactly, so the quotient runs from 0 to just
        // under 1 and never rounds up to 1.
        p.sat[i] = static_cast<float>(state >> 8) / 16777216.0f;
        p.lum[i] = 0.5f + 0.5f * std::sin(static_cast<float>(i) * 0.001f);
    }
    return p;
}

// The library may call this function several times while it settles on an iteration count, so the
// planes and the check are made anew on each call, outside the timed loop.
void BM_HslPlane(benchmark::State& state) {
    const Planes p = make_planes();
    // With 0 to 1 for each component, the check below can hand the plane values to hsl_to_rgb
    // without stretching them first.
    const lt::HslRanges ranges{{0, 1, 0, 1, 0, 1}};
    std::vector<std::uint8_t> red(kPixels), green(kPixels), blue(kPixels);
    lt::convert_hsl_pixels(p.hue.data(), p.sat.data(), p.lum.data(), kPixels, ranges, red.data(),
                           green.data(), blue.data());
    for (std::size_t i = 0; i < kPixels; ++i) {
        double r, g, b;
        hsl_to_rgb(p.hue[i], p.sat[i], p.lum[i], r, g, b);
        if (red[i] != lt::quantise(r) || green[i] != lt::quantise(g) ||
            blue[i] != lt::quantise(b)) {
            state.SkipWithError("convert_hsl_pixels differs from hsl_to_rgb and quantise");
            return;
        }
    }
    for (auto _ : state) {
        lt::convert_hsl_pixels(p.hue.data(), p.sat.data(), p.lum.data(), kPixels, ranges,
                               red.data(), green.data(), blue.data());
        // The three output pointers escape here, so that ClobberMemory makes the compiler treat
        // the pixels as read and keep the stores.
        benchmark::DoNotOptimize(red.data());
        benchmark::DoNotOptimize(green.data());
        benchmark::DoNotOptimize(blue.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kPixels));
}
BENCHMARK(BM_HslPlane)->Unit(benchmark::kMillisecond);

void BM_Quantise(benchmark::State& state) {
    std::vector<double> c(kPixels);
    // Components run from -0.2 to just under 1.2, with 0.5 at the middle element, so values below
    // 0 and above 1 are compared and timed too.
    for (std::size_t i = 0; i < kPixels; ++i) c[i] = -0.2 + 1.4 * static_cast<double>(i) / kPixels;
    std::vector<std::uint8_t> out(kPixels);
    lt::quantise_components(c.data(), kPixels, out.data());
    for (std::size_t i = 0; i < kPixels; ++i) {
        if (out[i] != lt::quantise(c[i])) {
            state.SkipWithError("quantise_components differs from quantise");
            return;
        }
    }
    for (auto _ : state) {
        lt::quantise_components(c.data(), kPixels, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kPixels));
}
BENCHMARK(BM_Quantise)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
