// hfconvert --hillshade/--slope/--aspect and lumitint --relief as processes: against gdaldem
// (and GDAL's hsv_merge.py) run in the test on DEMs GDAL wrote, the same bytes on any number of
// threads and across the rounds' boundaries, and every refusal before any output file.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "raster/raster.h"
#include "support/files.h"
#include "support/outside.h"
#include "support/param_name.h"
#include "support/run.h"

namespace lt::test {
namespace {

// An absolute path in the Debian layout of Python packages. The script is handed to
// /usr/bin/python3 as an argument, so it needs no executable bit.
constexpr const char* kHsvMerge = "/usr/lib/python3/dist-packages/osgeo_utils/samples/hsv_merge.py";

// A hilly DEM of 10 m cells as an ESRI ASCII grid, made a GeoTIFF of type by gdal_translate.
std::string gdal_dem(const TempDir& dir, std::uint32_t w, std::uint32_t h, const char* type) {
    // The corner given is the lower left one while the rows below run from the top down, so for h
    // = 43 the first row's upper edge lies at 5000000 + 43 * 10 = 5000430. No coordinate system
    // and no nodata value is named: tests that need those add them with gdal_copy().
    std::string text = "ncols " + std::to_string(w) + "\nnrows " + std::to_string(h) +
                       "\nxllcorner 300000\nyllcorner 5000000\ncellsize 10\n";
    char number[32];
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // Waves of 300 on a tilted plane, with steps of 0 to 18 from the remainder on top, so
            // that neighbouring cells differ unevenly and a wrong gradient weight or a swapped
            // axis shows.
            double v = 300.0 * std::sin(x / 8.0) * std::cos(y / 5.0) + 2.0 * x - 1.5 * y +
                       ((x * 5 + y * 3) % 7) * 3.0 + 800.0;
            // A fractional part for the float DEM. It has to come before the flat blocks are set,
            // or those would no longer be level.
            if (std::string(type) == "Float32") v += 0.41 * std::sin(x * 1.3 + y * 0.7);
            // Blocks of 11 x 9 cells whose column and row numbers add up to a multiple of 4 are
            // levelled at exactly 700. The aspect test needs this flat ground, and the nodata test
            // turns these same cells into holes with -a_nodata 700.
            if ((x / 11 + y / 9) % 4 == 0) v = 700.0;
            // Nine significant digits carry a 32-bit float through text unchanged. Int16 heights
            // are rounded here, so the conversion has no fraction left to round in its own way.
            std::snprintf(number, sizeof number, "%.9g ",
                          std::string(type) == "Int16" ? std::round(v) : v);
            text += number;
        }
        text += "\n";
    }
    // dem.asc is overwritten by the next call, but the GeoTIFF has the type in its name, so an
    // Int16 and a Float32 DEM can live in one folder. Two sizes of one type cannot.
    write_file(dir.file("dem.asc"), text);
    const std::string tif = dir.file(std::string("dem_") + type + ".tif");
    const RunResult r =
        run("/usr/bin/gdal_translate", {"-q", "-ot", type, dir.file("dem.asc"), tif});
    // EXPECT and not ASSERT, because an ASSERT macro returns without a value and does not compile
    // in a function that returns a string. After a failure the path is still returned and the
    // caller goes on.
    EXPECT_TRUE(outside_ran(r, "gdal-bin"));
    return tif;
}

// The pixels of a raw PGM (P5, maxval 255) or PPM (P6) whose header is "Px\nW H\n255\n".
Bytes netpbm_pixels(const std::string& path, const char* magic, std::uint32_t w, std::uint32_t h) {
    const Bytes b = read_file(path);
    // The header is compared byte for byte, which also checks the format and the size: for P5 at
    // 67 x 43 it is "P5\n67 43\n255\n", 13 bytes. A comment line in the header would fail here.
    const std::string head =
        std::string(magic) + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    EXPECT_GE(b.size(), head.size());
    EXPECT_EQ(std::string(b.begin(), b.begin() + static_cast<long>(head.size())), head) << path;
    return Bytes(b.begin() + static_cast<long>(head.size()), b.end());
}

// The heights of a TIFF as a row-major vector, pixel x,y at x + y * w, copied out because v frees
// its values on return. Callers rely on the file's nodata value arriving as NaN: the nodata test
// finds the holes that way.
std::vector<float> tiff_values(const std::string& path, std::uint32_t w, std::uint32_t h) {
    HeightfieldValues v;
    std::uint32_t rw = 0, rh = 0;
    EXPECT_EQ(read_tiff(v, rw, rh, path.c_str()), 0);
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    return std::vector<float>(v.get(), v.get() + std::size_t{rw} * rh);
}

// One shade spelt for both programs. The two option lists must ask for the same thing, as the test
// compares the outputs without knowing what was asked; the label also decides whether the frame is
// checked for zeros.
struct ShadeCase {
    const char* label;
    std::vector<std::string> ours;     // hfconvert's options (the DEM's pixels are its 10 m)
    std::vector<std::string> gdaldem;  // gdaldem's for the same shade
};

// An option left out of both lists is compared at the programs' defaults, so a change to
// hfconvert's default azimuth or altitude shows up in "default" and in other rows too. Options
// appear both as two arguments and joined with "=".
const ShadeCase kShadeCases[] = {
    {"default", {}, {}},
    {"zt_light",
     {"--gradient", "zevenbergen-thorne", "--azimuth", "120", "--altitude", "30", "--z-factor", "2",
      "--scale", "0.5"},
     {"-alg", "ZevenbergenThorne", "-az", "120", "-alt", "30", "-z", "2", "-s", "0.5"}},
    {"combined", {"--shading", "combined", "--z-factor=1.5"}, {"-combined", "-z", "1.5"}},
    {"multidirectional",
     {"--shading", "multidirectional", "--altitude", "55"},
     {"-multidirectional", "-alt", "55"}},
    {"igor",
     {"--shading", "igor", "--azimuth", "250", "--scale=2"},
     {"-igor", "-az", "250", "-s", "2"}},
};

