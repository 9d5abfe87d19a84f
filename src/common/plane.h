// Owned planes: one block from calloc, released with free. calloc hands out large blocks as
// fresh zero pages, so a plane is zeroed without the library touching it twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace lt {

// The largest block allocate_plane hands out. Only the fuzz and sanitizer builds set one
// (LUMITINT_ALLOCATION_LIMIT, in bytes): a hostile header asks for width * height * 4 bytes,
// up to about 17 GB for a Targa file, and calloc gives that as untouched pages that cost
// nothing natively, but AddressSanitizer and libFuzzer's malloc limit count the whole request
// and would report every such header as a finding. Under the cap those headers take the
// readers' ordinary allocation-failure path instead, as they would on a machine without the
// memory. The normal build has no cap; cmake/LumitintTargetOptions.cmake gives the others' caps
// and their reasons.
#ifdef LUMITINT_ALLOCATION_LIMIT
inline constexpr std::size_t kAllocationLimit = LUMITINT_ALLOCATION_LIMIT;
#else
inline constexpr std::size_t kAllocationLimit = SIZE_MAX;
#endif

// Asks the kernel to back the 2 MiB-aligned stretches of a large block with huge pages, where
// it offers them (transparent huge pages in "madvise" mode): one page fault then maps 2 MiB
// instead of 4 KiB, which for a plane of tens of megabytes saves most of the time the faults
// would take. A hint only: nothing changes where it is refused.
// allocate_plane asks it for every plane.
void prefer_huge_pages(void* block, std::size_t bytes) noexcept;

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

template <class T>
using Plane = std::unique_ptr<T[], FreeDeleter>;

// A zeroed block of count elements of T, or null when it cannot be had. A block of no elements
// is still a valid, non-null block, so that null always means failure. The caller has checked
// count * sizeof(T) with plane_bytes(). Null, too, above kAllocationLimit.
template <class T>
Plane<T> allocate_plane(std::size_t count) noexcept {
    if (count > kAllocationLimit / sizeof(T)) return nullptr;
    void* p = std::calloc(count == 0 ? 1 : count, sizeof(T));
    if (p != nullptr) prefer_huge_pages(p, count * sizeof(T));
    return Plane<T>(static_cast<T*>(p));
}

// Grows (or shrinks) plane to count elements, keeping its first elements; elements past the
// old end are not zeroed. False, with plane untouched, when the block cannot be had or passes
// kAllocationLimit: for a buffer that grows as it fills, such as an input of unknown size.
template <class T>
[[nodiscard]] bool reallocate_plane(Plane<T>& plane, std::size_t count) noexcept {
    if (count > kAllocationLimit / sizeof(T)) return false;
    void* p = std::realloc(plane.get(), (count == 0 ? 1 : count) * sizeof(T));
    if (p == nullptr) return false;
    static_cast<void>(plane.release());
    plane.reset(static_cast<T*>(p));
    return true;
}

}  // namespace lt
