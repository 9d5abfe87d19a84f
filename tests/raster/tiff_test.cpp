// The TIFF reader and writer: every sample type, layout, compression, predictor and byte order
// libtiff makes, files from GDAL, Pillow and ImageMagick, the refusals, pipes, and the writer's
// files as GDAL and Pillow read them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "raster/raster.h"
#include "raster/rows.h"
#include "support/files.h"
#include "support/outside.h"
#include "support/raster_io.h"
#include "support/run.h"
#include "support/tiff_files.h"
#include "support/trap.h"

namespace lt::test {
namespace {

const std::string kFixtures = std::string(TEST_DATA_DIR) + "/tiff/";
constexpr float kInf = std::numeric_limits<float>::infinity();

bool same_bits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// "have X, want Y" for the first element that differs, bit for bit; empty when all agree.
std::string compare(const std::vector<float>& have, const std::vector<float>& want) {
    if (have.size() != want.size()) {
        return "have " + std::to_string(have.size()) + " values, want " +
               std::to_string(want.size());
    }
    for (std::size_t i = 0; i < have.size(); ++i) {
        if (!same_bits(have[i], want[i])) {
            char text[120];
            std::snprintf(text, sizeof text, "element %zu: have %.9g (0x%08x), want %.9g (0x%08x)",
                          i, static_cast<double>(have[i]), std::bit_cast<std::uint32_t>(have[i]),
                          static_cast<double>(want[i]), std::bit_cast<std::uint32_t>(want[i]));
            return text;
        }
    }
    return "";
}

// ---- Files made here with libtiff ----

struct Encoding {
    const char* what;
    std::uint16_t bits, format;  // BitsPerSample, SampleFormat
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t predictor = PREDICTOR_NONE;
    bool tiled = false;  // 16 x 16 tiles, else strips of 3 rows
    bool big_endian = false;
    bool bigtiff = false;
    std::uint16_t samples = 1;
};

// The sample of pixel i of a file of the encoding: spread over the type's whole range, with
// negative numbers for the signed types and fractions, infinities and a NaN for the floats.
double sample_of(const Encoding& e, std::size_t i) {
    const std::uint64_t n = (i * 2654435761u) >> 7;
    if (e.format == SAMPLEFORMAT_UINT) return static_cast<double>(n % (1u << e.bits));
    if (e.format == SAMPLEFORMAT_INT && e.bits == 64) {
        return static_cast<double>(static_cast<std::int64_t>(n));
    }
    if (e.format == SAMPLEFORMAT_INT) {
        const std::int64_t half = std::int64_t{1} << (e.bits - 1);
        return static_cast<double>(
            static_cast<std::int64_t>(n % static_cast<std::uint64_t>(2 * half)) - half);
    }
    if (i == 1) return HUGE_VAL;
    if (i == 2) return -HUGE_VAL;
    if (i == 3) return std::nan("");
    const double v = (static_cast<double>(n % 200001) - 100000.0) / 7.0;
    return e.bits == 32 ? static_cast<double>(static_cast<float>(v)) : v;
}

// The value the reader gives for that sample.
float value_of(const Encoding& e, double s) {
    if (e.format == SAMPLEFORMAT_UINT) {
        return static_cast<float>(s) / static_cast<float>((1u << e.bits) - 1);
    }
    return static_cast<float>(s);
}

void store(const Encoding& e, double s, std::uint8_t* p) {
    if (e.format == SAMPLEFORMAT_IEEEFP && e.bits == 32) {
        const float f = static_cast<float>(s);
        std::memcpy(p, &f, 4);
    } else if (e.format == SAMPLEFORMAT_IEEEFP && e.bits == 64) {
        std::memcpy(p, &s, 8);
    } else if (e.format == SAMPLEFORMAT_IEEEFP) {
        std::memset(p, 0, e.bits / 8u);  // a depth the reader refuses: its content is no matter
    } else {
        const auto v = static_cast<std::int64_t>(s);
        std::memcpy(p, &v, e.bits / 8);  // the low bytes of a little-endian machine
    }
}

// Writes a width x height TIFF of the encoding with libtiff; the values it should read as.
std::vector<float> make_tiff(const std::string& path, const Encoding& e, std::uint32_t width,
                             std::uint32_t height) {
    std::string mode = "w";
    mode += e.big_endian ? "b" : "l";
    if (e.bigtiff) mode += "8";
    TIFF* tif = TIFFOpen(path.c_str(), mode.c_str());
    EXPECT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, e.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, e.format);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, e.samples);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 e.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, e.compression);
    if (e.predictor != PREDICTOR_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, e.predictor);
    const std::size_t bytes = e.bits / 8u * e.samples;
    std::vector<float> want;
    std::vector<double> samples;
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
        samples.push_back(sample_of(e, i));
        want.push_back(value_of(e, samples.back()));
    }
    auto fill = [&](std::uint8_t* p, std::uint32_t x, std::uint32_t y) {
        for (std::uint16_t k = 0; k < e.samples; ++k) {
            store(e, samples[x + std::size_t{y} * width], p + k * (e.bits / 8u));
        }
    };
    if (e.tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
        std::vector<std::uint8_t> tile(16 * 16 * bytes);
        for (std::uint32_t ty = 0; ty < height; ty += 16) {
            for (std::uint32_t tx = 0; tx < width; tx += 16) {
                std::fill(tile.begin(), tile.end(), 0);
                for (std::uint32_t y = ty; y < ty + 16 && y < height; ++y) {
                    for (std::uint32_t x = tx; x < tx + 16 && x < width; ++x) {
                        fill(&tile[((y - ty) * 16 + (x - tx)) * bytes], x, y);
                    }
                }
                EXPECT_GE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0), 0);
            }
        }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3);
        std::vector<std::uint8_t> row(width * bytes);
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) fill(&row[x * bytes], x, y);
            EXPECT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
        }
    }
    TIFFClose(tif);
    return want;
}

