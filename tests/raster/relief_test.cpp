// Hillshade, slope and aspect: planes whose answers are known by hand, edges and nodata, block
// splits, and gdaldem's own planes made in the test from DEMs that GDAL wrote.

#include "raster/relief.h"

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

// Marks nodata in the DEMs, and is also what the planes hold where a pixel has no answer.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Elevations row by row, the north row first: pixel (x, y) is at x + y * width, so z must hold
// width * height values.
struct Dem {
    std::uint32_t width = 0, height = 0;
    std::vector<float> z;
};

// Every plane of a DEM in one call of relief_rows.
struct Planes {
    std::vector<float> shade, slope, aspect;
};

// Makes all three planes in one call that covers every row. The planes start at -1, which no right
// answer equals: a shade left unwritten becomes byte_of(-1) = -254, which matches neither a byte
// from 0 to 255 nor the -1 that stands for nodata.
Planes planes_of(const Dem& dem, const ReliefSettings& s) {
    Planes p;
    const std::size_t n = dem.z.size();
    p.shade.assign(n, -1.0f);
    p.slope.assign(n, -1.0f);
    p.aspect.assign(n, -1.0f);
    relief_rows(relief_light(s), dem.z.data(), dem.width, dem.height, 0, dem.height,
                {p.shade.data(), p.slope.data(), p.aspect.data()});
    return p;
}

// Turns a shade from 0 to 1 into the nearest byte, so 0.71 gives 181.05 + 0.5, cut to 181. NaN is
// caught first because converting it to int has no defined result; it becomes -1, outside the
// range of bytes.
int byte_of(float v) {
    return std::isnan(v) ? -1 : static_cast<int>(v * 255.0f + 0.5f);
}

// The order is shared with kShadingNames and with the bytes of HandPlane, all indexed by the same
// k. A change of order here must be made in all three.
const Shading kShadings[] = {Shading::kHillshade, Shading::kCombined, Shading::kMultidirectional,
                             Shading::kIgor};
const char* const kShadingNames[] = {"hillshade", "combined", "multidirectional", "igor"};
const Gradient kGradients[] = {Gradient::kHorn, Gradient::kZevenbergenThorne};

// Declared early because the block test uses it before its definition further down.
Dem hilly(std::uint32_t w, std::uint32_t h, bool fractional);

// ---- Planes known by hand ----

// A plane rising p per unit to the east and q to the north, 10 m pixels, first row north.
Dem tilted(double p, double q, std::uint32_t w = 7, std::uint32_t h = 5) {
    Dem d{w, h, std::vector<float>(std::size_t{w} * h)};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // Rows run south, so a rise to the north is subtracted as y grows. With p = -0.3 and q
            // = -0.4, pixel (1, 1) is 1000 - 3 + 4 = 1001.
            d.z[x + std::size_t{y} * w] = static_cast<float>(1000.0 + p * 10.0 * x - q * 10.0 * y);
        }
    }
    return d;
}

// One plane with its expected answers. Slope is the arctangent of the gradient's length, and
// aspect is the downhill direction clockwise from north. For p = -0.3, q = -0.4 the length is 0.5,
// giving 26.565 degrees, and downhill points 0.3 east and 0.4 north, giving 36.87. Flat ground has
// no downhill direction, so its aspect is NaN.
struct HandPlane {
    const char* label;
    double p, q;
    int bytes[4];  // hillshade, combined, multidirectional, igor; the default light
    double slope, aspect;
};

// gdaldem's bytes (GDAL 3.6.2) for these planes in its four shadings, and the slope and
// aspect by hand.
const HandPlane kHandPlanes[] = {
    {"flat", 0, 0, {181, 255, 181, 255}, 0.0, NAN},
    {"east_45", 1, 0, {218, 211, 236, 223}, 45.0, 270.0},
    {"west_45", -1, 0, {38, 140, 20, 159}, 45.0, 90.0},
    {"north_45", 0, 1, {38, 140, 65, 159}, 45.0, 180.0},
    {"south_45", 0, -1, {218, 211, 192, 223}, 45.0, 0.0},
    {"p_m03_q_m04", -0.3, -0.4, {173, 216, 135, 221}, 26.56505118, 36.86989765},
    {"p_q_05", 0.5, 0.5, {148, 194, 199, 205}, 35.26438968, 225.0},
    {"p_m3", -3, 0, {1, 20, 1, 103}, 71.56505118, 90.0},
};

