#include "raster/not_yet.h"
#include "raster/raster.h"

int read_tga_heightfield(HeightfieldValues&, std::uint32_t&, std::uint32_t&, const char* name) {
    not_supported_yet("Targa heightfield", name);
}
int write_tga_heightfield(const float*, std::uint32_t, std::uint32_t, const char* name) {
    not_supported_yet("Targa heightfield", name);
}