const Encoding kEncodings[] = {
    {"8-bit unsigned", 8, SAMPLEFORMAT_UINT},
    {"16-bit unsigned", 16, SAMPLEFORMAT_UINT},
    {"8-bit signed", 8, SAMPLEFORMAT_INT},
    {"16-bit signed", 16, SAMPLEFORMAT_INT},
    {"32-bit signed", 32, SAMPLEFORMAT_INT},
    {"32-bit float", 32, SAMPLEFORMAT_IEEEFP},
    {"64-bit float", 64, SAMPLEFORMAT_IEEEFP},
    {"8-bit unsigned, tiles", 8, SAMPLEFORMAT_UINT, COMPRESSION_NONE, PREDICTOR_NONE, true},
    {"16-bit unsigned, big-endian", 16, SAMPLEFORMAT_UINT, COMPRESSION_NONE, PREDICTOR_NONE, false,
     true},
    {"16-bit unsigned, Deflate, predictor 2, tiles", 16, SAMPLEFORMAT_UINT,
     COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, true},
    {"16-bit signed, LZW, predictor 2, big-endian", 16, SAMPLEFORMAT_INT, COMPRESSION_LZW,
     PREDICTOR_HORIZONTAL, false, true},
    {"32-bit signed, PackBits, BigTIFF", 32, SAMPLEFORMAT_INT, COMPRESSION_PACKBITS, PREDICTOR_NONE,
     false, false, true},
    {"32-bit float, LZW, predictor 3", 32, SAMPLEFORMAT_IEEEFP, COMPRESSION_LZW,
     PREDICTOR_FLOATINGPOINT},
    // No big-endian file with predictor 3: libtiff 4.5.0 swaps the bytes of big-endian samples
    // before the floating-point predictor when it writes one, so such a file holds other values
    // than it was given (its decoder, which this reader uses, follows the format).
    {"32-bit float, Deflate, tiles, big-endian BigTIFF", 32, SAMPLEFORMAT_IEEEFP,
     COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE, true, true, true},
    {"32-bit float, Deflate, predictor 3, tiles", 32, SAMPLEFORMAT_IEEEFP,
     COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT, true},
    {"64-bit float, Deflate, predictor 3", 64, SAMPLEFORMAT_IEEEFP, COMPRESSION_ADOBE_DEFLATE,
     PREDICTOR_FLOATINGPOINT},
    {"64-bit float, LZW, big-endian", 64, SAMPLEFORMAT_IEEEFP, COMPRESSION_LZW, PREDICTOR_NONE,
     false, true},
    {"64-bit float, LZW, tiles, BigTIFF", 64, SAMPLEFORMAT_IEEEFP, COMPRESSION_LZW, PREDICTOR_NONE,
     true, false, true},
    {"16-bit unsigned, zstd, predictor 2", 16, SAMPLEFORMAT_UINT, COMPRESSION_ZSTD,
     PREDICTOR_HORIZONTAL},
    {"8-bit signed, zstd, tiles, big-endian BigTIFF", 8, SAMPLEFORMAT_INT, COMPRESSION_ZSTD,
     PREDICTOR_NONE, true, true, true},
    {"32-bit float, LZMA, predictor 3", 32, SAMPLEFORMAT_IEEEFP, COMPRESSION_LZMA,
     PREDICTOR_FLOATINGPOINT},
    {"16-bit signed, LZMA, tiles", 16, SAMPLEFORMAT_INT, COMPRESSION_LZMA, PREDICTOR_NONE, true},
    // LERC without a set error bound keeps every value.
    {"16-bit unsigned, LERC, tiles", 16, SAMPLEFORMAT_UINT, COMPRESSION_LERC, PREDICTOR_NONE, true},
    {"32-bit signed, LERC", 32, SAMPLEFORMAT_INT, COMPRESSION_LERC},
};

TEST(ReadTiff, EveryEncodingReadsAsItsStatedValues) {
    TempDir dir;
    // Partial strips and tiles at the right and bottom edges.
    for (const auto& [w, h] : {std::pair{33u, 17u}, {1u, 1u}, {16u, 16u}, {40u, 2u}}) {
        for (const Encoding& e : kEncodings) {
            SCOPED_TRACE(std::string(e.what) + ", " + std::to_string(w) + " x " +
                         std::to_string(h));
            const std::string path = dir.file("in.tif");
            const std::vector<float> want = make_tiff(path, e, w, h);
            const ReadResult r = read_with(read_tiff, path);
            ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.outcome.out + r.outcome.err, "");
            EXPECT_EQ(r.width, w);
            EXPECT_EQ(r.height, h);
            EXPECT_EQ(compare(r.list(), want), "");
        }
    }
}

TEST(ReadTiff, UnsignedSamplesSpanZeroToOne) {
    TempDir dir;
    for (const int bits : {8, 16}) {
        const std::string path = dir.file("in.tif");
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 3);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
        const std::uint16_t s16[] = {0, 32768, 65535};
        const std::uint8_t s8[] = {0, 128, 255};
        ASSERT_EQ(TIFFWriteScanline(tif, bits == 8 ? (void*)s8 : (void*)s16, 0, 0), 1);
        TIFFClose(tif);
        const ReadResult r = read_with(read_tiff, path);
        const float mid = bits == 8 ? 128.0f / 255.0f : 32768.0f / 65535.0f;
        EXPECT_EQ(compare(r.list(), {0.0f, mid, 1.0f}), "") << bits;
    }
}

// ---- Files made by outside encoders ----

constexpr std::uint32_t kW = 33, kH = 17;

// The samples the files of tests/data/tiff were made from, as README.md there gives them.
std::int64_t n8(std::uint32_t x, std::uint32_t y) {
    return (x * 37 + y * 101) % 256;
}
std::int64_t n16(std::uint32_t x, std::uint32_t y) {
    return (x * 2053 + y * 7919 + 13) % 65536;
}
std::int64_t n32(std::uint32_t x, std::uint32_t y) {
    return static_cast<std::int64_t>((std::uint64_t{x} * 2053 + y * 7919) * 40503 % (1ull << 32)) -
           (std::int64_t{1} << 31);
}
float f32(std::uint32_t x, std::uint32_t y) {
    if (y == 0 && x == 1) return kInf;
    if (y == 0 && x == 2) return -kInf;
    if (y == 0 && x == 3) return std::nanf("");
    return static_cast<float>(static_cast<double>(n16(x, y) - 32768) / 8.0);
}
float f64(std::uint32_t x, std::uint32_t y) {
    return static_cast<float>(static_cast<double>(n16(x, y) - 32768) / 3.0);
}

