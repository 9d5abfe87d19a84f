// The colour module: HSL <-> RGB conversion (hsl.cpp) and the true-colour files: Targa, read
// and written (tga_rgb.cpp), PNG (png_rgb.cpp, through libspng), PPM (ppm_rgb.cpp) and TIFF
// (tiff_rgb.cpp, compressed by zlib), written; the choice among the writers by a name's ending and
// the streams every writer is built on (write_rgb.cpp), all in src/colour.
//
// Colours are double-precision triples. Red, green, blue, saturation and lightness run from 0 to
// 1; the hue is a fraction of a turn of the colour circle: 0 red, 1/6 yellow, 1/3 green, 1/2
// cyan, 2/3 blue, 5/6 magenta, 1 red again. The model is the double hexcone: the lightness is
// the mean of the largest and the smallest of red, green and blue.
#pragma once

#include <cstdint>

#include "common/georeference.h"
#include "common/output_file.h"
#include "common/plane.h"

// Red, green and blue from hue, saturation and lightness. Always sets all three outputs. A hue
// outside [0, 1] is wrapped into [0, 1) as h - floor(h); a hue that is not a number, or is
// infinite, is taken as 0; a hue of exactly 1 is red, like 0.
void hsl_to_rgb(double h, double s, double l, double& r, double& g, double& b);

// The inverse of hsl_to_rgb. Always sets the lightness. For black (lightness 0) the saturation
// and the hue keep the caller's values; for a grey the saturation becomes 0 and the hue keeps
// the caller's value.
void rgb_to_hsl(double r, double g, double b, double& h, double& s, double& l);

// A true-colour image: three byte planes of width * height bytes, the sample of column x, row y
// at element x + y * width, row 0 the top row. The record does not own its planes.
struct RgbImage {
    std::uint8_t* red;
    std::uint8_t* green;
    std::uint8_t* blue;
    std::uint32_t width;
    std::uint32_t height;
};

// Owned byte planes, for the images read_tga_rgb hands out.
using BytePlane = lt::Plane<std::uint8_t>;
struct RgbPlanes {
    BytePlane red;
    BytePlane green;
    BytePlane blue;
};

// Writes image as an uncompressed 24-bit Targa file, top row first. Returns 0. Ends the process
// with status 1 when the file cannot be created, when a write or the close fails (the file that
// was there is then kept), or when the image is wider or taller than 65535.
[[nodiscard]] int write_tga_rgb(RgbImage image, const char* name);

// Told how far a writer has come while it writes a large image: rows is the number of rows
// written so far. The writers call report() now and then, from row 0 on, and call finish() once
// when they stop, on success and before they print any failure message, so that a caller that
// draws progress can take it away first. Either pointer may be null.
struct RgbProgress {
    void (*report)(void* context, std::uint32_t rows, std::uint32_t height);
    void (*finish)(void* context);
    void* context;
};

// write_tga_rgb with progress reports; progress may be null.
[[nodiscard]] int write_tga_rgb_with(RgbImage image, const char* name, const RgbProgress* progress);

// Writes image as an 8-bit RGB PNG file (colour type 2, not interlaced, a fast zlib level), top
// row first. Returns 0. Ends the process with status 1 when the file cannot be created, when a
// write, the encoder or the close fails (the file that was there is then kept), or when the
// image is empty or wider or taller than PNG allows (2147483647).
[[nodiscard]] int write_png_rgb(RgbImage image, const char* name,
                                const RgbProgress* progress = nullptr);

// Writes image as a raw PPM file: "P6", the width and the height in decimal, the maximum value
// 255, then red, green, blue bytes per pixel, top row first. Returns 0. Ends the process with
// status 1 when the file cannot be created or a write or the close fails (the file that was
// there is then kept).
[[nodiscard]] int write_ppm_rgb(RgbImage image, const char* name,
                                const RgbProgress* progress = nullptr);

// The true-colour file types, chosen by the last four characters of a name, compared
// case-sensitively: ".tga", ".png", ".ppm", and ".tif" or "tiff" (8-bit RGB TIFF, its strips
// deflate-compressed).
enum RgbFileType { RGB_TGA = 0, RGB_PNG = 1, RGB_PPM = 2, RGB_TIF = 3 };

