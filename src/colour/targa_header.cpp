/*
 * Lays out the Targa header in a caller's buffer, byte by byte, whatever the host's byte order.
 */
#include "colour/targa_header.h"

#include <cstring>

namespace lt {

void make_targa_header(std::uint32_t width, std::uint32_t height,
                       std::uint8_t header[kTargaHeaderSize]) {
    // Fields not assigned below must be zero.
    std::memset(header, 0, kTargaHeaderSize);
    header[2] = 2;
    header[12] = static_cast<std::uint8_t>(width);
    // Width 1000 is stored as 232, 3; 65536 would wrap to 0.
    header[13] = static_cast<std::uint8_t>(width >> 8);
    header[14] = static_cast<std::uint8_t>(height);
    header[15] = static_cast<std::uint8_t>(height >> 8);
    header[16] = 24;
    header[17] = 32;
}

}  // namespace lt
