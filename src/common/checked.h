// Checked size arithmetic. Every byte count that comes from a file header or a caller goes
// through these before it sizes an allocation, a read or a loop.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lt {

// True when a * b fits in 64 bits; *out then holds it.
[[nodiscard]] constexpr bool mul_u64(std::uint64_t a, std::uint64_t b, std::uint64_t* out) {
    return !__builtin_mul_overflow(a, b, out);
}

// True when a * b + c fits in 64 bits; *out then holds it.
[[nodiscard]] constexpr bool mul_add_u64(std::uint64_t a, std::uint64_t b, std::uint64_t c,
                                         std::uint64_t* out) {
    std::uint64_t product = 0;
    return !__builtin_mul_overflow(a, b, &product) && !__builtin_add_overflow(product, c, out);
}

// True when width * height * element_size fits in size_t; *out then holds it.
[[nodiscard]] constexpr bool plane_bytes(std::uint64_t width, std::uint64_t height,
                                         std::uint64_t element_size, std::size_t* out) {
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    if (!mul_u64(width, height, &count) || !mul_u64(count, element_size, &bytes)) return false;
    if (bytes > SIZE_MAX) return false;
    *out = static_cast<std::size_t>(bytes);
    return true;
}

}  // namespace lt