class HandPlanes : public ::testing::TestWithParam<HandPlane> {};

// The frame is held to the same numbers as the inside, for both gradients, since a plane has the
// same slope everywhere whichever neighbours a pixel has.
TEST_P(HandPlanes, EveryPixelEdgesAndCornersIncluded) {
    const HandPlane& hp = GetParam();
    const Dem dem = tilted(hp.p, hp.q);
    for (Gradient g : kGradients) {
        for (int k = 0; k < 4; ++k) {
            ReliefSettings s;
            s.ew = s.ns = 10.0;
            s.gradient = g;
            s.shading = kShadings[k];
            const Planes p = planes_of(dem, s);
            for (std::size_t i = 0; i < dem.z.size(); ++i) {
                SCOPED_TRACE(std::string(kShadingNames[k]) + " pixel " + std::to_string(i));
                // Slope and aspect are compared once per gradient, under the first shading; the
                // other three shadings add only their own bytes.
                if (k == 0) {
                    EXPECT_EQ(byte_of(p.shade[i]), hp.bytes[0]);
                    EXPECT_NEAR(p.slope[i], hp.slope, 1e-4);
                    // NaN needs its own branch because EXPECT_NEAR fails whenever one side is NaN.
                    if (std::isnan(hp.aspect)) {
                        EXPECT_TRUE(std::isnan(p.aspect[i])) << "have " << p.aspect[i];
                    } else {
                        EXPECT_NEAR(p.aspect[i], hp.aspect, 1e-4);
                    }
                }
                EXPECT_EQ(byte_of(p.shade[i]), hp.bytes[k]);
                // Every pixel of a plane reads as its first does.
                EXPECT_EQ(p.shade[i], p.shade[0]);
            }
        }
    }
}

// gtest wants the names within a suite to be unique and built from letters, digits and
// underscores, and the labels in the table keep to that.
INSTANTIATE_TEST_SUITE_P(Table, HandPlanes, ::testing::ValuesIn(kHandPlanes), ByLabel{});

// A plane with holes of nodata keeps its shade, slope and aspect on every pixel that has a
// value, beside the holes and on the frame as well; the holes stay nodata.
TEST(ReliefNodata, HolesStayHolesAndTheirRimsKeepThePlane) {
    Dem dem = tilted(-0.3, -0.4, 9, 8);
    // Indices are x + 9 * y. 0, 1, 9 and 10 blank a 2x2 block in the first corner, 30, 31, 39 and
    // 40 blank the one from (3, 3) to (4, 4), and 71 is (8, 7), the last pixel.
    const std::size_t holes[] = {0, 1, 9, 10, 30, 31, 39, 40, 71};  // a corner, a 2x2, an edge
    for (std::size_t i : holes) dem.z[i] = kNaN;
    for (Gradient g : kGradients) {
        ReliefSettings s;
        s.ew = s.ns = 10.0;
        s.gradient = g;
        const Planes p = planes_of(dem, s);
        for (std::size_t i = 0; i < dem.z.size(); ++i) {
            SCOPED_TRACE("pixel " + std::to_string(i));
            if (std::isnan(dem.z[i])) {
                EXPECT_TRUE(std::isnan(p.shade[i]) && std::isnan(p.slope[i]) &&
                            std::isnan(p.aspect[i]));
                continue;
            }
            // The three numbers are the p_m03_q_m04 row of the table, hillshade column. They
            // depend on the tilt given to tilted() above, so the two must change together.
            EXPECT_EQ(byte_of(p.shade[i]), 173);
            EXPECT_NEAR(p.slope[i], 26.56505118, 1e-4);
            EXPECT_NEAR(p.aspect[i], 36.86989765, 1e-4);
        }
    }
}

