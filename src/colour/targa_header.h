// The 18-byte header of every Targa file the project writes: an uncompressed true-colour image
// of 24-bit pixels stored top row first, with no image ID, no colour map and nothing after the
// pixels. Two-byte fields are little-endian.
//
//   offset  size  field                    written
//    0      1     ID length                0
//    1      1     colour-map type          0
//    2      1     image type               2 (uncompressed true-colour)
//    3      2     colour-map first index   0
//    5      2     colour-map length        0
//    7      1     colour-map entry size    0
//    8      2     x origin                 0
//   10      2     y origin                 0
//   12      2     width                    width mod 65536
//   14      2     height                   height mod 65536
//   16      1     pixel depth              24
//   17      1     image descriptor         32 (0x20: top row first, left to right)
//
// Pixels follow at byte 18, three bytes each: blue, green, red.
#pragma once

#include <cstdint>

namespace lt {

inline constexpr int kTargaHeaderSize = 18;

// The largest width or height the header's 16-bit fields hold.
inline constexpr std::uint32_t kTargaMaxSide = 65535;

void make_targa_header(std::uint32_t width, std::uint32_t height,
                       std::uint8_t header[kTargaHeaderSize]);

inline std::uint32_t targa_width(const std::uint8_t header[kTargaHeaderSize]) {
    return header[12] + 256u * header[13];
}

inline std::uint32_t targa_height(const std::uint8_t header[kTargaHeaderSize]) {
    return header[14] + 256u * header[15];
}

}  // namespace lt
