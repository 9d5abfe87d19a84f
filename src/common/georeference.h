// A raster's georeference: where its pixels lie on the ground and in which coordinate system,
// as GeoTIFF stores it. The six GeoTIFF tags are kept as the file holds them, so that a TIFF
// written from the raster carries them unchanged; nothing here needs a coordinate-system library.
//
//   ModelPixelScale (tag 33550)     doubles: the pixel's size along x, y (and z)
//   ModelTiepoint (33922)           doubles, six per point: raster I, J, K, then model X, Y, Z
//   ModelTransformation (34264)     16 doubles: the 4 x 4 matrix from raster to model, by rows
//   GeoKeyDirectory (34735)         16-bit words: a header of four (version 1, revision,
//                                   minor revision, key count), then four per key (key ID,
//                                   tag location, count, value or offset)
//   GeoDoubleParams (34736)         doubles that keys point into (tag location 34736)
//   GeoAsciiParams (34737)          text that keys point into, each value ending in '|'
//
// An empty array is a tag the file does not have. The helpers read the affine model the tags
// describe: a pixel scale with the tiepoint of one raster point, or a transformation matrix.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lt {

struct Georeference {
    std::vector<double> pixel_scale;
    std::vector<double> tiepoints;
    std::vector<double> transformation;
    std::vector<std::uint16_t> geo_keys;
    std::vector<double> geo_doubles;
    std::string geo_ascii;

    // True when none of the six tags is present.
    [[nodiscard]] bool empty() const noexcept {
        return pixel_scale.empty() && tiepoints.empty() && transformation.empty() &&
               geo_keys.empty() && geo_doubles.empty() && geo_ascii.empty();
    }
    friend bool operator==(const Georeference&, const Georeference&) = default;
};

// The GeoTIFF tag numbers.
inline constexpr std::uint16_t kTagModelPixelScale = 33550;
inline constexpr std::uint16_t kTagModelTiepoint = 33922;
inline constexpr std::uint16_t kTagModelTransformation = 34264;
inline constexpr std::uint16_t kTagGeoKeyDirectory = 34735;
inline constexpr std::uint16_t kTagGeoDoubleParams = 34736;
inline constexpr std::uint16_t kTagGeoAsciiParams = 34737;

// The GeoKeys the helpers read and write, and their values.
inline constexpr std::uint16_t kKeyModelType = 1024;       // GTModelTypeGeoKey
inline constexpr std::uint16_t kKeyRasterType = 1025;      // GTRasterTypeGeoKey
inline constexpr std::uint16_t kKeyGeographicType = 2048;  // GeographicTypeGeoKey
inline constexpr std::uint16_t kKeyProjectedType = 3072;   // ProjectedCSTypeGeoKey
inline constexpr std::uint16_t kModelProjected = 1;
inline constexpr std::uint16_t kModelGeographic = 2;
inline constexpr std::uint16_t kRasterPixelIsArea = 1;
inline constexpr std::uint16_t kRasterPixelIsPoint = 2;

// The affine map from raster to model coordinates, in the order GDAL gives it: the model
// point of raster position (column c, row r), counted from the outer corner of pixel (0, 0), is
//   x = origin_x + c * col_x + r * row_x,   y = origin_y + c * col_y + r * row_y.
// For a north-up raster col_x is the pixel's width, row_y minus its height, the others 0.
struct GeoTransform {
    double origin_x = 0;
    double col_x = 1;
    double row_x = 0;
    double origin_y = 0;
    double col_y = 0;
    double row_y = 1;
    friend bool operator==(const GeoTransform&, const GeoTransform&) = default;
};

// The value of a GeoKey held in the directory itself (tag location 0, count 1). False when
// the directory is malformed, lacks the key or keeps its value elsewhere.
[[nodiscard]] bool geo_key(const Georeference& g, std::uint16_t key, std::uint16_t* value);

// True when GTModelTypeGeoKey says geographic (latitude and longitude): 2.
[[nodiscard]] bool is_geographic(const Georeference& g);

// True when GTRasterTypeGeoKey says PixelIsPoint (2): the model point of a raster position is
// then the centre of the pixel, not its outer corner. Absent or anything else means area.
[[nodiscard]] bool is_pixel_is_point(const Georeference& g);

// The affine map of the georeference, with PixelIsPoint shifted by half a pixel as GDAL does,
// so that the origin is always the outer corner of pixel (0, 0). From a transformation matrix
// when the file has one, else from a pixel scale and one tiepoint. False when the tags give no
// such map (no tags, several tiepoints without a scale, a zero or non-finite scale, a matrix of
// the wrong size).
[[nodiscard]] bool geo_transform(const Georeference& g, GeoTransform* t);

// The pixel's size on the ground in model units: east-west (the length of a column step) and
// north-south (the length of a row step), both positive. False where geo_transform is false.
[[nodiscard]] bool pixel_size(const Georeference& g, double* ew, double* ns);

// A north-up georeference for a raster whose pixel (0, 0) has the model point (x, y), pixels
// ew wide and ns high, rows running south: a pixel scale (ew, ns, 0), one tiepoint (0, 0, 0,
// x, y, 0) and the keys GTModelType, GTRasterType and GeographicType (geographic) or
// ProjectedCSType (projected) set to epsg. With point, (x, y) is the centre of pixel (0, 0)
// (PixelIsPoint), else its outer corner. An epsg of 0 writes no coordinate-system keys.
[[nodiscard]] Georeference make_georeference(double x, double y, double ew, double ns,
                                             std::uint16_t epsg, bool geographic, bool point);

}  // namespace lt
