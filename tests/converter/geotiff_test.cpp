// GeoTIFF DEMs that GDAL wrote (Int16 with SRTM's -32768 voids, Float32 with NaN and -9999,
// sparse, grey+alpha, tiled and in strips, EPSG:32633 and EPSG:4326) through both programs, and
// what they write read back by GDAL: the same origin, pixel size and coordinate system, the same
// pixels nodata, every other value exact; lumitint's TIFF picture placed where the DEM lies, with
// the colours it made.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/run.h"

namespace lt::test {
namespace {

class GdalGeotiff : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        const RunResult r = run("/usr/bin/python3", {GDAL_GEOTIFF_SCRIPT, "make", dir_->path()});
        ASSERT_EQ(r.status, 0) << r.err;
        std::size_t at = 0;
        for (std::size_t nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1) {
            fixtures_->push_back(r.out.substr(at, nl - at));
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string file(const std::string& name) { return dir_->file(name); }
    static std::string script(const std::vector<std::string>& args) {
        std::vector<std::string> a = {GDAL_GEOTIFF_SCRIPT};
        a.insert(a.end(), args.begin(), args.end());
        const RunResult r = run("/usr/bin/python3", a);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    static TempDir* dir_;
    static std::vector<std::string>* fixtures_;
};

TempDir* GdalGeotiff::dir_ = nullptr;
std::vector<std::string>* GdalGeotiff::fixtures_ = new std::vector<std::string>;

TEST_F(GdalGeotiff, HfconvertKeepsGeoreferenceNodataAndValues) {
    // What GDAL counts as nodata in each fixture, of 37 x 23 = 851 pixels.
    const struct {
        const char* name;
        const char* result;
    } cases[] = {
        {"int16_strips.tif", "ok 851 95\n"}, {"int16_tiles.tif", "ok 851 95\n"},
        {"f32_nan_4326.tif", "ok 851 95\n"}, {"f32_9999.tif", "ok 851 95\n"},
        {"sparse.tif", "ok 851 683\n"},      {"grey_alpha.tif", "ok 851 95\n"},
        {"warped_alpha.tif", "ok 851 95\n"},
    };
    ASSERT_EQ(fixtures_->size(), std::size(cases));
    std::vector<std::string> args = {"compare"};
    std::string want;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = file(std::string("out-") + c.name);
        const RunResult r = run(HFCONVERT_PATH, {file(c.name), out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Writing TIFF file...\n");
        EXPECT_EQ(r.err, "");
        args.insert(args.end(), {file(c.name), out});
        want += std::string(c.name) + ": " + c.result;
    }
    // One line per pair, in order.
    const std::string have = script(args);
    std::string named;
    std::size_t at = 0;
    for (const auto& c : cases) {
        const std::size_t nl = have.find('\n', at);
        if (nl == std::string::npos) break;
        named += std::string(c.name) + ": " + have.substr(at, nl + 1 - at);
        at = nl + 1;
    }
    EXPECT_EQ(named, want);
}

TEST_F(GdalGeotiff, LumitintPictureLiesWhereTheDemLies) {
    std::vector<std::string> args = {"picture"};
    for (const char* dem : {"int16_strips.tif", "f32_nan_4326.tif", "grey_alpha.tif"}) {
        SCOPED_TRACE(dem);
        const std::string pic = file(std::string("pic-") + dem);
        const std::string ppm = file(std::string("pic-") + dem + ".ppm");
        for (const std::string& out : {pic, ppm}) {
            const RunResult r = run(LUMITINT_PATH, {"--stretch", file(dem), file(dem), file(dem),
                                                    "0.66", "0", "-o", out});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
        }
        args.insert(args.end(), {pic, file(dem), ppm});
    }
    EXPECT_EQ(script(args), "ok\nok\nok\n");
}

TEST_F(GdalGeotiff, PlanesThatLieApartAreWarnedAbout) {
    const RunResult r = run(LUMITINT_PATH, {file("int16_strips.tif"), file("f32_nan_4326.tif"),
                                            file("int16_tiles.tif"), "-o", file("apart.tif")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Warning: " + file("int16_strips.tif") + " and " + file("f32_nan_4326.tif") +
                         " have different georeferences.\n");
}

}  // namespace
}  // namespace lt::test
