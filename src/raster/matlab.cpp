#include "raster/not_yet.h"
#include "raster/raster.h"

int read_matlab(HeightfieldValues&, std::uint32_t&, std::uint32_t&, const char* name) {
    not_supported_yet("Matlab", name);
}
int write_matlab(const float*, std::uint32_t, std::uint32_t, const char* name, const char*) {
    not_supported_yet("Matlab", name);
}