// A pixel with no neighbour at all is shaded as flat ground.
TEST(ReliefNodata, AnIslandOfOnePixelIsFlat) {
    Dem dem{3, 3, std::vector<float>(9, kNaN)};
    dem.z[4] = 120.0f;
    const Planes p = planes_of(dem, ReliefSettings{});
    // 181 is the hillshade byte of the flat plane in the table.
    EXPECT_EQ(byte_of(p.shade[4]), 181);
    EXPECT_EQ(p.slope[4], 0.0f);
    EXPECT_TRUE(std::isnan(p.aspect[4]));
    // The eight pixels round the island have a neighbour with a value, yet must stay nodata: a
    // hole is not filled from beside it.
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 7u, 8u}) EXPECT_TRUE(std::isnan(p.shade[i])) << i;
}

// relief_size_fault answers with text, empty when the size will do. Two rows by two columns is the
// smallest size accepted here.
TEST(ReliefSize, OneRowOrOneColumnIsRefused) {
    EXPECT_STRNE(relief_size_fault(1, 50), "");
    EXPECT_STRNE(relief_size_fault(50, 1), "");
    EXPECT_STRNE(relief_size_fault(0, 0), "");
    EXPECT_STREQ(relief_size_fault(2, 2), "");
}

// Rows made in blocks of any size, each from its window of rows, give the bits of the rows
// made at once, for a width that crosses the inner chunks of a row.
TEST(ReliefBlocks, AnySplitGivesTheSameBits) {
    Dem dem = hilly(1100, 13, true);
    // 97 does not divide the width of 1100, so the holes shift from row to row: the first row ends
    // with one at 1067, and the next falls at column 64 of the second row. They therefore land on
    // different places relative to the block borders.
    for (std::size_t i = 0; i < dem.z.size(); i += 97) dem.z[i] = kNaN;
    for (int k = 0; k < 4; ++k) {
        ReliefSettings s;
        s.shading = kShadings[k];
        // Alternates the gradients over the shadings, so both are covered without running all
        // eight pairs.
        s.gradient = kGradients[k % 2];
        const Planes whole = planes_of(dem, s);
        const ReliefLight light = relief_light(s);
        for (std::uint32_t block : {1u, 2u, 5u, 12u}) {
            Planes p;
            // Starts at 0 where planes_of starts at -1, so a pixel that neither way of calling
            // writes still shows up as a difference.
            p.shade.assign(dem.z.size(), 0.0f);
            p.slope = p.aspect = p.shade;
            for (std::uint32_t y = 0; y < dem.height; y += block) {
                // The last block takes what is left: 13 rows in blocks of 5 are made as 5, 5 and
                // 3, and in blocks of 12 as 12 and 1.
                const std::uint32_t n = dem.height - y < block ? dem.height - y : block;
                const std::size_t at = std::size_t{y} * dem.width;
                // The window begins one row above the block, because shading a row needs the row
                // before it; for y = 5 it points at row 4. The first block has no row above, so
                // its window begins at row 0 itself. The output pointers begin at the block's own
                // row in either case.
                const float* window = dem.z.data() + (y == 0 ? 0 : at - dem.width);
                relief_rows(light, window, dem.width, dem.height, y, n,
                            {p.shade.data() + at, p.slope.data() + at, p.aspect.data() + at});
            }
            for (std::size_t i = 0; i < dem.z.size(); ++i) {
                // Compares bits and not values, since NaN never equals NaN and the holes would
                // fail an ordinary comparison.
                ASSERT_EQ(std::memcmp(&p.shade[i], &whole.shade[i], 4), 0) << block << " " << i;
                ASSERT_EQ(std::memcmp(&p.slope[i], &whole.slope[i], 4), 0) << block << " " << i;
                ASSERT_EQ(std::memcmp(&p.aspect[i], &whole.aspect[i], 4), 0) << block << " " << i;
            }
        }
    }
}

// ---- GDAL's DEMs and gdaldem's planes ----

