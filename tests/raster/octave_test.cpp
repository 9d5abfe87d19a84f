#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "raster/raster.h"
#include "support/files.h"
#include "support/trap.h"

namespace lt::test {
namespace {

// Writes the raster as "topo" and hands back the file's text.
std::string octave_text(const std::vector<float>& values, std::uint32_t width, std::uint32_t height,
                        const char* matrix_name = "topo") {
    TempDir dir;
    const std::string path = dir.file("out.oct");
    const Outcome o = trap([&] {
        EXPECT_EQ(write_octave(values.data(), width, height, path.c_str(), matrix_name), 0);
    });
    EXPECT_TRUE(o.returned()) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"out.oct"});
    return read_text(path);
}

TEST(OctaveWrite, WholeFiles) {
    struct Case {
        const char* what;
        std::vector<float> values;
        std::uint32_t width, height;
        std::string want;
    };
    const std::string header_1x2 = "# name: topo\n# type: matrix\n# rows: 1\n# columns: 2\n";
    const Case cases[] = {
        {"2 x 1", {0.5f, 1.0f}, 2, 1, header_1x2 + "5.000000e-01 1.000000e+00 \n"},
        {"3 x 2",
         {0, 1, 2, -3, 4, 5},
         3,
         2,
         "# name: topo\n# type: matrix\n# rows: 2\n# columns: 3\n"
         "0.000000e+00 1.000000e+00 2.000000e+00 \n"
         "-3.000000e+00 4.000000e+00 5.000000e+00 \n"},
        {"height 0", {}, 4, 0, "# name: topo\n# type: matrix\n# rows: 0\n# columns: 4\n"},
        {"width 0, height 3",
         {},
         0,
         3,
         "# name: topo\n# type: matrix\n# rows: 3\n# columns: 0\n\n\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(octave_text(c.values, c.width, c.height), c.want);
    }
    EXPECT_EQ(octave_text({0.25f}, 1, 1, "a longer matrix name"),
              "# name: a longer matrix name\n# type: matrix\n# rows: 1\n# columns: 1\n"
              "2.500000e-01 \n");
}

TEST(OctaveWrite, ValueTexts) {
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {
        {0.5f, "5.000000e-01"},
        {1.0f, "1.000000e+00"},
        {0.0f, "0.000000e+00"},
        {-0.0f, "-0.000000e+00"},
        {-0.25f, "-2.500000e-01"},
        {123456.0f, "1.234560e+05"},
        {0.1f, "1.000000e-01"},
        {9.9999997e-7f, "1.000000e-06"},  // rounds up into the next decade
        {1.0000006f, "1.000001e+00"},
        {std::numeric_limits<float>::max(), "3.402823e+38"},
        {std::numeric_limits<float>::min(), "1.175494e-38"},
        {std::numeric_limits<float>::denorm_min(), "1.401298e-45"},
        {kNan, "nan"},
        {-kNan, "-nan"},
        {std::bit_cast<float>(0x7FA00001u), "nan"},  // signalling, with a payload
        {kInf, "inf"},
        {-kInf, "-inf"},
    };
    std::vector<float> values;
    std::string want =
        "# name: topo\n# type: matrix\n# rows: 1\n# columns: " + std::to_string(std::size(cases)) +
        "\n";
    for (const Case& c : cases) {
        values.push_back(c.value);
        want += std::string(c.text) + " ";
    }
    want += "\n";
    EXPECT_EQ(octave_text(values, static_cast<std::uint32_t>(values.size()), 1), want);
}

// The text of every value is the C library's "%e " text, over bit patterns of every kind and a
// row longer than one block of formatting.
TEST(OctaveWrite, AgreesWithPrintf) {
    const std::uint32_t width = 5000, height = 40;
    std::vector<float> values(std::size_t{width} * height);
    std::uint32_t x = 2463534242u;
    for (std::size_t i = 0; i < values.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Every other value from a narrow range, where rounding ties and near-ties are common.
        values[i] = i % 2 == 0 ? std::bit_cast<float>(x)
                               : static_cast<float>(x % 2000000) / 1024.0f - 976.0f;
    }
    std::string want = "# name: topo\n# type: matrix\n# rows: 40\n# columns: 5000\n";
    char text[64];
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t c = 0; c < width; ++c) {
            std::snprintf(text, sizeof text, "%e ", static_cast<double>(values[c + y * width]));
            want += text;
        }
        want += "\n";
    }
    const std::string have = octave_text(values, width, height);
    ASSERT_EQ(have.size(), want.size());
    EXPECT_TRUE(have == want);
}

