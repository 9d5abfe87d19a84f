// The shared part of the headerless raster readers: the size of their raster from the size of
// their file.

#include "raster/headerless.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "common/checked.h"
#include "common/input_file.h"
#include "common/process.h"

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

}  // namespace lt::headerless
