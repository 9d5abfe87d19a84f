/*
 * Checks a heightfield's two ways through a Targa file: reading pixels into floats and writing
 * floats back as pixels. After an 18-byte header each uncompressed pixel is blue, green, red, with
 * the 16-bit sample's low byte in green and its high byte in red, and a sample s reads as s /
 * 65535. The helpers build files byte by byte and the tests store them in a temporary directory,
 * then run the reader or writer under trap(), which captures its output and tells a return from
 * the end of the process. That difference matters throughout: a truncated file returns status 1,
 * while a file that is refused or cannot be opened ends the process with exit status 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "raster/raster.h"
#include "support/files.h"
#include "support/raster_io.h"
#include "support/trap.h"

namespace lt::test {
namespace {

// A file of width * height pixels whose sample is pixel number i * 7 + 1 (mod 65536), with a
// blue byte that varies as well.
Bytes tga_file(std::uint32_t width, std::uint32_t height) {
    Bytes b = targa_header(width, height);
    // The factor 7 takes the sample past 65535 and round again: pixel 9362 holds 65535 and pixel
    // 9363 holds 6. In the largest file built here, 22500 pixels, no sample comes out as 0, so a
    // pixel that was read cannot be mistaken for one left at zero.
    for (std::uint32_t i = 0; i < width * height; ++i) {
        const std::uint32_t s = (i * 7 + 1) & 0xFFFF;
        b.push_back(static_cast<std::uint8_t>(i * 13));
        b.push_back(static_cast<std::uint8_t>(s));
        b.push_back(static_cast<std::uint8_t>(s >> 8));
    }
    return b;
}

// Must match tga_file's formula. The division is done in double and narrowed once, because the
// tests compare with the reader's floats exactly, not within a tolerance.
float value_of_pixel(std::uint32_t i) {
    return static_cast<float>(static_cast<double>((i * 7 + 1) & 0xFFFF) / 65535.0);
}

// Width and height start as 12345 and 54321, so a test sees whether the reader set them.
ReadResult read_tga(const std::string& path) {
    return read_with(read_tga_heightfield, path, 12345, 54321);
}

// Runs the writer under trap() and hands its return value out through status. If the writer ends
// the process instead of returning, the assignment is not reached and *status keeps what the
// caller put there.
Outcome write_tga(const std::vector<float>& values, std::uint32_t width, std::uint32_t height,
                  const std::string& path, int* status = nullptr) {
    return trap([&] {
        const int s = write_tga_heightfield(values.data(), width, height, path.c_str());
        if (status != nullptr) *status = s;
    });
}

TEST(TgaHeightfieldRead, DimensionsAndSamples) {
    TempDir dir;
    const std::string path = dir.file("a.tga");

    // Bytes 12 to 15 of 0x40 0x01 0xF0 0x00: 320 x 240.
    Bytes b = targa_header(320, 240);
    EXPECT_EQ(b[12], 0x40);
    EXPECT_EQ(b[13], 0x01);
    EXPECT_EQ(b[14], 0xF0);
    EXPECT_EQ(b[15], 0x00);
    // The added bytes are zero, so a pixel not listed below holds sample 0.
    b.resize(b.size() + 3 * 320 * 240);
    // Sample pixels at the start, in the middle and at the very end.
    struct Pixel {
        std::size_t index;
        std::uint8_t blue, green, red;
        float want;
    };
    // The wanted value is green + 256 * red, over 65535: 0x34 + 256 * 0x56 = 22068. Pixels 4 and 5
    // differ just in which byte holds the 1, giving 1 and 256, so swapped bytes would show. Index
    // 320 * 120 + 17 is column 17 of row 120.
    const Pixel pixels[] = {
        {0, 0x12, 0x34, 0x56, static_cast<float>(22068 / 65535.0)},
        {1, 0xEE, 0x34, 0x56, static_cast<float>(22068 / 65535.0)},  // blue plays no part
        {2, 0x00, 0xFF, 0xFF, 1.0f},
        {3, 0xFF, 0x00, 0x00, 0.0f},
        {4, 0x00, 0x01, 0x00, static_cast<float>(1 / 65535.0)},
        {5, 0x00, 0x00, 0x01, static_cast<float>(256 / 65535.0)},
        {320 * 120 + 17, 0x00, 0xFF, 0x7F, static_cast<float>(32767 / 65535.0)},
        {320 * 240 - 1, 0x00, 0x00, 0x80, static_cast<float>(32768 / 65535.0)},
    };
    for (const Pixel& p : pixels) {
        b[18 + 3 * p.index] = p.blue;
        b[18 + 3 * p.index + 1] = p.green;
        b[18 + 3 * p.index + 2] = p.red;
    }
    write_file(path, b);

    ReadResult r = read_tga(path);
    ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.outcome.out, "");
    EXPECT_EQ(r.outcome.err, "");
    EXPECT_EQ(r.width, 320u);
    EXPECT_EQ(r.height, 240u);
    for (const Pixel& p : pixels) EXPECT_EQ(r.values[p.index], p.want) << "pixel " << p.index;
    // A decimal written out by hand, so that one check does not rest on the division used for the
    // table.
    EXPECT_NEAR(r.values[0], 0.33674, 1e-5);
}

// Only the width and height are consulted: pixel data starts at byte 18 whatever the other
// fields say, every pixel is three bytes, and bytes after the last pixel are never read.
TEST(TgaHeightfieldRead, OtherHeaderFieldsAreIgnored) {
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint8_t value;
    };
    // Each case changes one header byte of an otherwise good 3 x 2 file. The run-length tests
    // further down expect the opposite for the ID field and colour map: there their bytes are
    // skipped.
    const Case cases[] = {
        {"ID length 5", 0, 5},
        {"colour map announced", 1, 1},
        {"colour-map length", 5, 200},
        {"pixel depth 8", 16, 8},
        {"descriptor 0 (bottom row first)", 17, 0},
        {"x origin", 8, 99},
        {"attribute bits", 17, 0x28},
    };
    TempDir dir;
    const std::string path = dir.file("a.tga");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = tga_file(3, 2);
        b[c.offset] = c.value;
        // With 14 spare bytes at the end, a reader that wrongly skipped the 5 ID bytes would still
        // find six whole pixels and return 0. The comparison of values is what would catch it.
        append_text(b, "trailing bytes");
        write_file(path, b);
        ReadResult r = read_tga(path);
        ASSERT_TRUE(r.outcome.returned());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.outcome.err, "");
        ASSERT_EQ(r.width, 3u);
        ASSERT_EQ(r.height, 2u);
        // Row 0 is the first stored row, whatever the descriptor says.
        for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(r.values[i], value_of_pixel(i)) << i;
    }
}

// Four bytes would fill a 2 x 2 image at one byte per pixel. At three they make one whole pixel,
// 0xFFFF or 1.0, and a single byte of the next, so the read counts as truncated and the second
// value stays 0.
TEST(TgaHeightfieldRead, PixelDepthEightStillTakesThreeBytesPerPixel) {
    TempDir dir;
    const std::string path = dir.file("a.tga");
    Bytes b = targa_header(2, 2);
    b[16] = 8;
    b.insert(b.end(), {0x00, 0xFF, 0xFF, 0x00});
    write_file(path, b);
    ReadResult r = read_tga(path);
    ASSERT_TRUE(r.outcome.returned());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.outcome.err, "Read error, " + path + " file appears truncated.\n");
    EXPECT_EQ(r.values[0], 1.0f);
    EXPECT_EQ(r.values[1], 0.0f);
}

TEST(TgaHeightfieldRead, TruncatedFileReturnsOneAfterTheLastWholePixel) {
    // 150 x 150 pixels: more than one block of pixels, so the cut points cross a block.
    const std::uint32_t w = 150, h = 150;
    const Bytes full = tga_file(w, h);
    struct Case {
        const char* what;
        std::size_t length;
        std::size_t pixels_kept;  // whole pixels before the cut
    };
    // Lengths count the 18 header bytes. 18 + 3 * 1000 + 2 leaves the blue and green bytes of
    // pixel 1000 without its red one; that pixel must stay 0 instead of taking a value from its
    // low byte alone. The cut after 16384 pixels falls exactly between two pixels, so no partial
    // pixel hints that data is lacking.
    const Case cases[] = {
        {"one whole pixel missing", full.size() - 3, w * h - 1},
        {"cut inside the last pixel", full.size() - 1, w * h - 1},
        {"cut after the first byte of the last pixel", full.size() - 2, w * h - 1},
        {"cut inside the first block", 18 + 3 * 1000 + 2, 1000},
        {"cut right after a block of pixels", 18 + 3 * 16384, 16384},
        {"no pixels at all", 18, 0},
    };
    TempDir dir;
    const std::string path = dir.file("cut.tga");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path, Bytes(full.begin(), full.begin() + static_cast<long>(c.length)));
        ReadResult r = read_tga(path);
        ASSERT_TRUE(r.outcome.returned());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.outcome.err, "Read error, " + path + " file appears truncated.\n");
        EXPECT_EQ(r.outcome.out, "");
        EXPECT_EQ(r.width, w);
        EXPECT_EQ(r.height, h);
        ASSERT_NE(r.values, nullptr);
        // Mismatches are counted and checked once, so a broken read gives one failure per case and
        // not thousands.
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < w * h; ++i) {
            const float want =
                i < c.pixels_kept ? value_of_pixel(static_cast<std::uint32_t>(i)) : 0.0f;
            if (r.values[i] != want) ++wrong;
        }
        EXPECT_EQ(wrong, 0u);
    }
    // The same file whole reads completely.
    write_file(path, full);
    // Reading the uncut file without an error shows that the failures above come from the cut and
    // not from the file's contents.
    ReadResult r = read_tga(path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.outcome.err, "");
}

TEST(TgaHeightfieldRead, FileCutInsideTheHeaderLeavesTheOutParametersAlone) {
    TempDir dir;
    const std::string path = dir.file("cut.tga");
    const Bytes header = targa_header(2, 2);
    // Width and height sit in bytes 12 to 15, so 17 bytes already hold both. The reader must still
    // leave the starting 12345 and 54321 alone and allocate nothing until it has the whole 18-byte
    // header.
    for (std::size_t length : {0u, 1u, 13u, 17u}) {
        SCOPED_TRACE(length);
        write_file(path, Bytes(header.begin(), header.begin() + static_cast<long>(length)));
        ReadResult r = read_tga(path);
        ASSERT_TRUE(r.outcome.returned());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.outcome.err, "Read error, " + path + " file appears truncated.\n");
        EXPECT_EQ(r.width, 12345u);
        EXPECT_EQ(r.height, 54321u);
        EXPECT_EQ(r.values, nullptr);
    }
}

// An allocation of zero bytes may give a null pointer without having failed. The reader has to
// tell the two apart: an image with no pixels returns 0, keeps the header's dimensions and hands
// out a pointer that is not null.
TEST(TgaHeightfieldRead, EmptyRasterIsNoAllocationFailure) {
    TempDir dir;
    const std::string path = dir.file("empty.tga");
    for (auto [w, h] : {std::pair{0u, 0u}, {0u, 7u}, {65535u, 0u}}) {
        write_file(path, targa_header(w, h));
        ReadResult r = read_tga(path);
        ASSERT_TRUE(r.outcome.returned());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.outcome.err, "");
        EXPECT_EQ(r.width, w);
        EXPECT_EQ(r.height, h);
        EXPECT_NE(r.values, nullptr);
    }
}

// The largest header with no pixels: 17 GB of values that are never touched. Where the system
// grants the block (lazily), the file is reported as truncated; where it refuses it, that is the
// allocation failure. Either way at once, without a crash.
TEST(TgaHeightfieldRead, LargestHeaderWithoutPixels) {
    TempDir dir;
    const std::string path = dir.file("huge.tga");
    Bytes b = targa_header(65535, 65535);
    // One whole pixel and one byte over: blue 1, green 2, red 3 make sample 3 * 256 + 2 = 770, and
    // the 4 is a pixel cut short.
    b.insert(b.end(), {1, 2, 3, 4});
    write_file(path, b);
    ReadResult r = read_tga(path);
    // Which branch runs depends on the machine's memory, so both outcomes count as a pass, each
    // with its exact message.
    if (r.outcome.returned()) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.outcome.err, "Read error, " + path + " file appears truncated.\n");
        EXPECT_EQ(r.width, 65535u);
        EXPECT_EQ(r.height, 65535u);
        EXPECT_EQ(r.values[0], static_cast<float>((3 * 256 + 2) / 65535.0));
    } else {
        EXPECT_EQ(r.outcome.exit_status, 1);
        EXPECT_EQ(r.outcome.err, "Could not allocate memory for " + path + ".\n");
    }
}

TEST(TgaHeightfieldRead, MissingFileEndsTheProcess) {
    TempDir dir;
    const std::string path = dir.file("missing.tga");
    ReadResult r = read_tga(path);
    EXPECT_EQ(r.outcome.exit_status, 1);
    EXPECT_EQ(r.outcome.err, "Trouble opening TGA file " + path + "\n");
    EXPECT_EQ(r.outcome.out, "");
}

// Run-length files (image type 10): a header of the given depth, ID field and colour map, then
// the packets as given.
Bytes rle_file(std::uint32_t width, std::uint32_t height, std::uint8_t depth, const Bytes& packets,
               std::uint8_t id_length = 0, std::uint16_t map_entries = 0) {
    // Starts from the uncompressed header and overwrites the fields that a run-length file needs.
    // A map_entries of 0 leaves the colour-map fields as targa_header() set them.
    Bytes b = targa_header(width, height);
    b[2] = 10;
    b[16] = depth;
    b[0] = id_length;
    if (map_entries != 0) {
        b[1] = 1;
        b[5] = static_cast<std::uint8_t>(map_entries);
        b[6] = static_cast<std::uint8_t>(map_entries >> 8);
        // 24 bits per map entry, which is why the filler below counts three bytes for each.
        b[7] = 24;
    }
    // The filler stands for the ID field and the map, 5 + 3 * 4 = 17 bytes in the case that uses
    // both. A reader that failed to skip it would take 0xEE for a packet header, a run of 0x6E + 1
    // = 111 pixels, and go past the end of the small image.
    b.insert(b.end(), id_length + 3u * map_entries, 0xEE);
    b.insert(b.end(), packets.begin(), packets.end());
    return b;
}

float sample(std::uint32_t s) {
    return static_cast<float>(static_cast<double>(s) / 65535.0);
}

TEST(TgaHeightfieldRead, RunLengthPacketsAcrossRows) {
    // 3 x 2: a run of four (across the end of row 0), then two pixels; blue and alpha unused.
    const Bytes packets24 = {0x83, 9, 0x34, 0x12, 0x01, 0, 0xFF, 0xFF, 7, 0x01, 0x00};
    // The high bit of a packet's first byte marks a run and the low seven bits hold the count less
    // one: 0x83 is a run of 4, 0x01 is 2 raw pixels. These are the packets of packets24 with a
    // fourth byte in each pixel, given different values (200, 1, 0) to show that it does not reach
    // the sample.
    const Bytes packets32 = {0x83, 9, 0x34, 0x12, 200, 0x01, 0, 0xFF, 0xFF, 1, 7, 0x01, 0x00, 0};
    const std::vector<float> want = {sample(0x1234), sample(0x1234), sample(0x1234),
                                     sample(0x1234), 1.0f,           sample(1)};
    // All four files must decode to the same six values. The last one uses no run at all: 0x05
    // announces 6 raw pixels, which cross the end of row 0 just as the run does.
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"24-bit", rle_file(3, 2, 24, packets24)},
        {"32-bit", rle_file(3, 2, 32, packets32)},
        {"after an ID field and a colour map", rle_file(3, 2, 24, packets24, 5, 4)},
        {"one raw packet of every pixel", rle_file(3, 2, 24,
                                                   {0x05, 0, 0x34, 0x12, 0, 0x34, 0x12, 0, 0x34,
                                                    0x12, 0, 0x34, 0x12, 0, 0xFF, 0xFF, 0, 1, 0})},
    };
    TempDir dir;
    const std::string path = dir.file("a.tga");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = c.file;
        // Decoding has to stop once the sixth pixel is stored; otherwise this text would be taken
        // for further packets.
        append_text(b, "trailing bytes");
        write_file(path, b);
        const ReadResult r = read_tga(path);
        ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.outcome.out + r.outcome.err, "");
        ASSERT_EQ(r.width, 3u);
        ASSERT_EQ(r.height, 2u);
        EXPECT_EQ(r.list(), want);
    }
}

// Cut inside a packet's header, its repeated pixel or its raw pixels: truncated, status 1, the
// pixels before the cut stored and zero after them.
TEST(TgaHeightfieldRead, RunLengthFileCutShortReturnsOne) {
    // A run of 2 pixels of sample 1 (0x81 and three bytes), then 3 raw pixels of samples 2, 3 and
    // 4 (0x02 and nine bytes): 14 bytes for a 5 x 1 image.
    const Bytes whole = {0x81, 0, 0x01, 0x00, 0x02, 0, 0x02, 0, 0, 0x03, 0, 0, 0x04, 0};
    const struct {
        std::size_t keep;  // bytes of packets kept
        // A run is stored once its pixel is complete, so 2 bytes give nothing and 4 give both
        // pixels. Byte 5 is just the raw packet's header. 9 bytes add sample 2 and one stray byte,
        // and 13 end one byte short of sample 4.
        std::vector<float> want;
    } cases[] = {
        {0, {0, 0, 0, 0, 0}},
        {2, {0, 0, 0, 0, 0}},
        {4, {sample(1), sample(1), 0, 0, 0}},
        {5, {sample(1), sample(1), 0, 0, 0}},
        {9, {sample(1), sample(1), sample(2), 0, 0}},
        {13, {sample(1), sample(1), sample(2), sample(3), 0}},
    };
    TempDir dir;
    const std::string path = dir.file("cut.tga");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keep);
        write_file(path, rle_file(5, 1, 24, Bytes(whole.data(), whole.data() + c.keep)));
        const ReadResult r = read_tga(path);
        ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.outcome.err, "Read error, " + path + " file appears truncated.\n");
        EXPECT_EQ(r.list(), c.want);
    }
    // All 14 bytes fill the image exactly, so ending right at the last pixel is no truncation.
    write_file(path, rle_file(5, 1, 24, whole));
    EXPECT_EQ(read_tga(path).status, 0);
}

// Unlike a cut file, these end the process. In the first case 0x82 fills pixels 0 to 2 of four and
// 0x81 then asks for 2 more at pixel 3, where one is left. The packet is refused as a whole, not
// clipped to the space that remains.
TEST(TgaHeightfieldRead, RunLengthRunPastTheImageAndOtherTypesAreRefused) {
    const struct {
        const char* what;
        Bytes file;
        std::string err;  // after "Error: PATH"
    } cases[] = {
        {"a run past the last pixel", rle_file(2, 2, 24, {0x82, 0, 1, 0, 0x81, 0, 2, 0}),
         ": a run-length packet of 2 pixels at pixel 3 goes past the last pixel of the 2 x 2 "
         "image.\n"},
        {"raw pixels past the last pixel", rle_file(1, 1, 24, {0x01, 0, 1, 0, 0, 2, 0}),
         ": a run-length packet of 2 pixels at pixel 0 goes past the last pixel of the 1 x 1 "
         "image.\n"},
        {"8-bit run-length pixels", rle_file(1, 1, 8, {0x80, 1}),
         " is a run-length Targa file of 8-bit pixels; a heightfield has 24-bit or 32-bit "
         "pixels.\n"},
    };
    TempDir dir;
    const std::string path = dir.file("a.tga");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path, c.file);
        const ReadResult r = read_tga(path);
        EXPECT_EQ(r.outcome.exit_status, 1);
        EXPECT_EQ(r.outcome.out, "");
        EXPECT_EQ(r.outcome.err, "Error: " + path + c.err);
    }
    // The file is a good 2 x 2 image apart from byte 2, so the refusal rests on the image type
    // alone.
    for (const int type : {0, 1, 3, 9, 11, 32, 33, 255}) {
        SCOPED_TRACE(type);
        Bytes b = tga_file(2, 2);
        b[2] = static_cast<std::uint8_t>(type);
        write_file(path, b);
        const ReadResult r = read_tga(path);
        EXPECT_EQ(r.outcome.exit_status, 1);
        EXPECT_EQ(r.outcome.err, "Error: " + path + " is a Targa file of image type " +
                                     std::to_string(type) +
                                     "; a heightfield is of type 2 (uncompressed) or 10 "
                                     "(run-length).\n");
    }
}

TEST(TgaHeightfieldWrite, PixelBytesOfValues) {
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        std::uint8_t green, red;
    };
    // Samples are trunc(value * 65535) reduced to their low 16 bits, so values outside 0 to 1 wrap
    // and are not clamped. 1.5 gives 98302, which is 0x7FFE after 65536 is taken off. -0.25 gives
    // -16383, whose low 16 bits are 0xC001. Green holds the low byte, red the high one.
    const Case cases[] = {
        {1.0f, 0xFF, 0xFF},
        {0.5f, 0xFF, 0x7F},
        {0.25f, 0xFF, 0x3F},
        {0.0f, 0x00, 0x00},
        {-0.0f, 0x00, 0x00},
        {1.5f, 0xFE, 0x7F},
        {-0.25f, 0x01, 0xC0},
        {2.0f, 0xFE, 0xFF},
        {-1.0f, 0x01, 0x00},
        {0.75f, 0xFF, 0xBF},
        // trunc(1e10 * 65535) = 655350000000000 needs 64 bits; its low 16 bits are 0x1C00.
        {1e10f, 0x00, 0x1C},
        // No defined sample: NaN, infinities and products beyond the signed 64-bit range.
        {kNan, 0, 0},
        {-kNan, 0, 0},
        {kInf, 0, 0},
        {-kInf, 0, 0},
        {1e15f, 0, 0},
        {-1e15f, 0, 0},
        {3e38f, 0, 0},
    };
    std::vector<float> values;
    for (const Case& c : cases) values.push_back(c.value);
    const auto n = static_cast<std::uint32_t>(values.size());

    TempDir dir;
    const std::string path = dir.file("out.tga");
    // Starts at -1 so that the check for 0 passes only if the writer returned and its status was
    // stored.
    int status = -1;
    const Outcome o = write_tga(values, n, 1, path, &status);
    ASSERT_TRUE(o.returned()) << o.err;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    const Bytes file = read_file(path);
    ASSERT_EQ(file.size(), 18 + 3 * values.size());
    // The header must equal the one the fixtures build, which ties the writer's output to the form
    // the reading tests use.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 18), targa_header(n, 1));
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE("value " + std::to_string(cases[i].value));
        EXPECT_EQ(file[18 + 3 * i], 0);
        EXPECT_EQ(file[18 + 3 * i + 1], cases[i].green);
        EXPECT_EQ(file[18 + 3 * i + 2], cases[i].red);
    }
}

TEST(TgaHeightfieldWrite, WholeFileOfATwoByTwoRaster) {
    TempDir dir;
    const std::string path = dir.file("out.tga");
    const Outcome o = write_tga({0.0f, 1.0f, 0.5f, 0.25f}, 2, 2, path);
    ASSERT_TRUE(o.returned());
    Bytes want = targa_header(2, 2);
    // Pixels follow the order of the values, with blue written as 0: samples 0, 0xFFFF, 0x7FFF and
    // 0x3FFF, low byte first.
    want.insert(want.end(), {0, 0, 0, 0, 0xFF, 0xFF, 0, 0xFF, 0x7F, 0, 0xFF, 0x3F});
    EXPECT_EQ(read_file(path), want);
    // Nothing but the finished file may be left in the directory.
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"out.tga"});
}

TEST(TgaHeightfieldWrite, RoundTripKeepsSixteenBits) {
    TempDir dir;
    const std::string path = dir.file("round.tga");
    // The sizes take in a single pixel, a raster with no pixels, the widest row the header can
    // hold, and 300 x 70 = 21000 pixels, more than the 16384 at which the truncation test places
    // its block boundary.
    for (auto [w, h] : {std::pair{7u, 3u}, {300u, 70u}, {1u, 1u}, {0u, 4u}, {65535u, 1u}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        std::vector<float> values(std::size_t{w} * h);
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The fractional parts of multiples of 0.618034 spread over 0 to 1 without a short
            // cycle, so the samples vary in both bytes and each run uses the same values.
            values[i] = static_cast<float>(std::fmod(static_cast<double>(i) * 0.618034, 1.0));
        }
        if (!values.empty()) values[0] = 1.0f;
        if (values.size() > 2) values[1] = 0.5f;
        ASSERT_TRUE(write_tga(values, w, h, path).returned());
        EXPECT_EQ(read_file(path).size(), 18 + 3 * values.size());
        ReadResult r = read_tga(path);
        ASSERT_TRUE(r.outcome.returned());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.width, w);
        EXPECT_EQ(r.height, h);
        std::size_t wrong = 0;
        // A value that some sample reads as comes back as itself, any other one as the value
        // of its truncated sample.
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The float nearest k / 65535 can lie slightly below it, and its product then
            // truncates to k - 1. The test on s + 1 finds those values, which the writer must
            // store as k so that they come back unchanged. For 0.5, s is 32767 and 32768 / 65535
            // is not 0.5, so the expected value is 32767 / 65535.
            const double s = std::trunc(static_cast<double>(values[i]) * 65535.0);
            const bool is_sample = static_cast<float>((s + 1) / 65535.0) == values[i];
            const float want = is_sample ? values[i] : static_cast<float>(s / 65535.0);
            if (r.values[i] != want) ++wrong;
        }
        EXPECT_EQ(wrong, 0u);
        // The two values set by hand are checked against fixed results, apart from the rule
        // computed in the loop.
        if (values.size() > 2) {
            EXPECT_EQ(r.values[0], 1.0f);
            EXPECT_EQ(r.values[1], static_cast<float>(32767 / 65535.0));
        }
    }
}

TEST(TgaHeightfieldWrite, RasterBeyondTheHeaderIsRefusedWithoutAFile) {
    struct Case {
        std::uint32_t width, height;
        const char* size;
    };
    // The header keeps each dimension in 16 bits, where 65536 would become 0. In the last case the
    // product of the two sides wraps to 1 in 32 bits, so each side has to be checked by itself and
    // not through the number of values.
    const Case cases[] = {
        {65536, 1, "65536 x 1"},
        {1, 65536, "1 x 65536"},
        {4294967295u, 4294967295u, "4294967295 x 4294967295"},
    };
    TempDir dir;
    const std::string path = dir.file("big.tga");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // The null values pointer requires the size to be refused before a value is read, and the
        // missing file afterwards shows that it happens before the output is created.
        const Outcome o =
            trap([&] { (void)write_tga_heightfield(nullptr, c.width, c.height, path.c_str()); });
        EXPECT_EQ(o.exit_status, 1);
        EXPECT_EQ(o.err, "Error: " + path + " cannot hold a " + c.size +
                             " raster: at most 65535 x 65535.\n");
        EXPECT_EQ(o.out, "");
        EXPECT_FALSE(file_exists(path));
    }
}

TEST(TgaHeightfieldWrite, UncreatableFileEndsTheProcess) {
    TempDir dir;
    // The directory named missing is never created, so opening the output fails. The message is
    // the same one the reader gives for a file that is not there.
    const std::string path = dir.file("missing/out.tga");
    const Outcome o = write_tga({0.5f}, 1, 1, path);
    EXPECT_EQ(o.exit_status, 1);
    EXPECT_EQ(o.err, "Trouble opening TGA file " + path + "\n");
    EXPECT_EQ(o.out, "");
}

}  // namespace
}  // namespace lt::test
