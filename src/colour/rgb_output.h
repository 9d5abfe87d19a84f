// What the true-colour writers share: progress reports and the failure reports that take the
// progress line away before they print.
#pragma once

#include <cstdint>

#include "colour/colour.h"
#include "common/output_file.h"

namespace lt {

// Pixels a writer converts per buffer fill; progress is reported once per fill.
inline constexpr std::size_t kRgbChunk = 1 << 16;

// The n pixels at bgr, blue, green, red each, with the alpha bytes (255 for each when null), as
// red, green, blue, alpha into rgba.
inline void bgr_to_rgba(const std::uint8_t* bgr, const std::uint8_t* alpha, std::size_t n,
                        std::uint8_t* rgba) noexcept {
    for (std::size_t k = 0; k < n; ++k) {
        rgba[4 * k] = bgr[3 * k + 2];
        rgba[4 * k + 1] = bgr[3 * k + 1];
        rgba[4 * k + 2] = bgr[3 * k];
        rgba[4 * k + 3] = alpha != nullptr ? alpha[k] : 255;
    }
}

// The n pixels at bgr, blue, green, red each, as red, green, blue into rgb.
inline void bgr_to_rgb(const std::uint8_t* bgr, std::size_t n, std::uint8_t* rgb) noexcept {
    for (std::size_t k = 0; k < n; ++k) {
        rgb[3 * k] = bgr[3 * k + 2];
        rgb[3 * k + 1] = bgr[3 * k + 1];
        rgb[3 * k + 2] = bgr[3 * k];
    }
}

inline void report_rows(const RgbProgress* progress, std::uint32_t rows, std::uint32_t height) {
    if (progress != nullptr && progress->report != nullptr) {
        progress->report(progress->context, rows, height);
    }
}

// Calls the progress's finish(), keeping errno as it was for the report that follows.
void finish_rows(const RgbProgress* progress) noexcept;

// The Targa and PNG writers' refusals of an image their format cannot hold: the message, then
// the end of the process with status 1. They return when the image fits.
void check_tga_size(std::uint32_t width, std::uint32_t height, const char* name);
void check_png_size(std::uint32_t width, std::uint32_t height, const char* name);
void check_tiff_size(std::uint32_t width, std::uint32_t height, const char* name);

// "Trouble opening KIND file NAME" on standard error, then the process ends with status 1.
[[noreturn]] void fail_opening(const char* kind, const char* name, const RgbProgress* progress);

// The output file's own failure report ("Error writing NAME: REASON"), after the progress is
// finished.
[[noreturn]] void fail_writing(OutputFile& out, const char* name, const RgbProgress* progress);

// The PNG part of RgbStream (png_rgb.cpp): open_png_stream creates the file and the encoder,
// write_png_stream takes pixels, fail_png_stream reports a failure, free_png_encoder drops the
// encoder (after the last row, which has it write the closing chunks).
void open_png_stream(RgbStream& stream);
[[nodiscard]] bool write_png_stream(RgbStream& stream, const std::uint8_t* bgr,
                                    const std::uint8_t* alpha, std::size_t pixels) noexcept;
[[noreturn]] void fail_png_stream(RgbStream& stream);
void free_png_encoder(void* encoder) noexcept;

// The TIFF part (tiff_rgb.cpp): open_tiff_stream creates the file and the picture,
// write_tiff_stream takes pixels, finish_tiff_stream writes the file's bytes (false, with
// stream.error set, when they cannot be had or written), free_tiff_picture drops the picture.
void open_tiff_stream(RgbStream& stream, bool alpha, const Georeference* georeference);
[[nodiscard]] bool write_tiff_stream(RgbStream& stream, const std::uint8_t* bgr,
                                     const std::uint8_t* alpha, std::size_t pixels) noexcept;
[[nodiscard]] bool finish_tiff_stream(RgbStream& stream) noexcept;
void free_tiff_picture(void* picture) noexcept;

// An image of three planes written through an RgbStream of type, a chunk of pixels at a time.
[[nodiscard]] int write_rgb_image(RgbImage image, const char* name, int type,
                                  const RgbProgress* progress);

}  // namespace lt
