// Pins the bytes of lumitint's hsl.tga for a large, varied input, so that any change to the
// per-pixel path (stretch, hsl_to_rgb, quantise, the Targa writer) that alters a single byte
// shows up. The hashes were taken from the plain scalar loop: one hsl_to_rgb call with a switch
// on the sextant and one quantise per component.
//
// The planes are 256 x 256 Targa heightfields: the hue plane holds every 16-bit sample once, in
// a scrambled order, and the saturation and lightness planes pseudo-random samples. The range
// sets push the components everywhere: hues below 0 and above 1, reversed ranges, lightness and
// saturation beyond [0, 1], products past 2^31 and past 2^63. Every case runs on the default
// number of threads and on 1, 2, 3 and 7 (LUMITINT_THREADS), which must all give those bytes.
//
// Rasters whose pixel counts do not divide the parallel loop's block, single rows, single
// columns and the empty raster are checked against the same scalar rule computed here.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "colour/colour.h"
#include "support/files.h"
#include "support/run.h"

namespace lt::test {
namespace {

constexpr std::uint32_t kSide = 256;

// The thread counts every output is checked on; "" leaves LUMITINT_THREADS as the test found it.
const char* const kThreadCounts[] = {"", "1", "2", "3", "7"};

RunOptions with_threads(const std::string& cwd, const std::string& threads) {
    RunOptions options{.cwd = cwd};
    if (!threads.empty()) options.env.push_back("LUMITINT_THREADS=" + threads);
    return options;
}

Bytes targa_plane(const std::vector<std::uint16_t>& samples, std::uint32_t width = kSide,
                  std::uint32_t height = kSide) {
    Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    append_u16le(b, width);
    append_u16le(b, height);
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
        for (const char* threads : kThreadCounts) {
            SCOPED_TRACE(label + "threads " + threads);
            const RunResult r = run(LUMITINT_PATH, args, with_threads(dir.path(), threads));
            ASSERT_EQ(r.status, 0) << r.err;
            const Bytes tga = read_file(dir.file("hsl.tga"));
            ASSERT_EQ(tga.size(), 18u + 3u * kSide * kSide);
            EXPECT_EQ(hex(fnv1a(tga)), hex(c.want));
        }
    }
}

// The scalar rule: each sample s stands for s / 65535 rounded to single precision, stretched
// into its range, through hsl_to_rgb, and each component's product with 255.99 truncated to
// 64 bits (0 when out of that range or no number), its low byte kept.
std::uint8_t reference_quantise(double c) {
    const double p = c * 255.99;
    if (!(p >= -9223372036854775808.0 && p < 9223372036854775808.0)) return 0;
    return static_cast<std::uint8_t>(static_cast<std::int64_t>(p));
}

Bytes reference_tga(const std::vector<std::uint16_t> (&planes)[3], std::uint32_t width,
                    std::uint32_t height, const double (&e)[6]) {
    Bytes b = targa_header(width, height);
    for (std::size_t i = 0; i < planes[0].size(); ++i) {
        double v[3];
        for (int k = 0; k < 3; ++k) {
            const auto sample = static_cast<float>(planes[k][i] / 65535.0);
            v[k] = e[2 * k] + (e[2 * k + 1] - e[2 * k]) * sample;
        }
        double r, g, bl;
        hsl_to_rgb(v[0], v[1], v[2], r, g, bl);
        b.push_back(reference_quantise(bl));
        b.push_back(reference_quantise(g));
        b.push_back(reference_quantise(r));
    }
    return b;
}

TEST(HslOutput, EveryThreadCountGivesTheSameBytesAtBlockEdges) {
    struct Size {
        std::uint32_t width, height;
    };
    // The parallel loop cuts 16384-pixel blocks: one short of a block, one over, several
    // blocks with a short last one, a single row and a single column of several blocks, one
    // pixel and none.
    const Size sizes[] = {{127, 129}, {129, 127}, {16385, 1}, {1, 40003}, {217, 311},
                          {1, 1},     {0, 0},     {0, 5},     {7, 0}};
    struct Range {
        std::vector<std::string> args;
        double end[6];
    };
    const Range ranges[] = {
        {{}, {0, 1, 0, 1, 0, 1}},
        {{"-2", "3", "-1", "2", "-0.5", "1.5"}, {-2, 3, -1, 2, -0.5, 1.5}},
        {{"0", "1", "0", "1", "-1e17", "1e17"}, {0, 1, 0, 1, -1e17, 1e17}},
    };
    std::uint32_t state = 777;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<std::uint16_t>(state >> 16);
    };
    for (const Size& size : sizes) {
        TempDir dir;
        const std::size_t count = std::size_t{size.width} * size.height;
        std::vector<std::uint16_t> planes[3];
        const char* const names[] = {"h.tga", "s.tga", "l.tga"};
        for (int k = 0; k < 3; ++k) {
            for (std::size_t i = 0; i < count; ++i) planes[k].push_back(next());
            write_file(dir.file(names[k]), targa_plane(planes[k], size.width, size.height));
        }
        for (const Range& range : ranges) {
            const Bytes want = reference_tga(planes, size.width, size.height, range.end);
            std::vector<std::string> args = {"h.tga", "s.tga", "l.tga"};
            args.insert(args.end(), range.args.begin(), range.args.end());
            for (const char* threads : kThreadCounts) {
                SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) +
                             ", ranges " + ::testing::PrintToString(range.args) + ", threads " +
                             threads);
                const RunResult r = run(LUMITINT_PATH, args, with_threads(dir.path(), threads));
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err, "");
                const Bytes have = read_file(dir.file("hsl.tga"));
                ASSERT_EQ(have.size(), want.size());
                EXPECT_TRUE(have == want);
            }
        }
    }
}

// LUMITINT_THREADS values that are no thread count are ignored: same output, nothing said.
TEST(HslOutput, InvalidThreadCountsAreIgnored) {
    TempDir dir;
    std::vector<std::uint16_t> planes[3];
    const char* const names[] = {"h.tga", "s.tga", "l.tga"};
    for (int k = 0; k < 3; ++k) {
        for (std::uint32_t i = 0; i < 300 * 70; ++i) {
            planes[k].push_back(
                static_cast<std::uint16_t>(i * static_cast<std::uint32_t>(k + 3) * 977u));
        }
        write_file(dir.file(names[k]), targa_plane(planes[k], 300, 70));
    }
    const double e[6] = {0, 1, 0, 1, 0, 1};
    const Bytes want = reference_tga(planes, 300, 70, e);
    const RunResult plain = run(LUMITINT_PATH, {"h.tga", "s.tga", "l.tga"}, {.cwd = dir.path()});
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const char* value :
         {"0", "-1", "+2", " 2", "2x", "", "abc", "1025", "99999999999999999999"}) {
        SCOPED_TRACE(std::string("LUMITINT_THREADS=") + value);
        const RunResult r =
            run(LUMITINT_PATH, {"h.tga", "s.tga", "l.tga"},
                {.cwd = dir.path(), .env = {std::string("LUMITINT_THREADS=") + value}});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(read_file(dir.file("hsl.tga")) == want);
    }
}

}  // namespace
}  // namespace lt::test
