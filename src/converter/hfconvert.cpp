// hfconvert IN OUT
//
// Converts a heightfield raster from one file format to another: reads IN as lumitint reads its
// planes and writes OUT in the format its ending chooses.

#include <cstdio>

#include "raster/raster.h"

namespace {

constexpr char kUsage[] =
    "hfconvert: converts a heightfield raster between file formats\n"
    "Usage: hfconvert <IN> <OUT>\n"
    "       IN may be PGM,GIF,POT,MAT,TGA; the ending of OUT chooses its format:\n"
    "       .pgm (plain PGM) .pg8 (raw PGM) .gif .pot .tga .mat (Matlab) .oct (Octave)\n"
    "       example usage:   hfconvert topo.pot topo.pg8\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    Heightfield raster;
    int status = read_heightfield(raster.values, raster.width, raster.height, argv[1]);
    if (status != 0) return status;
    status = write_heightfield(raster.values.get(), raster.width, raster.height, argv[2]);
    if (status != 0) std::fprintf(stderr, "Error: files like %s cannot be written\n", argv[2]);
    return status;
}
