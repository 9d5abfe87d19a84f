// Reading and writing a raster with its georeference and its count of nodata pixels.

#include <cmath>

#include "raster/raster.h"
#include "raster/read_request.h"
#include "raster/rows_internal.h"

// Hands the caller's georeference to the general reader through a request, then counts the NaN
// samples as nodata; the writer passes its pointer on the same way.
int read_heightfield_georeferenced(Heightfield& raster, lt::Georeference& georeference,
                                   std::uint64_t& nodata, const char* name) {
    // Both results are reset first, so nothing from an earlier raster survives an early return.
    georeference = lt::Georeference{};
    nodata = 0;
    lt::ReadRequest request;
    request.georeference = &georeference;
    const int status = lt::read_heightfield_as(raster.values, raster.width, raster.height, name,
                                               lt::type_of_name(name), request);
    // A status of 0 without values also ends here, with nodata still 0.
    if (status != 0 || !raster.values) return status;
    const float* v = raster.values.get();
    // Widened before multiplying: in 32 bits, 65536 x 65536 would wrap to 0.
    const std::size_t count = std::size_t{raster.width} * raster.height;
    for (std::size_t i = 0; i < count; ++i) nodata += std::isnan(v[i]) ? 1 : 0;
    return 0;
}

int write_heightfield_georeferenced(const float* values, std::uint32_t width, std::uint32_t height,
                                    const char* name, const lt::Georeference* georeference) {
    lt::WriteRequest request;
    request.georeference = georeference;
    return lt::write_heightfield(values, width, height, name, request);
}
