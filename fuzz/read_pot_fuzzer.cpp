// Fuzz target: read_pot, 16-bit heights in a GIF of double width.

#include "harness.h"
#include "raster/raster.h"

void lt::fuzz::fuzz_read(const char* name) {
    HeightfieldValues values;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    static_cast<void>(read_pot(values, width, height, name));
}
