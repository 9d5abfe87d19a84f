// Fuzz target: the content check. read_pgm reads "P2" and "P5" files itself and hands files
// that begin with "GI" to read_gif and every other file to read_matlab, so this one target
// reaches all three readers by the content of the input.

#include "harness.h"
#include "raster/raster.h"

void lt::fuzz::fuzz_read(const char* name) {
    HeightfieldValues values;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    static_cast<void>(read_pgm(values, width, height, name));
}
