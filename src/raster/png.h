// The PNG reader in two parts, for a caller that decodes several files at once: the decode,
// which prints nothing and ends nothing and so may run on any thread, several at once, and the
// finish, which prints the reader's message and ends the process at a failure, on the caller's
// thread in the order it chooses. read_png_from is finish after decode.
#pragma once

#include <cstdint>

#include "raster/raster.h"
#include "raster/read_request.h"

namespace lt {

class InputFile;

namespace png {

// What a decode gave: the raster, or the first failure met.
struct Decoded {
    enum class Failure { kNone, kDamaged, kColour, kDeepColour, kNoMemory };
    Failure failure = Failure::kNone;
    int error = 0;            // kDamaged: libspng's error code
    std::uint64_t bytes = 0;  // kNoMemory: the size of the value block, as the message gives it
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    HeightfieldValues values;
};

// Decodes the open input with libspng, as far as IEND; a colour image as encoding says (an
// 8-bit one only: any other depth is kDeepColour).
Decoded decode(InputFile& in, RgbElevation encoding = RgbElevation::kNone);

// Hands the values and dimensions of d over and returns 0, or prints the reader's message and
// ends the process with status 1.
int finish(Decoded& d, HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
           const char* name);

// Writes the raster as an 8-bit RGB PNG in encoding (not kNone), each value rounded to the
// encoding's step; RGBA, nodata as alpha 0, when the raster has a NaN.
[[nodiscard]] int write_elevation(const float* values, std::uint32_t width, std::uint32_t height,
                                  const char* name, RgbElevation encoding);

}  // namespace png
}  // namespace lt
