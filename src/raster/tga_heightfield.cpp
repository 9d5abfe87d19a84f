// Targa heightfield files.
//
// The 18-byte Targa header of colour/targa_header.h (width at bytes 12-13, height at 14-15,
// little-endian), then width * height pixels of three bytes: blue (unused, written as 0), green
// (low byte) and red (high byte) of a 16-bit sample s that stands for s / 65535. Pixels run row
// 0 first, each row from column 0, exactly as the raster's values do.
//
// The reader consults the width and height alone: the pixel data always starts at byte 18 and
// every pixel is three bytes, whatever the ID length, colour map, pixel depth or descriptor say,
// and the first stored row is always row 0. Bytes after the last pixel are never read.
//
// A file that ends before its last pixel is complete, whether between pixels, inside a pixel or
// inside the header, is reported as truncated and the reader returns 1:
//   - cut inside the header: nothing is known of the raster, and the out-parameters are left
//     as the caller had them;
//   - cut inside the pixel data: the width, the height and the array are stored already, the
//     array filled up to the last whole pixel and zero after it.
//
// The header's fields are 16 bits wide, so the writer refuses a raster wider or taller than
// 65535 before it creates any file. It stores trunc(v * 65535) modulo 65536 for every value v
// (nothing is clamped: 1.5 gives the sample 0x7FFE); a value that is not a number, or whose
// product lies outside the signed 64-bit range, is stored as the sample 0. Every write and the
// close are checked through lt::OutputFile; a failure is reported as "Error writing NAME: ...".

#include <cinttypes>
#include <cstdio>

#include "colour/targa_header.h"
#include "common/checked.h"
#include "common/input_file.h"
#include "common/output_file.h"
#include "common/process.h"
#include "raster/raster.h"

namespace {

// Pixels converted per block: bytes are read and written in pieces of this many pixels.
constexpr std::size_t kBlockPixels = 1 << 14;

// The value of every 16-bit sample, s / 65535 rounded to single precision: one look-up per
// pixel in place of a division.
const float* sample_values() {
    static const struct Table {
        float value[65536];
        Table() {
            for (unsigned s = 0; s < 65536; ++s) {
                value[s] = static_cast<float>(static_cast<double>(s) / 65535.0);
            }
        }
    } table;
    return table.value;
}

void report_truncated(const char* name) {
    std::fprintf(stderr, "Read error, %s file appears truncated.\n", name);
}

// The 16-bit sample of a value: the low 16 bits of trunc(v * 65535). The product of a float and
// 65535 is exact in double precision, so the truncation is the only rounding.
std::uint32_t sample_of(float v) {
    const double product = static_cast<double>(v) * 65535.0;
    // -2^63 <= product < 2^63, false for NaN: the range a signed 64-bit integer holds.
    if (!(product >= -9223372036854775808.0 && product < 9223372036854775808.0)) return 0;
    return static_cast<std::uint32_t>(
        static_cast<std::uint64_t>(static_cast<std::int64_t>(product)) & 0xFFFFu);
}

}  // namespace

int read_tga_heightfield(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                         const char* name) {
    lt::InputFile in;
    if (!in.open(name)) {
        std::fprintf(stderr, "Trouble opening TGA file %s\n", name);
        lt::end_process(1);
    }

    std::uint8_t header[lt::kTargaHeaderSize];
    if (in.read(header, sizeof header) != sizeof header) {
        report_truncated(name);
        return 1;
    }
    width = lt::targa_width(header);
    height = lt::targa_height(header);

    // At most 65535 * 65535 * 4 bytes (about 17 GB), which fits in 64 bits; the check keeps
    // 32-bit size_t builds honest. The block comes zeroed from calloc and only the pixels the
    // file holds are stored, so a header that promises far more than the file has costs no
    // more than the file itself.
    std::size_t bytes = 0;
    HeightfieldValues plane;
    if (lt::plane_bytes(width, height, sizeof(float), &bytes)) {
        plane = lt::allocate_plane<float>(bytes / sizeof(float));
    }
    if (!plane) {
        std::fprintf(stderr, "Could not allocate memory for %s.\n", name);
        lt::end_process(1);
    }
    values = std::move(plane);

    const float* value_of = sample_values();
    float* out = values.get();
    const std::uint64_t count = static_cast<std::uint64_t>(width) * height;
    std::uint8_t block[3 * kBlockPixels];
    for (std::uint64_t done = 0; done < count;) {
        const std::size_t want =
            count - done < kBlockPixels ? static_cast<std::size_t>(count - done) : kBlockPixels;
        const std::size_t got = in.read(block, 3 * want);
        const std::size_t pixels = got / 3;
        for (std::size_t i = 0; i < pixels; ++i) {
            out[i] = value_of[block[3 * i + 2] * 256u + block[3 * i + 1]];
        }
        if (pixels < want) {
            report_truncated(name);
            return 1;
        }
        out += pixels;
        done += pixels;
    }
    (void)in.close();
    return 0;
}

int write_tga_heightfield(const float* values, std::uint32_t width, std::uint32_t height,
                          const char* name) {
    if (width > lt::kTargaMaxSide || height > lt::kTargaMaxSide) {
        std::fprintf(stderr,
                     "Error: %s cannot hold a %" PRIu32 " x %" PRIu32
                     " raster: at most 65535 x 65535.\n",
                     name, width, height);
        lt::end_process(1);
    }
    lt::OutputFile out;
    if (!out.open(name)) {
        std::fprintf(stderr, "Trouble opening TGA file %s\n", name);
        lt::end_process(1);
    }

    std::uint8_t header[lt::kTargaHeaderSize];
    lt::make_targa_header(width, height, header);
    if (!out.write(header, sizeof header)) out.fail(name);

    const std::uint64_t count = static_cast<std::uint64_t>(width) * height;
    for (std::uint64_t done = 0; done < count;) {
        const std::size_t n =
            count - done < kBlockPixels ? static_cast<std::size_t>(count - done) : kBlockPixels;
        std::uint8_t* p = out.room(3 * n);
        if (p == nullptr) out.fail(name);
        const float* v = values + done;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t s = sample_of(v[i]);
            p[3 * i] = 0;
            p[3 * i + 1] = static_cast<std::uint8_t>(s);
            p[3 * i + 2] = static_cast<std::uint8_t>(s >> 8);
        }
        out.advance(3 * n);
        done += n;
    }
    if (!out.commit()) out.fail(name);
    return 0;
}