using Formula = std::function<float(std::uint32_t, std::uint32_t)>;
struct Sample {
    const char* file;
    Formula value;  // null when only GDAL's reading says what the file holds
};

const Formula kByte = [](auto x, auto y) { return static_cast<float>(n8(x, y)) / 255.0f; };
const Formula kUint16 = [](auto x, auto y) { return static_cast<float>(n16(x, y)) / 65535.0f; };
const Formula kInt16 = [](auto x, auto y) { return static_cast<float>(n16(x, y) - 32768); };
const Formula kInt32 = [](auto x, auto y) { return static_cast<float>(n32(x, y)); };

const Sample kSamples[] = {
    {"gdal_byte_strips.tif", kByte},
    {"gdal_signedbyte.tif",
     [](auto x, auto y) { return static_cast<float>(static_cast<std::int8_t>(n8(x, y))); }},
    {"gdal_uint16_tiled_deflate.tif", kUint16},
    {"gdal_uint16_lzw_pred2_big_endian.tif", kUint16},
    {"gdal_int16_lzw_pred2.tif", kInt16},
    {"gdal_int16_tiled_deflate_pred2.tif", kInt16},
    {"gdal_int32_big_endian.tif", kInt32},
    {"gdal_float32_tiled_lzw_pred3.tif", f32},
    {"gdal_float32_bigtiff_packbits.tif", f32},
    {"gdal_float64_deflate_pred3.tif", f64},
    {"gdal_float64_bigtiff_big_endian.tif", f64},
    {"pillow_L.tif", kByte},
    {"pillow_I16_deflate.tif", kUint16},
    {"pillow_F_lzw.tif", f32},
    {"pillow_I.tif", kInt32},
    // A palette image reads as its indices, whatever its colour map holds.
    {"pillow_P_palette.tif", kByte},
    {"magick_gray8.tif",
     [](auto x, auto y) { return static_cast<float>(n16(x, y) / 257) / 255.0f; }},
    {"magick_gray16_lzw_msb.tif", kUint16},
    {"magick_float32_zip.tif", nullptr},
};

std::vector<float> grid(const Formula& f) {
    std::vector<float> v;
    for (std::uint32_t y = 0; y < kH; ++y) {
        for (std::uint32_t x = 0; x < kW; ++x) v.push_back(f(x, y));
    }
    return v;
}

TEST(ReadTiff, OutsideEncodersFilesReadAsTheirSamples) {
    for (const Sample& s : kSamples) {
        if (!s.value) continue;
        SCOPED_TRACE(s.file);
        // Through the ending and the content check, as the programs read them.
        HeightfieldValues values;
        std::uint32_t w = 0, h = 0;
        const std::string path = kFixtures + s.file;
        const Outcome o = trap([&] { EXPECT_EQ(read_heightfield(values, w, h, path.c_str()), 0); });
        ASSERT_TRUE(o.returned()) << o.err;
        EXPECT_EQ(o.out + o.err, "");
        ASSERT_EQ(w, kW);
        ASSERT_EQ(h, kH);
        EXPECT_EQ(compare(std::vector<float>(values.get(), values.get() + kW * kH), grid(s.value)),
                  "");
    }
}

