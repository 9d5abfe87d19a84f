// --stretch in both programs, as processes: the extremes found (nodata left out), the values
// mapped, the line printed, and the planes that cannot be stretched refused.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "raster/raster.h"
#include "support/files.h"
#include "support/run.h"
#include "support/trap.h"
#include "support/usage.h"

namespace lt::test {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

class Stretch : public ::testing::Test {
  protected:
    RunResult hfconvert(const std::vector<std::string>& args) {
        RunOptions options;
        options.cwd = dir.path();
        return run(HFCONVERT_PATH, args, options);
    }
    RunResult lumitint(const std::vector<std::string>& args) {
        RunOptions options;
        options.cwd = dir.path();
        return run(LUMITINT_PATH, args, options);
    }
    void write_mat(const std::string& name, const std::vector<float>& v, std::uint32_t w,
                   std::uint32_t h) {
        ASSERT_TRUE(trap([&] {
                        EXPECT_EQ(write_matlab(v.data(), w, h, dir.file(name).c_str(), "t"), 0);
                    }).returned());
    }
    std::vector<float> read_back(const std::string& name) {
        HeightfieldValues values;
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        const Outcome o =
            trap([&] { EXPECT_EQ(read_heightfield(values, w, h, dir.file(name).c_str()), 0); });
        EXPECT_TRUE(o.returned()) << o.err;
        if (!values) return {};
        return std::vector<float>(values.get(), values.get() + std::size_t{w} * h);
    }
    TempDir dir;
};

// Metres with a void: 100 m to 1100 m.
const std::vector<float> kDem = {100, 350, kNan, 1100, 600, 100, 850, 475};

TEST_F(Stretch, HfconvertMapsTheExtremesOntoTheRange) {
    write_mat("dem.mat", kDem, 4, 2);
    // Through the streamed writers (Targa, raw PGM), the ones that take the plane whole from a
    // streamed input (Matlab) and the ones that read it whole (TIFF, PNG).
    const struct {
        std::vector<std::string> args;
        const char* out;
        double lo, hi;
        int bits;  // 0: the value as a float; else the integer sample the format stores
    } cases[] = {
        {{"--stretch", "dem.mat", "out.tif"}, "out.tif", 0, 1, 0},
        {{"dem.mat", "--stretch", "out.mat"}, "out.mat", 0, 1, 0},
        {{"--stretch", "0.25", "-0.5", "dem.mat", "lo.mat"}, "lo.mat", 0.25, -0.5, 0},
        {{"--stretch", "dem.mat", "out.tga"}, "out.tga", 0, 1, 16},
        {{"--stretch", "dem.mat", "out.png"}, "out.png", 0, 1, 16},
        {{"--stretch", "dem.mat", "out.pg8"}, "out.pg8", 0, 1, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        const RunResult r = hfconvert(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("dem.mat: stretched from 100 to 1100\nWriting "), std::string::npos)
            << r.out;
        const std::vector<float> have = read_back(c.out);
        ASSERT_EQ(have.size(), kDem.size());
        for (std::size_t i = 0; i < kDem.size(); ++i) {
            SCOPED_TRACE(i);
            const double t = (double{kDem[i]} - 100) / 1000;
            const float want = static_cast<float>(c.lo * (1 - t) + c.hi * t);
            if (std::isnan(kDem[i])) {
                // Nodata stays NaN in the float formats; the integer formats write 0.
                if (c.bits == 0) {
                    EXPECT_TRUE(std::isnan(have[i]));
                } else {
                    EXPECT_EQ(have[i], 0.0f);
                }
            } else if (c.bits == 0) {
                EXPECT_EQ(have[i], want);
            } else {
                const double scale = c.bits == 16 ? 65535 : 255;
                EXPECT_EQ(have[i], static_cast<float>(std::trunc(want * scale) / scale));
            }
        }
        // The lowest ground is 0 and the highest the format's largest sample.
        if (c.lo == 0) {
            EXPECT_EQ(have[0], 0.0f);
            EXPECT_EQ(have[3], 1.0f);
        }
    }
}

TEST_F(Stretch, PlanesThatCannotBeStretchedAreRefused) {
    write_mat("flat.mat", {7, 7, kNan, 7, 7, 7, 7, 7}, 4, 2);
    write_mat("void.mat", {kNan, kNan}, 2, 1);
    write_mat("inf.mat", {1, std::numeric_limits<float>::infinity()}, 2, 1);
    write_mat("dem.mat", kDem, 4, 2);
    const struct {
        std::vector<std::string> args;
        const char* out;
        const char* err;
    } cases[] = {
        {{"--stretch", "flat.mat", "out.tga"},
         "Opening matlab file flat.mat...\n",
         "Error: flat.mat holds one value throughout (7): it cannot be stretched.\n"},
        {{"--stretch", "void.mat", "out.png"},
         "Opening matlab file void.mat...\n",
         "Error: void.mat holds nothing but nodata: it cannot be stretched.\n"},
        {{"--stretch", "inf.mat", "out.tif"},
         "Opening matlab file inf.mat...\n",
         "Error: inf.mat holds values from 1 to inf: it cannot be stretched.\n"},
        // A number after --stretch is LO, and HI must follow: "dem.mat" is none.
        {{"--stretch", "3", "dem.mat", "out.tga"}, "", kHfconvertUsage.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const RunResult r = hfconvert(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(file_exists(dir.file(c.args.back())));
    }
    const RunResult r = lumitint({"--stretch", "dem.mat", "flat.mat", "dem.mat", "-o", "x.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: flat.mat holds one value throughout (7): it cannot be stretched.\n");
    EXPECT_NE(r.out.find("dem.mat: stretched from 100 to 1100\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("flat.mat: stretched"), std::string::npos) << r.out;
    EXPECT_FALSE(file_exists(dir.file("x.png")));
}

// lumitint --stretch gives the picture of the planes stretched beforehand, each on its own,
// with the ranges then applied. Values whose stretch is exact in binary keep the bytes equal.
TEST_F(Stretch, LumitintStretchesEachPlaneBeforeItsRange) {
    const std::uint32_t w = 5;
    const std::uint32_t h = 3;
    std::vector<float> hue(w * h), sat(w * h), lum(w * h), hue01(w * h), sat01(w * h), lum01(w * h);
    for (std::uint32_t i = 0; i < w * h; ++i) {
        hue[i] = 2 + static_cast<float>(i % 9) * 0.5f;  // 2 to 6
        sat[i] = -8 + static_cast<float>(i % 5) * 4;    // -8 to 8
        lum[i] = static_cast<float>(i % 3) * 0.25f;     // 0 to 0.5
        hue01[i] = (hue[i] - 2) / 4;
        sat01[i] = (sat[i] + 8) / 16;
        lum01[i] = lum[i] / 0.5f;
    }
    lum[7] = lum01[7] = kNan;
    write_mat("h.mat", hue, w, h);
    write_mat("s.mat", sat, w, h);
    write_mat("l.mat", lum, w, h);
    write_mat("h01.mat", hue01, w, h);
    write_mat("s01.mat", sat01, w, h);
    write_mat("l01.mat", lum01, w, h);
    const RunResult r =
        lumitint({"h.mat", "s.mat", "l.mat", "--stretch", "0.5", "0", "-o", "stretched.tga"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "H [0.50-0.00]  S [0.00-1.00]  L [0.00-1.00]\n"
              "Opening matlab file h.mat...\nOpening matlab file s.mat...\n"
              "Opening matlab file l.mat...\n"
              "h.mat: [5 x 3] \ns.mat: [5 x 3] \nl.mat: [5 x 3] \n"
              "h.mat: stretched from 2 to 6\ns.mat: stretched from -8 to 8\n"
              "l.mat: stretched from 0 to 0.5\n");
    const RunResult plain = lumitint({"h01.mat", "s01.mat", "l01.mat", "0.5", "0", "-o", "01.tga"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(read_file(dir.file("stretched.tga")), read_file(dir.file("01.tga")));
}

}  // namespace
}  // namespace lt::test
