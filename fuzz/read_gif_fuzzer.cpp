// Fuzz target: read_gif, GIF files decoded by libgd, index / 255 per pixel.

#include "harness.h"
#include "raster/raster.h"

void lt::fuzz::fuzz_read(const char* name) {
    HeightfieldValues values;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    static_cast<void>(read_gif(values, width, height, name));
}
