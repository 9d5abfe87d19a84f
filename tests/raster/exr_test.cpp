// The OpenEXR reader and writer against OpenEXR itself: fixtures made here with OpenEXR's C++
// library (HALF, FLOAT and UINT, scanlines and tiles, every lossless codec, an origin off 0,0),
// files made by OpenEXR's tools (exrmaketiled) and by ImageMagick, our files read back by
// OpenEXR, exrheader and ImageMagick; and the refusals, as processes.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfTiledOutputFile.h>
#include <half.h>
#pragma GCC diagnostic pop
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "raster/raster.h"
#include "support/files.h"
#include "support/run.h"
#include "support/trap.h"

namespace lt::test {
namespace {

// The value a fixture stores at x, y of its raster in channel c: exact in HALF, FLOAT and UINT.
float fixture_value(std::uint32_t x, std::uint32_t y, int c, Imf::PixelType type) {
    // At one place two channels differ by 16 or more steps, so reading the wrong channel shows at
    // every sample. For x 2, y 1, channel 1 the step is 2 + 7 + 16 = 25: a UINT of 25, a HALF of
    // 25 * 0.25 - 3 = 3.25, or a FLOAT of 25 / 3 - 1, about 7.33.
    const float n = static_cast<float>(x + 7 * y + 16 * static_cast<std::uint32_t>(c));
    if (type == Imf::UINT) return n;
    // A FLOAT fixture holds values that no HALF can.
    return type == Imf::HALF ? n * 0.25f - 3.0f : n / 3.0f - 1.0f;
}

struct Fixture {
    const char* what;
    Imf::PixelType type;
    bool tiled;
    Imf::Compression compression;
    // The position here is the channel number that fixture_value takes and that want refers to. It
    // is not the order in the file, as OpenEXR sorts channels by name: R, Y, G are stored as G, R,
    // Y.
    std::vector<std::string> channels;
    int want;  // the channel read
};

// Writes a w x h image whose data window starts at x0, y0, with OpenEXR.
void make_exr(const std::string& path, const Fixture& f, int w, int h, int x0, int y0) {
    // The upper corner of a box is inclusive, hence the - 1: 13 columns from -3 end at 9.
    const Imath::Box2i window({x0, y0}, {x0 + w - 1, y0 + h - 1});
    Imf::Header header(window, window);
    header.compression() = f.compression;
    // Tiles of 4 x 3 do not divide the 13 x 10 fixtures, so the last column and row of tiles are
    // only partly filled.
    if (f.tiled) header.setTileDescription(Imf::TileDescription(4, 3, Imf::ONE_LEVEL));
    // Owns the samples until the file is written, since the frame buffer keeps bare pointers to
    // them. Growing this outer vector moves the inner ones without moving their storage, so
    // pointers taken earlier stay good.
    std::vector<std::vector<std::uint32_t>> planes;
    Imf::FrameBuffer frame;
    for (std::size_t c = 0; c < f.channels.size(); ++c) {
        header.channels().insert(f.channels[c], Imf::Channel(f.type));
        const auto wide = static_cast<std::size_t>(w);
        std::vector<std::uint32_t> plane(wide * static_cast<std::size_t>(h));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const float v =
                    fixture_value(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                  static_cast<int>(c), f.type);
                std::uint32_t& s =
                    plane[static_cast<std::size_t>(y) * wide + static_cast<std::size_t>(x)];
                // UINT stores the number itself, while FLOAT and HALF store the bit pattern of the
                // value in the word.
                if (f.type == Imf::UINT) s = static_cast<std::uint32_t>(v);
                if (f.type == Imf::FLOAT) s = std::bit_cast<std::uint32_t>(v);
                if (f.type == Imf::HALF) s = half(v).bits();
            }
        }
        planes.push_back(std::move(plane));
        // Every sample in 4 bytes, a HALF one in the first two (this machine is little-endian).
        char* base = reinterpret_cast<char*>(planes.back().data()) -
                     (static_cast<std::ptrdiff_t>(y0) * w + x0) * 4;
        // OpenEXR finds a sample at base + x * 4 + y * w * 4 with x and y in data window
        // coordinates, so base is set back by the window's origin. For a window at -3, 5 that is
        // 13 wide this is (5 * 13 - 3) * 4 = 248 bytes, which puts sample (-3, 5) on the plane's
        // first word.
        frame.insert(f.channels[c], Imf::Slice(f.type, base, 4, static_cast<std::size_t>(w) * 4));
    }
    // OpenEXR completes a file when its output object is destroyed, so both objects live in these
    // inner scopes and the file is whole by the time the function returns.
    if (f.tiled) {
        Imf::TiledOutputFile out(path.c_str(), header);
        out.setFrameBuffer(frame);
        // Tile ranges include their last index, whereas writePixels below takes a count of lines.
        out.writeTiles(0, out.numXTiles() - 1, 0, out.numYTiles() - 1);
    } else {
        Imf::OutputFile out(path.c_str(), header);
        out.setFrameBuffer(frame);
        out.writePixels(h);
    }
}

