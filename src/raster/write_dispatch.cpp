// Writing by file type: the name's ending chooses the format, and each format announces itself
// on standard output before its writer runs.

#include <cstdio>
#include <cstring>

#include "common/process.h"
#include "raster/raster.h"

int write_heightfield(const float* values, std::uint32_t width, std::uint32_t height,
                      const char* name) {
    int type = PGM;
    if (!file_type_of(name, &type)) {
        // A name shorter than four characters stands whole in place of its ending.
        const std::size_t n = std::strlen(name);
        const char* ending = n < 4 ? name : name + n - 4;
        std::fprintf(stderr, "Error: %s has a missing or unknown file extension %s\n", name,
                     ending);
        lt::end_process(1);
    }
    return write_heightfield_as(values, width, height, name, type);
}

int write_heightfield_as(const float* values, std::uint32_t width, std::uint32_t height,
                         const char* name, int type) {
    switch (type) {
        case GIF:
            std::fputs("Writing GIF file...\n", stdout);
            return write_gif(values, width, height, name);
        case PGM:
            std::fputs("Writing PGM ascii...\n", stdout);
            return write_pgm_ascii(values, width, height, name);
        case PG8:
            std::fputs("Writing PGM binary...\n", stdout);
            return write_pgm_binary(values, width, height, name);
        case POT:
            std::fputs("Writing POT file...\n", stdout);
            return write_pot(values, width, height, name);
        case TGA:
            std::fputs("Writing TGA file...\n", stdout);
            return write_tga_heightfield(values, width, height, name);
        case MAT:
            std::fputs("Writing Matlab file...\n", stdout);
            return write_matlab(values, width, height, name, "topo");
        case OCT:
            std::fputs("Writing Octave file...\n", stdout);
            return write_octave(values, width, height, name, "topo");
        default:
            return 1;  // PNG, and codes that are no file type: nothing can be written as them
    }
}
