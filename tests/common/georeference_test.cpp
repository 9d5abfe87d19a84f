// The georeference a raster carries: the affine map and the keys read from GeoTIFF's tags,
// and the tags made for a north-up raster.

#include "common/georeference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lt::test {
namespace {

TEST(Georeference, MadeForANorthUpRasterReadsBack) {
    // Each key list opens with a four-word header whose last word counts the keys, and each key
    // takes four more words, ending in its value. Without an EPSG code just key 1025 is written,
    // so the count drops from 3 to 1.
    const struct {
        const char* label;
        double x, y, ew, ns;
        std::uint16_t epsg;
        bool geographic, point;
        std::vector<std::uint16_t> keys;
        GeoTransform want;
    } cases[] = {
        {"utm 33N, area",
         500000,
         4649776,
         30,
         30,
         32633,
         false,
         false,
         {1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 32633},
         {500000, 30, 0, 4649776, 0, -30}},
        // An SRTM tile's first sample is the centre of its north-west pixel.
        {"wgs 84, point",
         6,
         46,
         0.25,
         0.125,
         4326,
         true,
         true,
         {1, 1, 0, 3, 1024, 0, 1, 2, 1025, 0, 1, 2, 2048, 0, 1, 4326},
         {6 - 0.125, 0.25, 0, 46 + 0.0625, 0, -0.125}},
        {"no coordinate system",
         -10,
         20,
         2,
         4,
         0,
         false,
         false,
         {1, 1, 0, 1, 1025, 0, 1, 1},
         {-10, 2, 0, 20, 0, -4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Georeference g =
            make_georeference(c.x, c.y, c.ew, c.ns, c.epsg, c.geographic, c.point);
        EXPECT_EQ(g.pixel_scale, (std::vector<double>{c.ew, c.ns, 0}));
        // The tiepoint keeps the coordinates as given, even for a point raster. The half-pixel
        // shift is made later, in geo_transform(): 6 - 0.25 / 2 = 5.875 and 46 + 0.125 / 2 =
        // 46.0625.
        EXPECT_EQ(g.tiepoints, (std::vector<double>{0, 0, 0, c.x, c.y, 0}));
        EXPECT_TRUE(g.transformation.empty());
        EXPECT_EQ(g.geo_keys, c.keys);
        EXPECT_FALSE(g.empty());
        EXPECT_EQ(is_geographic(g), c.geographic);
        EXPECT_EQ(is_pixel_is_point(g), c.point);
        GeoTransform t;
        ASSERT_TRUE(geo_transform(g, &t));
        // Exact comparison works because the fractions in the table are sums of powers of two,
        // which doubles hold without rounding.
        EXPECT_EQ(t, c.want);
        double ew = 0;
        double ns = 0;
        ASSERT_TRUE(pixel_size(g, &ew, &ns));
        EXPECT_EQ(ew, c.ew);
        EXPECT_EQ(ns, c.ns);
        Georeference copy = g;
        EXPECT_EQ(copy, g);
        // A change in the text alone must make two georeferences unequal.
        copy.geo_ascii = "WGS 84|";
        EXPECT_NE(copy, g);
    }
}

TEST(Georeference, TiepointAwayFromTheCornerAndATransformationMatrix) {
    Georeference tie;
    tie.pixel_scale = {10, 20, 0};
    // Column 2, row 3 lies at (1000, 2000). Going back to the corner gives x = 1000 - 2 * 10 = 980
    // and y = 2000 + 3 * 20 = 2060, as y grows northwards while rows run south.
    tie.tiepoints = {2, 3, 0, 1000, 2000, 0};
    GeoTransform t;
    ASSERT_TRUE(geo_transform(tie, &t));
    EXPECT_EQ(t, (GeoTransform{980, 10, 0, 2060, 0, -20}));

    // A raster turned a quarter: columns run south, rows run west.
    Georeference matrix;
    // Sixteen numbers, row by row. The first row gives x = 100 - 3 * row and the second y = 200 -
    // 4 * column; the transform lists the constant of each before its column and row factors.
    matrix.transformation = {0, -3, 0, 100, -4, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, 1};
    ASSERT_TRUE(geo_transform(matrix, &t));
    EXPECT_EQ(t, (GeoTransform{100, 0, -3, 200, -4, 0}));
    double ew = 0;
    double ns = 0;
    ASSERT_TRUE(pixel_size(matrix, &ew, &ns));
    // Sizes are lengths of steps, without sign: one column moves 4 along y and one row moves 3
    // along x.
    EXPECT_EQ(ew, 4);
    EXPECT_EQ(ns, 3);
}

TEST(Georeference, TagsThatPlaceNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Georeference empty;
    Georeference gcps;  // tiepoints without a scale
    gcps.tiepoints = {0, 0, 0, 1, 2, 0, 10, 10, 0, 11, 12, 0};
    Georeference zero_scale;
    zero_scale.pixel_scale = {0, 1, 0};
    zero_scale.tiepoints = {0, 0, 0, 1, 2, 0};
    Georeference nan_scale = zero_scale;
    nan_scale.pixel_scale = {nan, 1, 0};
    Georeference short_tie = zero_scale;
    short_tie.pixel_scale = {1, 1, 0};
    // Five numbers, one short of a full tiepoint. The scale was made valid above so that this is
    // the sole reason to refuse.
    short_tie.tiepoints = {0, 0, 0, 1, 2};
    Georeference short_matrix;
    short_matrix.transformation.assign(15, 1.0);
    Georeference flat_matrix;
    // With every entry 1, a step along a column and a step along a row move the same way, so the
    // map cannot be inverted and places no area.
    flat_matrix.transformation.assign(16, 1.0);
    for (const Georeference* g :
         {&empty, &gcps, &zero_scale, &nan_scale, &short_tie, &short_matrix, &flat_matrix}) {
        GeoTransform t;
        double ew = 0;
        double ns = 0;
        EXPECT_FALSE(geo_transform(*g, &t));
        EXPECT_FALSE(pixel_size(*g, &ew, &ns));
    }
    EXPECT_TRUE(empty.empty());
}

TEST(Georeference, MalformedKeyDirectories) {
    // Each bad directory differs from the well-formed one in a single respect. The fourth
    // announces two keys, which need 4 + 2 * 4 = 12 words, but holds 8, so trusting the count
    // would read past the end.
    const struct {
        const char* label;
        std::vector<std::uint16_t> keys;
        bool found;
    } cases[] = {
        {"well formed", {1, 1, 0, 1, 1024, 0, 1, 2}, true},
        {"no directory", {}, false},
        {"header cut short", {1, 1, 0}, false},
        {"more keys than words", {1, 1, 0, 2, 1024, 0, 1, 2}, false},
        {"unknown version", {2, 1, 0, 1, 1024, 0, 1, 2}, false},
        {"value kept in another tag", {1, 1, 0, 1, 1024, 34736, 1, 0}, false},
        {"count of two", {1, 1, 0, 1, 1024, 0, 2, 2}, false},
        {"other keys only", {1, 1, 0, 1, 1025, 0, 1, 2}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Georeference g;
        g.geo_keys = c.keys;
        // A failed lookup must leave the 7 in place. The stored value 2 marks a geographic system,
        // so is_geographic() must agree with whether the key was found.
        std::uint16_t value = 7;
        EXPECT_EQ(geo_key(g, 1024, &value), c.found);
        EXPECT_EQ(value, c.found ? 2 : 7);
        EXPECT_EQ(is_geographic(g), c.found);
    }
}

}  // namespace
}  // namespace lt::test