struct Read {
    Outcome outcome;
    HeightfieldValues values;
    std::uint32_t width = 0, height = 0;
};

// Calls read_exr directly, with no recognition of the format before it. The status is dropped
// because callers judge the read by its outcome, and they must do so before they use the values.
Read read_path(const std::string& path) {
    Read r;
    r.outcome = trap([&] { (void)read_exr(r.values, r.width, r.height, path.c_str()); });
    return r;
}

TEST(ReadExr, ReadsTheChosenChannelAsStoredOverTheDataWindow) {
    // Together these cases pin the choice of channel: Y wins over other names and over Z, Z is
    // taken where there is no Y, and a lone channel is taken whatever its name. The order within a
    // list does not matter.
    const std::vector<Fixture> fixtures = {
        {"FLOAT Y of R Y G, zip", Imf::FLOAT, false, Imf::ZIP_COMPRESSION, {"R", "Y", "G"}, 1},
        {"HALF Y, none", Imf::HALF, false, Imf::NO_COMPRESSION, {"Y"}, 0},
        {"HALF Z of A Z, piz", Imf::HALF, false, Imf::PIZ_COMPRESSION, {"A", "Z"}, 1},
        {"UINT only channel, rle", Imf::UINT, false, Imf::RLE_COMPRESSION, {"height"}, 0},
        {"FLOAT Y before Z, zips", Imf::FLOAT, false, Imf::ZIPS_COMPRESSION, {"Y", "Z"}, 0},
        {"FLOAT Z, tiled, none", Imf::FLOAT, true, Imf::NO_COMPRESSION, {"Z"}, 0},
        {"HALF Y of B Y, tiled, zip", Imf::HALF, true, Imf::ZIP_COMPRESSION, {"B", "Y"}, 1},
        {"UINT Y, tiled, piz", Imf::UINT, true, Imf::PIZ_COMPRESSION, {"Y"}, 0},
        {"HALF Y, b44", Imf::HALF, false, Imf::B44_COMPRESSION, {"Y"}, 0},
    };
    TempDir dir;
    const std::string path = dir.file("made.exr");
    constexpr int kW = 13, kH = 10;
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.what);
        // An origin off 0, 0, with one coordinate negative, shows that the reader counts from the
        // data window's corner and not from the file's coordinates.
        make_exr(path, f, kW, kH, -3, 5);
        const Read r = read_path(path);
        ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
        ASSERT_EQ(r.width, static_cast<std::uint32_t>(kW));
        ASSERT_EQ(r.height, static_cast<std::uint32_t>(kH));
        if (f.compression == Imf::B44_COMPRESSION) continue;  // lossy: its size alone
        for (std::uint32_t y = 0; y < kH; ++y) {
            for (std::uint32_t x = 0; x < kW; ++x) {
                // Exact equality holds for FLOAT too, because the expected value comes from the
                // same function that filled the fixture.
                ASSERT_EQ(r.values[y * kW + x], fixture_value(x, y, f.want, f.type))
                    << "at " << x << ", " << y;
            }
        }
    }
}

