// Reading and writing a raster with its georeference and its count of nodata pixels.

#include <cmath>
#include <cstdio>

#include "raster/asc.h"
#include "raster/raster.h"
#include "raster/read_request.h"
#include "raster/rows_internal.h"
#include "raster/tiff_write.h"

int read_heightfield_georeferenced(Heightfield& raster, lt::Georeference& georeference,
                                   std::uint64_t& nodata, const char* name) {
    georeference = lt::Georeference{};
    nodata = 0;
    lt::ReadRequest request;
    request.georeference = &georeference;
    const int status = lt::read_heightfield_as(raster.values, raster.width, raster.height, name,
                                               lt::type_of_name(name), request);
    if (status != 0 || !raster.values) return status;
    const float* v = raster.values.get();
    const std::size_t count = std::size_t{raster.width} * raster.height;
    for (std::size_t i = 0; i < count; ++i) nodata += std::isnan(v[i]) ? 1 : 0;
    return 0;
}

int write_heightfield_georeferenced(const float* values, std::uint32_t width, std::uint32_t height,
                                    const char* name, const lt::Georeference* georeference) {
    int type = PGM;
    if (georeference == nullptr || georeference->empty() || !file_type_of(name, &type) ||
        (type != TIF && type != ASC)) {
        return write_heightfield(values, width, height, name);
    }
    std::fputs(lt::progress_line(type), stdout);
    // An ASCII grid keeps the corner and the cell size (no coordinate system).
    if (type == ASC) return lt::asc::write(values, width, height, name, georeference);
    return lt::tiff::write(values, width, height, name, georeference);
}
