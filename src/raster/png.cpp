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
// without alpha) is refused: a heightfield has one channel; unless the request names an
// elevation encoding (ReadRequest::rgb_elevation): an 8-bit one is then decoded whole to RGBA
// by libspng and each pixel read as Terrarium (R * 256 + G + B / 256 - 32768) or Terrain-RGB
// (-10000 + (R * 65536 + G * 256 + B) * 0.1) metres, computed in double and rounded to single,
// NaN where alpha is 0; a 16-bit one is refused.
//
// Damaged input: a file that libspng refuses anywhere from the signature to IEND (a bad CRC, a
// cut-off file, image data that is short, missing or does not inflate, a chunk out of place) is
// refused with libspng's reason, never read with zeros; bytes after IEND are not read. The
// reader reads only as far as IEND, through the open input, and never seeks, so a pipe reads
// like a file. A header may declare up to 2^31 - 1 x 2^31 - 1 pixels in a file of a few dozen
// bytes. A regular file whose bytes after the header are fewer than the image's data over
// deflate's greatest expansion (1032 to 1) cannot hold it and is refused up front, as data
// that runs out is ("IDAT stream too short"). Any other input (a pipe, a file that holds
// enough bytes but not enough data) costs what its data holds before it is refused: the row
// buffer and the value block come zeroed from calloc, which costs nothing until a page is
// written; the values are allocated only once a first row of a plain image has been decoded,
// or the first six passes of an interlaced one (kept packed until then, in a block that grows
// as they come: written into the values one by one, the first pass alone would touch a page
// in every eight rows); a row is written only when its data has inflated. Ancillary chunks,
// which libspng keeps in memory (a zTXt chunk inflated at that), are held to kChunkLimit each
// and kCacheLimit together; beyond that a file is refused as libspng refuses it. What remains
// is the rows that libspng and this reader ask for before a pipe's data is read: a few rows as
// wide as the image, of up to 8 GiB each (2^31 - 1 pixels of 16-bit grey with alpha).
//
// Writing. The raster becomes a 16-bit greyscale PNG, non-interlaced, with no ancillary chunks:
// each value v is stored as trunc(v * 65535) modulo 65536 (nothing is clamped: 1.5 gives 0x7FFE),
// a value read from a 16-bit sample s as s (lt::sample16_of), a value that is not a number, or
// whose product lies outside the signed 64-bit range, as 0; the same samples the Targa heightfield
// writer stores. Every row is filtered with the Up filter and compressed at zlib level
// kCompressionLevel (see below for both). A raster that a PNG cannot hold (a width or height of 0
// or above 2^31 - 1) is refused before any file is created. Every write and the close are checked
// through lt::OutputFile. Asked for an elevation encoding (write_png_requested, the writer of
// the row's requested column), write_elevation writes 8-bit RGB instead, the 24-bit code
// n = round((v + 32768) * 256) (Terrarium) or round((v + 10000) * 10) (Terrain-RGB), held to 0
// to 2^24 - 1, as R = n >> 16, G = (n >> 8) & 255, B = n & 255; RGBA, NaN as alpha 0 (and RGB
// 0), when the raster has a NaN.

#include "raster/png.h"

#include <spng.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/checked.h"
#include "common/input_file.h"
#include "common/obtain_plane.h"
#include "common/output_file.h"
#include "common/plane.h"
#include "common/process.h"
#include "raster/ahead.h"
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

