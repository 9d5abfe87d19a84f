// A Matlab file is recognised by its content: every name that reaches read_pgm (any ending but
// ".pot" and ".tga") hands a file that starts neither with "P2", "P5" nor "GI" to read_matlab.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raster/matlab_fixture.h"
#include "raster/raster.h"
#include "support/files.h"
#include "support/trap.h"

namespace lt::test {
namespace {

TEST(MatlabRouting, ContentDecidesOverTheName) {
    struct Case {
        const char* name;
        bool warned;  // no known ending
    };
    const Case cases[] = {
        {"x.mat", false}, {"x.pgm", false}, {"x.png", false}, {"x.pg8", false},
        {"x.oct", false}, {"x.gif", false}, {"x.dat", true},  {"X.MAT", true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        // rows 2, columns 3, singles 0..5 in file order.
        write_file(path, matlab_file(10, 2, 3, {0, 1, 2, 3, 4, 5}));
        HeightfieldValues values;
        std::uint32_t width = 0, height = 0;
        int status = -1;
        const Outcome o =
            trap([&] { status = read_heightfield(values, width, height, path.c_str()); });
        ASSERT_TRUE(o.returned()) << o.err;
        EXPECT_EQ(status, 0);
        EXPECT_EQ(o.out, "Opening matlab file " + path + "...\n");
        EXPECT_EQ(o.err, c.warned
                             ? "Warning: " + path + " has a missing or unknown file extension\n"
                             : "");
        ASSERT_EQ(width, 3u);
        ASSERT_EQ(height, 2u);
        EXPECT_EQ(std::vector<float>(values.get(), values.get() + 6),
                  (std::vector<float>{0, 2, 4, 1, 3, 5}));
    }
}

TEST(MatlabRouting, WrittenMatlabFileIsReadBackThroughItsEnding) {
    TempDir dir;
    const std::string path = dir.file("topo.mat");
    const std::vector<float> raster = {0.25f, -1.0f, 8.0f, 0.5f};
    const Outcome w =
        trap([&] { EXPECT_EQ(write_matlab(raster.data(), 2, 2, path.c_str(), "topo"), 0); });
    ASSERT_TRUE(w.returned()) << w.err;
    HeightfieldValues values;
    std::uint32_t width = 0, height = 0;
    int status = -1;
    const Outcome o = trap([&] { status = read_heightfield(values, width, height, path.c_str()); });
    ASSERT_TRUE(o.returned()) << o.err;
    EXPECT_EQ(status, 0);
    ASSERT_EQ(width, 2u);
    ASSERT_EQ(height, 2u);
    EXPECT_EQ(std::vector<float>(values.get(), values.get() + 4), raster);
}

// A file whose first bytes are those of a PNG file but not its whole signature still reaches
// read_matlab, which refuses its first four bytes as a type code; the whole signature goes to
// the PNG reader.
TEST(MatlabRouting, PngLookalikeIsRefusedAsAnUnsupportedType) {
    TempDir dir;
    const std::string path = dir.file("image.png");
    write_file(path, Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x00, 0, 0, 0, 0x0D,
                           'I',  'H', 'D', 'R', 0,    0,    0,    1,    0, 0, 0, 1});
    HeightfieldValues values;
    std::uint32_t width = 0, height = 0;
    Outcome o = trap([&] { (void)read_heightfield(values, width, height, path.c_str()); });
    EXPECT_EQ(o.exit_status, 1);
    EXPECT_EQ(o.out, "Opening matlab file " + path + "...\n");
    EXPECT_EQ(o.err, "Unsupported file format type\n: Success\n");

    write_file(path, Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D,
                           'I',  'H', 'D', 'R', 0,    0,    0,    1,    0, 0, 0, 1});
    o = trap([&] { (void)read_heightfield(values, width, height, path.c_str()); });
    EXPECT_EQ(o.exit_status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Could not read PNG file " + path + ": end of stream.\n");
}

}  // namespace
}  // namespace lt::test
