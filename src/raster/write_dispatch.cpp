#include "raster/not_yet.h"
#include "raster/raster.h"

int write_heightfield(const float*, std::uint32_t, std::uint32_t, const char* name) {
    not_supported_yet("Writing by file type", name);
}
int write_heightfield_as(const float*, std::uint32_t, std::uint32_t, const char* name, int) {
    not_supported_yet("Writing by file type", name);
}