// A DEM with ridges, valleys and flats of every orientation, as an ESRI ASCII grid of 10 m
// cells, turned by gdal_translate into a GeoTIFF of type.
Dem hilly(std::uint32_t w, std::uint32_t h, bool fractional) {
    Dem d{w, h, std::vector<float>(std::size_t{w} * h)};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            double v = 400.0 * std::sin(x / 6.0) * std::cos(y / 4.5) + 3.0 * x - 2.0 * y +
                       ((x * 7 + y * 13) % 11) * 4.0;
            if (fractional) v += 0.37 * std::sin(x * 1.7 + y * 0.3);
            // Integer division splits the grid into patches 9 wide and 7 high, and those whose
            // patch numbers add up to a multiple of 5 are levelled, such as the first one and the
            // one from x = 27, y = 14. The slope and aspect test relies on these for its flat
            // cells.
            if ((x / 9 + y / 7) % 5 == 0) v = 250.0;  // flats
            // Whole numbers go through an Int16 file unchanged, which is what lets the hillshade
            // test ask for exact bytes there.
            d.z[x + std::size_t{y} * w] = static_cast<float>(fractional ? v : std::round(v));
        }
    }
    return d;
}

// Writes the DEM as text and has gdal_translate convert it, so the GeoTIFF under test comes from
// GDAL and not from this project's writer. The type is part of the output name, so two types can
// share a directory, while dem.asc is overwritten. The cell size of 10 must agree with the ew and
// ns the tests set.
std::string gdal_dem(const TempDir& dir, const Dem& d, const char* type) {
    std::string text = "ncols " + std::to_string(d.width) + "\nnrows " + std::to_string(d.height) +
                       "\nxllcorner 500000\nyllcorner 4000000\ncellsize 10\n";
    char number[32];
    for (std::uint32_t y = 0; y < d.height; ++y) {
        for (std::uint32_t x = 0; x < d.width; ++x) {
            // Nine significant digits are enough to bring any float back exactly from text.
            std::snprintf(number, sizeof number, "%.9g ",
                          static_cast<double>(d.z[x + std::size_t{y} * d.width]));
            text += number;
        }
        text += "\n";
    }
    write_file(dir.file("dem.asc"), text);
    const std::string tif = dir.file(std::string("dem_") + type + ".tif");
    const RunResult r =
        run("/usr/bin/gdal_translate", {"-q", "-ot", type, dir.file("dem.asc"), tif});
    EXPECT_TRUE(outside_ran(r, "gdal-bin"));
    return tif;
}

// Reads a GeoTIFF and checks its size against the expected one. The vector is built from the size
// actually read, so a file of another size is reported without copying past its values.
std::vector<float> read_back(const std::string& path, std::uint32_t w, std::uint32_t h) {
    HeightfieldValues v;
    std::uint32_t rw = 0, rh = 0;
    EXPECT_EQ(read_tiff(v, rw, rh, path.c_str()), 0);
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    return std::vector<float>(v.get(), v.get() + std::size_t{rw} * rh);
}

// One hillshade setting, used twice: as gdaldem's arguments and as ReliefSettings. Where gdaldem
// takes no azimuth (multidirectional) or no altitude (igor), the table keeps 315 or 45 in that
// place.
struct GdalCase {
    const char* label;
    Shading shading;
    Gradient gradient;
    double azimuth, altitude, z, scale;
};

// Builds the arguments up to the file names, which the caller appends as input and then output.
// Horn is gdaldem's default and needs no -alg.
std::vector<std::string> gdaldem_args(const GdalCase& c) {
    std::vector<std::string> a = {"hillshade", "-q"};
    if (c.gradient == Gradient::kZevenbergenThorne)
        a.insert(a.end(), {"-alg", "ZevenbergenThorne"});
    if (c.shading == Shading::kCombined) a.push_back("-combined");
    if (c.shading == Shading::kMultidirectional) a.push_back("-multidirectional");
    if (c.shading == Shading::kIgor) a.push_back("-igor");
    // gdaldem takes no azimuth with -multidirectional and no altitude with -igor.
    if (c.shading != Shading::kMultidirectional) {
        a.insert(a.end(), {"-az", std::to_string(c.azimuth)});
    }
    if (c.shading != Shading::kIgor) a.insert(a.end(), {"-alt", std::to_string(c.altitude)});
    a.insert(a.end(), {"-z", std::to_string(c.z), "-s", std::to_string(c.scale)});
    return a;
}

