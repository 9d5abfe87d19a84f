// The GIF and POT readers in two parts, for a caller that decodes several files at once: the
// decode, which prints nothing and ends nothing and so may run on any thread, several at once,
// and the finish, which prints the reader's messages and ends the process at a failure, on the
// caller's thread in the order it chooses. read_gif_from is finish_gif after decode_gif, and
// read_pot_from finish_pot after decode_pot.
#pragma once

#include <cstdint>
#include <memory>

#include "raster/raster.h"

struct gdImageStruct;  // gd's image (gd.h), used by gif_pot.cpp alone

namespace lt {

class InputFile;

namespace gif_pot {

// Destroys a gd image.
struct ImageRelease {
    void operator()(gdImageStruct* im) const noexcept;
};

// What a decode gave.
struct Decoded {
    bool image = false;          // gd gave an image, of gd_width x height pixels
    std::uint32_t gd_width = 0;  // the image's width: twice the raster's for POT
    std::uint32_t height = 0;
    bool pot = false;          // the image is read as POT
    HeightfieldValues values;  // the raster's values; null when they could not be had, and for
                               // a POT image of odd width
    // gd's image while its indices are still to be made values (see convert_rows), else null.
    std::unique_ptr<gdImageStruct, ImageRelease> indices;
};

// Decodes the open input with gd, gd's warnings silenced meanwhile, and gets the raster's
// values, zeroed. With convert, makes them from the image's indices at once: as GIF
// (index / 255) or as POT (high and low halves); without, keeps the image in indices for
// convert_rows.
Decoded decode_gif(InputFile& in, bool convert = true);
Decoded decode_pot(InputFile& in, bool convert = true);

// Makes the values of rows [begin, end) from the indices of d's image. Different rows of one
// image may be converted on several threads at once.
void convert_rows(const Decoded& d, std::uint32_t begin, std::uint32_t end);

// Hands the values and dimensions of d over, or prints the reader's message and ends the
// process: a file gd gave no image for, a POT image of odd width, values that could not be had.
// finish_pot prints its allocation line first, as read_pot does. Both return 0.
int finish_gif(Decoded& d, HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
               const char* name);
int finish_pot(Decoded& d, HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
               const char* name);

}  // namespace gif_pot
}  // namespace lt
