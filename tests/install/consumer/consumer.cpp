// Reads a heightfield and prints the colour of its first sample taken as a hue.
#include <cstdio>

#include "colour/colour.h"
#include "raster/raster.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    Heightfield hf;
    const int status = read_heightfield(hf.values, hf.width, hf.height, argv[1]);
    if (status != 0 || hf.width * hf.height == 0) return 3;
    double r, g, b;
    hsl_to_rgb(hf.values[0], 1, 0.5, r, g, b);
    std::printf("%u x %u, first sample %g -> rgb %g %g %g\n", hf.width, hf.height, hf.values[0], r,
                g, b);
    return 0;
}