// Values where exact formatting is hard, each with its neighbours a few steps either way:
// every power of two (2^-11 = 4.8828125e-04 is a tie that goes to the even digit), the singles
// on both sides of every power of ten and of every 9.9999995 * 10^x, where rounding to seven
// digits carries into the exponent, whole numbers and halves with eight digits ending in 5
// (ties), the ends of the range the writer does in integer arithmetic, subnormals, zeros,
// NaNs with and without the sign and payloads, infinities, repeated 8- and 16-bit sample
// values; then a sweep of fractions across every exponent and random bit patterns. Checked
// against the C library's "%e " for each, as one raster of many rows and blocks, on 1, 2, 3
// and 7 threads.
TEST(OctaveWrite, HardValuesAgreeWithPrintfOnEveryThreadCount) {
    std::vector<float> values;
    auto around = [&](float v, int steps) {
        float down = v, up = v;
        values.push_back(v);
        for (int i = 0; i < steps; ++i) {
            down = std::nextafter(down, -std::numeric_limits<float>::infinity());
            up = std::nextafter(up, std::numeric_limits<float>::infinity());
            values.push_back(down);
            values.push_back(up);
        }
    };
    for (int e = -149; e <= 127; ++e) around(std::ldexp(1.0f, e), 2);
    for (int x = -45; x <= 38; ++x) {
        around(static_cast<float>(std::pow(10.0, x)), 3);
        around(static_cast<float>(9.9999995 * std::pow(10.0, x)), 3);
        around(static_cast<float>(9.9999985 * std::pow(10.0, x)), 3);
        around(static_cast<float>(1.0000005 * std::pow(10.0, x)), 3);
    }
    // Whole numbers and halves counted in integers: a single stops growing at 2^24 + 1.
    for (int v = 9999990; v <= 10000200; ++v) values.push_back(static_cast<float>(v));
    for (int v = 16777000; v <= 16777216; ++v) values.push_back(static_cast<float>(v));
    for (int v = 1048500; v <= 1048700; ++v) values.push_back(static_cast<float>(v) + 0.5f);
    for (int v = 8388400; v <= 8388607; ++v) values.push_back(static_cast<float>(v) + 0.5f);
    around(9.9999995e-5f, 4);
    around(1.8e19f, 8);
    around(1.8446744e19f, 8);
    around(1e-21f, 8);
    around(1e-22f, 8);
    around(std::numeric_limits<float>::max(), 4);
    around(std::numeric_limits<float>::min(), 4);
    for (std::uint32_t bits : {0x00000000u, 0x80000000u, 0x00000001u, 0x80000001u, 0x007FFFFFu,
                               0x807FFFFFu, 0x00400000u, 0x7F800000u, 0xFF800000u, 0x7FC00000u,
                               0xFFC00000u, 0x7F800001u, 0xFF800001u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        values.push_back(std::bit_cast<float>(bits));
    }
    for (std::uint32_t exponent = 0; exponent < 256; ++exponent) {
        for (std::uint32_t f = 0; f < 64; ++f) {
            const std::uint32_t fraction = (f * 0x1FFFFFu + f * f * 977u) & 0x7FFFFFu;
            values.push_back(std::bit_cast<float>(exponent << 23 | fraction | (f & 1) << 31));
        }
    }
    // Values of 8- and 16-bit samples, repeated in a scrambled order, as rasters read from
    // integer formats hold them: the writer's cache of texts meets hits and colliding slots.
    for (std::uint32_t i = 0; i < 40000; ++i) {
        values.push_back(static_cast<float>((i * 7919u) % 256u / 255.0));
        values.push_back(static_cast<float>((i * 40503u) % 65536u / 65535.0));
    }
    std::uint32_t x = 88172645u;
    while (values.size() % 997 != 0 || values.size() < 3 * 16384 + 5000) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        values.push_back(std::bit_cast<float>(x));
    }
    const auto width = static_cast<std::uint32_t>(997);
    const auto height = static_cast<std::uint32_t>(values.size() / width);

    std::string want = "# name: topo\n# type: matrix\n# rows: " + std::to_string(height) +
                       "\n# columns: " + std::to_string(width) + "\n";
    char text[64];
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::snprintf(text, sizeof text, "%e ", static_cast<double>(values[i]));
        want += text;
        if (i % width == width - 1) want += "\n";
    }
    const char* saved = std::getenv("LUMITINT_THREADS");
    const std::string saved_text = saved != nullptr ? saved : "";
    for (const char* threads : {"1", "2", "3", "7"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        setenv("LUMITINT_THREADS", threads, 1);
        const std::string have = octave_text(values, width, height);
        ASSERT_EQ(have.size(), want.size());
        std::size_t at = 0;
        while (at < have.size() && have[at] == want[at]) ++at;
        EXPECT_EQ(at, have.size()) << "first difference at byte " << at << ": have \""
                                   << have.substr(at < 20 ? 0 : at - 20, 40) << "\", want \""
                                   << want.substr(at < 20 ? 0 : at - 20, 40) << "\"";
    }
    if (saved != nullptr) {
        setenv("LUMITINT_THREADS", saved_text.c_str(), 1);
    } else {
        unsetenv("LUMITINT_THREADS");
    }
}