// The outside tools' files: exrmaketiled retiles and recompresses ours; ImageMagick writes a
// HALF channel Y with exr:color-type=Y (RGBA by default, which is refused: no Y or Z) and reads
// its own file back as 16-bit linear samples, within its rounding.
TEST(ReadExr, ReadsWhatOpenExrToolsAndImageMagickWrite) {
    TempDir dir;
    const std::string ours = dir.file("ours.exr");
    const Fixture f{"", Imf::FLOAT, false, Imf::ZIP_COMPRESSION, {"Y"}, 0};
    make_exr(ours, f, 9, 7, 0, 0);
    for (const char* z : {"none", "zip", "piz", "rle"}) {
        SCOPED_TRACE(z);
        const std::string tiled = dir.file(std::string("tiled_") + z + ".exr");
        // Only the layout and the codec change on the way, both without loss, so the samples must
        // still equal the fixture's exactly.
        const RunResult t = run("/usr/bin/exrmaketiled", {"-t", "4", "4", "-z", z, ours, tiled});
        ASSERT_EQ(t.status, 0) << t.err;
        const Read r = read_path(tiled);
        ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
        ASSERT_EQ(r.width, 9u);
        // 9 x 7 samples are 63 in row order: index 20 is x 2, y 2.
        for (std::uint32_t i = 0; i < 63; ++i) {
            ASSERT_EQ(r.values[i], fixture_value(i % 9, i / 9, 0, Imf::FLOAT));
        }
    }
    const RunResult formats = run("/usr/bin/convert", {"-list", "format"});
    // The EXR coder may be missing from an ImageMagick installation. The skip comes after the
    // exrmaketiled loop, so that part is checked either way.
    if (formats.out.find("EXR") == std::string::npos) {
        GTEST_SKIP() << "ImageMagick has no EXR coder (libmagickcore-6.q16-6-extra)";
    }
    const std::string pgm = dir.file("ramp.pgm");
    std::string text = "P2 16 2 255\n";
    // Steps of 8 run from 0 to 248 and so stay within the PGM's maximum of 255.
    for (int i = 0; i < 32; ++i) text += std::to_string(i * 8) + " ";
    write_file(pgm, text);
    {
        const std::string made = dir.file("im.exr");
        ASSERT_EQ(run("/usr/bin/convert", {pgm, "-define", "exr:color-type=Y", made}).status, 0);
        const RunResult own = run("/usr/bin/convert", {made, "-depth", "16", "r:-"});
        // Raw output has no header: 32 samples of 2 bytes each.
        ASSERT_EQ(own.out.size(), 64u);
        const Read r = read_path(made);
        ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
        ASSERT_EQ(r.width, 16u);
        ASSERT_EQ(r.height, 2u);
        for (std::size_t i = 0; i < 32; ++i) {
            // Puts a 16-bit sample together from its low byte and its high byte. Going through
            // uint8_t first matters where char is signed: a byte of 0x80 or more would otherwise
            // be sign-extended and spoil the upper bits.
            const auto s = static_cast<unsigned>(static_cast<std::uint8_t>(own.out[2 * i])) |
                           static_cast<unsigned>(static_cast<std::uint8_t>(own.out[2 * i + 1]))
                               << 8;
            EXPECT_NEAR(r.values[i] * 65535.0f, static_cast<float>(s), 1.0f) << i;
        }
    }
}