// What GDAL reads from a file, as this reader's values; a failure when GDAL could not read it.
struct GdalRead {
    std::string type;
    std::vector<float> values;
};
GdalRead gdal_read(const std::string& path, const TempDir& dir) {
    const std::string raw = dir.file("gdal.raw");
    const RunResult r = run(kPython, {TIFF_DECODERS_SCRIPT, "gdal", path, raw});
    EXPECT_TRUE(outside_ran(r, "python3-gdal"));
    GdalRead g;
    g.type = r.out.substr(0, r.out.find('\n'));
    const Bytes b = read_file(raw);
    auto each = [&](std::size_t size, auto convert) {
        for (std::size_t i = 0; i + size <= b.size(); i += size) g.values.push_back(convert(&b[i]));
    };
    auto load = [](const std::uint8_t* p, auto v) {
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    if (g.type == "uint8") each(1, [&](auto p) { return static_cast<float>(*p) / 255.0f; });
    if (g.type == "int8")
        each(1, [&](auto p) { return static_cast<float>(load(p, std::int8_t{})); });
    if (g.type == "uint16") {
        each(2, [&](auto p) { return static_cast<float>(load(p, std::uint16_t{})) / 65535.0f; });
    }
    if (g.type == "int16")
        each(2, [&](auto p) { return static_cast<float>(load(p, std::int16_t{})); });
    if (g.type == "int32")
        each(4, [&](auto p) { return static_cast<float>(load(p, std::int32_t{})); });
    if (g.type == "float32") each(4, [&](auto p) { return load(p, float{}); });
    if (g.type == "float64") each(8, [&](auto p) { return static_cast<float>(load(p, double{})); });
    return g;
}

TEST(ReadTiff, ReadsEverySampleAsGdalDoes) {
    TempDir dir;
    for (const Sample& s : kSamples) {
        SCOPED_TRACE(s.file);
        const std::string path = kFixtures + s.file;
        const GdalRead g = gdal_read(path, dir);
        const ReadResult r = read_with(read_tiff, path);
        ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
        EXPECT_EQ(compare(r.list(), g.values), "") << "GDAL reads " << g.type;
    }
}

// ---- Refusals ----

// A classic little-endian TIFF of one IFD, made byte by byte: tags (sorted) with their values
// inline, then the bytes of the data.
Bytes classic_tiff(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& tags,
                   const Bytes& data = {}) {
    Bytes b;
    append_text(b, "II*");
    b.push_back(0);
    append_u32le(b, 8);
    append_u16le(b, static_cast<std::uint32_t>(tags.size()));
    for (const auto& [tag, value] : tags) {
        append_u16le(b, tag);
        append_u16le(b, 4);  // LONG
        append_u32le(b, 1);
        append_u32le(b, value);
    }
    append_u32le(b, 0);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Where the data of classic_tiff() starts, for tags.size() tags.
std::uint32_t data_offset(std::size_t tags) {
    return static_cast<std::uint32_t>(8 + 2 + 12 * tags + 4);
}

// One strip (or tile) of bytes of data of a width x height image of 16-bit samples.
Bytes huge_image(std::uint32_t width, std::uint32_t height, std::uint32_t compression,
                 const Bytes& data, bool tiled = false) {
    const std::size_t n = tiled ? 10 : 9;
    const std::uint32_t at = data_offset(n);
    const auto size = static_cast<std::uint32_t>(data.size());
    if (tiled) {
        return classic_tiff({{256, width},
                             {257, height},
                             {258, 16},
                             {259, compression},
                             {262, 1},
                             {277, 1},
                             {322, width},
                             {323, height},
                             {324, at},
                             {325, size}},
                            data);
    }
    return classic_tiff({{256, width},
                         {257, height},
                         {258, 16},
                         {259, compression},
                         {262, 1},
                         {273, at},
                         {277, 1},
                         {278, height},
                         {279, size}},
                        data);
}

// A width x height image of 8-bit samples in strips of one row, Deflate-compressed, every strip
// pointing at the same bytes of data: each strip alone could decode from them.
Bytes shared_strips(std::uint32_t width, std::uint32_t height, const Bytes& data) {
    const std::uint32_t tags = 9;
    const std::uint32_t offsets_at = data_offset(tags);
    const std::uint32_t counts_at = offsets_at + 4 * height;
    const std::uint32_t data_at = counts_at + 4 * height;
    Bytes b = classic_tiff({{256, width},
                            {257, height},
                            {258, 8},
                            {259, COMPRESSION_ADOBE_DEFLATE},
                            {262, 1},
                            {273, offsets_at},
                            {277, 1},
                            {278, 1},
                            {279, counts_at}});
    // StripOffsets and StripByteCounts hold height values each, out of line.
    for (const std::size_t entry : {5u, 8u}) {
        const std::size_t count_at = 8 + 2 + 12 * entry + 4;
        b[count_at] = static_cast<std::uint8_t>(height);
        b[count_at + 1] = static_cast<std::uint8_t>(height >> 8);
    }
    for (std::uint32_t i = 0; i < height; ++i) append_u32le(b, data_at);
    for (std::uint32_t i = 0; i < height; ++i) {
        append_u32le(b, static_cast<std::uint32_t>(data.size()));
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

struct Refusal {
    const char* what;
    std::function<Bytes(const TempDir&)> make;
    std::string err;  // with NAME for the file's name; a libtiff reason ends in "..."
};

Bytes fixture(const char* name) {
    return read_file(kFixtures + name);
}

Bytes made_by_libtiff(const TempDir& dir, const Encoding& e, std::uint32_t w, std::uint32_t h) {
    make_tiff(dir.file("made.tif"), e, w, h);
    return read_file(dir.file("made.tif"));
}

const std::string kNeeds =
    " samples; a heightfield needs 8- or 16-bit unsigned, 8-, 16- or 32-bit signed, or 32- or "
    "64-bit floating-point ones.\n";

std::vector<Refusal> refusals() {
    return {
        {"three samples per pixel", [](auto&) { return fixture("gdal_rgb.tif"); },
         "Error: NAME has 3 samples per pixel; a heightfield needs one.\n"},
        {"two samples per pixel, floats",
         [](auto& d) {
             Encoding e{"", 32, SAMPLEFORMAT_IEEEFP};
             e.samples = 2;
             return made_by_libtiff(d, e, 4, 4);
         },
         "Error: NAME has 2 samples per pixel; a heightfield needs one.\n"},
        {"32-bit unsigned", [](auto&) { return fixture("gdal_uint32.tif"); },
         "Error: NAME has 32-bit unsigned" + kNeeds},
        {"1-bit", [](auto&) { return fixture("pillow_1.tif"); },
         "Error: NAME has 1-bit unsigned" + kNeeds},
        {"16-bit float",
         [](auto& d) {
             return made_by_libtiff(d, {"", 16, SAMPLEFORMAT_IEEEFP}, 4, 4);
         },
         "Error: NAME has 16-bit floating-point" + kNeeds},
        {"64-bit signed",
         [](auto& d) {
             return made_by_libtiff(d, {"", 64, SAMPLEFORMAT_INT}, 4, 4);
         },
         "Error: NAME has 64-bit signed" + kNeeds},
        {"untyped 8-bit",
         [](auto&) {
             return classic_tiff({{256, 1}, {257, 1}, {258, 8}, {273, 0}, {279, 1}, {339, 4}});
         },
         "Error: NAME has 8-bit untyped" + kNeeds},
        {"cut inside the strip data",
         [](auto&) {
             Bytes b = fixture("gdal_float64_deflate_pred3.tif");
             b.resize(b.size() * 2 / 3);
             return b;
         },
         "Could not read TIFF file NAME: ..."},
        {"Deflate data overwritten",
         [](auto& d) {
             Bytes b =
                 made_by_libtiff(d, {"", 16, SAMPLEFORMAT_UINT, COMPRESSION_ADOBE_DEFLATE}, 40, 40);
             for (std::size_t i = 40; i < 200; ++i) b[i] = static_cast<std::uint8_t>(i * 7);
             return b;
         },
         "Could not read TIFF file NAME: ..."},
        {"header only", [](auto&) { return Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}; },
         "Could not read TIFF file NAME: ..."},
        {"directory beyond the end", [](auto&) { return Bytes{'M', 'M', 0, 42, 0, 0, 1, 0}; },
         "Could not read TIFF file NAME: ..."},
        {"strip beyond the end",
         [](auto&) {
             Bytes b = huge_image(4, 4, COMPRESSION_NONE, Bytes(32, 1));
             b.erase(b.end() - 8, b.end());
             return b;
         },
         "Could not read TIFF file NAME: strip 0 lies outside the file.\n"},
        {"100000 x 100000 uncompressed in a few hundred bytes",
         [](auto&) { return huge_image(100000, 100000, COMPRESSION_NONE, Bytes(200, 1)); },
         "Could not read TIFF file NAME: the image needs 100000 strips, more than its 322 bytes "
         "can "
         "hold.\n"},
        {"60000 x 60000 Deflate in a few hundred bytes",
         [](auto&) { return huge_image(60000, 60000, COMPRESSION_ADOBE_DEFLATE, Bytes(200, 1)); },
         "Could not read TIFF file NAME: strip 0 holds 200 bytes, too few for its 7200000000.\n"},
        {"60000 x 60000 LZW in one tile of a few hundred bytes",
         [](auto&) { return huge_image(60000, 60000, COMPRESSION_LZW, Bytes(200, 1), true); },
         "Could not read TIFF file NAME: tile 0 holds 200 bytes, too few for its 7200000000.\n"},
        {"100 strips of 200000 bytes, all from the same 200 bytes",
         [](auto&) { return shared_strips(200000, 100, Bytes(200, 1)); },
         "Could not read TIFF file NAME: its strips hold 20000000 bytes together, more than its "
         "1122 bytes can hold.\n"},
        // A small image may have a tile far larger than itself, which the reader would have to
        // decode whole: one that passes 64 MiB is refused unless the image is as large.
        {"1 x 1 in one Deflate tile of 32768 x 32768 (a 1 MB file decoding to 1 GiB)",
         [](auto&) {
             return one_tile_tiff(1, 1, 32768, 32768, COMPRESSION_ADOBE_DEFLATE,
                                  zlib_zeros(std::uint64_t{1} << 30));
         },
         "Could not read TIFF file NAME: tile of 32768 x 32768 for a 1 x 1 image.\n"},
        {"1 x 1 in one zstd tile of 65536 x 65536 (a 131 KB file decoding to 4 GiB)",
         [](auto&) {
             return one_tile_tiff(1, 1, 65536, 65536, COMPRESSION_ZSTD,
                                  zstd_zeros(std::uint64_t{1} << 32));
         },
         "Could not read TIFF file NAME: tile of 65536 x 65536 for a 1 x 1 image.\n"},
        {"1 x 1 in one tile of 64 MiB and a row",
         [](auto&) {
             return one_tile_tiff(1, 1, 8192, 8193, COMPRESSION_ADOBE_DEFLATE, Bytes(70000, 1));
         },
         "Could not read TIFF file NAME: tile of 8192 x 8193 for a 1 x 1 image.\n"},
        {"100 x 3000 in one tile of 16384 x 8192",
         [](auto&) {
             return one_tile_tiff(100, 3000, 16384, 8192, COMPRESSION_LZW, Bytes(40000, 1));
         },
         "Could not read TIFF file NAME: tile of 16384 x 8192 for a 100 x 3000 image.\n"},
        {"4000000000 rows in strips of one row",
         [](auto&) {
             return classic_tiff(
                 {{256, 1}, {257, 4000000000u}, {258, 8}, {273, 200}, {278, 1}, {279, 1}},
                 Bytes(200, 1));
         },
         "Could not read TIFF file NAME: ..."},
    };
}

std::string expected(const std::string& err, const std::string& name) {
    std::string s = err;
    const std::size_t at = s.find("NAME");
    return s.replace(at, 4, name);
}

void expect_refused(const Outcome& o, const std::string& want) {
    EXPECT_EQ(o.exit_status, 1);
    EXPECT_EQ(o.out, "");
    const std::size_t dots = want.find("...");
    if (dots == std::string::npos) {
        EXPECT_EQ(o.err, want);
    } else {
        // libtiff's own words: one line, after the prefix, ending in a full stop.
        EXPECT_EQ(o.err.substr(0, dots), want.substr(0, dots)) << o.err;
        EXPECT_GT(o.err.size(), dots + 2) << o.err;
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
        EXPECT_EQ(o.err.substr(o.err.size() - 2), ".\n") << o.err;
    }
}

TEST(ReadTiff, RefusesWhatItCannotReadWithItsReasonAndReadsNothing) {
    TempDir dir;
    for (const Refusal& c : refusals()) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("in.tif");
        write_file(path, c.make(dir));
        const ReadResult r = read_with(read_tiff, path, 7, 9);
        expect_refused(r.outcome, expected(c.err, path));
        EXPECT_FALSE(r.values);
        EXPECT_EQ(r.width, 7u);
        EXPECT_EQ(r.height, 9u);
    }
}

// The programs end with the reader's message and status, leave no output, and hold no more
// memory than the file justifies.
TEST(ReadTiff, ProgramsEndWithTheReadersRefusal) {
    TempDir dir;
    write_file(dir.file("one.pgm"), "P2 1 1 1 1\n");
    for (const Refusal& c : refusals()) {
        SCOPED_TRACE(c.what);
        // A TIFF goes to the TIFF reader whatever its name, ".pot" and ".tga" aside.
        for (const char* name : {"in.tif", "in.tiff", "in.pgm", "in"}) {
            write_file(dir.file(name), c.make(dir));
            RunOptions options;
            options.cwd = dir.path();
            const RunResult r = run(HFCONVERT_PATH, {name, "out.mat"}, options);
            Outcome o;
            o.exit_status = r.status;
            o.out = r.out;
            o.err = r.err;
            if (std::string(name) == "in") {
                const std::string warning = "Warning: in has a missing or unknown file extension\n";
                EXPECT_EQ(r.err.substr(0, warning.size()), warning);
                o.err = r.err.substr(std::min(warning.size(), r.err.size()));
            }
            const std::string err = expected(c.err, name);
            expect_refused(o, err);
            EXPECT_LT(r.max_rss_kib, 100 * 1024);
            EXPECT_FALSE(file_exists(dir.file("out.mat")));
            std::remove(dir.file(name).c_str());
        }
    }
}

// ---- Pieces judged against the image ----

TEST(ReadTiff, ATileFarLargerThanItsImageIsRefusedWhateverItsCompression) {
    TempDir dir;
    for (const std::uint16_t c : kCompressions) {
        SCOPED_TRACE(compression_name(c));
        const std::string path = dir.file("in.tif");
        write_file(path, one_tile_tiff(1, 1, 65536, 65536, c, Bytes(5000, 1)));
        const ReadResult r = read_with(read_tiff, path);
        expect_refused(r.outcome, "Could not read TIFF file " + path +
                                      ": tile of 65536 x 65536 for a 1 x 1 image.\n");
    }
}

// Tiles that pad a small image to a size writers use, up to 64 MiB, and strips whose rows pass
// the image's, read as their samples in every compression.
TEST(ReadTiff, TilesAndStripsLargerThanTheImageReadAsTheirSamples) {
    TempDir dir;
    struct Shape {
        std::uint32_t width, height, tile_width, tile_height;  // tile_width 0: strips
    };
    const Shape shapes[] = {{1, 1, 16, 16},
                            {5, 3, 256, 256},
                            {300, 20, 256, 512},
                            {5, 3, 0, 4294967295u},
                            {1, 1, 0, 1000}};
    for (const std::uint16_t c : kCompressions) {
        for (const Shape& sh : shapes) {
            SCOPED_TRACE(compression_name(c) + " " + std::to_string(sh.width) + " x " +
                         std::to_string(sh.height) + " in " + std::to_string(sh.tile_width) +
                         " x " + std::to_string(sh.tile_height));
            const std::string path = dir.file("in.tif");
            const std::vector<float> want =
                make_8bit(path, c, sh.width, sh.height, sh.tile_width, sh.tile_height);
            const ReadResult r = read_with(read_tiff, path);
            ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
            EXPECT_EQ(r.outcome.out + r.outcome.err, "");
            EXPECT_EQ(compare(r.list(), want), "");
        }
    }
    // A tile of exactly 64 MiB for a 1 x 1 image, decoded whole.
    const std::string path = dir.file("in.tif");
    write_file(path, one_tile_tiff(1, 1, 8192, 8192, COMPRESSION_ADOBE_DEFLATE,
                                   zlib_zeros(std::uint64_t{64} << 20)));
    const ReadResult r = read_with(read_tiff, path);
    ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
    EXPECT_EQ(compare(r.list(), {0.0f}), "");
}

// ---- Strips read a block at a time ----

// A classic TIFF of a width x height image of 8-bit samples i % 251 in strips of one row, the
// strip table stored as SHORT values (out of line, or within their entries for two strips);
// uncompressed, each strip holding counts[i] bytes (its row, then padding).
Bytes short_table_tiff(std::uint32_t width, std::uint32_t height,
                       const std::vector<std::uint32_t>& counts) {
    const std::uint32_t tags = 9;
    const std::uint32_t table_at = 8 + 2 + 12 * tags + 4;
    const bool in_entry = height == 2;
    const std::uint32_t data_at = in_entry ? table_at : table_at + 4 * height;
    std::vector<std::uint32_t> offsets;
    std::uint32_t at = data_at;
    for (const std::uint32_t n : counts) {
        offsets.push_back(at);
        at += n;
    }
    Bytes b = {'I', 'I', 42, 0};
    append_u32le(b, 8);
    append_u16le(b, tags);
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t n, std::uint32_t v) {
        append_u16le(b, tag);
        append_u16le(b, type);
        append_u32le(b, n);
        append_u32le(b, v);
    };
    auto pair = [](const std::vector<std::uint32_t>& v) { return v[0] | v[1] << 16; };
    entry(TIFFTAG_IMAGEWIDTH, TIFF_LONG, 1, width);
    entry(TIFFTAG_IMAGELENGTH, TIFF_LONG, 1, height);
    entry(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 1, 8);
    entry(TIFFTAG_COMPRESSION, TIFF_SHORT, 1, COMPRESSION_NONE);
    entry(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, 1, PHOTOMETRIC_MINISBLACK);
    entry(TIFFTAG_STRIPOFFSETS, TIFF_SHORT, height, in_entry ? pair(offsets) : table_at);
    entry(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1, 1);
    entry(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, 1, 1);
    entry(TIFFTAG_STRIPBYTECOUNTS, TIFF_SHORT, height,
          in_entry ? pair(counts) : table_at + 2 * height);
    append_u32le(b, 0);
    if (!in_entry) {
        for (const std::uint32_t v : offsets) append_u16le(b, v);
        for (const std::uint32_t v : counts) append_u16le(b, v);
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t i = 0; i < counts[y]; ++i) {
            b.push_back(static_cast<std::uint8_t>(i < width ? (y * width + i) % 251 : 0));
        }
    }
    return b;
}