// Adam7: the first column, the column step, the first row and the row step of each of the
// seven passes.
constexpr std::uint32_t kPassColumn[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr std::uint32_t kPassColumnStep[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr std::uint32_t kPassRow[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr std::uint32_t kPassRowStep[7] = {8, 8, 8, 4, 4, 2, 2};

// The number of pixels first, first + step, ... below side.
constexpr std::uint32_t pass_side(std::uint32_t side, std::uint32_t first, std::uint32_t step) {
    return side > first ? (side - first - 1) / step + 1 : 0;
}

// How the samples of one decoded scanline become values.
struct RowLayout {
    unsigned depth;       // bits per sample
    unsigned channels;    // samples per pixel: 2 for grey with alpha, else 1
    const float* values;  // the value of each sample (65536 entries for 16 bits, else 256)
};

// The bytes of a scanline of count pixels.
std::uint64_t scanline_bytes(const RowLayout& layout, std::uint64_t count) {
    return (count * layout.channels * layout.depth + 7) / 8;
}

// Stores the count pixels of one decoded scanline into dst[0], dst[step], dst[2 * step], ...
void store_pixels(const RowLayout& layout, const std::uint8_t* src, std::uint32_t count,
                  std::size_t step, float* dst) {
    const float* value = layout.values;
    if (layout.depth == 16) {
        const std::size_t stride = 2 * std::size_t{layout.channels};
        for (std::size_t j = 0; j < count; ++j) {
            const std::uint8_t* p = src + j * stride;
            dst[j * step] = value[p[0] << 8 | p[1]];
        }
    } else if (layout.depth == 8) {
        const std::size_t stride = layout.channels;
        for (std::size_t j = 0; j < count; ++j) dst[j * step] = value[src[j * stride]];
    } else {
        // 1, 2 or 4 bits, one channel: packed from the most significant bit of each byte.
        const unsigned depth = layout.depth;
        const unsigned mask = (1u << depth) - 1;
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t bit = j * depth;
            dst[j * step] = value[(src[bit / 8] >> (8 - depth - bit % 8)) & mask];
        }
    }
}

// The scanlines of the first six passes of an interlaced image, each at its place (pass by
// pass, row by row), in a block that grows as they come: it holds what the data has given and
// no more. Together they are the image's even rows; the values are allocated and written only
// once they are all in, since scattering one pass over the plane would touch every page of its
// rows (the first pass: every row of eight, with one pixel in eight of each).
struct EarlyPasses {
    lt::Plane<std::uint8_t> bytes;
    std::size_t capacity = 0;
    std::size_t filled = 0;           // bytes up to here have been written or zeroed
    std::uint64_t total = 0;          // the bytes of all six passes
    std::uint64_t offset[6] = {};     // where each pass begins
    std::uint64_t row_bytes[6] = {};  // the bytes of one of its scanlines
    std::uint32_t width[6] = {};      // its pixels per scanline
    std::uint32_t rows[6] = {};       // and its scanlines
};

void plan_passes(EarlyPasses& early, const RowLayout& layout, std::uint32_t w, std::uint32_t h) {
    std::uint64_t at = 0;
    for (unsigned p = 0; p < 6; ++p) {
        early.width[p] = pass_side(w, kPassColumn[p], kPassColumnStep[p]);
        early.rows[p] = pass_side(h, kPassRow[p], kPassRowStep[p]);
        early.row_bytes[p] = early.width[p] == 0 ? 0 : scanline_bytes(layout, early.width[p]);
        early.offset[p] = at;
        // The six passes hold the even rows: at most half of 2^62 pixels of 4 bytes (16-bit
        // grey with alpha), below 2^64.
        at += early.row_bytes[p] * early.rows[p];
    }
    early.total = at;
}

// Copies the scanline of pass p numbered index into its place; false when the block cannot
// grow to hold it.
bool keep_scanline(EarlyPasses& early, unsigned p, std::uint32_t index, const std::uint8_t* src) {
    const std::uint64_t begin = early.offset[p] + std::uint64_t{index} * early.row_bytes[p];
    const std::uint64_t end = begin + early.row_bytes[p];
    if (end > early.capacity) {
        // Doubling, so that the copies cost no more than the data, up to the six passes' size.
        std::uint64_t want = std::max<std::uint64_t>(end, std::uint64_t{early.capacity} * 2);
        want = std::min(want, early.total);
        if (want > lt::kAllocationLimit || want > SIZE_MAX) return false;
        void* grown = std::realloc(early.bytes.get(), static_cast<std::size_t>(want));
        if (grown == nullptr) return false;
        (void)early.bytes.release();
        early.bytes.reset(static_cast<std::uint8_t*>(grown));
        early.capacity = static_cast<std::size_t>(want);
    }
    // Scanlines come in order; a gap, which libspng never leaves, reads as zeros.
    if (begin > early.filled) {
        std::memset(early.bytes.get() + early.filled, 0, begin - early.filled);
    }
    std::memcpy(early.bytes.get() + begin, src, early.row_bytes[p]);
    early.filled = std::max<std::size_t>(early.filled, static_cast<std::size_t>(end));
    return true;
}

// The bytes of image data, filter bytes included, of a w x h image: UINT64_MAX when they
// exceed 64 bits.
std::uint64_t image_data_bytes(const RowLayout& layout, std::uint32_t w, std::uint32_t h,
                               bool interlaced) {
    std::uint64_t total = 0;
    for (unsigned p = interlaced ? 0 : 6; p < 7; ++p) {
        const std::uint32_t pw = interlaced ? pass_side(w, kPassColumn[p], kPassColumnStep[p]) : w;
        const std::uint32_t ph = interlaced ? pass_side(h, kPassRow[p], kPassRowStep[p]) : h;
        if (pw == 0) continue;  // a pass without pixels has no scanlines, not even filter bytes
        std::uint64_t bytes = 0;
        if (!lt::mul_add_u64(1 + scanline_bytes(layout, pw), ph, total, &bytes)) {
            return UINT64_MAX;
        }
        total = bytes;
    }
    return total;
}

// False when the bytes left in a regular file are too few for an image's data of data_bytes
// even at deflate's greatest expansion. A pipe, or bytes in memory, has no size to judge: its
// data is judged as it inflates, which costs what it holds and no more, only later.
bool data_can_fill(const lt::InputFile& in, std::uint64_t data_bytes) {
    // Deflate gives at most 1032 bytes for one: a match of 258 bytes takes a length code and a
    // distance code of at least one bit each, and nothing gives more for fewer bits.
    constexpr std::uint64_t kDeflateMost = 1032;
    struct stat st {};
    if (in.descriptor() < 0 || fstat(in.descriptor(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return true;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t left = size > in.offset() ? size - in.offset() : 0;
    return data_bytes / kDeflateMost <= left;
}

// Writes the six passes into the even rows of the w-wide plane, then lets their block go.
void store_early_passes(EarlyPasses& early, const RowLayout& layout, std::uint32_t w,
                        float* plane) {
    for (unsigned p = 0; p < 6; ++p) {
        for (std::uint32_t i = 0; i < early.rows[p]; ++i) {
            const std::uint64_t y = kPassRow[p] + std::uint64_t{i} * kPassRowStep[p];
            store_pixels(layout, early.bytes.get() + early.offset[p] + i * early.row_bytes[p],
                         early.width[p], kPassColumnStep[p], plane + y * w + kPassColumn[p]);
        }
    }
    early.bytes.reset();
    early.capacity = 0;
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

// The elevation of an 8-bit RGB(A) image in encoding, its chunks up to the image data decoded:
// the image decoded whole into RGBA samples (libspng adds alpha 255 to RGB), then each pixel's
// height, NaN where alpha is 0.
Decoded decode_elevation(spng_ctx* ctx, InputFile& in, const spng_ihdr& ihdr,
                         RgbElevation encoding) {
    const std::uint32_t w = ihdr.width;
    const std::uint32_t h = ihdr.height;
    const unsigned channels = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4u : 3u;
    const ::RowLayout layout{8, channels, nullptr};
    if (!::data_can_fill(
            in, ::image_data_bytes(layout, w, h, ihdr.interlace_method == SPNG_INTERLACE_ADAM7))) {
        return damaged(SPNG_EIDAT_TOO_SHORT);
    }
    const Plane<std::uint8_t> rgba = allocate_plane_of<std::uint8_t>(std::uint64_t{w} * 4, h);
    if (!rgba) return no_memory(std::uint64_t{w} * h * sizeof(float));
    std::size_t bytes = 0;
    int error = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &bytes);
    if (error == 0) error = spng_decode_image(ctx, rgba.get(), bytes, SPNG_FMT_RGBA8, 0);
    if (error != 0) return damaged(error);
    HeightfieldValues plane = allocate_plane_of<float>(w, h);
    if (!plane) return no_memory(shown_plane_bytes(w, h, sizeof(float)));
    const std::uint8_t* p = rgba.get();
    float* out = plane.get();
    const std::size_t count = std::size_t{w} * h;
    for (std::size_t i = 0; i < count; ++i, p += 4) {
        double v = 0;
        if (encoding == RgbElevation::kTerrarium) {
            v = p[0] * 256.0 + p[1] + p[2] / 256.0 - 32768.0;
        } else {
            v = -10000.0 + (p[0] * 65536.0 + p[1] * 256.0 + p[2]) * 0.1;
        }
        out[i] = p[3] == 0 ? NAN : static_cast<float>(v);
    }
    // The chunks after the image data, IEND last.
    error = spng_decode_chunks(ctx);
    if (error != 0) return damaged(error);
    Decoded d;
    d.values = std::move(plane);
    d.width = w;
    d.height = h;
    return d;
}

}  // namespace

Decoded decode(InputFile& in, RgbElevation encoding) {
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
                       nullptr};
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

    // Every chunk up to the first IDAT, so that a damaged header is reported as damage before
    // the colour type is judged, and a colour image is refused before anything is allocated.
    error = spng_decode_chunks(ctx.get());
    if (error != 0) return damaged(error);
    if (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR ||
        ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA) {
        if (encoding != RgbElevation::kNone && ihdr.bit_depth == 8) {
            return decode_elevation(ctx.get(), in, ihdr, encoding);
        }
        Decoded d;
        d.failure = encoding == RgbElevation::kNone ? Decoded::Failure::kColour
                                                    : Decoded::Failure::kDeepColour;
        return d;
    }
    if (!::data_can_fill(in, ::image_data_bytes(layout, w, h, interlaced))) {
        return damaged(SPNG_EIDAT_TOO_SHORT);
    }

    // One decoded row: at most (2^31 - 1) * 4 bytes, for 16-bit grey with alpha. A row that
    // cannot be had is reported as the values' block would be.
    const auto row_bytes = static_cast<std::size_t>(::scanline_bytes(layout, w));
    const Plane<std::uint8_t> row = allocate_plane_of<std::uint8_t>(row_bytes, 1);
    if (!row) return no_memory(std::uint64_t{w} * h * sizeof(float));

    // No transformation: the file's own samples. libspng allocates its own rows here, as long
    // as ours: ours come first, so that a row above the allocation cap of the fuzz and
    // sanitizer builds is refused before libspng asks for it.
    error = spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE);
    if (error != 0) return damaged(error);

    ::EarlyPasses early;
    if (interlaced) ::plan_passes(early, layout, w, h);
    HeightfieldValues plane;
    // Has the values, once a row of a plain image has been decoded or the first six passes of
    // an interlaced one have, and writes those passes in: 0, SPNG_EMEM when they cannot be
    // had, or SPNG_EINTERNAL when a scanline of those passes is missing (libspng never skips
    // one).
    const auto values_ready = [&]() {
        if (plane) return 0;
        if (interlaced && early.filled != early.total) return static_cast<int>(SPNG_EINTERNAL);
        plane = allocate_plane_of<float>(w, h);
        if (!plane) return static_cast<int>(SPNG_EMEM);
        if (interlaced) ::store_early_passes(early, layout, w, plane.get());
        return 0;
    };
    const auto failed = [&](int e) {
        return e == SPNG_EMEM ? no_memory(shown_plane_bytes(w, h, sizeof(float))) : damaged(e);
    };
    for (;;) {
        spng_row_info info{};
        error = spng_get_row_info(ctx.get(), &info);
        // Scanlines as the file holds them, one pass at a time: the deinterlacing is ours. In
        // libspng 0.7.3 spng_decode_row, which deinterlaces, gives the end of an interlaced
        // image of one row only at the call after its last row, a call with no row, for which
        // spng_get_row_info says SPNG_EOI too. Taken for a row, that call read a 5 x 1 white
        // grey image of depth 1 from `pnmtopng -force -interlace` as 0 255 255 255 255.
        // spng_decode_scanline ends with the last scanline; an end from spng_get_row_info is
        // taken for the end all the same.
        if (error == SPNG_EOI) break;
        if (error == 0) error = spng_decode_scanline(ctx.get(), row.get(), row_bytes);
        if (error != 0 && error != SPNG_EOI) return damaged(error);
        const bool early_pass = interlaced && info.pass >= 0 && info.pass < 6;
        if (early_pass) {
            const auto p = static_cast<unsigned>(info.pass);
            if (info.scanline_idx >= early.rows[p]) return damaged(SPNG_EINTERNAL);
            if (!::keep_scanline(early, p, info.scanline_idx, row.get())) {
                return failed(SPNG_EMEM);
            }
        } else {
            // A row of a plain image, or of the seventh pass (the odd rows, whole).
            if (info.row_num >= h) return damaged(SPNG_EINTERNAL);
            if (const int e = values_ready(); e != 0) return failed(e);
            store_pixels(layout, row.get(), w, 1, plane.get() + std::size_t{info.row_num} * w);
        }
        if (error == SPNG_EOI) break;
    }
    // An interlaced image of one row has no seventh pass.
    if (const int e = values_ready(); e != 0) return failed(e);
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
        case Decoded::Failure::kDeepColour:
            std::fprintf(stderr,
                         "Error: %s is a colour PNG image of 16-bit samples; "
                         "--rgb-elevation reads 8-bit ones.\n",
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

// The table's entry point: a PNG is always read whole, a colour one as the request says.
int read_png_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                  const char* name, lt::InputFile& in, lt::ReadRequest& request) {
    lt::png::Decoded d = lt::png::decode(in, request.rgb_elevation);
    return lt::png::finish(d, values, width, height, name);
}

// Decoded ahead: libspng's decode on any thread, then the finish with the reader's messages.
namespace {

void* ahead_decode(lt::InputFile& in) {
    auto* d = new (std::nothrow) lt::png::Decoded;
    if (d != nullptr) *d = lt::png::decode(in);
    return d;
}

int ahead_finish(void* decode, HeightfieldValues& values, std::uint32_t& width,
                 std::uint32_t& height, const char* name) {
    std::unique_ptr<lt::png::Decoded> d(static_cast<lt::png::Decoded*>(decode));
    return lt::png::finish(*d, values, width, height, name);
}

void ahead_drop(void* decode) noexcept {
    delete static_cast<lt::png::Decoded*>(decode);
}

}  // namespace

namespace lt {
extern const AheadDecoder png_ahead = {.decode = ahead_decode,
                                       .rows = nullptr,
                                       .make_rows = nullptr,
                                       .rows_made = nullptr,
                                       .finish = ahead_finish,
                                       .drop = ahead_drop};
}  // namespace lt

int read_png(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
             const char* name) {
    lt::InputFile in;
    in.open_or_end(name);
    const int status = read_png_from(values, width, height, name, in);
    (void)in.close();
    return status;
}

namespace {

// Writes name as a PNG of width x height pixels, non-interlaced, through libspng: each row of
// row_bytes is made by fill(y, row) and then encoded. Every write and the close are checked; a
// failure ends the process with the output file's report or libspng's.
template <class Fill>
int encode_png_rows(const char* name, std::uint32_t width, std::uint32_t height,
                    std::uint8_t bit_depth, std::uint8_t color_type, std::size_t row_bytes,
                    Fill fill) {
    const lt::Plane<std::uint8_t> row = lt::allocate_plane<std::uint8_t>(row_bytes);
    const Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!row || !ctx) refuse_encoding(name, SPNG_EMEM);

    lt::OutputFile out;
    out.open_or_end(name);
    Sink sink{&out, 0};
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = bit_depth;
    ihdr.color_type = color_type;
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
        fill(y, row.get());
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

}  // namespace

int write_png(const float* values, std::uint32_t width, std::uint32_t height, const char* name) {
    lt::check_fits(width != 0 && height != 0 && width <= kMaxSide && height <= kMaxSide, width,
                   height, name);
    // One row of 16-bit samples: at most (2^31 - 1) * 2 bytes.
    const std::size_t row_bytes = std::size_t{width} * 2;
    return encode_png_rows(name, width, height, 16, SPNG_COLOR_TYPE_GRAYSCALE, row_bytes,
                           [&](std::uint32_t y, std::uint8_t* p) {
                               const float* src = values + std::size_t{y} * width;
                               for (std::uint32_t x = 0; x < width; ++x) {
                                   const std::uint32_t s = lt::sample16_of(src[x]);
                                   p[2 * x] = static_cast<std::uint8_t>(s >> 8);
                                   p[2 * x + 1] = static_cast<std::uint8_t>(s);
                               }
                           });
}

namespace lt::png {

namespace {

// The 24-bit code of value v in encoding, rounded to the encoding's step (1/256 m for
// Terrarium, 0.1 m for Terrain-RGB) and held to the codes there are.
std::uint32_t elevation_code(float v, RgbElevation encoding) {
    const double scaled = encoding == RgbElevation::kTerrarium
                              ? (static_cast<double>(v) + 32768.0) * 256.0
                              : (static_cast<double>(v) + 10000.0) * 10.0;
    const double n = std::nearbyint(scaled);
    if (!(n > 0)) return 0;
    return n >= 16777215.0 ? 16777215u : static_cast<std::uint32_t>(n);
}

}  // namespace

int write_elevation(const float* values, std::uint32_t width, std::uint32_t height,
                    const char* name, RgbElevation encoding) {
    lt::check_fits(width != 0 && height != 0 && width <= kMaxSide && height <= kMaxSide, width,
                   height, name);
    const std::size_t count = std::size_t{width} * height;
    const bool nodata = std::any_of(values, values + count, [](float v) { return std::isnan(v); });
    const std::size_t channels = nodata ? 4 : 3;
    // One row of 8-bit samples: at most (2^31 - 1) * 4 bytes.
    const std::size_t row_bytes = std::size_t{width} * channels;
    const std::uint8_t colour =
        nodata ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
    return encode_png_rows(
        name, width, height, 8, colour, row_bytes, [&](std::uint32_t y, std::uint8_t* p) {
            const float* src = values + std::size_t{y} * width;
            for (std::uint32_t x = 0; x < width; ++x, p += channels) {
                const bool none = std::isnan(src[x]);
                const std::uint32_t n = none ? 0 : elevation_code(src[x], encoding);
                p[0] = static_cast<std::uint8_t>(n >> 16);
                p[1] = static_cast<std::uint8_t>(n >> 8);
                p[2] = static_cast<std::uint8_t>(n);
                if (nodata) p[3] = none ? 0 : 255;
            }
        });
}

}  // namespace lt::png

int write_png_requested(const float* values, std::uint32_t width, std::uint32_t height,
                        const char* name, const lt::WriteRequest& request) {
    if (request.rgb_elevation == lt::RgbElevation::kNone) {
        return write_png(values, width, height, name);
    }
    return lt::png::write_elevation(values, width, height, name, request.rgb_elevation);
}