// Every shading meets both gradients. The entries ending in light also move the light, the
// z-factor and the scale away from the plain values, so that a setting which is ignored or swapped
// shows.
const GdalCase kGdalCases[] = {
    {"hillshade_horn", Shading::kHillshade, Gradient::kHorn, 315, 45, 1, 1},
    {"hillshade_zt", Shading::kHillshade, Gradient::kZevenbergenThorne, 315, 45, 1, 1},
    {"hillshade_light", Shading::kHillshade, Gradient::kHorn, 100, 30, 2.5, 0.5},
    {"combined_horn", Shading::kCombined, Gradient::kHorn, 315, 45, 1, 1},
    {"combined_zt_light", Shading::kCombined, Gradient::kZevenbergenThorne, 200, 60, 3, 2},
    {"multi_horn", Shading::kMultidirectional, Gradient::kHorn, 315, 45, 1, 1},
    {"multi_zt_light", Shading::kMultidirectional, Gradient::kZevenbergenThorne, 315, 25, 1.5, 0.8},
    {"igor_horn", Shading::kIgor, Gradient::kHorn, 315, 45, 1, 1},
    {"igor_zt_light", Shading::kIgor, Gradient::kZevenbergenThorne, 20, 45, 2, 1.5},
};

class AgainstGdaldem : public ::testing::TestWithParam<GdalCase> {};