// A file in strips read a block at a time (raster/rows.h) gives what the whole read gives: from
// the file's own table when libtiff takes it as it is stored, and whole when libtiff makes a
// table of its own (uncompressed strips whose first two byte counts disagree) or for one strip.
TEST(ReadTiff, StripsReadABlockAtATimeAsTheWholeRead) {
    TempDir dir;
    struct Case {
        std::string what;
        std::function<void(const std::string&)> make;
        bool streamed;
    };
    auto libtiff_made = [](Encoding e, std::uint32_t w, std::uint32_t h) {
        return [e, w, h](const std::string& path) { make_tiff(path, e, w, h); };
    };
    auto bytes = [](Bytes b) { return [b](const std::string& path) { write_file(path, b); }; };
    std::vector<Case> cases = {
        {"16-bit, big-endian BigTIFF", libtiff_made(kEncodings[8], 300, 50), true},
        {"32-bit signed, PackBits, BigTIFF", libtiff_made(kEncodings[11], 70, 31), true},
        {"16-bit signed, LZW, predictor 2, big-endian", libtiff_made(kEncodings[10], 33, 17), true},
        {"64-bit float, Deflate, predictor 3", libtiff_made(kEncodings[15], 40, 9), true},
        {"SHORT table", bytes(short_table_tiff(5, 7, std::vector<std::uint32_t>(7, 5))), true},
        {"SHORT table of two strips in its entries", bytes(short_table_tiff(5, 2, {5, 5})), true},
        {"byte counts 5 and 9", bytes(short_table_tiff(5, 4, {5, 9, 5, 5})), false},
        {"one strip", libtiff_made({"", 8, SAMPLEFORMAT_UINT}, 3, 3), false},
    };
    for (const std::uint16_t c : kCompressions) {
        cases.push_back({compression_name(c) + ", strips of one row",
                         [c](const std::string& path) {
                             // JPEG's strips are whole blocks of 8 rows
                             make_8bit(path, c, 40, 70, 0, c == COMPRESSION_JPEG ? 8 : 1);
                         },
                         true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("in.tif");
        c.make(path);
        const ReadResult whole = read_with(read_tiff, path);
        ASSERT_TRUE(whole.outcome.returned()) << whole.outcome.err;
        HeightfieldRows rows;
        std::uint32_t w = 0, h = 0;
        int status = -1;
        const Outcome o = trap([&] { status = open_heightfield_rows(rows, w, h, path.c_str()); });
        ASSERT_TRUE(o.returned()) << o.err;
        EXPECT_EQ(o.out + o.err, "");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(!rows_are_whole(rows), c.streamed);
        ASSERT_EQ(w, whole.width);
        ASSERT_EQ(h, whole.height);
        int error = 0;
        ASSERT_EQ(make_rows_whole(rows, &error), 0) << error;
        EXPECT_EQ(
            compare(std::vector<float>(rows.whole.get(), rows.whole.get() + w * h), whole.list()),
            "");
    }
}

// libtiff may give an error on a strip and still decode it whole (LZMA, whose check it reads
// once the strip's samples are out): the whole read gives those words too when a later strip
// fails, and so does a streamed read, on any number of threads, from the words recorded as
// each strip was decoded.
TEST(ReadTiff, AStreamedStripThatFailsGivesTheWholeReadsWords) {
    TempDir dir, pipe_dir;
    const std::string path = dir.file("in.tif");
    make_8bit(path, COMPRESSION_LZMA, 40, 20, 0, 1);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    const std::uint64_t at3 = TIFFGetStrileOffset(tif, 3), bytes3 = TIFFGetStrileByteCount(tif, 3);
    const std::uint64_t at10 = TIFFGetStrileOffset(tif, 10);
    const std::uint64_t bytes10 = TIFFGetStrileByteCount(tif, 10);
    TIFFClose(tif);
    Bytes b = read_file(path);
    for (std::uint64_t i = 0; i < bytes10; ++i) b[at10 + i] = 0xA5;  // strip 10 fails
    // A byte of strip 3 whose damage libtiff reports and decodes the strip all the same.
    std::string whole;
    for (std::uint64_t k = 0; k < bytes3 && whole.empty(); ++k) {
        Bytes d = b;
        d[at3 + k] ^= 0x55;
        write_file(path, d);
        const ReadResult r = read_with(read_tiff, path);
        if (r.outcome.err.find("scanline 3") != std::string::npos &&
            r.outcome.err.find("scanline 10") != std::string::npos) {
            whole = r.outcome.err;
            b = d;
        }
    }
    ASSERT_NE(whole, "") << "no damage of strip 3 that LZMA reports and decodes";
    ASSERT_EQ(symlink("/dev/stdin", pipe_dir.file("in.tif").c_str()), 0);
    const RunResult piped =
        run(HFCONVERT_PATH, {"in.tif", "out.pg8"}, {.cwd = pipe_dir.path(), .input = &b});
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err.rfind("Could not read TIFF file in.tif: Decoding error at scanline 3", 0),
              0u)
        << piped.err;
    for (const char* threads : {"1", "3", "16"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        const RunResult streamed =
            run(HFCONVERT_PATH, {"in.tif", "out.pg8"},
                {.cwd = dir.path(), .env = {std::string("LUMITINT_THREADS=") + threads}});
        EXPECT_EQ(streamed.status, 1);
        EXPECT_EQ(streamed.out, "Writing PGM binary...\n");  // streamed: the output was begun
        EXPECT_EQ(streamed.err, piped.err);
        EXPECT_FALSE(file_exists(dir.file("out.pg8")));
    }
}

// A streamed file that becomes shorter after it was checked: the first strip whose bytes are
// gone is named by its first row, and the strips before it give their rows.
TEST(ReadTiff, AStreamedFileThatBecomesShorterNamesTheRowItLacks) {
    TempDir dir;
    const std::string path = dir.file("in.tif");
    const Bytes b = row_strips_tiff(8, 3000);
    write_file(path, b);
    HeightfieldRows rows;
    std::uint32_t w = 0, h = 0;
    int status = -1;
    const Outcome o = trap([&] { status = open_heightfield_rows(rows, w, h, path.c_str()); });
    ASSERT_TRUE(o.returned()) << o.err;
    ASSERT_EQ(status, 0);
    ASSERT_FALSE(rows_are_whole(rows));
    // The data of rows 2000 on goes; the table, before the data, stays.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(b.size() - 8 * 1000)), 0);
    std::vector<float> head(8 * 2000);
    int error = 0;
    EXPECT_EQ(read_rows_part(rows, 0, head.size(), head.data(), 0, 1, &error), head.data());
    for (std::size_t i = 0; i < head.size(); ++i) {
        ASSERT_EQ(head[i], static_cast<float>((i % 8 * 37 + i / 8) % 256) / 255.0f) << i;
    }
    EXPECT_EQ(make_rows_whole(rows, &error), 2);
    const Outcome r = trap([&] { report_rows_failure(rows, error); });
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Could not read TIFF file " + path +
                         ": Read error at scanline 2000: the file has become shorter.\n");
}

TEST(ReadTiff, OpenFailureIsTheSystemErrorReport) {
    TempDir dir;
    const ReadResult r = read_with(read_tiff, dir.file("missing.tif"));
    EXPECT_EQ(r.outcome.exit_status, 1);
    EXPECT_EQ(r.outcome.err, "Could not open input file : No such file or directory\n");
}

TEST(ReadTiff, ReadsFromAPipe) {
    TempDir dir;
    const Encoding e{
        "", 32, SAMPLEFORMAT_IEEEFP, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT, true};
    // Large enough that the pipe's buffer is refilled many times.
    const std::vector<float> want = make_tiff(dir.file("made.tif"), e, 300, 200);
    const Bytes bytes = read_file(dir.file("made.tif"));
    const std::string fifo = dir.file("pipe.tif");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        FILE* f = std::fopen(fifo.c_str(), "wb");
        if (f == nullptr) return;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    });
    HeightfieldValues values;
    std::uint32_t w = 0, h = 0;
    const Outcome o = trap([&] { EXPECT_EQ(read_heightfield(values, w, h, fifo.c_str()), 0); });
    writer.join();
    ASSERT_TRUE(o.returned()) << o.err;
    EXPECT_EQ(o.out + o.err, "");
    ASSERT_EQ(w, 300u);
    ASSERT_EQ(h, 200u);
    EXPECT_EQ(compare(std::vector<float>(values.get(), values.get() + 300 * 200), want), "");
}

