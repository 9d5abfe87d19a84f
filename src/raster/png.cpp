// PNG heightfield files, decoded and encoded by libspng.
//
// A PNG file is the 8-byte signature 89 50 4E 47 0D 0A 1A 0A, then chunks: a 4-byte big-endian
// length, a 4-byte type, the data and a CRC-32 of type and data. IHDR comes first (width and
// height, each 1 to 2^31 - 1, bit depth, colour type, compression, filter and interlace
// method), then ancillary chunks, PLTE for palette images, the image data split over one or
// more IDAT chunks (one zlib stream of filtered scanlines), and IEND last. libspng parses the
// chunks, checks every CRC, inflates, unfilters and deinterlaces; this file takes the raw
// samples it gives and never asks it for any conversion.
//
// Reading. The raster is the image's width x height, row 0 the top row. Each pixel's value is
// its first sample, as the file stores it:
//   - greyscale, bit depth 1, 2, 4, 8 or 16: sample / (2^depth - 1), rounded to single;
//   - greyscale with alpha (depth 8 or 16): the grey sample alike, the alpha ignored;
//   - palette (depth 1 to 8): the colour index / 255, as for GIF; the palette is not looked at.
// Adam7-interlaced images read like the others. Gamma, sBIT, tRNS, background, colour space and
// every other ancillary chunk leave the samples alone. A colour image (RGB or RGBA, with or
// without alpha) is refused: a heightfield has one channel.
//
// Damaged input: a file that libspng refuses anywhere from the signature to IEND (a bad CRC, a
// cut-off file, image data that is short, missing or does not inflate, a chunk out of place) is
// refused with libspng's reason, never read with zeros; bytes after IEND are not read. The
// reader reads only as far as IEND, through the open input, and never seeks, so a pipe reads
// like a file. A header may declare up to 2^31 - 1 x 2^31 - 1 pixels in a file of a few dozen
// bytes: the row buffer and the value block come zeroed from calloc, which costs nothing until
// a page is written, the values are allocated only once a first row has been decoded, and a
// row is written only when its data has inflated, so such a file costs what its data holds
// before it is refused. Ancillary chunks, which libspng keeps in memory (a zTXt chunk inflated
// at that), are held to kChunkLimit each and kCacheLimit together; beyond that a file is
// refused as libspng refuses it.
//
// Writing. The raster becomes a 16-bit greyscale PNG, non-interlaced, with no ancillary chunks:
// each value v is stored as trunc(v * 65535) modulo 65536 (nothing is clamped: 1.5 gives 0x7FFE),
// a value read from a 16-bit sample s as s (lt::sample16_of), a value that is not a number, or
// whose product lies outside the signed 64-bit range, as 0; the same samples the Targa heightfield
// writer stores. Every row is filtered with the Up filter and compressed at zlib level
// kCompressionLevel (see below for both). A raster that a PNG cannot hold (a width or height of 0
// or above 2^31 - 1) is refused before any file is created. Every write and the close are checked
// through lt::OutputFile.

#include "raster/png.h"

#include <spng.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "common/checked.h"
#include "common/input_file.h"
#include "common/obtain_plane.h"
#include "common/output_file.h"
#include "common/plane.h"
#include "common/process.h"
#include "raster/raster.h"
#include "raster/read_request.h"
#include "raster/samples.h"

