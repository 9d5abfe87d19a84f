#include "raster/not_yet.h"
#include "raster/raster.h"

int read_pgm(HeightfieldValues&, std::uint32_t&, std::uint32_t&, const char* name) {
    not_supported_yet("PGM", name);
}
int write_pgm_ascii(const float*, std::uint32_t, std::uint32_t, const char* name) {
    not_supported_yet("PGM", name);
}
int write_pgm_binary(const float*, std::uint32_t, std::uint32_t, const char* name) {
    not_supported_yet("PGM", name);
}
