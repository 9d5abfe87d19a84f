// Raw PPM files as netpbm defines them: the magic "P6", white space, the width and the height in
// ASCII decimal separated by white space, white space, the maximum value (here always 255), one
// white-space byte, then width * height pixels of three bytes, red, green, blue, row 0 (the top
// row) first, each row from column 0. The writer puts a line feed after the magic, a blank
// between the dimensions and a line feed after each of the last two header fields, which every
// netpbm tool and most image viewers read.
//
// The format has no size limits of its own: any 32-bit width and height are written, an empty
// image as the header alone. open_rgb_stream (write_rgb.cpp) makes the header, beside the
// Targa one.

#include "colour/colour.h"
#include "colour/rgb_output.h"

int write_ppm_rgb(RgbImage image, const char* name, const RgbProgress* progress) {
    return lt::write_rgb_image(image, name, RGB_PPM, progress);
}
