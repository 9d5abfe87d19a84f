// PNG files built in code for tests: every byte is the test's own, so a fixture can be cut,
// given a wrong checksum or a header no encoder would write. The image data is one zlib stream
// of stored (uncompressed) deflate blocks over scanlines with filter type 0.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "support/files.h"

namespace lt::test {

// PNG colour types.
enum PngColour : std::uint8_t {
    kPngGrey = 0,
    kPngRgb = 2,
    kPngPalette = 3,
    kPngGreyAlpha = 4,
    kPngRgba = 6,
};

struct PngImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t depth = 8;
    std::uint8_t colour = kPngGrey;
    bool interlaced = false;
    // Every sample of every pixel, row after row, the channels of a pixel together.
    std::vector<std::uint32_t> samples;
};

// The number of samples per pixel of a colour type.
unsigned png_channels(std::uint8_t colour);

std::uint32_t png_crc(std::string_view type, const Bytes& data);

// A chunk: length, type, data, CRC.
Bytes png_chunk(std::string_view type, const Bytes& data);

// The 13 bytes of IHDR's data.
Bytes png_ihdr(const PngImage& image);

// The image's scanlines (each pass of an interlaced image in turn), filter byte 0 before each.
Bytes png_scanlines(const PngImage& image);

// data as a zlib stream of stored blocks.
Bytes zlib_stored(const Bytes& data);

// count zero bytes as a zlib stream of one compressed block at deflate's greatest expansion,
// 1032 bytes from one: about a kilobyte for a megabyte, so that a small file can hold the data
// of a huge image.
Bytes zlib_zeros(std::uint64_t count);

// The bytes of image data, filter bytes included, of the first `parts` passes of an interlaced
// image (of the seven), or of its first `parts` rows when it is not interlaced. The samples
// are not looked at.
std::uint64_t png_data_bytes(const PngImage& image, std::uint64_t parts);

// The signature, IHDR, the chunks given, PLTE (2^depth entries up to 256, nothing like a grey
// ramp) for a
// palette image, one IDAT and IEND.
Bytes png_file(const PngImage& image, const std::vector<Bytes>& ancillary = {});

// The signature, IHDR, one IDAT that inflates to data_bytes zero bytes (zlib_zeros: every
// filter byte 0, every sample 0, or data cut short) and IEND.
Bytes png_of_zeros(const PngImage& image, std::uint64_t data_bytes);

// The signature alone.
Bytes png_signature();

}  // namespace lt::test