TEST(WriteExr, KeepsEveryBitOfEveryValueInOneZipFloatChannelY) {
    // Zeros, ones and infinities of both signs, NaNs with payloads (0x7fa12345 is a signalling
    // one), the smallest subnormal, the largest negative subnormal, the largest finite single and
    // ordinary numbers. The 18 patterns fill the 6 x 3 raster below exactly.
    const std::vector<std::uint32_t> bits = {
        0x00000000, 0x80000000, 0x3f800000, 0xbf800000, 0x7f800000, 0xff800000,
        0x7fc00000, 0x7fa12345, 0xffc00001, 0x00000001, 0x807fffff, 0x7f7fffff,
        0x3eaaaaab, 0x4640e400, 0xc6fffe00, 0x3c23d70a, 0x12345678, 0xdeadbeef};
    constexpr std::uint32_t kW = 6, kH = 3;
    std::vector<float> values(bits.size());
    for (std::size_t i = 0; i < bits.size(); ++i) values[i] = std::bit_cast<float>(bits[i]);
    TempDir dir;
    const std::string path = dir.file("out.exr");
    const Outcome o = trap([&] { (void)write_exr(values.data(), kW, kH, path.c_str()); });
    ASSERT_TRUE(o.returned()) << o.err;

    Imf::InputFile in(path.c_str());
    const Imf::Header& header = in.header();
    EXPECT_EQ(header.compression(), Imf::ZIP_COMPRESSION);
    const Imf::ChannelList& channels = header.channels();
    ASSERT_NE(channels.findChannel("Y"), nullptr);
    EXPECT_EQ(channels.findChannel("Y")->type, Imf::FLOAT);
    // Stepping past the first channel has to reach the end, so Y is the only one.
    EXPECT_EQ(++channels.begin(), channels.end());
    const Imath::Box2i window = header.dataWindow();
    EXPECT_EQ(window.min, Imath::V2i(0, 0));
    EXPECT_EQ(window.max, Imath::V2i(kW - 1, kH - 1));
    std::vector<std::uint32_t> back(bits.size());
    Imf::FrameBuffer frame;
    // Reads the samples as raw words, because NaNs do not compare equal as floats. The window
    // starts at 0, 0, so the base is the buffer itself, with 4 bytes between samples and 24
    // between rows.
    frame.insert("Y", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(back.data()), 4, 4 * kW));
    in.setFrameBuffer(frame);
    in.readPixels(0, kH - 1);
    EXPECT_EQ(back, bits);

    // And through our reader.
    const Read r = read_path(path);
    ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
    for (std::size_t i = 0; i < bits.size(); ++i) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(r.values[i]), bits[i]) << i;
    }

    const RunResult header_dump = run("/usr/bin/exrheader", {path});
    EXPECT_EQ(header_dump.status, 0);
    EXPECT_NE(header_dump.out.find("Y, 32-bit floating-point, sampling 1 1"), std::string::npos)
        << header_dump.out;
    EXPECT_NE(header_dump.out.find("compression (type compression): zip"), std::string::npos);
}

// ImageMagick reads EXR through OpenEXR's HALF RGBA interface into 16-bit samples: values
// exact in HALF (k / 1024) come back as v * 65535, within its rounding.
TEST(WriteExr, ImageMagickReadsOurSamples) {
    const RunResult formats = run("/usr/bin/convert", {"-list", "format"});
    if (formats.out.find("EXR") == std::string::npos) {
        GTEST_SKIP() << "ImageMagick has no EXR coder (libmagickcore-6.q16-6-extra)";
    }
    std::vector<float> values(40 * 3);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // 97 and 1025 share no factor, so the 120 samples are all different multiples of 1/1024
        // between 0 and 1. A swapped or shifted sample would therefore show.
        values[i] = static_cast<float>(i * 97 % 1025) / 1024.0f;
    }
    TempDir dir;
    const std::string path = dir.file("out.exr");
    const Outcome o = trap([&] { (void)write_exr(values.data(), 40, 3, path.c_str()); });
    ASSERT_TRUE(o.returned()) << o.err;
    const RunResult r = run("/usr/bin/convert", {path, "-depth", "16", "r:-"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.size(), values.size() * 2);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto s = static_cast<unsigned>(static_cast<std::uint8_t>(r.out[2 * i])) |
                       static_cast<unsigned>(static_cast<std::uint8_t>(r.out[2 * i + 1])) << 8;
        // Sample 1 is 97 / 1024, which is expected as about 6207.9 of 65535. The tolerance of 1
        // covers the rounding to a whole number.
        EXPECT_NEAR(s, static_cast<double>(i * 97 % 1025) / 1024.0 * 65535.0, 1.0) << i;
    }
}

// The chunks are compressed on the thread pool: the same bytes on any number of threads.
TEST(WriteExr, EveryThreadCountGivesTheSameBytes) {
    TempDir dir;
    std::string text = "P2 70 90 255\n";
    // 90 rows make 6 ZIP chunks of up to 16 lines, so there is work to share out, and 8 threads
    // are more than there are chunks. The remainder by 251 keeps the samples below the maximum of
    // 255.
    for (int i = 0; i < 70 * 90; ++i) text += std::to_string(i * 7 % 251) + " ";
    write_file(dir.file("in.pgm"), text);
    Bytes first;
    for (const char* threads : {"1", "3", "8"}) {
        RunOptions options;
        options.cwd = dir.path();
        options.env = {std::string("LUMITINT_THREADS=") + threads};
        const RunResult r = run(HFCONVERT_PATH, {"in.pgm", "out.exr"}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "6300 elements read.\nWriting EXR file...\n");
        const Bytes made = read_file(dir.file("out.exr"));
        // The run on one thread gives the reference that the later ones must match byte for byte.
        if (first.empty()) first = made;
        EXPECT_TRUE(made == first) << threads;
    }
}

