// Targa heightfield files.
//
// The 18-byte Targa header of colour/targa_header.h (width at bytes 12-13, height at 14-15,
// little-endian), then width * height pixels of three bytes: blue (unused, written as 0), green
// (low byte) and red (high byte) of a 16-bit sample s that stands for s / 65535. Pixels run row
// 0 first, each row from column 0, exactly as the raster's values do.
//
// The image type (byte 2) chooses how the pixels are stored: 2, uncompressed, or 10, run-length
// encoded as POV-Ray, GIMP and Pillow write it; a file of any other type is refused with a
// message naming its type, and the process ends with status 1.
//
// An uncompressed file is read by its width and height alone: the pixel data always starts at
// byte 18 and every pixel is three bytes, whatever the ID length, colour map, pixel depth or
// descriptor say, and the first stored row is always row 0. Bytes after the last pixel are
// never read.
//
// A run-length file is read as its header describes it, since its packets cannot be parsed
// otherwise: the ID field and the colour map are skipped, pixels are 24-bit (blue, green, red)
// or 32-bit (the same and an alpha byte, unused); any other depth is refused. Each packet is a
// byte, count - 1 in its low 7 bits, then one pixel repeated count times (high bit set) or
// count pixels. Packets may run from one row into the next; the rows are taken in the order
// stored, as for an uncompressed file. A packet that would go past the last pixel is refused
// (status 1): the file is damaged, and what it holds cannot be told. Run-length files are read
// whole, also for a caller that asks for rows.
//
// A file of either type that ends before its last pixel is complete, whether between pixels,
// inside a pixel, a packet or the header, is reported as truncated and the reader returns 1:
//   - cut inside the header: nothing is known of the raster, and the out-parameters are left
//     as the caller had them;
//   - cut inside the pixel data: the width, the height and the array are stored already, the
//     array filled up to the last whole pixel and zero after it.
//
// A caller that asks for rows (raster/rows.h) gets a regular file left as it is once the header
// is read, its pixels read later a block at a time; a file too short for its pixels is then
// reported as truncated from its size, with status 1, before any pixel is read.
//
// The header's fields are 16 bits wide, so the writer refuses a raster wider or taller than
// 65535 before it creates any file. It stores trunc(v * 65535) modulo 65536 for every value v
// (nothing is clamped: 1.5 gives the sample 0x7FFE), except that a value a 16-bit reader stores
// for a sample s is written as s (lt::sample16_of in samples.h); a value that is not a number, or
// whose product lies outside the signed 64-bit range, is stored as the sample 0. Every write and
// the close are checked through lt::OutputFile; a failure is reported as "Error writing NAME: ...".

#include <cinttypes>
#include <cstdio>

#include "colour/targa_header.h"
#include "common/bytes.h"
#include "common/checked.h"
#include "common/input_file.h"
#include "common/obtain_plane.h"
#include "common/output_file.h"
#include "common/process.h"
#include "raster/raster.h"
#include "raster/read_request.h"
#include "raster/rows_internal.h"
#include "raster/samples.h"

