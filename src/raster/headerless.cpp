// The shared part of the headerless raster readers: the size of their raster from the size of
// their file.

#include "raster/headerless.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/checked.h"
#include "common/input_file.h"
#include "common/obtain_plane.h"
#include "common/output_file.h"
#include "common/process.h"
#include "raster/read_request.h"
#include "raster/rows_internal.h"

namespace lt::headerless {

namespace {

// The largest side whose 2-byte samples have a square that fits 64 bits with room: a file can
// be no larger, and its square root no larger than 2^31.
std::uint64_t floor_side(std::uint64_t samples) {
    std::uint64_t lo = 0, hi = std::uint64_t{1} << 32;  // lo^2 <= samples < hi^2
    while (hi - lo > 1) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (mid * mid <= samples) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// The most bytes taken from an input that is no regular file. Its size is known only at its
// end, so its bytes are held until then; an endless one (/dev/zero, a pipe that never closes)
// would otherwise take every byte of memory. 2 GiB is a square of 32768 samples, larger than
// any SRTM tile or game-engine heightmap; a larger file is read as a regular file.
constexpr std::size_t kMostStreamBytes = std::size_t{1} << 31;

// Samples converted per block: bytes are read and written in pieces of this many samples.
constexpr std::size_t kBlockSamples = 1 << 15;

[[noreturn]] void refuse_allocation(const char* name) {
    std::fprintf(stderr, "Could not allocate memory for %s.\n", name);
    end_process(1);
}

}  // namespace

Plane<std::uint8_t> read_all(InputFile& in, const char* name, std::uint64_t* size) {
    std::size_t capacity = std::size_t{1} << 16;
    Plane<std::uint8_t> bytes = allocate_plane<std::uint8_t>(capacity);
    if (!bytes) refuse_allocation(name);
    std::size_t used = 0;
    for (;;) {
        if (used == capacity) {
            if (capacity >= kMostStreamBytes) {
                std::fprintf(stderr,
                             "Error: %s is no regular file and holds more than %zu bytes: a file "
                             "that large is read from a regular file only.\n",
                             name, kMostStreamBytes);
                end_process(1);
            }
            // Doubled in place: realloc moves a block this large by remapping its pages, not by
            // copying them, and the old block is gone once the new one is had.
            if (2 * capacity > kAllocationLimit) refuse_allocation(name);
            void* larger = std::realloc(bytes.get(), 2 * capacity);
            if (larger == nullptr) refuse_allocation(name);
            (void)bytes.release();
            bytes.reset(static_cast<std::uint8_t*>(larger));
            capacity *= 2;
        }
        const std::size_t got = in.read(bytes.get() + used, capacity - used);
        if (got == 0) break;
        used += got;
    }
    *size = used;
    return bytes;
}

bool regular_size(InputFile& in, std::uint64_t* size) noexcept {
    struct stat st {};
    if (in.descriptor() < 0 || ::fstat(in.descriptor(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size < 0) {
        return false;
    }
    const auto bytes = static_cast<std::uint64_t>(st.st_size);
    *size = bytes > in.offset() ? bytes - in.offset() : 0;
    return true;
}

void dimensions(const char* name, std::uint64_t size, std::uint32_t raw_width,
                std::uint32_t raw_height, bool takes_size_option, std::uint32_t* width,
                std::uint32_t* height) {
    if (raw_width != 0 && raw_height != 0) {
        std::uint64_t want = 0;
        (void)mul_u64(std::uint64_t{raw_width} * raw_height, 2, &want);  // below 2^65: fits
        if (size != want) {
            std::fprintf(stderr,
                         "Error: %s has %" PRIu64 " bytes, but --size %" PRIu32 "x%" PRIu32
                         " takes %" PRIu64 " bytes.\n",
                         name, size, raw_width, raw_height, want);
            end_process(1);
        }
        *width = raw_width;
        *height = raw_height;
        return;
    }
    const std::uint64_t side = floor_side(size / 2);
    // A side above 65535 would need a file past 8 GiB; those are taken as far as 32 bits go.
    if (size % 2 == 0 && side * side == size / 2 && side != 0 && side <= UINT32_MAX) {
        *width = *height = static_cast<std::uint32_t>(side);
        return;
    }
    const std::uint64_t below = side == 0 ? 1 : side;
    const std::uint64_t above = side == 0 ? 2 : side + 1;
    if (side == 0) {
        std::fprintf(stderr,
                     "Error: %s has %" PRIu64
                     " bytes, which is no square of 2-byte samples: a side of 1 takes 2 bytes",
                     name, size);
    } else {
        std::fprintf(stderr,
                     "Error: %s has %" PRIu64
                     " bytes, which is no square of 2-byte samples: a side of %" PRIu64
                     " takes %" PRIu64 " bytes, one of %" PRIu64 " takes %" PRIu64 "",
                     name, size, below, 2 * below * below, above, 2 * above * above);
    }
    std::fputs(takes_size_option ? " (--size WxH gives another size).\n" : ".\n", stderr);
    end_process(1);
}

int read_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
              const char* name, InputFile& in, ReadRequest& request, int type,
              bool takes_size_option, Decode decode, Placed placed) {
    std::uint64_t size = 0;
    Plane<std::uint8_t> bytes;
    const bool regular = regular_size(in, &size);
    if (!regular) bytes = read_all(in, name, &size);
    std::uint32_t w = 0, h = 0;
    if (takes_size_option) {
        dimensions(name, size, request.raw_width, request.raw_height, true, &w, &h);
    } else {
        dimensions(name, size, 0, 0, false, &w, &h);
    }
    width = w;
    height = h;
    const std::uint64_t count = std::uint64_t{w} * h;
    if (placed != nullptr) placed(name, w, request);

    std::uint64_t file_size = 0;
    if (HeightfieldRows* rows = regular ? rows_request(request, in, &file_size) : nullptr) {
        if (start_rows(*rows, in, name, type, nullptr, w, h, in.offset(), count)) {
            return 0;
        }
    }
    HeightfieldValues plane = obtain_plane<float>(w, h, [name](std::uint64_t) {
        std::fprintf(stderr, "Could not allocate memory for %s.\n", name);
    });
    float* out = plane.get();
    if (!regular) {
        decode(bytes.get(), static_cast<std::size_t>(count), out);
    } else {
        std::uint8_t block[2 * kBlockSamples];
        for (std::uint64_t done = 0; done < count;) {
            const std::size_t want = count - done < kBlockSamples
                                         ? static_cast<std::size_t>(count - done)
                                         : kBlockSamples;
            if (in.read(block, 2 * want) != 2 * want) {
                std::fprintf(stderr, "Error reading %s: the file has become shorter\n", name);
                end_process(1);
            }
            decode(block, want, out + done);
            done += want;
        }
    }
    values = std::move(plane);
    return 0;
}

void open(InputFile& in, const char* name) {
    if (!in.open(name)) {
        std::perror("Could not open input file ");
        end_process(1);
    }
}

int read_named(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
               const char* name,
               int (*read)(HeightfieldValues&, std::uint32_t&, std::uint32_t&, const char*,
                           InputFile&, ReadRequest&)) {
    InputFile in;
    open(in, name);
    ReadRequest request;
    return read(values, width, height, name, in, request);
}

int read_tail(const HeightfieldRows& rows, std::uint64_t first, std::size_t count, float* out,
              std::uint8_t** bytes) noexcept {
    *bytes = reinterpret_cast<std::uint8_t*>(out) + 2 * count;
    const StreamedRows& s = *rows.streamed;
    return read_at(s.fd, *bytes, 2 * count, s.data_offset + 2 * first);
}

void report_failure(const HeightfieldRows& rows, int error) {
    std::fprintf(stderr, "Error reading %s: %s\n", rows.name,
                 error != 0 ? std::strerror(error) : "the file has become shorter");
}

void open_sink(HeightfieldSink& sink, std::uint32_t width, std::uint32_t height) {
    if (!sink.out.open(sink.name, std::uint64_t{2} * width * height)) {
        std::perror("Could not open output file ");
        end_process(1);
    }
}

int write(const StreamedSink& format, const float* values, std::uint32_t width,
          std::uint32_t height, const char* name,
          void (*open_sink)(HeightfieldSink&, std::uint32_t, std::uint32_t)) {
    HeightfieldSink sink;
    sink.format = &format;
    sink.name = name;
    open_sink(sink, width, height);
    write_heightfield_sink(sink, values, static_cast<std::uint64_t>(width) * height);
    return finish_heightfield_sink(sink);
}

}  // namespace lt::headerless
