// The raster library: heightfield rasters and the files they are read from and written to.
//
// A heightfield raster is width * height single-precision values in one block, row after row:
// the value at column x of row y is element x + y * width. It travels as three items, in the
// order values, width, height. Readers allocate the values and hand them to their caller, who
// owns them from then on; writers only read them.
//
// Most failures end the process inside the routine that meets them, with a message on standard
// error and status 1 (see common/process.h for how a test takes control back). The statuses a
// routine does return are given with it.
//
// In src/raster, formats.def declares every format in one row and formats.cpp builds the format
// table from those rows: the file type of a name, the content check, reading and writing by
// type. Each format's reader and writer have a file of their own, which opens with the format
// as they read and write it: pgm.cpp, tga_heightfield.cpp, gif_pot.cpp (GIF and POT, through
// libgd), matlab.cpp, octave.cpp, png.cpp (through libspng), tiff.cpp (through libtiff), hgt.cpp
// and r16.cpp (headerless rasters, sharing headerless.cpp).
// raster/rows.h (rows.cpp) reads a raster a block of pixels at a time and writes one a run of
// values at a time.
#pragma once

#include <cstdint>

#include "common/georeference.h"
#include "common/plane.h"

namespace lt {
class InputFile;  // common/input_file.h: an open input file, a pipe too
}

using HeightfieldValues = lt::Plane<float>;

