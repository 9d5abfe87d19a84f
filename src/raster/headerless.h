// What the readers of headerless rasters share (SRTM height tiles, R16 heightmaps): files that
// hold nothing but width * height samples of two bytes, so that the raster's size can only come
// from the file's size, or from the caller (ReadRequest::raw_width and raw_height).
#pragma once

#include <cstdint>

#include "common/plane.h"

namespace lt {

class InputFile;
struct Georeference;

// The georeference the name of an SRTM height tile of side x side samples gives (hgt.cpp):
// false, *georeference untouched, for a name that places no tile.
[[nodiscard]] bool hgt_georeference(const char* name, std::uint32_t side,
                                    Georeference* georeference);

namespace headerless {

// The bytes of an input that is no regular file (a pipe, bytes in memory), read to its end,
// since nothing but its length tells its size: *size holds their count. A block that cannot be
// had ends the process with "Could not allocate memory for NAME.", as does an input of more than
// 2 GiB (an endless one, such as /dev/zero) with a message of its own.
[[nodiscard]] Plane<std::uint8_t> read_all(InputFile& in, const char* name, std::uint64_t* size);

// The bytes left in a regular file from the input's offset on, in *size; false when the input
// is no regular file.
[[nodiscard]] bool regular_size(InputFile& in, std::uint64_t* size) noexcept;

// The width and height of a raster of 2-byte samples held in size bytes: the square whose
// samples fill them, or raw_width x raw_height when both are given. A size that fits neither
// ends the process with status 1 and
//   "Error: NAME has N bytes, which is no square of 2-byte samples: a side of S takes A bytes,
//    one of S + 1 takes B."
// (followed, where the format takes one, by the option that gives another size), or
//   "Error: NAME has N bytes, but --size WxH takes E bytes."
void dimensions(const char* name, std::uint64_t size, std::uint32_t raw_width,
                std::uint32_t raw_height, bool takes_size_option, std::uint32_t* width,
                std::uint32_t* height);

}  // namespace headerless
}  // namespace lt