class HillshadeProcess : public ::testing::TestWithParam<ShadeCase> {};

// On an Int16 DEM every interior byte is gdaldem's; the frame, which gdaldem leaves 0, is
// shaded. On a Float32 DEM within 1.
TEST_P(HillshadeProcess, EqualsGdaldemInside) {
    const ShadeCase& c = GetParam();
    TempDir dir;
    const std::uint32_t w = 67, h = 43;
    for (const char* type : {"Int16", "Float32"}) {
        SCOPED_TRACE(type);
        const std::string dem = gdal_dem(dir, w, h, type);
        // Options come first and the two operands, DEM and output, last. The outputs of the Int16
        // turn are overwritten in the Float32 turn, so both files must be read before the loop
        // goes round.
        std::vector<std::string> args = {"--hillshade"};
        args.insert(args.end(), c.ours.begin(), c.ours.end());
        args.insert(args.end(), {dem, dir.file("ours.pg8")});
        const RunResult ours = run(HFCONVERT_PATH, args);
        ASSERT_EQ(ours.status, 0) << ours.err;
        // The whole standard output: this DEM is not in degrees, so no line about its pixel size
        // comes before the writer's.
        EXPECT_EQ(ours.out, "Writing PGM binary...\n");
        EXPECT_EQ(ours.err, "");
        std::vector<std::string> g = {"hillshade", "-q"};
        g.insert(g.end(), c.gdaldem.begin(), c.gdaldem.end());
        // The PNM driver writes a one-band byte raster as a raw P5 file, which lets
        // netpbm_pixels() read both pictures.
        g.insert(g.end(), {"-of", "PNM", dem, dir.file("gdal.pgm")});
        const RunResult gr = run("/usr/bin/gdaldem", g);
        ASSERT_TRUE(outside_ran(gr, "gdal-bin"));
        const Bytes have = netpbm_pixels(dir.file("ours.pg8"), "P5", w, h);
        const Bytes want = netpbm_pixels(dir.file("gdal.pgm"), "P5", w, h);
        // Checked before the loop, which indexes both vectors up to w * h - 1.
        ASSERT_EQ(have.size(), std::size_t{w} * h);
        const int tolerance = std::string(type) == "Int16" ? 0 : 1;
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::size_t i = x + std::size_t{y} * w;
                // The outermost pixels lack a full 3 x 3 neighbourhood, and gdaldem has no value
                // there to compare with. They are only checked for having been shaded, which a
                // byte other than 0 shows; the igor case goes without that check, so a 0 passes
                // there.
                if (x == 0 || y == 0 || x + 1 == w || y + 1 == h) {
                    if (c.label != std::string("igor")) {
                        ASSERT_NE(have[i], 0) << "frame pixel " << x << "," << y;
                    }
                    continue;
                }
                // The bytes are widened to int so that 3 - 5 gives -2 and a distance of 2, and so
                // that the message prints numbers instead of characters.
                ASSERT_LE(std::abs(int{have[i]} - int{want[i]}), tolerance)
                    << "pixel " << x << "," << y << ": have " << int{have[i]} << ", want "
                    << int{want[i]};
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HillshadeProcess, ::testing::ValuesIn(kShadeCases), ByLabel{});

// hfconvert --slope (degrees and --percent) and --aspect to TIFF, against gdaldem's: within
// 0.001 degrees inside; gdaldem's flat aspect, -9999, is NaN here.
TEST(SlopeAspectProcess, EqualGdaldemInside) {
    TempDir dir;
    const std::uint32_t w = 45, h = 38;
    const std::string dem = gdal_dem(dir, w, h, "Float32");
    struct Case {
        const char* plane;
        const char* extra;
        const char* gdal_plane;
        const char* gdal_extra;
    };
    // A null extra means that no option is added. The two sides of a row must name the same unit:
    // --percent goes with gdaldem's -p.
    const Case cases[] = {{"--slope", nullptr, "slope", nullptr},
                          {"--slope", "--percent", "slope", "-p"},
                          {"--aspect", nullptr, "aspect", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.plane) + (c.extra ? c.extra : ""));
        std::vector<std::string> args = {c.plane};
        if (c.extra != nullptr) args.push_back(c.extra);
        args.insert(args.end(), {dem, dir.file("ours.tif")});
        const RunResult ours = run(HFCONVERT_PATH, args);
        ASSERT_EQ(ours.status, 0) << ours.err;
        std::vector<std::string> g = {c.gdal_plane, "-q"};
        if (c.gdal_extra != nullptr) g.push_back(c.gdal_extra);
        g.insert(g.end(), {dem, dir.file("gdal.tif")});
        ASSERT_TRUE(outside_ran(run("/usr/bin/gdaldem", g), "gdal-bin"));
        const std::vector<float> have = tiff_values(dir.file("ours.tif"), w, h);
        const std::vector<float> want = tiff_values(dir.file("gdal.tif"), w, h);
        int flats = 0;
        // Interior pixels only: y runs from 1 to h - 2. Writing y + 1 < h keeps the unsigned
        // arithmetic from wrapping, as h - 1 would for h = 0.
        for (std::uint32_t y = 1; y + 1 < h; ++y) {
            for (std::uint32_t x = 1; x + 1 < w; ++x) {
                const std::size_t i = x + std::size_t{y} * w;
                // gdaldem's marker is accepted in both forms, as the number itself or already
                // turned into NaN by the reader. Such a pixel has no value to compare, so it must
                // be NaN in our file as well.
                if (want[i] == -9999.0f || std::isnan(want[i])) {  // gdaldem's nodata
                    ++flats;
                    ASSERT_TRUE(std::isnan(have[i])) << x << "," << y;
                    continue;
                }
                // Percentages have no upper bound, so their tolerance grows with the value: 0.001
                // at 0 % and 0.051 at 50 %. Degrees keep a fixed 0.001.
                ASSERT_NEAR(have[i], want[i], c.extra ? 1e-3 * (1 + want[i]) : 1e-3)
                    << x << "," << y;
            }
        }
        // Without this the NaN branch could pass by never being reached. The levelled block in the
        // upper left corner alone gives 9 x 7 = 63 interior pixels whose neighbours all have the
        // same height.
        if (std::strcmp(c.plane, "--aspect") == 0) {
            EXPECT_GT(flats, 10);
        }
    }
}