// A raster kept together, for callers that want one record.
struct Heightfield {
    HeightfieldValues values;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// File types, chosen by the last four characters of a file name: one code for each row of
// raster/formats.def, which declares the format (its type, endings, magic bytes, reader, writer,
// progress line and what else it can do), in the order of the rows: PGM 0, TGA 1, PNG 2, PG8 3,
// OCT 4, MAT 5, GIF 6, POT 7, TIF 8, EXR 9, HGT 10 (SRTM height tile), R16 11 (R16
// heightmap).
enum FileType : int {
#define LT_FORMAT(type, ...) type,
#include "raster/formats.def"
#undef LT_FORMAT
};
// The codes are the library's interface: a new row of formats.def goes after the others.
static_assert(PGM == 0 && TGA == 1 && PNG == 2 && PG8 == 3 && OCT == 4 && MAT == 5 && GIF == 6 &&
                  POT == 7 && TIF == 8 && EXR == 9 && HGT == 10 && R16 == 11,
              "formats.def: a new row goes after the others");

// The type of name's ending (.pgm .tga .png .pg8 .oct .mat .gif .pot .tif tiff .exr .hgt .r16
// .raw), case-sensitively. False, with *type untouched, when the ending is none of them or the name
// is shorter than four characters.
[[nodiscard]] bool file_type_of(const char* name, int* type);

// Reading. Each reader takes the out-parameters values, width, height and then the file name.
// The readers of the formats come in two forms: read_<format> opens the named file (with its
// own message when it cannot) and reads it with read_<format>_from, which reads an input that
// is already open, from its first byte, and uses the name in its messages only. An open input
// may be a pipe or a FIFO: no reader reopens or seeks it, and none needs its size (the TIFF
// reader reads a regular file where it lies, through pread, and any other input from memory).
// (raster/rows.h reads the pixels of a regular file later, a block at a time, through the same
// readers.)

// Reads name by its ending; an unknown ending is warned about and read as PGM.
[[nodiscard]] int read_heightfield(HeightfieldValues& values, std::uint32_t& width,
                                   std::uint32_t& height, const char* name);

// POT goes to read_pot, TGA to read_tga_heightfield, HGT to read_hgt, R16 to read_r16, every
// other code to read_pgm.
[[nodiscard]] int read_heightfield_as(HeightfieldValues& values, std::uint32_t& width,
                                      std::uint32_t& height, const char* name, int type);

// The content check: reads the open input with the reader its first bytes choose ("P2" and
// "P5" PGM, "GI" GIF, the PNG signature PNG, a TIFF header TIFF, anything else Matlab;
// formats.def has the magic bytes) and returns that reader's status. A file of fewer than two
// bytes ends the process.
[[nodiscard]] int read_by_content(HeightfieldValues& values, std::uint32_t& width,
                                  std::uint32_t& height, const char* name, lt::InputFile& in);

// Reads a plain ("P2") or raw ("P5") PGM file and closes it: 0 when read, -1 when the close
// failed. A file that is no PGM file goes to the content check, whose status it returns. The
// samples of a large plain file are converted on lt::thread_count() threads of its own.
[[nodiscard]] int read_pgm(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                           const char* name);
[[nodiscard]] int read_pgm_from(HeightfieldValues& values, std::uint32_t& width,
                                std::uint32_t& height, const char* name, lt::InputFile& in);

// Targa heightfield, uncompressed or run-length: 1 when the file ends inside the pixel data,
// else 0. A file of any other image type ends the process.
[[nodiscard]] int read_tga_heightfield(HeightfieldValues& values, std::uint32_t& width,
                                       std::uint32_t& height, const char* name);
[[nodiscard]] int read_tga_heightfield_from(HeightfieldValues& values, std::uint32_t& width,
                                            std::uint32_t& height, const char* name,
                                            lt::InputFile& in);

[[nodiscard]] int read_gif(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                           const char* name);
[[nodiscard]] int read_gif_from(HeightfieldValues& values, std::uint32_t& width,
                                std::uint32_t& height, const char* name, lt::InputFile& in);
[[nodiscard]] int read_pot(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                           const char* name);
[[nodiscard]] int read_pot_from(HeightfieldValues& values, std::uint32_t& width,
                                std::uint32_t& height, const char* name, lt::InputFile& in);
[[nodiscard]] int read_matlab(HeightfieldValues& values, std::uint32_t& width,
                              std::uint32_t& height, const char* name);
[[nodiscard]] int read_matlab_from(HeightfieldValues& values, std::uint32_t& width,
                                   std::uint32_t& height, const char* name, lt::InputFile& in);

// TIFF, the first image, one sample per pixel: unsigned 8- and 16-bit samples as
// sample / (2^bits - 1), signed integers and floats as the number stored. Returns 0; every
// refusal ends the process. read_tiff_from reads an open file (a pipe too) from its first byte.
[[nodiscard]] int read_tiff(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                            const char* name);
[[nodiscard]] int read_tiff_from(HeightfieldValues& values, std::uint32_t& width,
                                 std::uint32_t& height, const char* name, lt::InputFile& in);

// ESRI ASCII grid: the header's ncols by nrows values, row after row from the north, each the
// single nearest to its text; NODATA_value's values NaN. Returns 0; every refusal ends the
// process.
[[nodiscard]] int read_asc_from(HeightfieldValues& values, std::uint32_t& width,
                                std::uint32_t& height, const char* name, lt::InputFile& in);

// MATLAB level 5, 7 or 7.3 (read through matio): the first two-dimensional real numeric
// matrix, its values as stored, rounded to single. Returns 0; every refusal ends the process.
[[nodiscard]] int read_matlab5_from(HeightfieldValues& values, std::uint32_t& width,
                                    std::uint32_t& height, const char* name, lt::InputFile& in);

// PNG, greyscale (with or without alpha) or palette: 0 when read. read_png opens the name and
// reads it with read_png_from, which reads an input already open, from its first byte, and uses
// the name in its messages only; the input may be a pipe. A colour or damaged file ends the
// process.
[[nodiscard]] int read_png(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                           const char* name);
[[nodiscard]] int read_png_from(HeightfieldValues& values, std::uint32_t& width,
                                std::uint32_t& height, const char* name, lt::InputFile& in);

// read_heightfield that also hands back what the file holds beside the values: its
// georeference (GeoTIFF's tags, kept as stored; empty when the file has none) and the number of
// its nodata pixels, those whose value is NaN (a TIFF's GDAL_NODATA value, a sparse strip or
// tile, an alpha of 0, a NaN in a float file). The same messages and statuses as read_heightfield.
[[nodiscard]] int read_heightfield_georeferenced(Heightfield& raster,
                                                 lt::Georeference& georeference,
                                                 std::uint64_t& nodata, const char* name);

// OpenEXR, single-part, scanlines or tiles: the channel Y, else Z, else the only one, its HALF,
// FLOAT or UINT samples as the numbers stored; the raster is the data window. Returns 0; every
// refusal ends the process. read_exr_from reads an open file (a pipe too) from its first byte.
[[nodiscard]] int read_exr(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                           const char* name);
[[nodiscard]] int read_exr_from(HeightfieldValues& values, std::uint32_t& width,
                                std::uint32_t& height, const char* name, lt::InputFile& in);

// SRTM height tile (.hgt) and R16 heightmap (.r16, .raw): headerless squares of 16-bit samples,
// read by their ending. Return 0; a file whose size is no square of 2-byte samples ends the
// process.
[[nodiscard]] int read_hgt(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                           const char* name);
[[nodiscard]] int read_hgt_from(HeightfieldValues& values, std::uint32_t& width,
                                std::uint32_t& height, const char* name, lt::InputFile& in);
[[nodiscard]] int read_r16(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                           const char* name);
[[nodiscard]] int read_r16_from(HeightfieldValues& values, std::uint32_t& width,
                                std::uint32_t& height, const char* name, lt::InputFile& in);

// Writing. Each writer takes the values, the width, the height and the file name (the Matlab
// and Octave writers also a matrix name), returns 0, and ends the process on a failure; a failed
// write never leaves a partial file nor destroys the file that was there.

[[nodiscard]] int write_pgm_ascii(const float* values, std::uint32_t width, std::uint32_t height,
                                  const char* name);
[[nodiscard]] int write_pgm_binary(const float* values, std::uint32_t width, std::uint32_t height,
                                   const char* name);
[[nodiscard]] int write_tga_heightfield(const float* values, std::uint32_t width,
                                        std::uint32_t height, const char* name);
[[nodiscard]] int write_gif(const float* values, std::uint32_t width, std::uint32_t height,
                            const char* name);
[[nodiscard]] int write_pot(const float* values, std::uint32_t width, std::uint32_t height,
                            const char* name);
[[nodiscard]] int write_matlab(const float* values, std::uint32_t width, std::uint32_t height,
                               const char* name, const char* matrix_name);
// A 16-bit greyscale PNG.
[[nodiscard]] int write_png(const float* values, std::uint32_t width, std::uint32_t height,
                            const char* name);
[[nodiscard]] int write_octave(const float* values, std::uint32_t width, std::uint32_t height,
                               const char* name, const char* matrix_name);
// 32-bit float greyscale TIFF, every value kept bit for bit; BigTIFF past 4 GiB.
[[nodiscard]] int write_tiff(const float* values, std::uint32_t width, std::uint32_t height,
                             const char* name);
// ESRI ASCII grid, every value in the shortest text that reads back as the same single; NaN as
// -9999, declared by NODATA_value.
[[nodiscard]] int write_asc(const float* values, std::uint32_t width, std::uint32_t height,
                            const char* name);

// OpenEXR, one FLOAT channel Y, ZIP-compressed: every value kept bit for bit.
[[nodiscard]] int write_exr(const float* values, std::uint32_t width, std::uint32_t height,
                            const char* name);
// SRTM height tile: metres rounded to the nearest integer, NaN as -32768; square rasters only.
[[nodiscard]] int write_hgt(const float* values, std::uint32_t width, std::uint32_t height,
                            const char* name);
// R16 heightmap: the 16-bit sample of the Targa heightfield writer, little-endian.
[[nodiscard]] int write_r16(const float* values, std::uint32_t width, std::uint32_t height,
                            const char* name);

// Writes name in the format its ending chooses; an unknown ending ends the process.
[[nodiscard]] int write_heightfield(const float* values, std::uint32_t width, std::uint32_t height,
                                    const char* name);

// write_heightfield with a georeference, which a TIFF output carries as GeoTIFF tags, unchanged,
// and an ASCII grid as its corner and cell size; the other formats have no place for it. Null or
// empty: write_heightfield.
[[nodiscard]] int write_heightfield_georeferenced(const float* values, std::uint32_t width,
                                                  std::uint32_t height, const char* name,
                                                  const lt::Georeference* georeference);

// Prints the format's progress line and calls its writer; 1, with nothing printed and no file
// created, for codes that are no file type.
[[nodiscard]] int write_heightfield_as(const float* values, std::uint32_t width,
                                       std::uint32_t height, const char* name, int type);
