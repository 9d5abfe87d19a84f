// Pins the bytes of lumitint's hsl.tga for a large, varied input, so that any change to the
// per-pixel path (stretch, hsl_to_rgb, quantise, the Targa writer) that alters a single byte
// shows up. The hashes were taken from the plain scalar loop: one hsl_to_rgb call with a switch
// on the sextant and one quantise per component.
//
// The planes are 256 x 256 Targa heightfields: the hue plane holds every 16-bit sample once, in
// a scrambled order, and the saturation and lightness planes pseudo-random samples. The range
// sets push the components everywhere: hues below 0 and above 1, reversed ranges, lightness and
// saturation beyond [0, 1], products past 2^31 and past 2^63.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run.h"

namespace lt::test {
namespace {

constexpr std::uint32_t kSide = 256;

Bytes targa_plane(const std::vector<std::uint16_t>& samples) {
    Bytes b = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    append_u16le(b, kSide);
    append_u16le(b, kSide);
    b.push_back(24);
    b.push_back(32);
    for (std::uint16_t s : samples) {
        b.push_back(0);
        b.push_back(static_cast<std::uint8_t>(s));
        b.push_back(static_cast<std::uint8_t>(s >> 8));
    }
    return b;
}

std::uint64_t fnv1a(const Bytes& bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::uint8_t c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

std::string hex(std::uint64_t v) {
    char text[19];
    std::snprintf(text, sizeof text, "0x%016" PRIx64, v);
    return text;
}

TEST(HslOutput, BytesStayTheSameForVariedInputAndRanges) {
    TempDir dir;
    std::vector<std::uint16_t> hue(kSide * kSide), sat(kSide * kSide), lum(kSide * kSide);
    std::uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<std::uint16_t>(state >> 16);
    };
    // 40503 is odd, so i -> i * 40503 mod 65536 visits every sample once.
    for (std::uint32_t i = 0; i < kSide * kSide; ++i) {
        hue[i] = static_cast<std::uint16_t>(i * 40503u);
        sat[i] = next();
        lum[i] = next();
    }
    // Runs of the extremes, so that whole vector lanes see them together.
    for (std::uint32_t i = 0; i < 64; ++i) {
        sat[i] = 0;
        lum[64 + i] = 0;
        lum[128 + i] = 65535;
        sat[192 + i] = 65535;
    }
    write_file(dir.file("h.tga"), targa_plane(hue));
    write_file(dir.file("s.tga"), targa_plane(sat));
    write_file(dir.file("l.tga"), targa_plane(lum));

    struct Case {
        std::vector<std::string> ranges;
        std::uint64_t want;
    };
    const Case cases[] = {
        {{}, 0xee69bd7b1041f90full},
        {{"1", "0"}, 0xa9bf5c0db19aa925ull},
        {{"-2", "3", "-1", "2", "-0.5", "1.5"}, 0xbc0c6079f8302610ull},
        {{"0", "1", "0", "1", "0", "2"}, 0xc79b875eb428d67bull},
        {{"-1e-300", "1", "0", "1", "0", "1"}, 0xee69bd7b1041f90full},
        {{"0", "1", "-1e7", "1e7", "-1e7", "1e7"}, 0x77bb1446e0222c2eull},
        {{"0", "1", "0", "1", "-1e17", "1e17"}, 0xd19f8f2a6b66e600ull},
        {{"0", "1", "0", "1", "-1e300", "1e300"}, 0x2bd915ee6727e5bfull},
        {{"-1e300", "1e300", "0", "1e300", "0", "1"}, 0xfd417fb077d8ed49ull},
        {{"0", "1", "-1", "1", "-1", "1"}, 0xe85846552753ac2eull},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"h.tga", "s.tga", "l.tga"};
        std::string label;
        for (const std::string& r : c.ranges) {
            args.push_back(r);
            label += r + " ";
        }
        SCOPED_TRACE(label);
        const RunResult r = run(LUMITINT_PATH, args, {.cwd = dir.path()});
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes tga = read_file(dir.file("hsl.tga"));
        ASSERT_EQ(tga.size(), 18u + 3u * kSide * kSide);
        EXPECT_EQ(hex(fnv1a(tga)), hex(c.want));
    }
}

}  // namespace
}  // namespace lt::test
