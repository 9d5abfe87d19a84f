// The usage texts of the two programs, byte for byte, as the tests expect them.
#pragma once

#include <string>

namespace lt::test {

// The last line has no newline, unlike kHfconvertUsage, and two lines carry a space before their
// newline. An exact comparison depends on both, so keep them when editing.
inline const std::string kLumitintUsage =
    "lumitint v0.1a A HSL to RGB converter\n"
    "Usage: lumitint <H> <S> <L> [hmin hmax smin smax lmin lmax]\n"
    "       where H, S, and L are input hue, sat, luminosity filenames. \n"
    "       Optionally specifiy H,S,L ranges, which default to full [0...1]. \n"
    "       Writes output file hsl.tga which is the combined R-G-B image.\n"
    "       All three input files must be of the same dimension.\n"
    "       Input file type may be PGM,GIF,POT,MAT,TGA (all grayscale formats)\n"
    "       example usage:   lumitint hue.pgm sat.pgm lum.pgm";

// Ends with a newline, so output must end with one too to compare equal. Adjacent literals are
// joined with nothing between them, which is why each piece carries its own line break.
inline const std::string kHfconvertUsage =
    "hfconvert: converts a heightfield raster between file formats\n"
    "Usage: hfconvert <IN> <OUT>\n"
    "       IN may be PGM,GIF,POT,MAT,TGA,PNG,TIFF; the ending of OUT chooses its\n"
    "       format: .pgm (plain PGM) .pg8 (raw PGM) .gif .pot .tga .mat (Matlab)\n"
    "       .oct (Octave) .png (16-bit grey PNG) .tif or tiff (32-bit float TIFF)\n"
    "       example usage:   hfconvert topo.pot topo.pg8\n";

}  // namespace lt::test
