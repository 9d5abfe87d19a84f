#include "raster/not_yet.h"
#include "raster/raster.h"

int read_gif(HeightfieldValues&, std::uint32_t&, std::uint32_t&, const char* name) {
    not_supported_yet("GIF", name);
}
int read_pot(HeightfieldValues&, std::uint32_t&, std::uint32_t&, const char* name) {
    not_supported_yet("POT", name);
}
int write_gif(const float*, std::uint32_t, std::uint32_t, const char* name) {
    not_supported_yet("GIF", name);
}
int write_pot(const float*, std::uint32_t, std::uint32_t, const char* name) {
    not_supported_yet("POT", name);
}