// ---- Writing ----

// Values a TIFF must keep bit for bit: zeros of both signs, the extremes, subnormals, the
// infinities and NaNs with payloads.
std::vector<float> awkward_values(std::uint32_t width, std::uint32_t height) {
    const float specials[] = {0.0f,
                              -0.0f,
                              1.0f,
                              0.1f,
                              -1e-3f,
                              std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::lowest(),
                              std::numeric_limits<float>::denorm_min(),
                              kInf,
                              -kInf,
                              std::bit_cast<float>(0x7FC00001u),
                              std::bit_cast<float>(0xFF800123u)};
    std::vector<float> v(std::size_t{width} * height);
    for (std::size_t i = 0; i < v.size(); ++i) {
        v[i] = i < std::size(specials)
                   ? specials[i]
                   : static_cast<float>(std::sin(static_cast<double>(i))) * 1e4f;
    }
    return v;
}

std::string write_one(const TempDir& dir, const std::vector<float>& v, std::uint32_t w,
                      std::uint32_t h, const char* name = "out.tif") {
    const std::string path = dir.file(name);
    const Outcome o = trap([&] { EXPECT_EQ(write_tiff(v.data(), w, h, path.c_str()), 0); });
    EXPECT_TRUE(o.returned()) << o.err;
    EXPECT_EQ(o.out + o.err, "");
    return path;
}

