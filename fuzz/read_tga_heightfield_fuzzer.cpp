// Fuzz target: read_tga_heightfield, 16-bit samples in the red and green bytes of a 24-bit
// Targa file.

#include "harness.h"
#include "raster/raster.h"

void lt::fuzz::fuzz_read(const char* name) {
    HeightfieldValues values;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    static_cast<void>(read_tga_heightfield(values, width, height, name));
}