// lumitint --relief --colours FILE --blend hsv: within 1 of gdaldem hillshade, gdaldem
// color-relief and GDAL's hsv_merge.py, on every interior pixel.
TEST(ColourReliefProcess, HsvBlendEqualsGdalPipeline) {
    TempDir dir;
    const std::uint32_t w = 52, h = 37;
    const std::string dem = gdal_dem(dir, w, h, "Int16");
    // Percentages are taken of the DEM's own range and mixed with plain elevations. 700 is the
    // height of the levelled blocks, so they hit an entry exactly while the hills are interpolated
    // between entries.
    write_file(dir.file("c.txt"),
               "0% 20 60 160\n700 40 140 60\n900 220 200 120\n1100 140 90 40\n100% 250 250 250\n");
    // The expected picture takes four steps: the shade and the colours are made separately from
    // the DEM, merged, and the merged TIFF is turned into a PPM. The merge reads the first two
    // outputs, so it has to come after both.
    ASSERT_TRUE(outside_ran(run("/usr/bin/gdaldem", {"hillshade", "-q", dem, dir.file("hs.tif")}),
                            "gdal-bin"));
    ASSERT_TRUE(outside_ran(
        run("/usr/bin/gdaldem", {"color-relief", "-q", dem, dir.file("c.txt"), dir.file("cr.tif")}),
        "gdal-bin"));
    // The script takes the colour picture first and the grey one second.
    const RunResult m = run("/usr/bin/python3", {kHsvMerge, "-q", dir.file("cr.tif"),
                                                 dir.file("hs.tif"), dir.file("merged.tif")});
    ASSERT_TRUE(outside_ran(m, "python3-gdal"));
    ASSERT_TRUE(
        outside_ran(run("/usr/bin/gdal_translate",
                        {"-q", "-of", "PNM", dir.file("merged.tif"), dir.file("merged.ppm")}),
                    "gdal-bin"));
    const RunResult r = run(LUMITINT_PATH, {"--relief", dem, "--colours", dir.file("c.txt"),
                                            "--blend", "hsv", "-o", dir.file("ours.ppm")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Bytes have = netpbm_pixels(dir.file("ours.ppm"), "P6", w, h);
    const Bytes want = netpbm_pixels(dir.file("merged.ppm"), "P6", w, h);
    ASSERT_EQ(have.size(), want.size());
    int worst = 0;
    for (std::uint32_t y = 1; y + 1 < h; ++y) {
        for (std::uint32_t x = 1; x + 1 < w; ++x) {
            for (std::size_t k = 0; k < 3; ++k) {
                // Three interleaved bytes a pixel: green (k = 1) of pixel 2,1 at w = 52 is byte 3
                // * (2 + 52) + 1 = 163.
                const std::size_t i = 3 * (x + std::size_t{y} * w) + k;
                const int d = std::abs(int{have[i]} - int{want[i]});
                worst = d > worst ? d : worst;
                ASSERT_LE(d, 1) << "pixel " << x << "," << y << " component " << k;
            }
        }
    }
}

// ---- Threads and rounds ----

// A 16-bit PGM DEM, w x h, from a formula: raw (streamed a block at a time) or plain (read
// whole).
Bytes pgm16_dem(std::uint32_t w, std::uint32_t h, bool plain = false) {
    // A maxval above 255 means two bytes a sample in the raw form. The plain form (P2) spells the
    // same numbers as text.
    const std::string head = std::string(plain ? "P2" : "P5") + "\n" + std::to_string(w) + " " +
                             std::to_string(h) + "\n65535\n";
    Bytes b(head.begin(), head.end());
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // The heights stay between 18000 and 42096, inside 16 bits and above 0, so the cast
            // below only drops the fraction and nothing wraps.
            const double v = 30000 + 12000 * std::sin(x / 23.0 + y / 61.0) * std::cos(y / 37.0) +
                             (x * 31 + y * 17) % 97;
            const auto s = static_cast<std::uint32_t>(v);
            // Both forms write the already truncated s, so they hold identical heights. The rounds
            // test depends on that when it expects the same output from either.
            if (plain) {
                append_text(b, std::to_string(s) + (x + 1 == w ? "\n" : " "));
            } else {
                // The format wants the high byte first: the first sample, 30000, becomes 117 and
                // 48.
                b.push_back(static_cast<std::uint8_t>(s >> 8));
                b.push_back(static_cast<std::uint8_t>(s & 255));
            }
        }
    }
    return b;
}

// One command to repeat over DEMs and thread counts. args leaves out the DEM and the output, which
// the test appends, since the two programs take the output differently; out's ending picks the
// format.
struct RoundJob {
    const char* label;
    const char* program;
    std::vector<std::string> args;
    const char* out;
};

const RoundJob kRoundJobs[] = {
    {"relief_tga", LUMITINT_PATH, {"--relief", "--z-factor", "300"}, "relief.tga"},
    {"relief_multidirectional_ppm",
     LUMITINT_PATH,
     {"--relief", "--shading", "multidirectional", "--z-factor", "300"},
     "relief.ppm"},
    {"hillshade_pg8", HFCONVERT_PATH, {"--hillshade", "--z-factor", "300"}, "hs.pg8"},
    {"slope_tif", HFCONVERT_PATH, {"--slope", "--z-factor", "300"}, "slope.tif"},
};

