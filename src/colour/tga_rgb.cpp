// True-colour Targa files: the 18-byte header of targa_header.h, then width * height pixels of
// three bytes (blue, green, red), row 0 (the top row) first, each row from column 0. Nothing
// else: no image ID, no colour map, no run-length packing, no footer.
//
// The reader takes every file as that layout: it prints the header's image type, pixel depth and
// descriptor but acts on none of them, reads pixels from byte 18 whatever the ID length says, and
// always takes the first stored row as row 0. A file that ends inside the header or inside the
// pixels is reported as truncated.

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "colour/colour.h"
#include "colour/rgb_output.h"
#include "colour/targa_header.h"
#include "common/checked.h"
#include "common/input_file.h"
#include "common/obtain_plane.h"
#include "common/output_file.h"
#include "common/process.h"

int write_tga_rgb(RgbImage image, const char* name) {
    return write_tga_rgb_with(image, name, nullptr);
}

void lt::check_tga_size(std::uint32_t width, std::uint32_t height, const char* name) {
    if (width > kTargaMaxSide || height > kTargaMaxSide) {
        std::fprintf(stderr,
                     "Error: %s cannot hold a %" PRIu32 " x %" PRIu32
                     " image: at most 65535 x 65535.\n",
                     name, width, height);
        end_process(1);
    }
}

int write_tga_rgb_with(RgbImage image, const char* name, const RgbProgress* progress) {
    return lt::write_rgb_image(image, name, RGB_TGA, progress);
}

int read_tga_rgb(RgbImage& image, const char* name) {
    lt::InputFile in;
    if (!in.open(name)) lt::fail_opening("TGA", name, nullptr);

    std::uint8_t header[lt::kTargaHeaderSize];
    if (in.read(header, sizeof header) != sizeof header) {
        std::fprintf(stderr, "Read error, %s file appears truncated.\n", name);
        return 1;
    }
    const std::uint32_t width = lt::targa_width(header);
    const std::uint32_t height = lt::targa_height(header);
    std::fprintf(stderr, "TGA image type %d PixelSize %d Descriptor %d\n", header[2], header[16],
                 header[17]);
    const std::size_t count = std::size_t{width} * height;  // at most 65535 * 65535
    std::fprintf(stderr, "allocating %lu bytes for array\n", static_cast<unsigned long>(count));

    const auto refuse = [name](std::uint64_t) {
        std::fprintf(stderr, "Could not allocate memory for %s.\n", name);
    };
    RgbPlanes planes{lt::obtain_plane<std::uint8_t>(width, height, refuse),
                     lt::obtain_plane<std::uint8_t>(width, height, refuse),
                     lt::obtain_plane<std::uint8_t>(width, height, refuse)};

    for (std::size_t i = 0; i < count;) {
        const std::size_t n = count - i < lt::kRgbChunk ? count - i : lt::kRgbChunk;
        if (in.available() < 3 * n && !in.refill()) {
            std::fprintf(stderr, "Read error, %s file appears truncated.\n", name);
            return 1;
        }
        // Whole pixels buffered right now, at most n of them; a pixel split across two buffer
        // fills is assembled on its own.
        std::size_t whole = in.available() / 3;
        if (whole > n) whole = n;
        const std::uint8_t* p = in.data();
        for (std::size_t k = 0; k < whole; ++k) {
            planes.blue[i + k] = p[3 * k];
            planes.green[i + k] = p[3 * k + 1];
            planes.red[i + k] = p[3 * k + 2];
        }
        in.consume(3 * whole);
        i += whole;
        if (whole < n) {
            std::uint8_t pixel[3];
            if (in.read(pixel, 3) != 3) {
                std::fprintf(stderr, "Read error, %s file appears truncated.\n", name);
                return 1;
            }
            planes.blue[i] = pixel[0];
            planes.green[i] = pixel[1];
            planes.red[i] = pixel[2];
            ++i;
        }
    }
    static_cast<void>(in.close());
    std::printf("TGA file %s: [%d x %d]\n", name, static_cast<int>(width),
                static_cast<int>(height));
    image = RgbImage{planes.red.release(), planes.green.release(), planes.blue.release(), width,
                     height};
    return 0;
}

RgbPlanes adopt_rgb_planes(const RgbImage& image) noexcept {
    return {BytePlane(image.red), BytePlane(image.green), BytePlane(image.blue)};
}