TEST(WriteTiff, WritesLittleEndianFloatStripsKeepingEveryValue) {
    TempDir dir;
    for (const auto& [w, h] : {std::pair{5u, 3u}, {1u, 1u}, {1000u, 300u}, {70000u, 2u}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        const std::vector<float> v = awkward_values(w, h);
        const std::string path = write_one(dir, v, w, h);
        const Bytes b = read_file(path);
        ASSERT_GE(b.size(), 8u);
        EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{'I', 'I', 42, 0}));

        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        std::uint16_t bits = 0, format = 0, samples = 0, compression = 0, photometric = 0;
        std::uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &format);
        TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &th);
        EXPECT_EQ(bits, 32);
        EXPECT_EQ(format, SAMPLEFORMAT_IEEEFP);
        EXPECT_EQ(samples, 1);
        EXPECT_EQ(compression, COMPRESSION_NONE);
        EXPECT_EQ(photometric, PHOTOMETRIC_MINISBLACK);
        EXPECT_FALSE(TIFFIsTiled(tif));
        EXPECT_EQ(tw, w);
        EXPECT_EQ(th, h);
        TIFFClose(tif);

        const ReadResult r = read_with(read_tiff, path);
        ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
        EXPECT_EQ(compare(r.list(), v), "");
    }
}

