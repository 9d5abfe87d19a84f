#include "support/png_fixture.h"

#include <algorithm>

namespace lt::test {
namespace {

void append_u32be(Bytes& b, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Adam7: first column, column step, first row, row step of each pass.
constexpr std::uint32_t kPass[7][4] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                                       {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};

// The scanlines of the pixels (x0 + i * dx, y0 + j * dy) that lie in the image.
void append_pass(const PngImage& im, std::uint32_t x0, std::uint32_t dx, std::uint32_t y0,
                 std::uint32_t dy, Bytes& out) {
    const unsigned channels = png_channels(im.colour);
    for (std::uint32_t y = y0; y < im.height; y += dy) {
        if (x0 >= im.width) return;
        out.push_back(0);
        unsigned acc = 0;
        unsigned bits = 0;
        for (std::uint32_t x = x0; x < im.width; x += dx) {
            for (unsigned c = 0; c < channels; ++c) {
                const std::uint32_t s = im.samples[(std::size_t{y} * im.width + x) * channels + c];
                if (im.depth == 16) {
                    out.push_back(static_cast<std::uint8_t>(s >> 8));
                    out.push_back(static_cast<std::uint8_t>(s));
                    continue;
                }
                acc = (acc << im.depth) | s;
                bits += im.depth;
                while (bits >= 8) {
                    bits -= 8;
                    out.push_back(static_cast<std::uint8_t>(acc >> bits));
                    acc &= (1u << bits) - 1;
                }
            }
        }
        if (bits > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
    }
}

}  // namespace

unsigned png_channels(std::uint8_t colour) {
    switch (colour) {
        case kPngRgb:
            return 3;
        case kPngGreyAlpha:
            return 2;
        case kPngRgba:
            return 4;
        default:
            return 1;
    }
}

std::uint32_t png_crc(std::string_view type, const Bytes& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    const auto feed = [&crc](std::uint8_t byte) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    };
    for (const char c : type) feed(static_cast<std::uint8_t>(c));
    for (const std::uint8_t byte : data) feed(byte);
    return crc ^ 0xFFFFFFFFu;
}

Bytes png_chunk(std::string_view type, const Bytes& data) {
    Bytes b;
    append_u32be(b, static_cast<std::uint32_t>(data.size()));
    append_text(b, type);
    b.insert(b.end(), data.begin(), data.end());
    append_u32be(b, png_crc(type, data));
    return b;
}

Bytes png_ihdr(const PngImage& image) {
    Bytes b;
    append_u32be(b, image.width);
    append_u32be(b, image.height);
    b.insert(b.end(),
             {image.depth, image.colour, 0, 0, static_cast<std::uint8_t>(image.interlaced)});
    return b;
}

Bytes png_scanlines(const PngImage& image) {
    Bytes out;
    if (!image.interlaced) {
        append_pass(image, 0, 1, 0, 1, out);
    } else {
        for (const auto& p : kPass) append_pass(image, p[0], p[1], p[2], p[3], out);
    }
    return out;
}

Bytes zlib_stored(const Bytes& data) {
    Bytes b{0x78, 0x01};
    std::size_t pos = 0;
    do {
        const std::size_t n = data.size() - pos < 65535 ? data.size() - pos : 65535;
        b.push_back(pos + n == data.size() ? 1 : 0);
        b.push_back(static_cast<std::uint8_t>(n));
        b.push_back(static_cast<std::uint8_t>(n >> 8));
        b.push_back(static_cast<std::uint8_t>(~n));
        b.push_back(static_cast<std::uint8_t>(~n >> 8));
        b.insert(b.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
                 data.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
    } while (pos < data.size());
    std::uint32_t a = 1, s = 0;
    for (const std::uint8_t byte : data) {
        a = (a + byte) % 65521;
        s = (s + a) % 65521;
    }
    append_u32be(b, s << 16 | a);
    return b;
}

Bytes zlib_zeros(std::uint64_t count) {
    Bytes b{0x78, 0x01};
    unsigned acc = 0, bits = 0;
    const auto put = [&](unsigned value, unsigned n) {  // n bits, the lowest first
        acc |= value << bits;
        for (bits += n; bits >= 8; bits -= 8, acc >>= 8) {
            b.push_back(static_cast<std::uint8_t>(acc));
        }
    };
    // Huffman codes go in from their highest bit.
    const auto code = [&](unsigned value, unsigned n) {
        for (unsigned k = n; k-- > 0;) put(value >> k & 1, 1);
    };
    // One block of dynamic codes, as short as deflate allows: length 258 (symbol 285) has a
    // code of one bit, the literal 0 and the end of block codes of two, and distance 1 the only
    // distance code, of one bit; each run of 258 zeros then takes 2 bits, deflate's greatest
    // expansion.
    put(1, 1);   // the last block
    put(2, 2);   // dynamic codes
    put(29, 5);  // 286 literal and length codes
    put(0, 5);   // 1 distance code
    put(14, 4);  // 18 code length codes, in the order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
    for (const unsigned length :
         {0u, 0u, 1u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 2u, 0u, 2u}) {
        put(length, 3);
    }
    // The code length codes: 18 (a run of 11 to 138 zeros) is 0, length 1 is 10, length 2 is 11.
    const auto zeros = [&](unsigned n) {
        code(0, 1);
        put(n - 11, 7);
    };
    code(3, 2);  // literal 0: length 2
    zeros(138);
    zeros(117);  // literals 1 to 255: none
    code(3, 2);  // end of block: length 2
    zeros(28);   // lengths 257 to 284: none
    code(2, 2);  // length 258: length 1
    code(2, 2);  // distance 1: length 1
    // The codes these lengths give: 285 is 0, literal 0 is 10, end of block 11; distance 1 is 0.
    std::uint64_t left = count;
    if (left > 0) {
        code(2, 2);
        --left;
    }
    for (; left >= 258; left -= 258) code(0, 2);
    for (; left > 0; --left) code(2, 2);
    code(3, 2);
    if (bits > 0) b.push_back(static_cast<std::uint8_t>(acc));
    // Adler-32 of zeros: the sum of bytes stays 1, the sum of sums is the count.
    append_u32be(b, static_cast<std::uint32_t>(count % 65521) << 16 | 1);
    return b;
}

std::uint64_t png_data_bytes(const PngImage& image, std::uint64_t parts) {
    const std::uint64_t bits = std::uint64_t{png_channels(image.colour)} * image.depth;
    const auto row = [&](std::uint64_t pixels) { return 1 + (pixels * bits + 7) / 8; };
    if (!image.interlaced) {
        return row(image.width) * std::min<std::uint64_t>(parts, image.height);
    }
    std::uint64_t total = 0;
    for (std::uint64_t p = 0; p < 7 && p < parts; ++p) {
        const auto [x0, dx, y0, dy] = kPass[p];
        if (x0 >= image.width || y0 >= image.height) continue;
        total += row((image.width - x0 - 1) / dx + 1) * ((image.height - y0 - 1) / dy + 1);
    }
    return total;
}

Bytes png_signature() {
    return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
}

Bytes png_file(const PngImage& image, const std::vector<Bytes>& ancillary) {
    Bytes b = png_signature();
    const Bytes ihdr = png_chunk("IHDR", png_ihdr(image));
    b.insert(b.end(), ihdr.begin(), ihdr.end());
    for (const Bytes& chunk : ancillary) b.insert(b.end(), chunk.begin(), chunk.end());
    if (image.colour == kPngPalette) {
        Bytes plte;
        const unsigned entries = image.depth < 8 ? 1u << image.depth : 256;
        for (unsigned i = 0; i < entries; ++i) {
            plte.insert(plte.end(), {static_cast<std::uint8_t>(255 - i),
                                     static_cast<std::uint8_t>(i * 37), 200});
        }
        const Bytes chunk = png_chunk("PLTE", plte);
        b.insert(b.end(), chunk.begin(), chunk.end());
    }
    const Bytes idat = png_chunk("IDAT", zlib_stored(png_scanlines(image)));
    b.insert(b.end(), idat.begin(), idat.end());
    const Bytes iend = png_chunk("IEND", {});
    b.insert(b.end(), iend.begin(), iend.end());
    return b;
}

Bytes png_of_zeros(const PngImage& image, std::uint64_t data_bytes) {
    Bytes b = png_signature();
    for (const Bytes& c : {png_chunk("IHDR", png_ihdr(image)),
                           png_chunk("IDAT", zlib_zeros(data_bytes)), png_chunk("IEND", {})}) {
        b.insert(b.end(), c.begin(), c.end());
    }
    return b;
}

}  // namespace lt::test
