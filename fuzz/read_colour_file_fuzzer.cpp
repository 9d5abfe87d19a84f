// Fuzz target: read_colour_file, the colour files of lumitint --relief --colours, and the colours
// of a few elevations from what it read.

#include <cmath>
#include <cstdint>
#include <limits>

#include "colour/colour_ramp.h"
#include "harness.h"

void lt::fuzz::fuzz_read(const std::uint8_t* data, std::size_t size) {
    ColourRamp ramp;
    char message[256];
    if (!read_colour_file(input_file(data, size), ramp, message, sizeof message)) return;
    resolve_colour_ramp(ramp, -100.0, 9000.0);
    const float z[] = {
        std::numeric_limits<float>::quiet_NaN(), -1e30f, -100.0f, 0.0f, 0.5f, 1234.5f, 9000.0f,
        std::numeric_limits<float>::infinity()};
    std::uint8_t rgba[4 * 8];
    ramp_colours(ramp, z, 8, rgba);
    const float shade[8] = {0.0f,  0.25f, 0.5f, 1.0f,
                            0.75f, 0.1f,  0.9f, std::numeric_limits<float>::quiet_NaN()};
    std::uint8_t bgr[3 * 8];
    blend_colours(Blend::kHsl, rgba, shade, 8, bgr);
    blend_colours(Blend::kHsv, rgba, shade, 8, bgr);
}
