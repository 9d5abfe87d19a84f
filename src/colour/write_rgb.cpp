// Writing true-colour images by file type: the last four characters of the name choose the
// format, as they do for heightfields.

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "colour/colour.h"
#include "colour/rgb_output.h"
#include "colour/targa_header.h"
#include "common/plane.h"
#include "common/process.h"

namespace {

struct Ending {
    const char* text;
    int type;
};
// The comparison takes exactly four bytes, so the five-character ending .tiff is listed by its
// last four, without the dot. Case counts: map.tiff gives RGB_TIF, map.PNG matches nothing.
constexpr Ending kEndings[] = {
    {".tga", RGB_TGA}, {".png", RGB_PNG}, {".ppm", RGB_PPM}, {".tif", RGB_TIF}, {"tiff", RGB_TIF}};

}  // namespace

bool rgb_file_type_of(const char* name, int* type) {
    const std::size_t n = std::strlen(name);
    // A shorter name would make name + n - 4 point before the string. On false, *type keeps its
    // old value.
    if (n < 4) return false;
    for (const Ending& e : kEndings) {
        if (std::memcmp(name + n - 4, e.text, 4) == 0) {
            *type = e.type;
            return true;
        }
    }
    return false;
}

int write_rgb_as(RgbImage image, const char* name, int type, const RgbProgress* progress) {
    // Refused before any file is opened, because open_picture_stream writes a type it does not
    // recognise as PPM.
    if (type != RGB_TGA && type != RGB_PNG && type != RGB_PPM && type != RGB_TIF) return 1;
    return lt::write_rgb_image(image, name, type, progress);
}

// Frees the encoder of a stream that goes out of scope unfinished. finish_rgb_stream clears png
// after freeing it, so that one is not freed twice.
RgbStream::~RgbStream() {
    if (png != nullptr) lt::free_png_encoder(png);
    if (tiff != nullptr) lt::free_tiff_picture(tiff);
}

void open_rgb_stream(RgbStream& stream, const char* name, int type, std::uint32_t width,
                     std::uint32_t height, const RgbProgress* progress) {
    open_picture_stream(stream, name, type, width, height, PictureExtras{}, progress);
}

void open_picture_stream(RgbStream& stream, const char* name, int type, std::uint32_t width,
                         std::uint32_t height, const PictureExtras& extras,
                         const RgbProgress* progress) {
    stream.type = type;
    stream.name = name;
    stream.width = width;
    stream.height = height;
    stream.progress = progress;
    stream.written = 0;
    stream.error = 0;
    stream.status = 0;
    // Targa and PPM output is three bytes a pixel here, so a request for alpha is dropped for
    // them.
    stream.alpha = extras.alpha && (type == RGB_PNG || type == RGB_TIF);
    if (type == RGB_PNG) {
        lt::open_png_stream(stream);
        return;
    }
    if (type == RGB_TIF) {
        lt::open_tiff_stream(stream, stream.alpha, extras.georeference);
        return;
    }
    // Targa: the 18-byte header; PPM: "P6", the dimensions and 255. Then three bytes a pixel.
    std::uint8_t header[64];
    std::size_t length = 0;
    const char* kind = "TGA";
    if (type == RGB_TGA) {
        lt::check_tga_size(width, height, name);
        lt::make_targa_header(width, height, header);
        length = lt::kTargaHeaderSize;
    } else {
        kind = "PPM";
        // Two ten-digit dimensions give at most 3 + 10 + 1 + 10 + 5 = 29 characters, so the 64
        // bytes hold any header.
        const int n = std::snprintf(reinterpret_cast<char*>(header), sizeof header,
                                    "P6\n%" PRIu32 " %" PRIu32 "\n255\n", width, height);
        length = static_cast<std::size_t>(n);
    }
    // The 64-bit factor comes first so that the product is not computed in 32 bits: a 40000 x
    // 40000 Targa takes 18 + 4800000000 bytes, more than 32 bits can hold.
    const std::uint64_t file_size = length + std::uint64_t{3} * width * height;
    if (!stream.out.open(name, file_size)) lt::fail_opening(kind, name, progress);
    lt::report_rows(progress, 0, height);
    if (!stream.out.write(header, length)) lt::fail_writing(stream.out, name, progress);
}

bool write_rgb_stream(RgbStream& stream, const std::uint8_t* bgr, std::size_t pixels) noexcept {
    return write_rgba_stream(stream, bgr, nullptr, pixels);
}

