#include <cstdio>
#include <cstdlib>

#include "colour/colour.h"
#include "common/process.h"

int write_tga_rgb(RgbImage, const char* name) {
    std::fprintf(stderr, "not yet: %s\n", name);
    lt::end_process(1);
}
int read_tga_rgb(RgbImage&, const char* name) {
    std::fprintf(stderr, "not yet: %s\n", name);
    lt::end_process(1);
}
RgbPlanes adopt_rgb_planes(const RgbImage& image) noexcept {
    return {BytePlane(image.red), BytePlane(image.green), BytePlane(image.blue)};
}