// Rasters one column wide and one row wide across several blocks of text, and sizes that end
// inside a block, on several thread counts.
TEST(OctaveWrite, RowsAndColumnsAcrossBlocks) {
    struct Size {
        std::uint32_t width, height;
    };
    const Size sizes[] = {{1, 40000}, {40000, 1}, {16384, 2}, {3, 16385}, {129, 127}};
    const char* saved = std::getenv("LUMITINT_THREADS");
    const std::string saved_text = saved != nullptr ? saved : "";
    for (const Size& size : sizes) {
        std::vector<float> values(std::size_t{size.width} * size.height);
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i] = static_cast<float>(i) / 7.0f - 1000.0f;
        }
        std::string want = "# name: topo\n# type: matrix\n# rows: " + std::to_string(size.height) +
                           "\n# columns: " + std::to_string(size.width) + "\n";
        char text[64];
        for (std::size_t i = 0; i < values.size(); ++i) {
            std::snprintf(text, sizeof text, "%e ", static_cast<double>(values[i]));
            want += text;
            if (i % size.width == size.width - 1) want += "\n";
        }
        for (const char* threads : {"1", "3", "7"}) {
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) +
                         ", threads " + threads);
            setenv("LUMITINT_THREADS", threads, 1);
            EXPECT_TRUE(octave_text(values, size.width, size.height) == want);
        }
    }
    if (saved != nullptr) {
        setenv("LUMITINT_THREADS", saved_text.c_str(), 1);
    } else {
        unsetenv("LUMITINT_THREADS");
    }
}

TEST(OctaveWrite, UncreatableFileEndsTheProcess) {
    TempDir dir;
    const std::string path = dir.file("missing/out.oct");
    const float v = 1;
    const Outcome o = trap([&] { (void)write_octave(&v, 1, 1, path.c_str(), "topo"); });
    EXPECT_EQ(o.exit_status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Could not open output file : No such file or directory\n");
}

}  // namespace
}  // namespace lt::test
