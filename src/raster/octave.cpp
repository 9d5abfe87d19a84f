#include "raster/not_yet.h"
#include "raster/raster.h"

int write_octave(const float*, std::uint32_t, std::uint32_t, const char* name, const char*) {
    not_supported_yet("Octave", name);
}
