// Reading a raster a block of pixels at a time, so that a caller working through an image in
// order holds only the blocks it is working on, not whole planes.
//
// open_heightfield_rows reads a file as read_heightfield does, with every message, status and
// failure of it in the same order, but a reader that can find its pixels in the file later
// stops once it has read and checked the header: a raw PGM, a Targa heightfield or a Matlab
// file that is a regular file whose size says how many of its pixels it holds. A raw PGM
// reader then prints its count of elements read (and of points missing) from the file's size;
// a Targa file cut short is reported as truncated from its size, with status 1, as the whole
// read reports it. A TIFF file in strips of a modest size that is a regular file is checked up
// front as the whole read checks it and then decoded a strip at a time, each strip through a
// libtiff handle of its own thread. Every other file (plain PGM, GIF, POT, a tiled TIFF or one
// in large strips, a Matlab file cut short, and anything that is no regular file, such as a
// pipe) is read whole, and its blocks are then taken from the whole plane.
//
// The pixels of a streamed raster are read with pread(2) on a descriptor of its own, so blocks
// may be read in any order and from several threads at once. A read that fails later, or a
// file that has become shorter since it was opened, gives an error that report_rows_failure
// prints in the reader's own words.
//
// Which formats stream is the format table's to say: a row of raster/formats.def that names a
// streamed source or sink; every other type is read or written whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/georeference.h"
#include "common/output_file.h"
#include "common/plane.h"
#include "raster/raster.h"

namespace lt {

class ThreadPool;
struct StreamedRows;  // the format's part of a raster left in its file (internal to the library)
struct StreamedSink;  // the format's part of a sink (internal to the library)

struct HeightfieldRows {
    HeightfieldRows() = default;
    ~HeightfieldRows();
    HeightfieldRows(const HeightfieldRows&) = delete;
    HeightfieldRows& operator=(const HeightfieldRows&) = delete;

    HeightfieldValues whole;  // a raster read whole: the plane
    const char* name = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    StreamedRows* streamed = nullptr;  // a raster left in its file; null when it is whole
    // In: for a file of several matrices (MATLAB level 5 and 7.3), the one to read; null for
    // the first that is a raster.
    const char* variable = nullptr;
    Georeference georeference;  // the file's, when it has one (a GeoTIFF's tags)
    // In, set before the open: the width and height of a headerless raster whose file is no
    // square (an R16 heightmap, as --size gives them); 0 takes a square from its size.
    std::uint32_t raw_width = 0;
    std::uint32_t raw_height = 0;
};

// Whether the raster is a whole plane in rows.whole (true) or is left in its file.
[[nodiscard]] bool rows_are_whole(const HeightfieldRows& rows) noexcept;

// read_heightfield, leaving the pixels of a file that can be streamed in the file. Returns what
// read_heightfield returns; when it is 0, rows describes the raster.
[[nodiscard]] int open_heightfield_rows(HeightfieldRows& rows, std::uint32_t& width,
                                        std::uint32_t& height, const char* name);

// The pixels [first, first + count) of the raster, row after row, a row from the left: for a
// whole plane a pointer into it, for a streamed one buffer (count floats) filled and returned.
// (For a TIFF, a failure's reason is kept with the raster for report_rows_failure.)
// Null on a failure, its errno in *error (0 when the file had become shorter). Pixels past what
// a raw PGM holds are 0.
//
// A block may be read in parts, part k of parts each filling its own elements of buffer (the
// result of each part is the same pointer), so that several threads can share one block:
// row-major files split the range, Matlab files its columns, TIFF files the strips that cover
// the range (so that every strip is decoded once per block). rows_parts suggests a count.
const float* read_rows_part(const HeightfieldRows& rows, std::uint64_t first, std::size_t count,
                            float* buffer, unsigned part, unsigned parts, int* error) noexcept;
[[nodiscard]] unsigned rows_parts(const HeightfieldRows& rows, std::size_t count) noexcept;
// Whether a block of the raster is best read whole, in parts, before its pixels are used: true
// for Matlab files (a run of columns per part) and TIFF files (a run of strips per part), whose
// pieces hold more than one row-major run; false for the row-major files and whole planes.
[[nodiscard]] bool rows_read_by_parts(const HeightfieldRows& rows) noexcept;

// Reads every pixel of a streamed raster into a whole plane, which it then is; closes its file.
// 0 when done or already whole; 1 when the plane cannot be had; 2 when a read failed, its
// errno in *error.
[[nodiscard]] int make_rows_whole(HeightfieldRows& rows, int* error) noexcept;
// The same with the reads on pool's threads; the plane and every status are the same.
[[nodiscard]] int make_rows_whole(HeightfieldRows& rows, ThreadPool& pool, int* error) noexcept;

// The failure of a read of rows, on standard error in the words of its reader: for a raw PGM
// "Error reading NAME: REASON", for a Targa file "Read error, NAME file appears truncated.",
// for a Matlab file "Trouble reading data from file." and the system's text on the next line,
// for a TIFF "Could not read TIFF file NAME: REASON." with the reason a whole read would give.
// Only prints; the caller ends the run.
void report_rows_failure(const HeightfieldRows& rows, int error);

// Writing a raster a run of values at a time, row after row, in the formats whose files hold
// their values in that order and say their size up front (raw PGM and Targa heightfield: the
// rows of formats.def that name a sink). open_heightfield_sink prints the format's progress line,
// as write_heightfield_as does, then creates the file and writes its header, with every message
// and end of the process of the format's writer; false, with nothing done, for a type whose
// format has no sink. write_heightfield_sink takes the next values; finish_heightfield_sink moves
// the file into place and returns 0. A failed write ends the process with the writer's report; a
// sink dropped unfinished leaves no file.
struct HeightfieldSink {
    const StreamedSink* format = nullptr;  // the format's sink, once open
    const char* name = nullptr;
    OutputFile out;
};

// Whether files of type can be written through a sink, and the bytes a value takes in them (0
// for a type without a sink).
[[nodiscard]] bool has_heightfield_sink(int type) noexcept;
[[nodiscard]] std::size_t sink_value_bytes(int type) noexcept;
[[nodiscard]] bool open_heightfield_sink(HeightfieldSink& sink, const char* name, int type,
                                         std::uint32_t width, std::uint32_t height);
void write_heightfield_sink(HeightfieldSink& sink, const float* values, std::uint64_t count);
[[nodiscard]] int finish_heightfield_sink(HeightfieldSink& sink);

// The same in two steps, so that the values can be encoded on several threads at once:
// sink_bytes is the size count values take in the file, encode_values writes their bytes (a
// function of the values alone), write_sink_bytes appends bytes so encoded.
[[nodiscard]] std::size_t sink_bytes(const HeightfieldSink& sink, std::size_t count) noexcept;
void encode_values(const HeightfieldSink& sink, const float* values, std::size_t count,
                   std::uint8_t* out) noexcept;
void write_sink_bytes(HeightfieldSink& sink, const std::uint8_t* bytes, std::size_t size);

}  // namespace lt