// A zero width has to be caught before the file is opened, or an unusable file would be left
// behind. The refusal ends the process with status 1, which trap reports as exit_status.
TEST(WriteExr, RefusesAnEmptyRasterBeforeMakingAFile) {
    TempDir dir;
    const std::string path = dir.file("out.exr");
    const float v = 0;
    const Outcome o = trap([&] { (void)write_exr(&v, 0, 1, path.c_str()); });
    EXPECT_EQ(o.exit_status, 1);
    EXPECT_EQ(o.err, "Error: " + path + " cannot hold a 0 x 1 raster.\n");
    EXPECT_FALSE(file_exists(path));
}

// The programs end with the reader's message, status 1 and no output file; a pipe reads as a
// file does.
TEST(ReadExr, ProgramsRefuseWhatTheReaderCannotRead) {
    TempDir dir;
    const std::string good = dir.file("good.exr");
    make_exr(good, {"", Imf::FLOAT, false, Imf::ZIP_COMPRESSION, {"Y"}, 0}, 64, 64, 0, 0);
    const Bytes bytes = read_file(good);
    make_exr(dir.file("rgb.exr"), {"", Imf::HALF, false, Imf::NO_COMPRESSION, {"R", "G"}, 0}, 2, 2,
             0, 0);
    Bytes damaged_chunk = bytes;
    // Flips bits in 100 bytes near the end, where a scanline file holds its chunks. Header and
    // length stay as they were, so the damage can only come to light while the samples are
    // decoded.
    for (std::size_t i = bytes.size() - 200; i < bytes.size() - 100; ++i) damaged_chunk[i] ^= 0x5a;
    // 40 bytes keep the magic number and the version but break off inside the header's attributes.
    const Bytes short_header(bytes.begin(), bytes.begin() + 40);
    struct Case {
        const char* what;
        Bytes file;
        std::string err_start;  // the whole message when it ends with "\n"
    };
    const std::vector<Case> cases = {
        {"several channels, none Y or Z", read_file(dir.file("rgb.exr")),
         "Error: in.exr has 2 channels and none named Y or Z; a heightfield needs one channel.\n"},
        {"a header cut short", short_header, "Could not read EXR file in.exr: "},
        {"a damaged chunk", damaged_chunk, "Could not read EXR file in.exr: "},
        {"the chunks cut off", Bytes(bytes.begin(), bytes.end() - 300),
         "Could not read EXR file in.exr: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir.file("in.exr"), c.file);
        RunOptions options;
        // Running inside the directory keeps the names in the messages short and the same on every
        // run.
        options.cwd = dir.path();
        const RunResult r = run(HFCONVERT_PATH, {"in.exr", "out.pgm"}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // A message that ends in a newline is compared whole. For the others just the start is
        // fixed, as the reason that follows varies; the checks then ask for a single line that
        // ends in a full stop.
        if (c.err_start.back() == '\n') {
            EXPECT_EQ(r.err, c.err_start);
        } else {
            EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
            EXPECT_EQ(r.err.substr(r.err.size() - 2), ".\n") << r.err;
        }
        EXPECT_FALSE(file_exists(dir.file("out.pgm")));
    }

    // The good file through a pipe, under a name of any ending: the content decides.
    ASSERT_EQ(::symlink("/dev/stdin", dir.file("piped").c_str()), 0);
    RunOptions options;
    options.cwd = dir.path();
    options.input = &bytes;
    const RunResult r = run(HFCONVERT_PATH, {"piped", "out.tif"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    // The unknown extension earns a warning but does not stop the conversion.
    EXPECT_EQ(r.err, "Warning: piped has a missing or unknown file extension\n");
    const RunResult direct = run(HFCONVERT_PATH, {"good.exr", "direct.tif"}, options);
    EXPECT_EQ(direct.status, 0) << direct.err;
    // Comparing with the conversion of the named file shows that the way the bytes arrive leaves
    // no trace in the output.
    EXPECT_EQ(read_file(dir.file("out.tif")), read_file(dir.file("direct.tif")));
}

}  // namespace
}  // namespace lt::test
