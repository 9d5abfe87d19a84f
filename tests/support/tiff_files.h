// TIFF files for the tests. Hostile ones made byte by byte: images whose one tile is far larger
// than the image, with data that truly decodes to the whole tile, so that a reader that sized
// its buffer by the tile would pay for all of it (a tile of a gigabyte costs a megabyte of
// Deflate data, zlib_zeros of png_fixture.h, or 128 KiB of zstd data, and a few milliseconds to
// make), and an image in a great many one-row strips. Sound ones made by libtiff in every
// compression it has.
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/png_fixture.h"

namespace lt::test {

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

// The same of one strip of every row.
inline Bytes one_strip_tiff(std::uint32_t width, std::uint32_t height, std::uint16_t compression,
                            const Bytes& data) {
    const std::vector<std::pair<std::uint16_t, std::uint32_t>> tags = {
        {TIFFTAG_IMAGEWIDTH, width},
        {TIFFTAG_IMAGELENGTH, height},
        {TIFFTAG_BITSPERSAMPLE, 8},
        {TIFFTAG_COMPRESSION, compression},
        {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK},
        {TIFFTAG_STRIPOFFSETS, 0},  // the data's offset, filled in below
        {TIFFTAG_SAMPLESPERPIXEL, 1},
        {TIFFTAG_ROWSPERSTRIP, height},
        {TIFFTAG_STRIPBYTECOUNTS, static_cast<std::uint32_t>(data.size())},
    };
    const auto data_at = static_cast<std::uint32_t>(8 + 2 + 12 * tags.size() + 4);
    Bytes b = {'I', 'I', 42, 0};
    append_u32le(b, 8);
    append_u16le(b, static_cast<std::uint32_t>(tags.size()));
    for (const auto& [tag, value] : tags) {
        append_u16le(b, tag);
        append_u16le(b, TIFF_LONG);
        append_u32le(b, 1);
        append_u32le(b, tag == TIFFTAG_STRIPOFFSETS ? data_at : value);
    }
    append_u32le(b, 0);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// The compressions libtiff has here, each for files that it makes itself.
inline const std::uint16_t kCompressions[] = {
    COMPRESSION_NONE, COMPRESSION_LZW,  COMPRESSION_ADOBE_DEFLATE, COMPRESSION_PACKBITS,
    COMPRESSION_ZSTD, COMPRESSION_LZMA, COMPRESSION_LERC,          COMPRESSION_JPEG,
};

// A width x height image of 8-bit samples (x * 37 + y * 11) % 256 made by libtiff with the
// compression, in tiles of tile_width x tile_height or, with a tile_width of 0, in strips of
// tile_height rows; the samples each value should read as (for JPEG, as libtiff decodes them).
inline std::vector<float> make_8bit(const std::string& path, std::uint16_t compression,
                                    std::uint32_t width, std::uint32_t height,
                                    std::uint32_t tile_width, std::uint32_t tile_height) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    const auto sample = [](std::uint32_t x, std::uint32_t y) {
        return static_cast<std::uint8_t>((x * 37 + y * 11) % 256);
    };
    if (tile_width > 0) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile_width);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, tile_height);
        std::vector<std::uint8_t> tile(std::size_t{tile_width} * tile_height);
        for (std::uint32_t ty = 0; ty < height; ty += tile_height) {
            for (std::uint32_t tx = 0; tx < width; tx += tile_width) {
                for (std::uint32_t y = 0; y < tile_height; ++y) {
                    for (std::uint32_t x = 0; x < tile_width; ++x) {
                        tile[std::size_t{y} * tile_width + x] = sample(tx + x, ty + y);
                    }
                }
                EXPECT_GE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0), 0);
            }
        }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, tile_height);
        std::vector<std::uint8_t> row(width);
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) row[x] = sample(x, y);
            EXPECT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
        }
    }
    TIFFClose(tif);
    // What libtiff itself decodes: the samples, but for JPEG's losses.
    tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr);
    std::vector<float> want;
    if (tif == nullptr) return want;
    const bool tiled = TIFFIsTiled(tif) != 0;
    std::vector<std::uint8_t> piece(
        static_cast<std::size_t>(tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif)));
    std::uint32_t rows = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    const std::uint32_t per = tiled ? tile_height : std::min(rows, height);
    const std::uint32_t stride = tiled ? tile_width : width;
    std::uint32_t decoded = UINT32_MAX;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t i = tiled ? TIFFComputeTile(tif, x, y, 0, 0) : y / per;
            if (i == decoded) {
                want.push_back(
                    static_cast<float>(
                        piece[std::size_t{y % per} * stride + (tiled ? x % tile_width : x)]) /
                    255.0f);
                continue;
            }
            decoded = i;
            const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, i, piece.data(),
                                                             static_cast<tmsize_t>(piece.size()))
                                       : TIFFReadEncodedStrip(tif, i, piece.data(),
                                                              static_cast<tmsize_t>(piece.size()));
            EXPECT_GT(got, 0);
            const std::size_t at = std::size_t{y % per} * stride + (tiled ? x % tile_width : x);
            want.push_back(static_cast<float>(piece[at]) / 255.0f);
        }
    }
    TIFFClose(tif);
    return want;
}

inline std::string compression_name(std::uint16_t compression) {
    const TIFFCodec* codec = TIFFFindCODEC(compression);
    return codec != nullptr ? codec->name : std::to_string(compression);
}

// A little-endian classic TIFF of a width x height image of uncompressed 8-bit samples
// (x * 37 + y) % 256 in strips of one row, its strip table stored as LONG values after the
// directory: a file of (width + 8) * height bytes and height strips.
inline Bytes row_strips_tiff(std::uint32_t width, std::uint32_t height) {
    const std::vector<std::pair<std::uint16_t, std::uint32_t>> tags = {
        {TIFFTAG_IMAGEWIDTH, width},
        {TIFFTAG_IMAGELENGTH, height},
        {TIFFTAG_BITSPERSAMPLE, 8},
        {TIFFTAG_COMPRESSION, COMPRESSION_NONE},
        {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK},
        {TIFFTAG_STRIPOFFSETS, height},
        {TIFFTAG_SAMPLESPERPIXEL, 1},
        {TIFFTAG_ROWSPERSTRIP, 1},
        {TIFFTAG_STRIPBYTECOUNTS, height},
    };
    const auto table_at = static_cast<std::uint32_t>(8 + 2 + 12 * tags.size() + 4);
    const std::uint32_t counts_at = table_at + 4 * height;
    const std::uint32_t data_at = counts_at + 4 * height;
    Bytes b = {'I', 'I', 42, 0};
    append_u32le(b, 8);
    append_u16le(b, static_cast<std::uint32_t>(tags.size()));
    for (const auto& [tag, value] : tags) {
        const bool table = tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_STRIPBYTECOUNTS;
        append_u16le(b, tag);
        append_u16le(b, TIFF_LONG);
        append_u32le(b, table ? height : 1);
        append_u32le(b, tag == TIFFTAG_STRIPOFFSETS      ? table_at
                        : tag == TIFFTAG_STRIPBYTECOUNTS ? counts_at
                                                         : value);
    }
    append_u32le(b, 0);
    b.reserve(b.size() + std::size_t{height} * (width + 8));
    for (std::uint32_t y = 0; y < height; ++y) append_u32le(b, data_at + y * width);
    for (std::uint32_t y = 0; y < height; ++y) append_u32le(b, width);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x)
            b.push_back(static_cast<std::uint8_t>(x * 37 + y));
    }
    return b;
}

}  // namespace lt::test
