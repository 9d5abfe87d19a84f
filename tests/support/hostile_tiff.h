// Hostile TIFF files for the tests, made byte by byte (and with zlib): images whose one tile is
// far larger than the image, with data that truly decodes to the whole tile, so that a reader
// that sized its buffer by the tile would pay for all of it. A tile of a gigabyte costs a
// megabyte of Deflate data or 128 KiB of zstd data, and a few milliseconds to make.
#pragma once

#include <tiffio.h>
#include <zlib.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "support/files.h"

namespace lt::test {

// A zlib stream of n zero bytes, n a multiple of 1 MiB. After a full flush the compressor
// starts afresh, so every MiB after the first compresses to the same bytes: the stream is the
// first MiB's bytes, the second's repeated, an empty final block and the Adler-32 of n zeros
// (1 in its low half, n modulo 65521 in its high half).
inline Bytes deflate_zeros(std::uint64_t n) {
    z_stream z{};
    deflateInit(&z, 9);
    Bytes zeros(1 << 20, 0);
    auto one = [&] {
        Bytes out(1 << 16);
        z.next_in = zeros.data();
        z.avail_in = static_cast<uInt>(zeros.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FULL_FLUSH);
        out.resize(out.size() - z.avail_out);
        return out;
    };
    Bytes b = one();
    const Bytes next = one();
    deflateEnd(&z);
    for (std::uint64_t i = 1; i < n >> 20; ++i) b.insert(b.end(), next.begin(), next.end());
    b.push_back(0x03);  // a final block of fixed codes holding only its end
    b.push_back(0x00);
    const std::uint32_t adler = static_cast<std::uint32_t>(n % 65521) << 16 | 1;
    for (const int shift : {24, 16, 8, 0}) b.push_back(static_cast<std::uint8_t>(adler >> shift));
    return b;
}

// A zstd frame of n zero bytes, n a multiple of 128 KiB: the magic number, a frame header of a
// 128 KiB window, then one RLE block per 128 KiB (a 3-byte block header and the byte repeated).
inline Bytes zstd_zeros(std::uint64_t n) {
    constexpr std::uint32_t kBlock = 1 << 17;
    Bytes b = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x38};
    const std::uint64_t blocks = n / kBlock;
    for (std::uint64_t i = 0; i < blocks; ++i) {
        const std::uint32_t header = (i + 1 == blocks ? 1u : 0u) | 1u << 1 | kBlock << 3;
        for (const int shift : {0, 8, 16}) b.push_back(static_cast<std::uint8_t>(header >> shift));
        b.push_back(0);
    }
    return b;
}

// A little-endian classic TIFF of a width x height image of 8-bit samples in one tile of
// tile_width x tile_height pixels, its data compressed with compression.
inline Bytes one_tile_tiff(std::uint32_t width, std::uint32_t height, std::uint32_t tile_width,
                           std::uint32_t tile_height, std::uint16_t compression,
                           const Bytes& data) {
    const std::vector<std::pair<std::uint16_t, std::uint32_t>> tags = {
        {TIFFTAG_IMAGEWIDTH, width},
        {TIFFTAG_IMAGELENGTH, height},
        {TIFFTAG_BITSPERSAMPLE, 8},
        {TIFFTAG_COMPRESSION, compression},
        {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK},
        {TIFFTAG_SAMPLESPERPIXEL, 1},
        {TIFFTAG_TILEWIDTH, tile_width},
        {TIFFTAG_TILELENGTH, tile_height},
        {TIFFTAG_TILEOFFSETS, 0},  // the data's offset, filled in below
        {TIFFTAG_TILEBYTECOUNTS, static_cast<std::uint32_t>(data.size())},
    };
    const auto data_at = static_cast<std::uint32_t>(8 + 2 + 12 * tags.size() + 4);
    Bytes b = {'I', 'I', 42, 0};
    append_u32le(b, 8);
    append_u16le(b, static_cast<std::uint32_t>(tags.size()));
    for (const auto& [tag, value] : tags) {
        append_u16le(b, tag);
        append_u16le(b, TIFF_LONG);
        append_u32le(b, 1);
        append_u32le(b, tag == TIFFTAG_TILEOFFSETS ? data_at : value);
    }
    append_u32le(b, 0);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

}  // namespace lt::test