TEST(WriteTiff, RefusesAnEmptyRasterBeforeMakingAFile) {
    TempDir dir;
    const float v[] = {1.0f};
    for (const auto& size : {std::pair{0u, 5u}, {5u, 0u}, {0u, 0u}}) {
        const unsigned w = size.first;
        const unsigned h = size.second;
        const std::string path = dir.file("out.tif");
        const Outcome o = trap([&] { (void)write_tiff(v, w, h, path.c_str()); });
        EXPECT_EQ(o.exit_status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "Error: " + path + " cannot hold a " + std::to_string(w) + " x " +
                             std::to_string(h) + " raster.\n");
        EXPECT_TRUE(list_dir(dir.path()).empty());
    }
}

TEST(WriteTiff, DispatchAnnouncesTiffForBothEndings) {
    TempDir dir;
    const std::vector<float> v = awkward_values(4, 3);
    for (const char* name : {"a.tif", "a.tiff"}) {
        const std::string path = dir.file(name);
        const Outcome o =
            trap([&] { EXPECT_EQ(write_heightfield(v.data(), 4, 3, path.c_str()), 0); });
        EXPECT_EQ(o.out, "Writing TIFF file...\n");
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(compare(read_with(read_tiff, path).list(), v), "");
    }
}

TEST(WriteTiff, GdalReadsEveryValueBack) {
    TempDir dir;
    const std::uint32_t w = 37, h = 23;
    std::vector<float> v = awkward_values(w, h);
    const std::string path = write_one(dir, v, w, h);
    const GdalRead g = gdal_read(path, dir);
    EXPECT_EQ(g.type, "float32");
    EXPECT_EQ(compare(g.values, v), "");

    // gdal_translate to raw ENVI keeps every value.
    ASSERT_TRUE(installed("/usr/bin/gdal_translate", "gdal-bin"));
    const RunResult t =
        run("/usr/bin/gdal_translate", {"-q", "-of", "ENVI", path, dir.file("out.bil")});
    ASSERT_TRUE(outside_ran(t, "gdal-bin"));
    const Bytes raw = read_file(dir.file("out.bil"));
    std::vector<float> translated(raw.size() / 4);
    std::memcpy(translated.data(), raw.data(), translated.size() * 4);
    EXPECT_EQ(compare(translated, v), "");
}

TEST(WriteTiff, GdalinfoStatisticsAgree) {
    TempDir dir;
    const std::uint32_t w = 8, h = 4;
    std::vector<float> v(w * h);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i) * 0.5f - 3.0f;
    const std::string path = write_one(dir, v, w, h);
    ASSERT_TRUE(installed("/usr/bin/gdalinfo", "gdal-bin"));
    const RunResult r = run("/usr/bin/gdalinfo", {"-stats", path});
    ASSERT_TRUE(outside_ran(r, "gdal-bin"));
    // Minimum -3, maximum 12.5, mean 4.75; the standard deviation of 0.5 * (0..31).
    EXPECT_NE(r.out.find("Type=Float32"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Minimum=-3.000, Maximum=12.500, Mean=4.750, StdDev=4.617"),
              std::string::npos)
        << r.out;
}

TEST(WriteTiff, PillowReadsEveryValueBack) {
    TempDir dir;
    const std::uint32_t w = 19, h = 11;
    const std::vector<float> v = awkward_values(w, h);
    const std::string path = write_one(dir, v, w, h);
    const std::string raw = dir.file("pillow.raw");
    const RunResult r = run(kPython, {TIFF_DECODERS_SCRIPT, "pillow", path, raw});
    ASSERT_TRUE(outside_ran(r, "python3-pil"));
    EXPECT_EQ(r.out, "F\n");
    const Bytes b = read_file(raw);
    std::vector<float> have(b.size() / 4);
    std::memcpy(have.data(), b.data(), have.size() * 4);
    EXPECT_EQ(compare(have, v), "");
}

}  // namespace
}  // namespace lt::test