class ReliefRounds : public ::testing::TestWithParam<RoundJob> {};

// The same bytes on 1, 2, 3 and 7 threads, from streamed DEMs whose rounds (2040 rows of 257)
// end inside them, so that the halo rows cross a round's boundary (a raw PGM, a TIFF whose
// strips of 255 rows end elsewhere, a Matlab file read a run of columns at a time), and from
// the same DEM read whole (a plain PGM).
TEST_P(ReliefRounds, SameBytesOnAnyThreadsAndAcrossRounds) {
    const RoundJob& job = GetParam();
    TempDir dir;
    // 2100 rows make a full round of 2040 and a second one of 60, so there is one boundary,
    // between rows 2039 and 2040. With 2040 rows or fewer at this width the test would no longer
    // cross one.
    const std::uint32_t w = 257, h = 2100;
    write_file(dir.file("dem.pgm"), pgm16_dem(w, h));
    write_file(dir.file("plain.pgm"), pgm16_dem(w, h, true));
    // These copies are made by hfconvert itself from the raw PGM, so the containers differ and the
    // heights do not.
    for (const char* copy : {"dem.tif", "dem.mat"}) {
        ASSERT_EQ(run(HFCONVERT_PATH, {dir.file("dem.pgm"), dir.file(copy)}).status, 0);
    }
    // Filled by the first run, dem.pgm on one thread. The other 15 of the 4 x 4 runs are compared
    // with it, so DEM formats are checked against each other and not just thread counts.
    Bytes first;
    for (const char* dem : {"dem.pgm", "dem.tif", "dem.mat", "plain.pgm"}) {
        for (const char* threads : {"1", "2", "3", "7"}) {
            SCOPED_TRACE(std::string(dem) + ", LUMITINT_THREADS=" + threads);
            RunOptions options;
            options.env = {std::string("LUMITINT_THREADS=") + threads};
            std::vector<std::string> args = job.args;
            args.push_back(dir.file(dem));
            const std::string out = dir.file(job.out);
            // lumitint takes its output after -o, hfconvert as the last operand, so the DEM has to
            // be pushed before either.
            if (std::string(job.program) == LUMITINT_PATH) {
                args.insert(args.end(), {"-o", out});
            } else {
                args.push_back(out);
            }
            const RunResult r = run(job.program, args, options);
            ASSERT_EQ(r.status, 0) << r.err;
            const Bytes b = read_file(out);
            if (first.empty()) {
                first = b;
                // More than 257 * 2100 = 539700 bytes, one a pixel plus a header, so a truncated
                // picture cannot become the reference. It also makes sure that first is not empty,
                // which is what marks the reference as still to be set.
                ASSERT_GT(first.size(), std::size_t{w} * h);
            } else {
                ASSERT_TRUE(b == first);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ReliefRounds, ::testing::ValuesIn(kRoundJobs), ByLabel{});

// The README's commands make its pictures from the example DEM, byte for byte.
TEST(ReliefReadme, CommandsMakeThePictures) {
    TempDir dir;
    const std::string examples = EXAMPLES_DIR;
    const std::string docs = examples + "/../docs/";
    const RunResult plain =
        run(LUMITINT_PATH, {"--relief", examples + "/dem.tif", "-o", dir.file("relief.png")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    // The ranges, the DEM's path and size, and its elevations, in this order. The path is echoed
    // as it was given, so the expected text is built from the same string.
    EXPECT_EQ(plain.out, "H [0.67-0.00]  S [0.00-1.00]  L [0.00-1.00]\n" + examples +
                             "/dem.tif: [256 x 256] \nelevation [100-2000]\n");
    // The comparison is of files, not pixels: a change to the PNG writer's compression or chunks
    // fails here too, and then the pictures in docs have to be made anew.
    EXPECT_TRUE(read_file(dir.file("relief.png")) == read_file(docs + "relief.png"));
    const RunResult coloured = run(
        LUMITINT_PATH, {"--relief", examples + "/dem.tif", "--colours", examples + "/colours.txt",
                        "--blend", "hsv", "-o", dir.file("relief-colours.png")});
    ASSERT_EQ(coloured.status, 0) << coloured.err;
    EXPECT_TRUE(read_file(dir.file("relief-colours.png")) ==
                read_file(docs + "relief-colours.png"));
}

// The ranges after the DEM keep their meaning: a saturation range of 0 to 0 and a lightness
// range of 0.3 to 0.3 make every pixel the grey 0.3, whatever the ground.
TEST(ReliefRanges, StretchThePlanesAsForThree) {
    TempDir dir;
    write_file(dir.file("dem.pgm"), pgm16_dem(30, 20));
    // The six numbers are hmin hmax smin smax lmin lmax, after the DEM.
    const RunResult r = run(LUMITINT_PATH, {"--relief", dir.file("dem.pgm"), "0.5", "0.9", "0", "0",
                                            "0.3", "0.3", "-o", dir.file("grey.tga")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The line is 44 characters long with its newline. What follows it names the DEM's path in the
    // temporary folder and is not compared.
    EXPECT_EQ(r.out.substr(0, 44), "H [0.50-0.90]  S [0.00-0.00]  L [0.30-0.30]\n");
    const Bytes b = read_file(dir.file("grey.tga"));
    // An 18-byte TGA header and three bytes for each of the 30 x 20 = 600 pixels, uncompressed.
    ASSERT_EQ(b.size(), 18u + 3u * 600u);
    // With no saturation the three components equal the lightness: 0.3 * 255.99 = 76.797,
    // truncated to 76. The hue range of 0.5 to 0.9 must leave no trace.
    for (std::size_t i = 18; i < b.size(); ++i) ASSERT_EQ(b[i], 76) << i;  // 0.3 * 255.99
}

// A write that fails (here past a file size limit) ends the run with the writer's report and
// leaves no file, for the picture and for a plane written row after row or whole.
TEST(ReliefWriteFailure, LeavesNoFile) {
    TempDir dir;
    write_file(dir.file("dem.pgm"), pgm16_dem(300, 200));
    struct Case {
        const char* program;
        std::vector<std::string> args;
        const char* out;
    };
    // Plain file names, resolved through the working directory set below, so the error message
    // carries the bare name and can be compared as it stands.
    const Case cases[] = {{LUMITINT_PATH, {"--relief", "dem.pgm", "-o", "out.tga"}, "out.tga"},
                          {LUMITINT_PATH, {"--relief", "dem.pgm", "-o", "out.png"}, "out.png"},
                          {HFCONVERT_PATH, {"--hillshade", "dem.pgm", "out.pg8"}, "out.pg8"},
                          {HFCONVERT_PATH, {"--aspect", "dem.pgm", "out.tif"}, "out.tif"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        RunOptions options;
        options.cwd = dir.path();
        // 1000 bytes is far below what these runs produce: the PGM alone needs 300 * 200 = 60000
        // bytes of pixels. The DEM is larger than that too, but the test writes it before the
        // limited run starts.
        options.file_size_limit = 1000;
        const RunResult r = run(c.program, c.args, options);
        EXPECT_EQ(r.status, 1);
        const std::string tail = std::string("Error writing ") + c.out + ": File too large\n";
        // Only the end of standard error is compared, so other text may come first. The size is
        // tested before the subtraction, which would wrap on a shorter text.
        EXPECT_TRUE(r.err.size() >= tail.size() &&
                    r.err.compare(r.err.size() - tail.size(), tail.size(), tail) == 0)
            << r.err;
        // The folder holds just the DEM again: neither a partial output nor a temporary file is
        // left behind.
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"dem.pgm"});
    }
}

// ---- Georeferences and nodata ----

// gdal_translate's copy of src with args (a georeference given or taken away, a nodata value).
std::string gdal_copy(const TempDir& dir, const std::string& src, const char* name,
                      std::vector<std::string> args) {
    // args is taken by value so that it can be completed in place: -q in front, then the caller's
    // options, then source and destination, the order gdal_translate wants.
    args.insert(args.begin(), "-q");
    args.insert(args.end(), {src, dir.file(name)});
    EXPECT_TRUE(outside_ran(run("/usr/bin/gdal_translate", args), "gdal-bin"));
    return dir.file(name);
}

// The pixel size comes from the DEM's georeference, --scale dividing it: a DEM of 10 m pixels
// shades as the same DEM without a georeference and --scale 10; one in degrees (pixels of
// 1/1024 degree, centred on the equator) as --scale 111320 / 1024, said on standard output; at
// latitude 60 a degree of longitude is half as long.
TEST(ReliefGeoreference, PixelSizeFromTheGeoreference) {
    TempDir dir;
    const std::uint32_t w = 41, h = 30;
    const std::string dem = gdal_dem(dir, w, h, "Int16");
    // The BASELINE profile leaves the GeoTIFF tags out of the file, so its pixels have no known
    // size and --scale alone sets it.
    const std::string bare = gdal_copy(dir, dem, "bare_dem.tif", {"-co", "PROFILE=BASELINE"});
    const auto at_latitude = [&](const char* name, double latitude) {
        // Twelve digits write these corners exactly, for example 10 + 41 / 1024 = 10.0400390625.
        // std::to_string would stop at six decimals and make the pixels slightly other than 1/1024
        // degree.
        const auto text = [](double v) {
            char b[32];
            std::snprintf(b, sizeof b, "%.12g", v);
            return std::string(b);
        };
        // Half the DEM's height in degrees, 15 / 1024 for 30 rows. -a_ullr takes left, top, right,
        // bottom, so the latitude plus half comes before the latitude minus half.
        const double half = h / 2.0 / 1024;
        return gdal_copy(dir, dem, name,
                         {"-a_srs", "EPSG:4326", "-a_ullr", "10", text(latitude + half),
                          text(10 + w / 1024.0), text(latitude - half)});
    };
    const std::string equator = at_latitude("equator.tif", 0);
    const std::string north = at_latitude("north.tif", 60);
    struct Case {
        std::string dem;
        std::vector<std::string> options;
        std::vector<std::string> bare;  // the options that shade the bare DEM the same
        std::string said;               // standard output's line of the pixel size
    };
    const std::string degree = " metres (a degree of latitude taken as 111320 m, of longitude as ";
    // Scales multiply with the pixel size: 10 m pixels at --scale 2 match bare ones at --scale 20.
    // The northern DEM has an empty bare list because its pixels are 54.3555 m wide and 108.711 m
    // high, which a single --scale cannot express; there the reported sizes are what is checked.
    const Case cases[] = {
        {dem, {}, {"--scale", "10"}, ""},
        {dem,
         {"--scale", "2", "--gradient", "zevenbergen-thorne"},
         {"--scale", "20", "--gradient", "zevenbergen-thorne"},
         ""},
        {equator,
         {},
         {"--scale", "108.7109375"},
         equator + ": pixels of 108.711 x 108.711" + degree + "111320 m at latitude 0)\n"},
        {north,
         {},
         {},
         north + ": pixels of 54.3555 x 108.711" + degree + "55660 m at latitude 60)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dem);
        for (const char* plane : {"--hillshade", "--slope"}) {
            const char* ending = plane[2] == 'h' ? ".pg8" : ".tif";
            std::vector<std::string> args = {plane};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.insert(args.end(), {c.dem, dir.file(std::string("geo") + ending)});
            const RunResult r = run(HFCONVERT_PATH, args);
            ASSERT_EQ(r.status, 0) << r.err;
            // "Writing " is 8 characters. Comparing everything up to it also proves that nothing
            // is said about the pixel size where said is empty.
            EXPECT_EQ(r.out.substr(0, c.said.size() + 8), c.said + "Writing ");
            if (c.bare.empty()) continue;
            args = {plane};
            args.insert(args.end(), c.bare.begin(), c.bare.end());
            args.insert(args.end(), {bare, dir.file(std::string("bare") + ending)});
            ASSERT_EQ(run(HFCONVERT_PATH, args).status, 0);
            // Shades are compared as whole files. The slopes are compared by value, because the
            // TIFF made from the georeferenced DEM carries tags that the bare one's lacks.
            if (plane[2] == 'h') {
                EXPECT_TRUE(read_file(dir.file("geo.pg8")) == read_file(dir.file("bare.pg8")));
            } else {
                EXPECT_EQ(tiff_values(dir.file("geo.tif"), w, h),
                          tiff_values(dir.file("bare.tif"), w, h));
            }
        }
        const RunResult r = run(LUMITINT_PATH, {"--relief", c.dem, "-o", dir.file("r.tga")});
        ASSERT_EQ(r.status, 0) << r.err;
        // "] \n" ends lumitint's line with the raster's size, so the pixel size line has to come
        // directly after it.
        EXPECT_NE(r.out.find("] \n" + c.said), std::string::npos) << r.out;
    }
}

// What GDAL reads of each output beside its DEM (the arguments: pairs of DEM and output), a
// line each: its bands; whether its georeference (origin, pixel size, coordinate system) is
// the DEM's (a TIFF's); the pixels whose alpha (four bands) is other than 0 at nodata and 255
// elsewhere, or whose value (one band) is no NaN at nodata, and the NaNs elsewhere; the DEM's
// nodata pixels; a digest of the red, green and blue bands.
const char kGdalCheck[] = R"(
import sys, math, hashlib
from osgeo import gdal
gdal.UseExceptions()
for dem_name, name in zip(sys.argv[1::2], sys.argv[2::2]):
    dem = gdal.Open(dem_name)
    out = gdal.Open(name)
    words = ['bands', str(out.RasterCount)]
    if name.endswith('.tif'):
        same = out.GetGeoTransform() == dem.GetGeoTransform() and \
            out.GetProjection() == dem.GetProjection() and out.GetProjection() != ''
        words += ['georeference', 'same' if same else 'differs']
    mask = dem.GetRasterBand(1).GetMaskBand().ReadRaster()
    if out.RasterCount == 4:
        alpha = out.GetRasterBand(4).ReadRaster()
        words += ['wrong', str(sum(1 for a, m in zip(alpha, mask) if a != (255 if m else 0)))]
    if out.RasterCount == 1:
        b = out.GetRasterBand(1)
        nan = [math.isnan(x) for x in b.ReadAsArray().ravel()]
        words += ['nodata', str(b.GetNoDataValue()),
                  'wrong', str(sum(1 for n, m in zip(nan, mask) if m == 0 and not n)),
                  'elsewhere', str(sum(1 for n, m in zip(nan, mask) if m != 0 and n))]
    words += ['holes', str(sum(1 for m in mask if m == 0))]
    if out.RasterCount >= 3:
        rgb = b''.join(out.GetRasterBand(k).ReadRaster() for k in (1, 2, 3))
        words += ['rgb', hashlib.md5(rgb).hexdigest()[:8]]
    print(' '.join(words))
)";

// The relief picture (PNG, TIFF) is transparent exactly where the DEM has nodata and a TIFF
// one carries the DEM's georeference; a DEM without nodata makes an RGB picture; the colours
// are those of the PPM picture, which keeps its bytes (nodata black). A plane written to TIFF
// carries the georeference, nodata NaN (GDAL's nodata).
TEST(ReliefGeoreference, PicturesAndPlanesCarryItAndNodata) {
    TempDir dir;
    const std::uint32_t w = 47, h = 33;
    // A coordinate system is added here because kGdalCheck does not count an empty one as the
    // same, and gdal_dem() gives none.
    const std::string full =
        gdal_copy(dir, gdal_dem(dir, w, h, "Int16"), "full_dem.tif", {"-a_srs", "EPSG:32632"});
    // -a_nodata changes no pixel, it only declares 700 to be nodata. The levelled blocks turn into
    // holes, and so does a hill cell that happens to round to 700.
    const std::string holes = gdal_copy(dir, full, "holes_dem.tif", {"-a_nodata", "700"});
    // The nv entry gives nodata a colour of its own. The colours.png case below still expects
    // alpha 0 there.
    write_file(dir.file("c.txt"), "nv 0 0 255\n0% 20 60 160\n100% 250 250 250\n");
    struct Case {
        std::string dem;
        std::vector<std::string> args;  // OUT stands for the output
        std::string out;
        std::string want;  // kGdalCheck's line up to the holes
    };
    // Output names must differ, since the files are all checked together after the last run. The
    // order matters too: the colour comparison further down picks entries 1, 2 and 3 by number.
    const Case cases[] = {
        {full, {"--relief", full, "-o", "OUT"}, "full.tif", "bands 3 georeference same holes 0"},
        {holes, {"--relief", holes, "-o", "OUT"}, "holes.ppm", "bands 3 holes"},
        {holes, {"--relief", holes, "-o", "OUT"}, "holes.png", "bands 4 wrong 0 holes"},
        {holes,
         {"--relief", holes, "-o", "OUT"},
         "holes.tif",
         "bands 4 georeference same wrong 0 holes"},
        {holes,
         {"--relief", holes, "--elevation", "0", "2000", "-o", "OUT"},
         "elevation.tif",
         "bands 4 georeference same wrong 0 holes"},
        {holes,
         {"--relief", holes, "--colours", dir.file("c.txt"), "-o", "OUT"},
         "colours.png",
         "bands 4 wrong 0 holes"},
        {holes,
         {"--hillshade", holes, "OUT"},
         "hs.tif",
         "bands 1 georeference same nodata nan wrong 0 elsewhere 0 holes"},
        {holes,
         {"--aspect", holes, "OUT"},
         "aspect.tif",
         "bands 1 georeference same nodata nan wrong 0 elsewhere"},
    };
    // The script gets pairs of DEM and output in the order of cases and prints a line for each
    // pair, so line k belongs to case k and Python starts only once.
    std::vector<std::string> check = {"-c", kGdalCheck};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        std::vector<std::string> args = c.args;
        for (std::string& a : args) a = a == "OUT" ? dir.file(c.out) : a;
        const RunResult r = run(args[0] == "--relief" ? LUMITINT_PATH : HFCONVERT_PATH, args);
        ASSERT_EQ(r.status, 0) << r.err;
        check.insert(check.end(), {c.dem, dir.file(c.out)});
    }
    const RunResult g = run(kPython, check);
    ASSERT_TRUE(outside_ran(g, "python3-gdal"));
    std::vector<std::string> lines;
    for (std::size_t at = 0, nl; (nl = g.out.find('\n', at)) != std::string::npos; at = nl + 1) {
        lines.push_back(g.out.substr(at, nl - at));
    }
    // The loop below indexes cases by line number, so a script that stopped early has to end the
    // test here.
    ASSERT_EQ(lines.size(), std::size(cases)) << g.out;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        SCOPED_TRACE(cases[k].out);
        // Only the beginning is compared. Most expectations stop at "holes", whose number is not
        // fixed here, and the aspect's stops at "elsewhere", as flat ground is NaN in an aspect
        // without being nodata.
        EXPECT_EQ(lines[k].substr(0, cases[k].want.size()), cases[k].want) << lines[k];
        if (cases[k].dem == holes) {
            // Guards against a DEM without holes, for which "wrong 0" would prove nothing.
            EXPECT_EQ(lines[k].find("holes 0"), std::string::npos);
        }
    }
    // The PNG's and TIFF's colours are the PPM's, whose nodata is black.
    const auto rgb = [&](std::size_t k) { return lines[k].substr(lines[k].find(" rgb ")); };
    // Case 1 is the PPM, 2 the PNG and 3 the TIFF. The digest covers transparent pixels as well,
    // so black must lie under alpha 0 for them to agree.
    EXPECT_EQ(rgb(2), rgb(1));
    EXPECT_EQ(rgb(3), rgb(1));
    const Bytes ppm = netpbm_pixels(dir.file("holes.ppm"), "P6", w, h);
    const std::vector<float> dem = tiff_values(holes, w, h);
    int nodata = 0;
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        if (!std::isnan(dem[i])) continue;
        ++nodata;
        // The bytes are added as ints and none is negative, so a sum of 0 means that all three are
        // 0.
        ASSERT_EQ(ppm[3 * i] + ppm[3 * i + 1] + ppm[3 * i + 2], 0) << i;
    }
    // The levelled block in the corner alone has 11 x 9 = 99 pixels, so a lower count means that
    // the nodata was lost on the way.
    EXPECT_GT(nodata, 50);
}

// ---- Refusals ----

struct Refusal {
    const char* label;
    bool lumitint;
    std::vector<std::string> args;  // DEM stands for the DEM, DIR/ for the test's folder
    std::string err;
};

// The value is quoted in the message as it was typed, also when it came after "=". The rows cover
// bad values, options out of place, unusable files and wrong numbers of operands.
const Refusal kRefusals[] = {
    {"azimuth_word",
     true,
     {"--relief", "DEM", "--azimuth", "west"},
     "Error: --azimuth wants a number of degrees, not \"west\"\n"},
    {"azimuth_missing", true, {"--relief", "DEM", "--azimuth"}, "Error: --azimuth wants a value\n"},
    {"altitude_above",
     true,
     {"--relief", "DEM", "--altitude", "91"},
     "Error: --altitude wants degrees from 0 to 90, not \"91\"\n"},
    {"altitude_below",
     false,
     {"--hillshade", "--altitude=-1", "DEM", "DIR/o.pg8"},
     "Error: --altitude wants degrees from 0 to 90, not \"-1\"\n"},
    {"z_zero",
     true,
     {"--relief", "DEM", "--z-factor", "0"},
     "Error: --z-factor wants a number above 0, not \"0\"\n"},
    {"z_nan",
     false,
     {"--slope", "--z-factor", "nan", "DEM", "DIR/o.pg8"},
     "Error: --z-factor wants a number above 0, not \"nan\"\n"},
    {"scale_negative",
     false,
     {"--aspect", "--scale", "-3", "DEM", "DIR/o.tif"},
     "Error: --scale wants a number above 0, not \"-3\"\n"},
    {"shading_unknown",
     true,
     {"--relief", "DEM", "--shading", "soft"},
     "Error: --shading wants hillshade, combined, multidirectional or igor, not \"soft\"\n"},
    {"gradient_unknown",
     false,
     {"--hillshade", "--gradient", "sobel", "DEM", "DIR/o.pg8"},
     "Error: --gradient wants horn or zevenbergen-thorne, not \"sobel\"\n"},
    {"blend_unknown",
     true,
     {"--relief", "DEM", "--colours", "DIR/c.txt", "--blend", "screen"},
     "Error: --blend wants hsl, hsv or multiply, not \"screen\"\n"},
    {"blend_without_colours",
     true,
     {"--relief", "DEM", "--blend", "hsv"},
     "Error: --blend is an option of lumitint --relief --colours\n"},
    {"colour_bad_line",
     true,
     {"--relief", "DEM", "--colours", "DIR/bad.txt"},
     "Error: --colours DIR/bad.txt, line 2: want an elevation and R G B [A]\n"},
    {"colour_missing",
     true,
     {"--relief", "DEM", "--colours", "DIR/none.txt"},
     "Error: --colours DIR/none.txt: No such file or directory\n"},
    {"elevation_equal",
     true,
     {"--relief", "DEM", "--elevation", "5", "5"},
     "Error: --elevation wants two numbers LO HI, LO below HI, not \"5\" \"5\"\n"},
    {"elevation_short",
     true,
     {"--relief", "DEM", "--elevation", "5"},
     "Error: --elevation wants two numbers LO HI\n"},
    {"no_relief",
     true,
     {"--colours", "DIR/c.txt", "DEM"},
     "Error: --colours is an option of lumitint --relief\n"},
    {"no_plane",
     false,
     {"--azimuth", "10", "DEM", "DIR/o.pg8"},
     "Error: --azimuth is an option of hfconvert --hillshade, --slope or --aspect\n"},
    {"two_planes",
     false,
     {"--hillshade", "--slope", "DEM", "DIR/o.pg8"},
     "Error: --slope: one of --hillshade, --slope and --aspect at a time\n"},
    {"percent_not_slope",
     false,
     {"--hillshade", "--percent", "DEM", "DIR/o.pg8"},
     "Error: --percent is an option of hfconvert --slope\n"},
    {"relief_ending",
     true,
     {"--relief", "DEM", "-o", "DIR/o.jpg"},
     "Error: DIR/o.jpg has a missing or unknown file extension .jpg\n"},
    {"plane_ending",
     false,
     {"--hillshade", "DEM", "DIR/o.xyz"},
     "Error: DIR/o.xyz has a missing or unknown file extension .xyz\n"},
    {"one_row",
     false,
     {"--hillshade", "DIR/row.pgm", "DIR/o.pg8"},
     "Error: DIR/row.pgm is 5 x 1: a relief needs a raster at least 2 pixels wide and 2 "
     "high\n"},
    {"one_column",
     true,
     {"--relief", "DIR/column.pgm", "-o", "DIR/o.tga"},
     "Error: DIR/column.pgm is 1 x 4: a relief needs a raster at least 2 pixels wide and 2 "
     "high\n"},
    {"plane_one_operand",
     false,
     {"--hillshade", "DEM"},
     "Usage: hfconvert --hillshade|--slope|--aspect [options] <DEM> <OUT>\n"},
    {"relief_no_dem",
     true,
     {"--relief", "--azimuth", "10"},
     "Usage: lumitint --relief [options] <DEM> [hmin hmax smin smax lmin lmax]\n"},
    {"relief_too_many",
     true,
     {"--relief", "DEM", "1", "2", "3", "4", "5", "6", "7"},
     "Usage: lumitint --relief [options] <DEM> [hmin hmax smin smax lmin lmax]\n"},
    {"nodata_only",
     true,
     {"--relief", "DIR/nodata.tif", "-o", "DIR/o.tga"},
     "Error: DIR/nodata.tif holds nodata only: there is no relief to make\n"},
    {"nodata_only_plane",
     false,
     {"--aspect", "DIR/nodata.tif", "DIR/o.tif"},
     "Error: DIR/nodata.tif holds nodata only: there is no relief to make\n"},
};

// Replaces each DIR/ by the folder's path. The search starts from the beginning again after a
// replacement, so that path must not contain DIR/ itself or the loop would not end.
std::string in_dir(const std::string& s, const TempDir& dir) {
    std::string out = s;
    for (std::size_t at; (at = out.find("DIR/")) != std::string::npos;) {
        out.replace(at, 4, dir.path() + "/");
    }
    return out;
}

class ReliefRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(ReliefRefusals, NameTheOptionAndMakeNoFile) {
    const Refusal& c = GetParam();
    TempDir dir;
    write_file(dir.file("dem.pgm"), pgm16_dem(9, 7));
    // A complete raster: 5 x 1 with five one-byte samples, here the characters 1 to 5. The refusal
    // is then about its size and not about a damaged file; column.pgm is the same with 1 x 4.
    write_file(dir.file("row.pgm"), std::string("P5\n5 1\n255\n12345"));
    write_file(dir.file("column.pgm"), std::string("P5\n1 4\n255\n1234"));
    write_file(dir.file("c.txt"), "0 0 0 0\n1 255 255 255\n");
    write_file(dir.file("bad.txt"), "0 0 0 0\n1 255 255\n");
    // 4 x 3 pixels of NaN, which both programs must recognise as nodata throughout.
    const std::vector<float> nan(12, std::numeric_limits<float>::quiet_NaN());
    ASSERT_EQ(write_tiff(nan.data(), 4, 3, dir.file("nodata.tif").c_str()), 0);
    // Listed after the fixtures are written and before the program runs, so a difference at the
    // end is the program's doing.
    const std::vector<std::string> before = list_dir(dir.path());
    std::vector<std::string> args;
    // DEM is replaced only where it is the whole argument, while DIR/ is replaced anywhere inside
    // one.
    for (const std::string& a : c.args)
        args.push_back(a == "DEM" ? dir.file("dem.pgm") : in_dir(a, dir));
    RunOptions options;
    // Several lumitint rows name no output. Running inside the folder puts a file with a relative
    // default name into the listing as well, where it would be noticed.
    options.cwd = dir.path();
    const RunResult r = run(c.lumitint ? LUMITINT_PATH : HFCONVERT_PATH, args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, in_dir(c.err, dir));
    EXPECT_EQ(list_dir(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Table, ReliefRefusals, ::testing::ValuesIn(kRefusals), ByLabel{});

}  // namespace
}  // namespace lt::test