namespace {

// Pixels converted per block: bytes are read in pieces of this many pixels.
constexpr std::size_t kBlockPixels = 1 << 14;

// The n pixels of three bytes at p. p may lie in the last 3 * n bytes of out's n floats: each
// pixel is read before its float is stored, and no float reaches a pixel not yet read.
inline void decode_pixels(const std::uint8_t* p, std::size_t n, float* out) {
    const float* value_of = lt::sample16_values();
    for (std::size_t i = 0; i < n; ++i) out[i] = value_of[p[3 * i + 2] * 256u + p[3 * i + 1]];
}

void report_truncated(const char* name) {
    std::fprintf(stderr, "Read error, %s file appears truncated.\n", name);
}

constexpr std::uint8_t kUncompressed = 2;
constexpr std::uint8_t kRunLength = 10;
// The most pixels a packet holds, and the most bytes their pixels take.
constexpr std::size_t kPacketPixels = 128;
constexpr std::size_t kMostPixelBytes = 4;

// The count pixels of a run-length image, after its header, into out (zeroed): 0 when read, 1
// when the file ends first (reported; the pixels read are stored). A packet past the last pixel
// ends the process.
int decode_run_length(lt::InputFile& in, const std::uint8_t* header, std::uint64_t count,
                      float* out, const char* name) {
    const unsigned depth = header[16];
    if (depth != 24 && depth != 32) {
        std::fprintf(stderr,
                     "Error: %s is a run-length Targa file of %u-bit pixels; a heightfield has "
                     "24-bit or 32-bit pixels.\n",
                     name, depth);
        lt::end_process(1);
    }
    const std::size_t bytes = depth / 8;
    // The ID field, then the colour map: entries of a whole number of bytes each.
    const std::uint64_t map_entries = lt::load_u16le(header + 5);
    std::uint64_t skip = header[0];
    if (header[1] != 0) skip += map_entries * ((header[7] + 7u) / 8);
    while (skip > 0) {
        std::uint8_t discard[256];
        const std::size_t n =
            skip < sizeof discard ? static_cast<std::size_t>(skip) : sizeof discard;
        if (in.read(discard, n) != n) {
            report_truncated(name);
            return 1;
        }
        skip -= n;
    }
    const float* value_of = lt::sample16_values();
    std::uint8_t pixels[kPacketPixels * kMostPixelBytes];
    for (std::uint64_t done = 0; done < count;) {
        const int packet = in.get();
        if (packet < 0) {
            report_truncated(name);
            return 1;
        }
        const std::size_t n = (static_cast<unsigned>(packet) & 0x7Fu) + 1;
        if (n > count - done) {
            std::fprintf(stderr,
                         "Error: %s: a run-length packet of %zu pixels at pixel %" PRIu64
                         " goes past the last pixel of the %" PRIu32 " x %" PRIu32 " image.\n",
                         name, n, done, lt::targa_width(header), lt::targa_height(header));
            lt::end_process(1);
        }
        if (packet & 0x80) {
            if (in.read(pixels, bytes) != bytes) {
                report_truncated(name);
                return 1;
            }
            const float v = value_of[pixels[2] * 256u + pixels[1]];
            for (std::size_t i = 0; i < n; ++i) out[done + i] = v;
            done += n;
        } else {
            const std::size_t got = in.read(pixels, n * bytes) / bytes;
            for (std::size_t i = 0; i < got; ++i) {
                out[done + i] = value_of[pixels[bytes * i + 2] * 256u + pixels[bytes * i + 1]];
            }
            done += got;
            if (got < n) {
                report_truncated(name);
                return 1;
            }
        }
    }
    return 0;
}

}  // namespace

void open_tga_heightfield(lt::InputFile& in, const char* name) {
    if (!in.open(name)) {
        std::fprintf(stderr, "Trouble opening TGA file %s\n", name);
        lt::end_process(1);
    }
}

int read_tga_heightfield_from(HeightfieldValues& values, std::uint32_t& width,
                              std::uint32_t& height, const char* name, lt::InputFile& in,
                              lt::ReadRequest& request) {
    std::uint8_t header[lt::kTargaHeaderSize];
    if (in.read(header, sizeof header) != sizeof header) {
        report_truncated(name);
        return 1;
    }
    const unsigned type = header[2];
    if (type != kUncompressed && type != kRunLength) {
        std::fprintf(stderr,
                     "Error: %s is a Targa file of image type %u; a heightfield is of type 2 "
                     "(uncompressed) or 10 (run-length).\n",
                     name, type);
        lt::end_process(1);
    }
    width = lt::targa_width(header);
    height = lt::targa_height(header);

    // At most 65535 * 65535 * 4 bytes (about 17 GB), which fits in 64 bits; the check keeps
    // 32-bit size_t builds honest. The block comes zeroed from calloc and only the pixels the
    // file holds are stored, so a header that promises far more than the file has costs no
    // more than the file itself.
    HeightfieldValues plane = lt::obtain_plane<float>(width, height, [name](std::uint64_t) {
        std::fprintf(stderr, "Could not allocate memory for %s.\n", name);
    });
    const std::uint64_t count = static_cast<std::uint64_t>(width) * height;

    // Left in the file for a caller that asked for its rows; the plane above is then given back
    // untouched, asked for only so that a raster too large for this machine is refused alike.
    // A file shorter than its pixels is reported as the whole read would report it.
    if (type == kRunLength) {
        values = std::move(plane);
        return decode_run_length(in, header, count, values.get(), name);
    }

    std::uint64_t size = 0;
    if (lt::HeightfieldRows* rows = lt::rows_request(request, in, &size)) {
        const std::uint64_t offset = in.offset();
        if (size < offset || (size - offset) / 3 < count) {
            report_truncated(name);
            return 1;
        }
        if (lt::start_rows(*rows, in, name, TGA, nullptr, width, height, offset, count)) {
            return 0;
        }
    }
    values = std::move(plane);

    float* out = values.get();
    std::uint8_t block[3 * kBlockPixels];
    for (std::uint64_t done = 0; done < count;) {
        const std::size_t want =
            count - done < kBlockPixels ? static_cast<std::size_t>(count - done) : kBlockPixels;
        const std::size_t got = in.read(block, 3 * want);
        const std::size_t pixels = got / 3;
        decode_pixels(block, pixels, out);
        if (pixels < want) {
            report_truncated(name);
            return 1;
        }
        out += pixels;
        done += pixels;
    }
    return 0;
}

