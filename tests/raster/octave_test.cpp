#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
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