namespace {

// IHDR keeps each side in 31 bits.
constexpr std::uint32_t kMaxSide = 2147483647;

// The most libspng may keep of one ancillary chunk, and of all of them together. The largest
// that real files carry (ICC profiles, Exif blocks, text) stay far below; the caps keep a
// zTXt chunk of a few megabytes that inflates a thousandfold from costing gigabytes.
constexpr std::size_t kChunkLimit = std::size_t{16} << 20;
constexpr std::size_t kCacheLimit = std::size_t{64} << 20;

// How the writer compresses. On 2048 x 2048 terrain planes, smooth and noisy, zlib level 2
// gave files within 2 % of the smallest any level gave, at a quarter to two thirds of the time
// of level 6 (zlib's default), which was no smaller on the smooth plane; level 1 was no faster
// and 1 % larger. Up, the difference from the row above, gave smaller files than libspng's
// choice per row among all five filters, in about half the time: terrain is as continuous down
// a column as along a row, and for 16-bit samples Up makes the high bytes mostly zero.
constexpr int kCompressionLevel = 2;
constexpr int kFilterChoice = SPNG_FILTER_CHOICE_UP;

struct ContextDeleter {
    void operator()(spng_ctx* ctx) const noexcept { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

[[noreturn]] void refuse_damaged(const char* name, int error) {
    std::fprintf(stderr, "Could not read PNG file %s: %s.\n", name, spng_strerror(error));
    lt::end_process(1);
}

// libspng's stream source: exactly length bytes from the open input, or the end of the stream.
int read_input(spng_ctx*, void* user, void* dst, std::size_t length) {
    auto* in = static_cast<lt::InputFile*>(user);
    return in->read(dst, length) == length ? 0 : SPNG_IO_EOF;
}

// Adam7: the first column and the column step of each of the seven passes.
constexpr std::uint32_t kPassColumn[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr std::uint32_t kPassStep[7] = {8, 8, 4, 4, 2, 2, 1};

// How the samples of one decoded row become values.
struct RowLayout {
    unsigned depth;       // bits per sample
    unsigned channels;    // samples per pixel: 2 for grey with alpha, else 1
    const float* values;  // the value of each sample (65536 entries for 16 bits, else 256)
    bool interlaced;
};

// Stores the pixels x0, x0 + step, ... below width of one decoded row (full width, the pixels
// of an interlace pass at their places) into the same columns of dst. The bytes of packed
// pixels of an interlace pass are cleared once read.
void store_row(const RowLayout& layout, std::uint8_t* row, std::uint32_t width, std::uint32_t x0,
               std::uint32_t step, float* dst) {
    const float* value = layout.values;
    if (layout.depth == 16) {
        const std::size_t stride = 2 * std::size_t{layout.channels};
        for (std::uint32_t x = x0; x < width; x += step) {
            const std::uint8_t* p = row + x * stride;
            dst[x] = value[p[0] << 8 | p[1]];
        }
    } else if (layout.depth == 8) {
        const std::size_t stride = layout.channels;
        for (std::uint32_t x = x0; x < width; x += step) dst[x] = value[row[x * stride]];
    } else {
        // 1, 2 or 4 bits, one channel: packed from the most significant bit of each byte.
        const unsigned depth = layout.depth;
        const unsigned mask = (1u << depth) - 1;
        for (std::uint32_t x = x0; x < width; x += step) {
            const std::uint64_t bit = std::uint64_t{x} * depth;
            dst[x] = value[(row[bit / 8] >> (8 - depth - bit % 8)) & mask];
        }
        // libspng puts the packed pixels of an interlace pass into the row by or-ing their bits
        // in, so the bytes they went to must be clear again for the next pass. Only those: a
        // memset of the whole row would touch it all before the data has proved it.
        if (layout.interlaced) {
            for (std::uint32_t x = x0; x < width; x += step) row[std::uint64_t{x} * depth / 8] = 0;
        }
    }
}

[[noreturn]] void refuse_encoding(const char* name, int error) {
    std::fprintf(stderr, "Could not encode PNG file %s: %s.\n", name, spng_strerror(error));
    lt::end_process(1);
}

// libspng's stream sink: every byte through the output file, its errno kept for the report.
struct Sink {
    lt::OutputFile* out;
    int error;
};

int write_output(spng_ctx*, void* user, void* src, std::size_t length) {
    auto* sink = static_cast<Sink*>(user);
    if (sink->out->write(src, length)) return 0;
    sink->error = errno;
    return SPNG_IO_ERROR;
}

}  // namespace

namespace lt::png {

namespace {

Decoded damaged(int error) {
    Decoded d;
    d.failure = Decoded::Failure::kDamaged;
    d.error = error;
    return d;
}

Decoded no_memory(std::uint64_t bytes) {
    Decoded d;
    d.failure = Decoded::Failure::kNoMemory;
    d.bytes = bytes;
    return d;
}

}  // namespace

Decoded decode(InputFile& in) {
    const Context ctx(spng_ctx_new(0));
    if (!ctx) return damaged(SPNG_EMEM);
    int error = spng_set_chunk_limits(ctx.get(), kChunkLimit, kCacheLimit);
    if (error == 0) error = spng_set_png_stream(ctx.get(), read_input, &in);
    spng_ihdr ihdr{};
    if (error == 0) error = spng_get_ihdr(ctx.get(), &ihdr);
    if (error != 0) return damaged(error);

    const std::uint32_t w = ihdr.width;
    const std::uint32_t h = ihdr.height;
    const bool interlaced = ihdr.interlace_method == SPNG_INTERLACE_ADAM7;
    ::RowLayout layout{ihdr.bit_depth, ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2u : 1u,
                       nullptr, interlaced};
    float small_values[256];
    if (layout.depth == 16) {
        layout.values = sample16_values();
    } else {
        const bool palette = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
        const double max = palette ? 255.0 : static_cast<double>((1u << layout.depth) - 1);
        for (unsigned s = 0; s < 256; ++s) {
            small_values[s] = static_cast<float>(static_cast<double>(s) / max);
        }
        layout.values = small_values;
    }

    // One decoded row: at most (2^31 - 1) * 8 bytes, for 16-bit RGBA (whose rows are sized
    // here only so that the allocation cap judges them as libspng will allocate them).
    const unsigned channels = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR ? 3
                              : ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA
                                  ? 4
                                  : layout.channels;
    const std::uint64_t row_bits = std::uint64_t{w} * channels * layout.depth;
    const auto row_bytes = static_cast<std::size_t>((row_bits + 7) / 8);
    // A row that cannot be had is reported as the values' block would be.
    const Plane<std::uint8_t> row = allocate_plane_of<std::uint8_t>(row_bytes, 1);
    if (!row) return no_memory(std::uint64_t{w} * h * sizeof(float));

    // Reads every chunk up to the first IDAT, so a damaged header is reported as damage
    // before the colour type is judged. No transformation: the file's own samples. libspng
    // allocates its own rows here, as long as ours: ours come first, so that a row above the
    // allocation cap of the fuzz and sanitizer builds is refused before libspng asks for it.
    error = spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE);
    if (error != 0) return damaged(error);
    if (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR ||
        ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA) {
        Decoded d;
        d.failure = Decoded::Failure::kColour;
        return d;
    }

    HeightfieldValues plane;
    for (;;) {
        spng_row_info info{};
        error = spng_get_row_info(ctx.get(), &info);
        if (error == 0) error = spng_decode_row(ctx.get(), row.get(), row_bytes);
        // The last row comes with the end-of-image status.
        if (error != 0 && error != SPNG_EOI) return damaged(error);
        if (!plane) {
            plane = allocate_plane_of<float>(w, h);
            if (!plane) return no_memory(shown_plane_bytes(w, h, sizeof(float)));
        }
        const unsigned pass =
            interlaced && info.pass >= 0 && info.pass < 7 ? static_cast<unsigned>(info.pass) : 6u;
        const std::uint32_t x0 = interlaced ? kPassColumn[pass] : 0;
        const std::uint32_t step = interlaced ? kPassStep[pass] : 1;
        store_row(layout, row.get(), w, x0, step, plane.get() + std::size_t{info.row_num} * w);
        if (error == SPNG_EOI) break;
    }
    // The chunks after the image data, IEND last: the CRC of the last IDAT chunk is checked
    // only here, and a file cut off before IEND is refused here.
    error = spng_decode_chunks(ctx.get());
    if (error != 0) return damaged(error);

    Decoded d;
    d.values = std::move(plane);
    d.width = w;
    d.height = h;
    return d;
}

int finish(Decoded& d, HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
           const char* name) {
    switch (d.failure) {
        case Decoded::Failure::kDamaged:
            refuse_damaged(name, d.error);
        case Decoded::Failure::kColour:
            std::fprintf(stderr,
                         "Error: %s is a colour PNG image; a heightfield needs one channel.\n",
                         name);
            end_process(1);
        case Decoded::Failure::kNoMemory:
            print_heightfield_allocation(d.bytes);
            end_process(1);
        case Decoded::Failure::kNone:
            break;
    }
    values = std::move(d.values);
    width = d.width;
    height = d.height;
    return 0;
}

}  // namespace lt::png

int read_png_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                  const char* name, lt::InputFile& in) {
    lt::png::Decoded d = lt::png::decode(in);
    return lt::png::finish(d, values, width, height, name);
}

// The table's entry point: a PNG is always read whole.
int read_png_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                  const char* name, lt::InputFile& in, lt::ReadRequest&) {
    return read_png_from(values, width, height, name, in);
}