int read_tga_heightfield_from(HeightfieldValues& values, std::uint32_t& width,
                              std::uint32_t& height, const char* name, lt::InputFile& in) {
    lt::ReadRequest request;
    return read_tga_heightfield_from(values, width, height, name, in, request);
}

int read_tga_heightfield(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                         const char* name) {
    lt::InputFile in;
    open_tga_heightfield(in, name);
    return read_tga_heightfield_from(values, width, height, name, in);
}

namespace {

int read_rows(const lt::HeightfieldRows& rows, std::uint64_t first, std::size_t count, unsigned,
              unsigned, float* out) noexcept {
    if (count == 0) return 0;
    // The pixels are read into the last bytes of the block and decoded forward, in place.
    std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(out) + count;
    const lt::StreamedRows& s = *rows.streamed;
    const int status = lt::read_at(s.fd, bytes, 3 * count, s.data_offset + 3 * first);
    if (status != 0) return status;
    decode_pixels(bytes, count, out);
    return 0;
}

void report_failure(const lt::HeightfieldRows& rows, int) {
    report_truncated(rows.name);
}

void open_sink(lt::HeightfieldSink& sink, std::uint32_t width, std::uint32_t height) {
    const char* name = sink.name;
    if (width > lt::kTargaMaxSide || height > lt::kTargaMaxSide) {
        std::fprintf(stderr,
                     "Error: %s cannot hold a %" PRIu32 " x %" PRIu32
                     " raster: at most 65535 x 65535.\n",
                     name, width, height);
        lt::end_process(1);
    }
    const std::uint64_t file_size = lt::kTargaHeaderSize + std::uint64_t{3} * width * height;
    if (!sink.out.open(name, file_size)) {
        std::fprintf(stderr, "Trouble opening TGA file %s\n", name);
        lt::end_process(1);
    }
    std::uint8_t header[lt::kTargaHeaderSize];
    lt::make_targa_header(width, height, header);
    if (!sink.out.write(header, sizeof header)) sink.out.fail(name);
}

void encode_pixels(const float* values, std::size_t count, std::uint8_t* out) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t s = lt::sample16_of(values[i]);
        out[3 * i] = 0;
        out[3 * i + 1] = static_cast<std::uint8_t>(s);
        out[3 * i + 2] = static_cast<std::uint8_t>(s >> 8);
    }
}

// Every 16-bit sample gives a number.
bool no_nodata(const lt::HeightfieldRows&) noexcept {
    return false;
}

}  // namespace

namespace lt {
// Read a run of pixels at a time; the file keeps nothing else of its own.
extern const StreamedSource tga_heightfield_source = {.read = read_rows,
                                                      .by_parts = false,
                                                      .parts = nullptr,
                                                      .whole_parts = nullptr,
                                                      .report = report_failure,
                                                      .close = nullptr,
                                                      .may_hold_nodata = no_nodata};
extern const StreamedSink tga_heightfield_sink = {
    .open = open_sink, .value_bytes = 3, .encode = encode_pixels, .finish = nullptr};
}  // namespace lt

int write_tga_heightfield(const float* values, std::uint32_t width, std::uint32_t height,
                          const char* name) {
    lt::HeightfieldSink sink;
    sink.format = &lt::tga_heightfield_sink;
    sink.name = name;
    open_sink(sink, width, height);
    lt::write_heightfield_sink(sink, values, static_cast<std::uint64_t>(width) * height);
    return lt::finish_heightfield_sink(sink);
}