// Failure is only returned, not reported: the caller then hands the stream to fail_rgb_stream.
// Pixels come in blue, green, red order, and a call need not end at the end of a row.
bool write_rgba_stream(RgbStream& stream, const std::uint8_t* bgr, const std::uint8_t* alpha,
                       std::size_t pixels) noexcept {
    if (stream.type == RGB_PNG) {
        if (!lt::write_png_stream(stream, bgr, alpha, pixels)) return false;
    } else if (stream.type == RGB_TIF) {
        if (!lt::write_tiff_stream(stream, bgr, alpha, pixels)) return false;
    } else if (stream.type == RGB_TGA) {
        // Targa stores blue first, so the bytes go out as they came. errno is kept at once, before
        // another call can change it.
        if (!stream.out.write(bgr, 3 * pixels)) {
            stream.error = errno;
            return false;
        }
    } else {
        for (std::size_t i = 0; i < pixels;) {
            const std::size_t n = pixels - i < lt::kRgbChunk ? pixels - i : lt::kRgbChunk;
            // PPM wants red first, so the pixels are converted straight into the space the output
            // hands out; room and advance must be given the same length.
            std::uint8_t* p = stream.out.room(3 * n);
            if (p == nullptr) {
                stream.error = errno;
                return false;
            }
            lt::bgr_to_rgb(bgr + 3 * i, n, p);
            stream.out.advance(3 * n);
            i += n;
        }
    }
    stream.written += pixels;
    // Counts whole rows over all calls: at width 640, 1000 pixels written report row 1. A zero
    // width would divide by zero.
    if (stream.width != 0) {
        lt::report_rows(stream.progress, static_cast<std::uint32_t>(stream.written / stream.width),
                        stream.height);
    }
    return true;
}

void fail_rgb_stream(RgbStream& stream) {
    if (stream.type == RGB_PNG) lt::fail_png_stream(stream);
    // Set after the PNG step and directly before fail_writing, so that the cause is the one saved
    // when the write failed.
    errno = stream.error;
    lt::fail_writing(stream.out, stream.name, stream.progress);
}

int finish_rgb_stream(RgbStream& stream) {
    // A stream ended before its last pixel is no picture (Targa and PPM files would also fail
    // their announced size at the commit; a PNG file announces none).
    if (stream.written != std::uint64_t{stream.width} * stream.height) {
        errno = EIO;
        lt::fail_writing(stream.out, stream.name, stream.progress);
    }
    // The encoder and the TIFF writer must end before the commit, since what they still write
    // belongs to the file.
    if (stream.png != nullptr) {
        // Dropping the encoder after the last row lets it write the closing chunks.
        lt::free_png_encoder(stream.png);
        stream.png = nullptr;
    }
    if (stream.tiff != nullptr && !lt::finish_tiff_stream(stream)) {
        errno = stream.error;
        lt::fail_writing(stream.out, stream.name, stream.progress);
    }
    if (!stream.out.commit()) lt::fail_writing(stream.out, stream.name, stream.progress);
    lt::finish_rows(stream.progress);
    return 0;
}

void check_rgb_size(std::uint32_t width, std::uint32_t height, const char* name, int type) {
    if (type == RGB_TGA) lt::check_tga_size(width, height, name);
    if (type == RGB_PNG) lt::check_png_size(width, height, name);
    if (type == RGB_TIF) lt::check_tiff_size(width, height, name);
}

namespace lt {

int write_rgb_image(RgbImage image, const char* name, int type, const RgbProgress* progress) {
    RgbStream stream;
    open_rgb_stream(stream, name, type, image.width, image.height, progress);
    const std::size_t count = std::size_t{image.width} * image.height;
    Plane<std::uint8_t> chunk;
    // An image without pixels needs no buffer: the loop is skipped, and finish_rgb_stream finds 0
    // pixels written and 0 expected.
    if (count > 0) {
        chunk = allocate_plane<std::uint8_t>(3 * kRgbChunk);
        if (!chunk) {
            errno = ENOMEM;
            fail_writing(stream.out, name, progress);
        }
    }
    for (std::size_t i = 0; i < count;) {
        const std::size_t n = count - i < kRgbChunk ? count - i : kRgbChunk;
        std::uint8_t* p = chunk.get();
        // Gathers the three separate planes into blue, green, red triples: k = 2 fills bytes 6, 7
        // and 8.
        for (std::size_t k = 0; k < n; ++k) {
            p[3 * k] = image.blue[i + k];
            p[3 * k + 1] = image.green[i + k];
            p[3 * k + 2] = image.red[i + k];
        }
        if (!write_rgb_stream(stream, p, n)) fail_rgb_stream(stream);
        i += n;
    }
    return finish_rgb_stream(stream);
}

void finish_rows(const RgbProgress* progress) noexcept {
    if (progress == nullptr || progress->finish == nullptr) return;
    // The callback may change errno, which callers of fail_writing have set as the cause of the
    // failure.
    const int saved = errno;
    progress->finish(progress->context);
    errno = saved;
}

void fail_opening(const char* kind, const char* name, const RgbProgress* progress) {
    finish_rows(progress);
    std::fprintf(stderr, "Trouble opening %s file %s\n", kind, name);
    end_process(1);
}

void fail_writing(OutputFile& out, const char* name, const RgbProgress* progress) {
    finish_rows(progress);
    out.fail(name);
}

}  // namespace lt