// True when name ends in one of the endings above; *type then holds its code.
[[nodiscard]] bool rgb_file_type_of(const char* name, int* type);

// Writes image as the given type with the writer above; returns its status, or 1 for a code
// that is no true-colour file type.
[[nodiscard]] int write_rgb_as(RgbImage image, const char* name, int type,
                               const RgbProgress* progress = nullptr);

// The refusal the writer of type gives an image of width x height that its format cannot hold,
// on its own, for a caller that wants it before any work: the writer's message on standard
// error and the end of the process with status 1. Returns when the image fits.
void check_rgb_size(std::uint32_t width, std::uint32_t height, const char* name, int type);

// Writing an image in order, a run of pixels at a time, for a caller that makes its pixels as
// it goes: the writers above are built on it. open_rgb_stream checks the size, creates the file
// and writes its header, with every message and end of the process of the writer of type;
// write_rgb_stream takes the next pixels, as Targa pixels (blue, green, red bytes), any number
// at a time, and reports progress; finish_rgb_stream writes what is left and moves the file
// into place. A stream dropped before finish_rgb_stream leaves no file.
struct RgbStream {
    RgbStream() = default;
    ~RgbStream();
    RgbStream(const RgbStream&) = delete;
    RgbStream& operator=(const RgbStream&) = delete;

    int type = RGB_TGA;
    const char* name = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const RgbProgress* progress = nullptr;
    lt::OutputFile out;
    std::uint64_t written = 0;  // pixels taken
    void* png = nullptr;        // PNG: the encoder (png_rgb.cpp)
    void* tiff = nullptr;       // TIFF: the picture being put together (tiff_rgb.cpp)
    bool alpha = false;         // PNG, TIFF: an alpha channel is written
    int error = 0;              // the errno of a failed write, for fail_rgb_stream
    int status = 0;             // PNG: the encoder's failure, when no write failed
};

void open_rgb_stream(RgbStream& stream, const char* name, int type, std::uint32_t width,
                     std::uint32_t height, const RgbProgress* progress = nullptr);

// What a picture may carry beyond its colours: an alpha channel (PNG and TIFF pictures become
// RGBA; write_rgba_stream's alpha bytes, 0 transparent, 255 opaque) and a georeference (TIFF
// pictures carry its GeoTIFF tags; it must outlive the stream). Targa and PPM pictures take
// neither.
struct PictureExtras {
    bool alpha = false;
    const lt::Georeference* georeference = nullptr;
};
void open_picture_stream(RgbStream& stream, const char* name, int type, std::uint32_t width,
                         std::uint32_t height, const PictureExtras& extras,
                         const RgbProgress* progress = nullptr);

// False when a write or the encoder fails: nothing is printed then (the call may come from a
// thread of the caller's own) and fail_rgb_stream reports it.
[[nodiscard]] bool write_rgb_stream(RgbStream& stream, const std::uint8_t* bgr,
                                    std::size_t pixels) noexcept;
// The same with an alpha byte per pixel, for a stream opened with alpha; alpha may be null
// (every pixel opaque), and is ignored by a stream without alpha.
[[nodiscard]] bool write_rgba_stream(RgbStream& stream, const std::uint8_t* bgr,
                                     const std::uint8_t* alpha, std::size_t pixels) noexcept;

// The writer's failure report of what write_rgb_stream met, the file dropped, the process ended
// with status 1.
[[noreturn]] void fail_rgb_stream(RgbStream& stream);

// Returns 0; ends the process as the writer does when the last writes or the close fail.
[[nodiscard]] int finish_rgb_stream(RgbStream& stream);

// Reads a file that write_tga_rgb wrote. Returns 0, or 1 when the file is cut short (image is
// then untouched). Ends the process with status 1 when the file cannot be opened or the planes
// cannot be had. The planes come from malloc and belong to the caller: adopt_rgb_planes() puts
// them in owning pointers.
[[nodiscard]] int read_tga_rgb(RgbImage& image, const char* name);

RgbPlanes adopt_rgb_planes(const RgbImage& image) noexcept;
