// lumitint H S L [hmin hmax smin smax lmin lmax]
//
// Reads three single-channel rasters as the hue, saturation and lightness of one image,
// stretches each into its range, converts every pixel from HSL to RGB and writes the result as
// the 24-bit Targa file "hsl.tga" in the current folder.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "colour/colour.h"
#include "common/checked.h"
#include "common/plane.h"
#include "converter/pixels.h"
#include "raster/raster.h"

namespace {

constexpr char kUsage[] =
    "lumitint v0.1a A HSL to RGB converter\n"
    "Usage: lumitint <H> <S> <L> [hmin hmax smin smax lmin lmax]\n"
    "       where H, S, and L are input hue, sat, luminosity filenames. \n"
    "       Optionally specifiy H,S,L ranges, which default to full [0...1]. \n"
    "       Writes output file hsl.tga which is the combined R-G-B image.\n"
    "       All three input files must be of the same dimension.\n"
    "       Input file type may be PGM,GIF,POT,MAT,TGA (all grayscale formats)\n"
    "       example usage:   lumitint hue.pgm sat.pgm lum.pgm";

// The decimal number at the start of text (leading white space, an optional sign, digits with
// an optional fraction, an optional exponent); 0 when text does not begin with one. Unlike
// strtod, no "inf", "nan" or hexadecimal forms.
double leading_decimal(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') ++p;
    bool any = p != digits;
    if (*p == '.') {
        const char* fraction = ++p;
        while (*p >= '0' && *p <= '9') ++p;
        any = any || p != fraction;
    }
    if (!any) return 0;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        if (*q >= '0' && *q <= '9') {
            while (*q >= '0' && *q <= '9') ++q;
            p = q;
        }
    }
    return std::strtod(std::string(start, p).c_str(), nullptr);
}

struct Plane {
    const char* name;
    HeightfieldValues values;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 10) {
        std::fputs(kUsage, stderr);
        return 1;
    }

    // hmin, hmax, smin, smax, lmin, lmax: a text that does not begin with a number gives 0.
    double range[6] = {0, 1, 0, 1, 0, 1};
    for (int i = 4; i < argc; ++i) range[i - 4] = leading_decimal(argv[i]);
    std::printf("H [%1.2f-%1.2f]  S [%1.2f-%1.2f]  L [%1.2f-%1.2f]\n", range[0], range[1], range[2],
                range[3], range[4], range[5]);

    Plane planes[3] = {{argv[1], {}}, {argv[2], {}}, {argv[3], {}}};
    for (Plane& p : planes) {
        const int status = read_heightfield(p.values, p.width, p.height, p.name);
        if (status != 0) return status;
    }
    for (const Plane& p : planes) {
        std::printf("%s: [%" PRIu32 " x %" PRIu32 "] \n", p.name, p.width, p.height);
    }
    const Plane& hue = planes[0];
    const Plane& sat = planes[1];
    const Plane& lum = planes[2];
    if (lum.width != sat.width || hue.width != sat.width || lum.height != sat.height ||
        hue.height != sat.height) {
        std::fflush(stdout);
        std::fputs("Error: input image dimensions not equal.\n", stderr);
        return 1;
    }

    const std::uint32_t width = sat.width;
    const std::uint32_t height = sat.height;
    std::size_t count = 0;
    BytePlane red, green, blue;
    if (lt::plane_bytes(width, height, 1, &count)) {
        red = lt::allocate_plane<std::uint8_t>(count);
        green = lt::allocate_plane<std::uint8_t>(count);
        blue = lt::allocate_plane<std::uint8_t>(count);
    }
    if (!red || !green || !blue) {
        std::fputs("Out of memory for TGA output file.\n", stderr);
        return 1;
    }

    lt::convert_hsl_pixels(
        hue.values.get(), sat.values.get(), lum.values.get(), count,
        lt::HslRanges{{range[0], range[1], range[2], range[3], range[4], range[5]}}, red.get(),
        green.get(), blue.get());

    return write_tga_rgb(RgbImage{red.get(), green.get(), blue.get(), width, height}, "hsl.tga");
}
