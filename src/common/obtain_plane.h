// The plane a reader cannot go on without: obtained, or the end of the process with the
// reader's own allocation message.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "common/checked.h"
#include "common/plane.h"
#include "common/process.h"

namespace lt {

// The size in bytes of width * height elements of element_size bytes, for a message:
// UINT64_MAX when it exceeds 64 bits.
constexpr std::uint64_t shown_plane_bytes(std::uint64_t width, std::uint64_t height,
                                          std::uint64_t element_size) {
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    if (!mul_u64(width, height, &count) || !mul_u64(count, element_size, &bytes)) {
        return UINT64_MAX;
    }
    return bytes;
}

// A zeroed plane of width * height elements of T; null when its size does not fit in size_t
// or the block cannot be had (allocate_plane). For a reader that must report the failure
// later, on another thread than the one that allocates.
template <class T>
Plane<T> allocate_plane_of(std::uint64_t width, std::uint64_t height) noexcept {
    std::size_t bytes = 0;
    if (!plane_bytes(width, height, sizeof(T), &bytes)) return nullptr;
    return allocate_plane<T>(bytes / sizeof(T));
}

// allocate_plane_of's plane, or the end of the process: when it cannot be had, calls
// refuse(bytes) with the plane's size in bytes (shown_plane_bytes), which prints the reader's
// message, and ends the process with status 1.
template <class T, class Refuse>
Plane<T> obtain_plane(std::uint64_t width, std::uint64_t height, Refuse&& refuse) {
    Plane<T> plane = allocate_plane_of<T>(width, height);
    if (!plane) {
        refuse(shown_plane_bytes(width, height, sizeof(T)));
        end_process(1);
    }
    return plane;
}

// The allocation message of the PGM, PNG and TIFF readers, for a block of that many bytes.
inline void print_heightfield_allocation(std::uint64_t bytes) {
    std::fprintf(stderr, "Could not allocate memory for heightfield (%" PRIu64 " bytes)\n", bytes);
}

}  // namespace lt
