// What a caller asks of a read beyond the plane, and what a reader tells back beyond it: the one
// argument the readers' internal entry points take on top of the public readers' (raster.h).
// Every reader of the format table takes it as read_<format>_from(values, width, height, name,
// in, request); the public read_<format>_from is that reader with a request of the defaults, so
// that a field added here changes no public routine. Internal to the raster library: not
// installed.
//
// A field is added with a default that keeps every reader as it was, and a reader that has no
// use for a field leaves it alone.
#pragma once

#include <cstdint>

#include "common/georeference.h"
#include "raster/raster.h"

namespace lt {

class InputFile;
struct HeightfieldRows;

// How an 8-bit colour PNG holds elevation (--rgb-elevation): not at all (a colour PNG is then
// refused), as Terrarium tiles (R * 256 + G + B / 256 - 32768 metres) or as Terrain-RGB tiles
// (-10000 + (R * 65536 + G * 256 + B) * 0.1 metres); alpha 0 is nodata.
enum class RgbElevation { kNone, kTerrarium, kMapbox };

struct ReadRequest {
    // In: the rows of a caller that reads the raster a block of pixels at a time (raster/rows.h).
    // A reader whose format can leave its pixels in a regular file, once it has read and checked
    // the header, leaves them there and fills in *rows instead of the plane. Null, the default,
    // has the raster read whole.
    HeightfieldRows* rows = nullptr;
    // Out: the raster's georeference (GeoTIFF's tags), when the caller wants it and the file has
    // one; left as it is otherwise. Null, the default, has it ignored.
    Georeference* georeference = nullptr;

    // In: for a file of several matrices (MATLAB level 5 and 7.3), the name of the one to read.
    // Null, the default, has the first one that is a raster read.
    const char* variable = nullptr;
    // In: the width and height of a headerless raster (an R16 heightmap), as --size gives them;
    // 0, the default, has the reader take a square from the file's size.
    std::uint32_t raw_width = 0;
    std::uint32_t raw_height = 0;
    // In: how a colour PNG is read; greyscale and palette PNGs and every other format read as
    // they do without it.
    RgbElevation rgb_elevation = RgbElevation::kNone;
};

// What a caller asks of a write beyond the plane (raster/rows_internal.h): the one argument of
// the writers a row of formats.def names in its requested column,
// write_<format>_requested(values, width, height, name, request). A field is added with a
// default that asks nothing (and to asks_anything in formats.cpp, which sends a request that
// asks nothing to the writers without it), and a writer that has no use for a field writes as it
// does without it.
struct WriteRequest {
    // A .png is written in this encoding instead of 16-bit grey, nodata as alpha 0.
    RgbElevation rgb_elevation = RgbElevation::kNone;
    // The raster's georeference: a TIFF carries it as GeoTIFF tags, unchanged, and an ASCII grid
    // its corner and cell size. Null or empty, the default, asks for none.
    const Georeference* georeference = nullptr;
};

// The content check of read_by_content (raster.h) with a request, which goes on to the reader it
// chooses.
[[nodiscard]] int read_by_content(HeightfieldValues& values, std::uint32_t& width,
                                  std::uint32_t& height, const char* name, InputFile& in,
                                  ReadRequest& request);

// read_heightfield (raster.h) with a request.
[[nodiscard]] int read_heightfield(HeightfieldValues& values, std::uint32_t& width,
                                   std::uint32_t& height, const char* name, ReadRequest& request);

// read_heightfield_as (raster.h) with a request.
[[nodiscard]] int read_heightfield_as(HeightfieldValues& values, std::uint32_t& width,
                                      std::uint32_t& height, const char* name, int type,
                                      ReadRequest& request);

// open_heightfield_rows (raster/rows.h) with the in-fields of a request (its rows are these).
[[nodiscard]] int open_heightfield_rows(HeightfieldRows& rows, std::uint32_t& width,
                                        std::uint32_t& height, const char* name,
                                        ReadRequest request);

}  // namespace lt
