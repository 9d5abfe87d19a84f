// The TIFF reader's nodata and georeference on GDAL's files (tests/data/geotiff/README.md):
// GDAL_NODATA, sparse tiles and alpha samples become NaN, the GeoTIFF tags come back as stored,
// whole or streamed; damaged tags are warned about and left out, never a crash; and the writer
// puts them back with GDAL_NODATA "nan".

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/georeference.h"
#include "raster/raster.h"
#include "raster/rows.h"
#include "support/files.h"
#include "support/tiff_files.h"
#include "support/trap.h"

namespace lt::test {
namespace {

const std::string kData = std::string(TEST_DATA_DIR) + "/geotiff/";
constexpr std::uint32_t kW = 37, kH = 23;

// The fixtures' heights and voids.
double metres(std::uint32_t x, std::uint32_t y) {
    return 100 + 7 * x + 13 * y + (x * y) % 11;
}
bool void_at(std::uint32_t x, std::uint32_t y) {
    return (x + 2 * y) % 9 == 0;
}

struct Read {
    Outcome outcome;
    int status = -1;
    Heightfield raster;
    Georeference georeference;
    std::uint64_t nodata = 0;
};

Read read_georeferenced(const std::string& path) {
    Read r;
    r.outcome = trap([&] {
        r.status = read_heightfield_georeferenced(r.raster, r.georeference, r.nodata, path.c_str());
    });
    return r;
}

TEST(GeotiffRead, GdalFilesGiveTheirNodataAndGeoreference) {
    const GeoTransform utm{500000, 30, 0, 4650000, 0, -30};
    const GeoTransform wgs{6, 0.001, 0, 46, 0, -0.0005};
    const struct {
        const char* name;
        GeoTransform where;
        bool geographic;
        std::uint64_t nodata;
        double offset;  // the value at a pixel with data: metres + offset, or the grey sample
        bool grey;
    } cases[] = {
        {"int16_strips.tif", utm, false, 95, 0, false},
        {"int16_tiles.tif", utm, false, 95, 0, false},
        {"f32_nan_4326.tif", wgs, true, 95, 0.25, false},
        {"f32_9999.tif", utm, false, 95, 0.25, false},
        {"sparse.tif", wgs, true, 683, 0.25, false},
        {"grey_alpha.tif", utm, false, 95, 0, true},
        {"warped_alpha.tif", utm, false, 95, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = read_georeferenced(kData + c.name);
        ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
        EXPECT_EQ(r.outcome.err, "");
        ASSERT_EQ(r.status, 0);
        ASSERT_EQ(r.raster.width, kW);
        ASSERT_EQ(r.raster.height, kH);
        EXPECT_EQ(r.nodata, c.nodata);
        GeoTransform t;
        ASSERT_TRUE(geo_transform(r.georeference, &t));
        EXPECT_EQ(t, c.where);
        EXPECT_EQ(is_geographic(r.georeference), c.geographic);
        std::uint16_t epsg = 0;
        EXPECT_TRUE(
            geo_key(r.georeference, c.geographic ? kKeyGeographicType : kKeyProjectedType, &epsg));
        EXPECT_EQ(epsg, c.geographic ? 4326 : 32633);
        std::uint64_t wrong = 0;
        for (std::uint32_t y = 0; y < kH; ++y) {
            for (std::uint32_t x = 0; x < kW; ++x) {
                const float v = r.raster.values[y * kW + x];
                // The sparse file holds only its north-west corner, voids and all.
                const bool sparse = c.nodata == 683;
                if (sparse ? x >= 14 || y >= 12 : void_at(x, y)) {
                    wrong += std::isnan(v) ? 0 : 1;
                } else if (c.grey) {
                    wrong += v == static_cast<float>((x * 5 + y * 3) % 256 / 255.0) ? 0 : 1;
                } else {
                    wrong += v == static_cast<float>(metres(x, y) + c.offset) ? 0 : 1;
                }
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// A file in strips is streamed, and its rows carry the same.
TEST(GeotiffRead, StreamedStripsCarryNodataAndGeoreference) {
    HeightfieldRows rows;
    std::uint32_t w = 0, h = 0;
    const std::string path = kData + "f32_9999.tif";
    const Outcome o = trap([&] { ASSERT_EQ(open_heightfield_rows(rows, w, h, path.c_str()), 0); });
    ASSERT_TRUE(o.returned()) << o.err;
    EXPECT_FALSE(rows_are_whole(rows));
    const Read whole = read_georeferenced(path);
    EXPECT_EQ(rows.georeference, whole.georeference);
    std::vector<float> buffer(std::size_t{w} * h);
    int error = 0;
    const float* v = read_rows_part(rows, 0, buffer.size(), buffer.data(), 0, 1, &error);
    ASSERT_NE(v, nullptr);
    std::uint64_t nodata = 0, differ = 0;
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        nodata += std::isnan(v[i]) ? 1 : 0;
        const float a = v[i], b = whole.raster.values[i];
        differ += (a == b || (std::isnan(a) && std::isnan(b))) ? 0 : 1;
    }
    EXPECT_EQ(nodata, 95u);
    EXPECT_EQ(differ, 0u);
}

TEST(GeotiffRead, DamagedTagsAreWarnedAboutAndLeftOut) {
    const struct {
        const char* name;
        int exit_status;  // Outcome::kReturned when the read returns
        std::string err;
        std::uint64_t nodata;
        bool keys, places;
    } cases[] = {
        {"bad_nodata_text.tif", Outcome::kReturned,
         "Warning: %s: its GDAL_NODATA \"metres\" is no number; it is ignored.\n", 0, true, true},
        {"bad_geokeys_count.tif", Outcome::kReturned,
         "Warning: %s: its tag 34735 (GeoKeyDirectory) cannot be read; it is ignored.\n", 95, false,
         true},
        // Taken as stored: they place nothing, but are not this reader's to mend.
        {"bad_tiepoint_and_keys.tif", Outcome::kReturned, "", 95, true, false},
        {"cut_in_tiepoint.tif", 1, "Could not read TIFF file %s: strip 0 lies outside the file.\n",
         0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = kData + c.name;
        const Read r = read_georeferenced(path);
        std::string err = c.err;
        if (err.find("%s") != std::string::npos) err.replace(err.find("%s"), 2, path);
        EXPECT_EQ(r.outcome.exit_status, c.exit_status);
        EXPECT_EQ(r.outcome.err, err);
        if (!r.outcome.returned()) continue;
        EXPECT_EQ(r.nodata, c.nodata);
        EXPECT_EQ(r.georeference.geo_keys.empty(), !c.keys);
        GeoTransform t;
        EXPECT_EQ(geo_transform(r.georeference, &t), c.places);
    }
}

// An empty tile is all nodata, but the values it stands for cost memory: a file may leave out
// 65536 times its own size (at least 64 MiB), no more.
TEST(GeotiffRead, EmptyPiecesStandForNodataWithinWhatTheFileMayLeaveOut) {
    TempDir dir;
    const std::string small = dir.file("small.tif");
    const std::string huge = dir.file("huge.tif");
    write_file(small, one_tile_tiff(100, 60, 128, 64, COMPRESSION_NONE, {}));
    write_file(huge, one_tile_tiff(40000, 40000, 40000, 40000, COMPRESSION_ADOBE_DEFLATE, {}));
    const Read r = read_georeferenced(small);
    ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
    EXPECT_EQ(r.nodata, 6000u);
    const Read h = read_georeferenced(huge);
    EXPECT_EQ(h.outcome.exit_status, 1);
    EXPECT_EQ(h.outcome.err, "Could not read TIFF file " + huge +
                                 ": its 1 empty tiles stand for 1600000000 bytes of nodata, more "
                                 "than its " +
                                 std::to_string(read_file(huge).size()) +
                                 " bytes can leave out.\n");
}

// The writer puts the georeference back as it was and marks NaN with GDAL_NODATA "nan"; other
// formats take neither, and write nodata as 0.
TEST(GeotiffWrite, GeoreferenceAndNodataComeBack) {
    TempDir dir;
    const Read in = read_georeferenced(kData + "f32_nan_4326.tif");
    ASSERT_EQ(in.status, 0);
    const std::string out = dir.file("out.tif");
    const std::string png = dir.file("out.png");
    Outcome o = trap([&] {
        EXPECT_EQ(write_heightfield_georeferenced(in.raster.values.get(), kW, kH, out.c_str(),
                                                  &in.georeference),
                  0);
        EXPECT_EQ(write_heightfield_georeferenced(in.raster.values.get(), kW, kH, png.c_str(),
                                                  &in.georeference),
                  0);
    });
    ASSERT_TRUE(o.returned()) << o.err;
    EXPECT_EQ(o.out, "Writing TIFF file...\nWriting PNG file...\n");
    const Read back = read_georeferenced(out);
    ASSERT_EQ(back.status, 0);
    EXPECT_EQ(back.georeference, in.georeference);
    EXPECT_EQ(back.nodata, 95u);
    const std::string text(reinterpret_cast<const char*>(read_file(out).data()),
                           read_file(out).size());
    EXPECT_NE(text.find(std::string("nan\0", 4)), std::string::npos);
    const Read from_png = read_georeferenced(png);
    ASSERT_EQ(from_png.status, 0);
    EXPECT_TRUE(from_png.georeference.empty());
    EXPECT_EQ(from_png.nodata, 0u);
    EXPECT_EQ(from_png.raster.values[0], 0.0f);  // pixel (0, 0) is a void

    // A raster without NaN and without a georeference gets neither tag.
    const std::vector<float> plain = {1, 2, 3, 4};
    const std::string bare = dir.file("bare.tif");
    o = trap([&] { EXPECT_EQ(write_tiff(plain.data(), 2, 2, bare.c_str()), 0); });
    ASSERT_TRUE(o.returned());
    const Read b = read_georeferenced(bare);
    EXPECT_TRUE(b.georeference.empty());
    EXPECT_EQ(b.nodata, 0u);
    const Bytes bytes = read_file(bare);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("nan"), std::string::npos);
}

}  // namespace
}  // namespace lt::test
