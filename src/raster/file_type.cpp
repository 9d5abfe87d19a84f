// The file-type table and the reading dispatch.

#include <cstdio>
#include <cstring>

#include "raster/raster.h"

namespace {

struct Ending {
    // Four characters and the terminating null, matching the four bytes that file_type_of
    // compares.
    const char text[5];
    int type;
};

// Tested in this order; the first ending equal to the name's last four characters wins.
constexpr Ending kEndings[] = {
    {".gif", GIF}, {".pot", POT}, {".tga", TGA}, {".pgm", PGM},
    {".pg8", PG8}, {".mat", MAT}, {".oct", OCT}, {".png", PNG},
};

}  // namespace

// Case matters, so "a.PNG" is unknown. On false *type is left untouched, which read_heightfield
// relies on for its default.
bool file_type_of(const char* name, int* type) {
    const std::size_t n = std::strlen(name);
    // With fewer than four characters, name + n - 4 would point before the name's start.
    if (n < 4) return false;
    for (const Ending& e : kEndings) {
        if (std::memcmp(name + n - 4, e.text, 4) == 0) {
            *type = e.type;
            return true;
        }
    }
    return false;
}

int read_heightfield(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                     const char* name) {
    // Stays PGM when the ending is unknown: the warning does not stop the read.
    int type = PGM;
    if (!file_type_of(name, &type)) {
        std::fprintf(stderr, "Warning: %s has a missing or unknown file extension\n", name);
    }
    return read_heightfield_as(values, width, height, name, type);
}

// Any code but POT and TGA, even one that is no type, goes to read_pgm.
int read_heightfield_as(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                        const char* name, int type) {
    if (type == POT) return read_pot(values, width, height, name);
    if (type == TGA) return read_tga_heightfield(values, width, height, name);
    return read_pgm(values, width, height, name);
}
