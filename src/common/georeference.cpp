/*
 * Reads the affine raster-to-ground map out of GeoTIFF tags and builds such tags for a north-up
 * raster. Key lookups go through geo_key; geo_transform uses one to learn whether the map needs a
 * half-pixel shift, and pixel_size measures the steps of the finished map. The readers write their
 * result only on success.
 */
#include "common/georeference.h"

#include <cmath>
#include <cstddef>

namespace lt {

bool geo_key(const Georeference& g, std::uint16_t key, std::uint16_t* value) {
    const std::vector<std::uint16_t>& d = g.geo_keys;
    if (d.size() < 4 || d[0] != 1) return false;
    const std::size_t count = d[3];
    // The announced count is checked against the words present before an entry is read: two keys
    // need 4 + 4 * 2 = 12.
    if (d.size() < 4 + 4 * count) return false;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint16_t* entry = &d[4 + 4 * k];
        if (entry[0] != key) continue;
        if (entry[1] != 0 || entry[2] != 1) return false;
        *value = entry[3];
        return true;
    }
    return false;
}

bool is_geographic(const Georeference& g) {
    std::uint16_t model = 0;
    return geo_key(g, kKeyModelType, &model) && model == kModelGeographic;
}

bool is_pixel_is_point(const Georeference& g) {
    std::uint16_t type = 0;
    return geo_key(g, kKeyRasterType, &type) && type == kRasterPixelIsPoint;
}

// Needed beside the determinant test, because a NaN never equals 0 and would pass it.
static bool all_finite(const GeoTransform& t) {
    return std::isfinite(t.origin_x) && std::isfinite(t.col_x) && std::isfinite(t.row_x) &&
           std::isfinite(t.origin_y) && std::isfinite(t.col_y) && std::isfinite(t.row_y);
}

bool geo_transform(const Georeference& g, GeoTransform* t) {
    GeoTransform m;
    // A matrix of any other size fails; it does not fall back to the scale.
    if (g.transformation.size() == 16) {
        const std::vector<double>& a = g.transformation;
        m = {a[3], a[0], a[1], a[7], a[4], a[5]};
    } else if (g.transformation.empty() && g.pixel_scale.size() >= 2 && g.tiepoints.size() >= 6 &&
               g.tiepoints.size() % 6 == 0) {
        // With a scale, the first tiepoint places the raster; the rows run south.
        const double sx = g.pixel_scale[0];
        const double sy = g.pixel_scale[1];
        if (sx == 0 || sy == 0) return false;
        const std::vector<double>& p = g.tiepoints;
        // Steps back from the tiepoint to pixel (0, 0): with scale 10, raster (2, 3) at (500, 800)
        // gives the origin (480, 830).
        m = {p[3] - p[0] * sx, sx, 0, p[4] + p[1] * sy, 0, -sy};
    } else {
        return false;
    }
    // Moves from the pixel's centre to its outer corner: with 10-unit north-up pixels, (480, 830)
    // becomes (475, 835).
    if (is_pixel_is_point(g)) {
        m.origin_x -= 0.5 * (m.col_x + m.row_x);
        m.origin_y -= 0.5 * (m.col_y + m.row_y);
    }
    // A map that folds the plane onto a line places nothing.
    if (!all_finite(m) || m.col_x * m.row_y - m.row_x * m.col_y == 0) return false;
    *t = m;
    return true;
}

bool pixel_size(const Georeference& g, double* ew, double* ns) {
    GeoTransform t;
    if (!geo_transform(g, &t)) return false;
    *ew = std::hypot(t.col_x, t.col_y);
    *ns = std::hypot(t.row_x, t.row_y);
    return true;
}

Georeference make_georeference(double x, double y, double ew, double ns, std::uint16_t epsg,
                               bool geographic, bool point) {
    Georeference g;
    g.pixel_scale = {ew, ns, 0};
    g.tiepoints = {0, 0, 0, x, y, 0};
    // Keys in ascending order, each held in the directory itself.
    std::vector<std::uint16_t>& keys = g.geo_keys;
    keys = {1, 1, 0, 0};
    // Keeps the count word in step with the entries, as geo_key demands: three keys make 16 words
    // with keys[3] at 3.
    const auto add = [&keys](std::uint16_t key, std::uint16_t value) {
        keys.insert(keys.end(), {key, 0, 1, value});
        ++keys[3];
    };
    if (epsg != 0) add(kKeyModelType, geographic ? kModelGeographic : kModelProjected);
    add(kKeyRasterType, point ? kRasterPixelIsPoint : kRasterPixelIsArea);
    if (epsg != 0) add(geographic ? kKeyGeographicType : kKeyProjectedType, epsg);
    return g;
}

}  // namespace lt