int read_png(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
             const char* name) {
    lt::InputFile in;
    if (!in.open(name)) {
        std::perror("Could not open input file ");
        lt::end_process(1);
    }
    const int status = read_png_from(values, width, height, name, in);
    (void)in.close();
    return status;
}

int write_png(const float* values, std::uint32_t width, std::uint32_t height, const char* name) {
    lt::check_fits(width != 0 && height != 0 && width <= kMaxSide && height <= kMaxSide, width,
                   height, name);
    // One row of 16-bit samples: at most (2^31 - 1) * 2 bytes.
    const std::size_t row_bytes = std::size_t{width} * 2;
    const lt::Plane<std::uint8_t> row = lt::allocate_plane<std::uint8_t>(row_bytes);
    const Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!row || !ctx) refuse_encoding(name, SPNG_EMEM);

    lt::OutputFile out;
    if (!out.open(name)) {
        std::perror("Could not open output file ");
        lt::end_process(1);
    }
    Sink sink{&out, 0};
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 16;
    ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
    int error = spng_set_png_stream(ctx.get(), write_output, &sink);
    if (error == 0) {
        error = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, kCompressionLevel);
    }
    if (error == 0) error = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, kFilterChoice);
    if (error == 0) error = spng_set_ihdr(ctx.get(), &ihdr);
    if (error == 0) {
        error = spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_RAW,
                                  SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    }
    for (std::uint32_t y = 0; error == 0 && y < height; ++y) {
        const float* src = values + std::size_t{y} * width;
        std::uint8_t* p = row.get();
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t s = lt::sample16_of(src[x]);
            p[2 * x] = static_cast<std::uint8_t>(s >> 8);
            p[2 * x + 1] = static_cast<std::uint8_t>(s);
        }
        error = spng_encode_row(ctx.get(), row.get(), row_bytes);
        // The last row finishes the image and writes IEND.
        if (error == SPNG_EOI && y + 1 == height) error = 0;
    }
    if (error != 0) {
        // A failed write is the output file's to report; anything else is libspng's.
        if (sink.error != 0) {
            errno = sink.error;
            out.fail(name);
        }
        out.discard();
        refuse_encoding(name, error);
    }
    if (!out.commit()) out.fail(name);
    return 0;
}
