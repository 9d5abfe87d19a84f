// What the readers of headerless rasters share (SRTM height tiles, R16 heightmaps): files that
// hold nothing but width * height samples of two bytes, so that the raster's size can only come
// from the file's size, or from the caller (ReadRequest::raw_width and raw_height).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/plane.h"
#include "raster/raster.h"

namespace lt {

class InputFile;
struct Georeference;
struct HeightfieldRows;
struct HeightfieldSink;
struct ReadRequest;
struct StreamedSink;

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

// A format's decoding of n samples of two bytes at p into n floats at out. p may lie in the last
// 2 * n bytes of out's n floats: each sample is read before its float is stored, and no float
// reaches a sample not yet read.
using Decode = void (*)(const std::uint8_t* p, std::size_t n, float* out);

// What a format learns from the raster's size before its samples are read (the georeference an
// SRTM tile's name gives); may be null.
using Placed = void (*)(const char* name, std::uint32_t width, ReadRequest& request);

// A format's read_*_from: the raster of type (HGT, R16) of 2-byte samples in, its size as
// dimensions judges it (raw_width and raw_height of the request taken when takes_size_option),
// then placed, then its rows streamed when the request asks for them and the input is a regular
// file, else its samples decoded into values. A file that ends early ends the process with
// "Error reading NAME: the file has become shorter".
int read_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
              const char* name, InputFile& in, ReadRequest& request, int type,
              bool takes_size_option, Decode decode, Placed placed);

// A format's read_* by name: the file opened (or the process ended with "Could not open input
// file : ..."), then read by read (a format's read_*_from) with a default request.
void open(InputFile& in, const char* name);
int read_named(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
               const char* name,
               int (*read)(HeightfieldValues&, std::uint32_t&, std::uint32_t&, const char*,
                           InputFile&, ReadRequest&));

// The count 2-byte samples from the first on of a streamed raster, read into the last 2 * count
// bytes of out's count floats (*bytes): 0, or the status of read_at.
int read_tail(const HeightfieldRows& rows, std::uint64_t first, std::size_t count, float* out,
              std::uint8_t** bytes) noexcept;

// The streamed source's read of a format that decodes with decode: the samples read into the
// tail of the block and decoded forward, in place.
template <Decode decode>
int read_rows(const HeightfieldRows& rows, std::uint64_t first, std::size_t count, unsigned,
              unsigned, float* out) noexcept {
    if (count == 0) return 0;
    std::uint8_t* bytes = nullptr;
    const int status = read_tail(rows, first, count, out, &bytes);
    if (status != 0) return status;
    decode(bytes, count, out);
    return 0;
}

// "Error reading NAME: " and the error's text, or "the file has become shorter" for 0.
void report_failure(const HeightfieldRows& rows, int error);

// The sink's file opened for width * height samples of two bytes, or the process ended with
// "Could not open output file : ...".
void open_sink(HeightfieldSink& sink, std::uint32_t width, std::uint32_t height);

// A format's write_*: its sink opened by open_sink (a format's, which may refuse the size
// first), the values encoded and the file finished.
int write(const StreamedSink& format, const float* values, std::uint32_t width,
          std::uint32_t height, const char* name,
          void (*open_sink)(HeightfieldSink&, std::uint32_t, std::uint32_t));

}  // namespace headerless
}  // namespace lt
