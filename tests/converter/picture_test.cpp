// lumitint's TIFF pictures and the transparency of nodata, as processes, read back by Pillow
// and GDAL: the colours are the PPM picture's, alpha 0 exactly where a plane is nodata, RGBA
// only when some pixel is.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "raster/raster.h"
#include "support/files.h"
#include "support/run.h"
#include "support/trap.h"

namespace lt::test {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// The format, mode, size and every byte of the picture as Pillow decodes it (in its own mode),
// then what GDAL says of its compression and bands.
const char kDump[] = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
print(im.format, im.mode, im.size[0], im.size[1])
print(im.tobytes().hex())
if im.format == 'TIFF':
    from osgeo import gdal
    d = gdal.Open(sys.argv[1])
    print(d.GetMetadataItem('COMPRESSION', 'IMAGE_STRUCTURE'), d.RasterCount,
          ' '.join(gdal.GetColorInterpretationName(d.GetRasterBand(b + 1).GetColorInterpretation())
                   for b in range(d.RasterCount)))
)";

class Pictures : public ::testing::Test {
  protected:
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
    std::vector<std::string> dump(const std::string& name) {
        const RunResult r = run("/usr/bin/python3", {"-c", kDump, dir.file(name)});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines;
        std::size_t at = 0;
        for (std::size_t nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1) {
            lines.push_back(r.out.substr(at, nl - at));
        }
        return lines;
    }
    // The RGB bytes of the PPM picture of the same planes, in hex.
    std::string ppm_hex(const std::vector<std::string>& planes) {
        std::vector<std::string> args = planes;
        args.insert(args.end(), {"-o", "ref.ppm"});
        const RunResult r = lumitint(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const Bytes b = read_file(dir.file("ref.ppm"));
        static const char* digits = "0123456789abcdef";
        std::string hex;
        // After "P6\nW H\n255\n": three line feeds.
        std::size_t at = 0;
        for (int lf = 0; lf < 3; ++at) lf += b[at] == '\n';
        for (; at < b.size(); ++at) {
            hex += digits[b[at] >> 4];
            hex += digits[b[at] & 15];
        }
        return hex;
    }
    TempDir dir;
};

// Planes of w x h with a pattern.
void planes(std::uint32_t w, std::uint32_t h, std::vector<float>& hue, std::vector<float>& sat,
            std::vector<float>& lum) {
    hue.resize(std::size_t{w} * h);
    sat.resize(hue.size());
    lum.resize(hue.size());
    for (std::size_t i = 0; i < hue.size(); ++i) {
        hue[i] = static_cast<float>(i % 97) / 97;
        sat[i] = static_cast<float>(i % 13) / 12;
        lum[i] = static_cast<float>(i % 7) / 6;
    }
}

TEST_F(Pictures, TiffAndPngHoldThePpmColoursAndAlphaOnlyWithNodata) {
    // 700 x 800 is more than a round of the pipeline and many strips of the TIFF picture.
    const std::uint32_t w = 700;
    const std::uint32_t h = 800;
    std::vector<float> hue, sat, lum;
    planes(w, h, hue, sat, lum);
    write_mat("h.mat", hue, w, h);
    write_mat("s.mat", sat, w, h);
    write_mat("l.mat", lum, w, h);
    std::vector<float> holes = sat;
    for (std::size_t i = 5; i < holes.size(); i += 1001) holes[i] = kNan;
    write_mat("holes.mat", holes, w, h);
    const std::string size = std::to_string(w) + " " + std::to_string(h);

    const std::string rgb = ppm_hex({"h.mat", "s.mat", "l.mat"});
    for (const char* out : {"x.tif", "x.tiff", "x.png"}) {
        SCOPED_TRACE(out);
        const RunResult r = lumitint({"h.mat", "s.mat", "l.mat", "-o", out});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> d = dump(out);
        ASSERT_GE(d.size(), 2u);
        const bool tiff = std::string(out) != "x.png";
        EXPECT_EQ(d[0], std::string(tiff ? "TIFF" : "PNG") + " RGB " + size);
        EXPECT_TRUE(d[1] == rgb);
        if (tiff) {
            ASSERT_EQ(d.size(), 3u);
            EXPECT_EQ(d[2], "DEFLATE 3 Red Green Blue");
        }
    }

    // With nodata in the saturation: the same colours, alpha 0 exactly at the holes.
    const std::string holes_rgb = ppm_hex({"h.mat", "holes.mat", "l.mat"});
    std::string rgba;
    for (std::size_t i = 0; i < holes.size(); ++i) {
        rgba += holes_rgb.substr(6 * i, 6);
        rgba += std::isnan(holes[i]) ? "00" : "ff";
    }
    for (const char* out : {"y.tif", "y.png"}) {
        SCOPED_TRACE(out);
        const RunResult r = lumitint({"h.mat", "holes.mat", "l.mat", "-o", out});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> d = dump(out);
        ASSERT_GE(d.size(), 2u);
        const bool tiff = std::string(out) == "y.tif";
        EXPECT_EQ(d[0], std::string(tiff ? "TIFF" : "PNG") + " RGBA " + size);
        EXPECT_TRUE(d[1] == rgba);
        if (tiff) {
            ASSERT_EQ(d.size(), 3u);
            EXPECT_EQ(d[2], "DEFLATE 4 Red Green Blue Alpha");
        }
    }
    // Targa keeps three bytes a pixel: the PPM's colours in blue, green, red order.
    ASSERT_EQ(lumitint({"h.mat", "holes.mat", "l.mat", "-o", "y.tga"}).status, 0);
    const Bytes tga = read_file(dir.file("y.tga"));
    const Bytes ppm = read_file(dir.file("ref.ppm"));  // the picture of the holes
    ASSERT_EQ(tga.size(), 18 + 3 * holes.size());
    ASSERT_GE(ppm.size(), 3 * holes.size());
    const std::size_t p0 = ppm.size() - 3 * holes.size();
    std::size_t differ = 0;
    for (std::size_t i = 0; i < holes.size(); ++i) {
        differ += tga[18 + 3 * i] != ppm[p0 + 3 * i + 2] ||
                  tga[18 + 3 * i + 1] != ppm[p0 + 3 * i + 1] ||
                  tga[18 + 3 * i + 2] != ppm[p0 + 3 * i];
    }
    EXPECT_EQ(differ, 0u);
}

TEST_F(Pictures, TiffOfNoPixelsIsRefusedBeforeAnyFile) {
    write_file(dir.file("e.pgm"), "P2\n0 3\n255\n");
    const RunResult r = lumitint({"e.pgm", "e.pgm", "e.pgm", "-o", "e.tif"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: e.tif cannot hold a 0 x 3 image: at least 1 x 1.\n");
    EXPECT_FALSE(file_exists(dir.file("e.tif")));
}

}  // namespace
}  // namespace lt::test