TEST_P(AgainstGdaldem, InteriorPixels) {
    const GdalCase& c = GetParam();
    TempDir dir;
    for (const char* type : {"Int16", "Float32"}) {
        SCOPED_TRACE(type);
        // The whole-number DEM must match gdaldem byte for byte. The Float32 one may be off by
        // one, as a shade close to the border between two bytes can round either way.
        const bool exact = std::string(type) == "Int16";
        const Dem dem = hilly(61, 47, !exact);
        const std::string tif = gdal_dem(dir, dem, type);
        const std::vector<float> read = read_back(tif, dem.width, dem.height);
        Dem ours = dem;
        // Our side works from the heights read back from the GeoTIFF, so both programs start from
        // the same stored values.
        ours.z = read;
        std::vector<std::string> args = gdaldem_args(c);
        args.insert(args.end(), {tif, dir.file("hs.tif")});
        const RunResult r = run("/usr/bin/gdaldem", args);
        ASSERT_TRUE(outside_ran(r, "gdal-bin"));
        const std::vector<float> want = read_back(dir.file("hs.tif"), dem.width, dem.height);
        ReliefSettings s;
        s.shading = c.shading;
        s.gradient = c.gradient;
        s.azimuth = c.azimuth;
        s.altitude = c.altitude;
        s.z_factor = c.z;
        s.scale = c.scale;
        s.ew = s.ns = 10.0;
        const Planes p = planes_of(ours, s);
        int off = 0, worst = 0;
        std::string first;
        // The frame is left out because gdaldem, run without -compute_edges, writes nodata there.
        // Writing y + 1 < height avoids subtracting from an unsigned height.
        for (std::uint32_t y = 1; y + 1 < dem.height; ++y) {
            for (std::uint32_t x = 1; x + 1 < dem.width; ++x) {
                const std::size_t i = x + std::size_t{y} * dem.width;
                const int have = byte_of(p.shade[i]);
                const int wantb = byte_of(want[i]);
                const int diff = std::abs(have - wantb);
                // Only the first pixel beyond the tolerance is described, and that alone fails the
                // test. off and worst count every difference, including those of 1 that Float32
                // allows, to show in the message how widespread the mismatch is.
                if (diff > (exact ? 0 : 1) && first.empty()) {
                    first = "pixel " + std::to_string(x) + "," + std::to_string(y) + ": have " +
                            std::to_string(have) + ", want " + std::to_string(wantb);
                }
                if (diff != 0) ++off;
                worst = diff > worst ? diff : worst;
            }
        }
        EXPECT_TRUE(first.empty()) << first << " (" << off << " differ, worst " << worst << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AgainstGdaldem, ::testing::ValuesIn(kGdalCases), ByLabel{});

// gdaldem slope (degrees and percent) and aspect on a Float32 DEM, both gradients, with a
// scale: every interior pixel within 0.001 degrees (aspect: flat cells, which gdaldem marks
// -9999, are NaN here). gdaldem's slope takes no z-factor (GDAL 3.6 ignores -z there); ours
// exaggerates the elevations as the hillshade does, checked against a DEM so multiplied.
TEST(SlopeAndAspectAgainstGdaldem, InteriorPixels) {
    TempDir dir;
    const Dem dem = hilly(53, 41, true);
    const std::string tif = gdal_dem(dir, dem, "Float32");
    Dem ours = dem;
    ours.z = read_back(tif, dem.width, dem.height);
    for (Gradient g : kGradients) {
        for (bool percent : {false, true}) {
            SCOPED_TRACE(std::string(g == Gradient::kHorn ? "horn" : "zt") +
                         (percent ? " percent" : " degrees"));
            // Options shared by both gdaldem modes; -p is added to slope alone, and the file names
            // go last.
            std::vector<std::string> alg = {"-q", "-s", "0.9"};
            if (g == Gradient::kZevenbergenThorne)
                alg.insert(alg.end(), {"-alg", "ZevenbergenThorne"});
            std::vector<std::string> slope = {"slope"}, aspect = {"aspect"};
            slope.insert(slope.end(), alg.begin(), alg.end());
            aspect.insert(aspect.end(), alg.begin(), alg.end());
            if (percent) slope.push_back("-p");
            slope.insert(slope.end(), {tif, dir.file("slope.tif")});
            aspect.insert(aspect.end(), {tif, dir.file("aspect.tif")});
            ASSERT_TRUE(outside_ran(run("/usr/bin/gdaldem", slope), "gdal-bin"));
            ASSERT_TRUE(outside_ran(run("/usr/bin/gdaldem", aspect), "gdal-bin"));
            const std::vector<float> want_slope = read_back(dir.file("slope.tif"), 53, 41);
            const std::vector<float> want_aspect = read_back(dir.file("aspect.tif"), 53, 41);
            ReliefSettings s;
            s.gradient = g;
            s.percent = percent;
            s.scale = 0.9;
            s.ew = s.ns = 10.0;
            const Planes p = planes_of(ours, s);
            // Checks the z-factor without gdaldem: the DEM with z_factor 1.5 must give the slopes
            // of a DEM whose heights were multiplied by 1.5 beforehand.
            Dem raised = ours;
            for (float& v : raised.z) v *= 1.5f;
            ReliefSettings sz = s;
            sz.z_factor = 1.5;
            const Planes pz = planes_of(ours, sz);
            const Planes praised = planes_of(raised, s);
            int flats = 0;
            for (std::uint32_t y = 1; y + 1 < dem.height; ++y) {
                for (std::uint32_t x = 1; x + 1 < dem.width; ++x) {
                    const std::size_t i = x + std::size_t{y} * dem.width;
                    // Degrees may differ by 0.001, while percent is held to a thousandth of the
                    // slope, so 200 percent allows 0.2. On a flat cell that tolerance is 0 and
                    // gdaldem's percentage must be matched exactly.
                    ASSERT_NEAR(p.slope[i], want_slope[i], percent ? 1e-3 * p.slope[i] : 1e-3)
                        << x << "," << y;
                    // The added 1 keeps the tolerance above zero on flat cells; a slope of 49
                    // allows 0.05.
                    ASSERT_NEAR(pz.slope[i], praised.slope[i], 1e-3 * (1 + pz.slope[i]));
                    if (want_aspect[i] == -9999.0f ||
                        std::isnan(want_aspect[i])) {  // gdaldem's nodata
                        ++flats;
                        ASSERT_TRUE(std::isnan(p.aspect[i])) << x << "," << y;
                    } else {
                        ASSERT_NEAR(p.aspect[i], want_aspect[i], 1e-3) << x << "," << y;
                    }
                }
            }
            // Makes sure the flat branch was really exercised. The first levelled patch alone, 9
            // by 7, has 7 by 5 = 35 cells with only level neighbours.
            EXPECT_GT(flats, 10);
        }
    }
}

}  // namespace
}  // namespace lt::test
