// Fuzz target: read_matlab, one matrix of a Matlab level-4 file, doubles or singles, column
// after column.

#include "harness.h"
#include "raster/raster.h"

void lt::fuzz::fuzz_read(const char* name) {
    HeightfieldValues values;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    static_cast<void>(read_matlab(values, width, height, name));
}
