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
#pragma once

#include <cstdint>

#include "common/plane.h"

using HeightfieldValues = lt::Plane<float>;

// A raster kept together, for callers that want one record.
struct Heightfield {
    HeightfieldValues values;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// File types, chosen by the last four characters of a file name.
enum FileType : int {
    PGM = 0,  // ".pgm": PGM, written plain ("P2")
    TGA = 1,  // ".tga": Targa heightfield
    PNG = 2,  // ".png": read through read_pgm's content check; cannot be written
    PG8 = 3,  // ".pg8": PGM, written raw ("P5")
    OCT = 4,  // ".oct": Octave text matrix, written only
    MAT = 5,  // ".mat": Matlab level-4
    GIF = 6,  // ".gif": GIF
    POT = 7,  // ".pot": 16-bit heights in a GIF of double width
};

// The type of name's ending, tested in the order .gif .pot .tga .pgm .pg8 .mat .oct .png,
// case-sensitively. False, with *type untouched, when the ending is none of them or the name is
// shorter than four characters.
[[nodiscard]] bool file_type_of(const char* name, int* type);

// Reading. Each reader takes the out-parameters values, width, height and then the file name.

// Reads name by its ending; an unknown ending is warned about and read as PGM.
[[nodiscard]] int read_heightfield(HeightfieldValues& values, std::uint32_t& width,
                                   std::uint32_t& height, const char* name);

// POT goes to read_pot, TGA to read_tga_heightfield, every other code to read_pgm.
[[nodiscard]] int read_heightfield_as(HeightfieldValues& values, std::uint32_t& width,
                                      std::uint32_t& height, const char* name, int type);

// Reads a plain ("P2") or raw ("P5") PGM file; a file starting with "GI" goes to read_gif and
// any other to read_matlab, whose status it returns. 0 when read, -1 when the close failed.
[[nodiscard]] int read_pgm(HeightfieldValues& values, std::uint32_t& width,
                           std::uint32_t& height, const char* name);

// Targa heightfield: 1 when the file ends inside the pixel data, else 0.
[[nodiscard]] int read_tga_heightfield(HeightfieldValues& values, std::uint32_t& width,
                                       std::uint32_t& height, const char* name);

[[nodiscard]] int read_gif(HeightfieldValues& values, std::uint32_t& width,
                           std::uint32_t& height, const char* name);
[[nodiscard]] int read_pot(HeightfieldValues& values, std::uint32_t& width,
                           std::uint32_t& height, const char* name);
[[nodiscard]] int read_matlab(HeightfieldValues& values, std::uint32_t& width,
                              std::uint32_t& height, const char* name);

// Writing. Each writer takes the values, the width, the height and the file name (the Matlab
// and Octave writers also a matrix name), returns 0, and ends the process on a failure; a failed
// write never leaves a partial file nor destroys the file that was there.

[[nodiscard]] int write_pgm_ascii(const float* values, std::uint32_t width, std::uint32_t height,
                                  const char* name);
[[nodiscard]] int write_pgm_binary(const float* values, std::uint32_t width,
                                   std::uint32_t height, const char* name);
[[nodiscard]] int write_tga_heightfield(const float* values, std::uint32_t width,
                                        std::uint32_t height, const char* name);
[[nodiscard]] int write_gif(const float* values, std::uint32_t width, std::uint32_t height,
                            const char* name);
[[nodiscard]] int write_pot(const float* values, std::uint32_t width, std::uint32_t height,
                            const char* name);
[[nodiscard]] int write_matlab(const float* values, std::uint32_t width, std::uint32_t height,
                               const char* name, const char* matrix_name);
[[nodiscard]] int write_octave(const float* values, std::uint32_t width, std::uint32_t height,
                               const char* name, const char* matrix_name);

// Writes name in the format its ending chooses; an unknown ending ends the process.
[[nodiscard]] int write_heightfield(const float* values, std::uint32_t width,
                                    std::uint32_t height, const char* name);

// Prints the format's progress line and calls its writer; 1, with nothing printed and no file
// created, for PNG and for codes outside 0 to 7.
[[nodiscard]] int write_heightfield_as(const float* values, std::uint32_t width,
                                       std::uint32_t height, const char* name, int type);
