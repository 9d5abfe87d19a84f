// The PNG reader and writer: samples of every bit depth and colour type, interlacing, chunks
// that must change nothing, colour and damaged files refused, the content check's route to the
// reader, pipes, and the writer's samples, refusals and output file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "raster/raster.h"
#include "support/files.h"
#include "support/png_fixture.h"
#include "support/raster_io.h"
#include "support/trap.h"

namespace lt::test {
namespace {

// A sample of each pixel and channel that runs through the whole range of the depth.
PngImage image(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colour,
               bool interlaced = false) {
    PngImage im{w, h, depth, colour, interlaced, {}};
    const unsigned channels = png_channels(colour);
    const std::uint32_t mask = depth == 16 ? 0xFFFFu : (1u << depth) - 1;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            for (unsigned c = 0; c < channels; ++c) {
                std::uint32_t s = (x * 2654435761u) ^ (y * 40503u) ^ (c * 977u) ^ (x + 7 * y);
                s ^= s >> 13;
                im.samples.push_back(s & mask);
            }
        }
    }
    // The extremes, where the row has room: the largest sample, then 0. The first pixel is not
    // 0, since one-row sub-byte interlaced images once read it as 0.
    if (w * h >= 2) {
        im.samples[0] = mask;
        im.samples[channels] = 0;
    }
    return im;
}

// The values the reader must give: the first sample of each pixel over 2^depth - 1, or a
// palette index over 255, formed in double and rounded to single.
std::vector<float> expected(const PngImage& im) {
    const unsigned channels = png_channels(im.colour);
    const double max = im.colour == kPngPalette ? 255.0 : std::ldexp(1.0, im.depth) - 1;
    std::vector<float> v;
    for (std::size_t i = 0; i < im.samples.size(); i += channels) {
        v.push_back(static_cast<float>(im.samples[i] / max));
    }
    return v;
}

ReadResult read_bytes(const TempDir& dir, const Bytes& bytes, const char* name = "h.png") {
    const std::string path = dir.file(name);
    write_file(path, bytes);
    return read_with(read_png, path);
}

std::string read_error(const std::string& path, const std::string& reason) {
    return "Could not read PNG file " + path + ": " + reason + ".\n";
}

TEST(ReadPng, EveryGreyAndPaletteDepthReadsItsSamples) {
    struct Case {
        const char* what;
        PngImage im;
    };
    const Case cases[] = {
        {"grey 1", image(13, 3, 1, kPngGrey)},
        {"grey 2", image(7, 4, 2, kPngGrey)},
        {"grey 4", image(5, 5, 4, kPngGrey)},
        {"grey 8", image(6, 4, 8, kPngGrey)},
        {"grey 16", image(6, 4, 16, kPngGrey)},
        {"grey with alpha 8", image(5, 3, 8, kPngGreyAlpha)},
        {"grey with alpha 16", image(5, 3, 16, kPngGreyAlpha)},
        {"palette 1", image(11, 2, 1, kPngPalette)},
        {"palette 2", image(9, 2, 2, kPngPalette)},
        {"palette 4", image(3, 3, 4, kPngPalette)},
        {"palette 8", image(16, 16, 8, kPngPalette)},
        {"1 x 1 grey 16", image(1, 1, 16, kPngGrey)},
        // Odd sides, so that every Adam7 pass is partly filled; sizes below 8 leave some empty.
        {"interlaced grey 1", image(11, 9, 1, kPngGrey, true)},
        {"interlaced grey 4", image(11, 9, 4, kPngGrey, true)},
        {"interlaced grey 8", image(11, 9, 8, kPngGrey, true)},
        {"interlaced grey 16", image(17, 13, 16, kPngGrey, true)},
        {"interlaced grey with alpha 16", image(11, 9, 16, kPngGreyAlpha, true)},
        {"interlaced palette 2", image(11, 9, 2, kPngPalette, true)},
        {"interlaced 1 x 1", image(1, 1, 8, kPngGrey, true)},
        {"interlaced 3 x 2", image(3, 2, 16, kPngGrey, true)},
        {"interlaced 1 x 9", image(1, 9, 2, kPngGrey, true)},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ReadResult r = read_bytes(dir, png_file(c.im));
        ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.outcome.out + r.outcome.err, "");
        EXPECT_EQ(r.width, c.im.width);
        EXPECT_EQ(r.height, c.im.height);
        EXPECT_EQ(r.list(), expected(c.im));
    }
}

// Every small size, interlaced and not, at every depth: below 8 x 8 some passes are empty, and a
// one-row interlaced image has no seventh pass (its sub-byte pixels at x = 0 mod 8 once read
// as 0).
TEST(ReadPng, EverySizeUpTo17x3ReadsItsSamples) {
    struct Kind {
        std::uint8_t colour, depth;
    };
    const Kind kinds[] = {{kPngGrey, 1},       {kPngGrey, 2},    {kPngGrey, 4},
                          {kPngGrey, 8},       {kPngGrey, 16},   {kPngGreyAlpha, 8},
                          {kPngGreyAlpha, 16}, {kPngPalette, 1}, {kPngPalette, 2},
                          {kPngPalette, 4},    {kPngPalette, 8}};
    TempDir dir;
    for (const Kind& k : kinds) {
        for (const bool interlaced : {true, false}) {
            for (std::uint32_t h = 1; h <= 3; ++h) {
                for (std::uint32_t w = 1; w <= 17; ++w) {
                    const PngImage im = image(w, h, k.depth, k.colour, interlaced);
                    const ReadResult r = read_bytes(dir, png_file(im));
                    ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
                    EXPECT_EQ(r.list(), expected(im))
                        << w << " x " << h << ", colour type " << int{k.colour} << ", depth "
                        << int{k.depth} << (interlaced ? ", interlaced" : "");
                }
            }
        }
    }
}

// A file too short for its image is refused before it is decoded, judged by deflate's greatest
// expansion; data compressed that far, with not a byte after IEND, is never taken for one.
TEST(ReadPng, DataAtDeflatesGreatestExpansionIsRead) {
    TempDir dir;
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
        const PngImage im{4096, 1024, 8, kPngGrey, interlaced, {}};
        const ReadResult r =
            read_bytes(dir, png_of_zeros(im, png_data_bytes(im, interlaced ? 7 : im.height)));
        ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.width, 4096u);
        EXPECT_EQ(r.height, 1024u);
        EXPECT_EQ(r.list(), std::vector<float>(4096 * 1024, 0.0f));
        // One byte of data fewer is too few.
        const ReadResult cut =
            read_bytes(dir, png_of_zeros(im, png_data_bytes(im, interlaced ? 7 : im.height) - 1));
        EXPECT_EQ(cut.outcome.err, read_error(dir.file("h.png"), "IDAT stream too short"));
    }
}

TEST(ReadPng, SampleValuesAtTheEnds) {
    TempDir dir;
    PngImage im{4, 1, 16, kPngGrey, false, {0, 1, 32768, 65535}};
    EXPECT_EQ(read_bytes(dir, png_file(im)).list(),
              (std::vector<float>{0.0f, static_cast<float>(1 / 65535.0),
                                  static_cast<float>(32768 / 65535.0), 1.0f}));
    im = {4, 1, 2, kPngGrey, false, {0, 1, 2, 3}};
    EXPECT_EQ(
        read_bytes(dir, png_file(im)).list(),
        (std::vector<float>{0.0f, static_cast<float>(1 / 3.0), static_cast<float>(2 / 3.0), 1.0f}));
    // A palette index is over 255 whatever the depth: a 1-bit palette image gives 0 and 1/255.
    im = {2, 1, 1, kPngPalette, false, {0, 1}};
    EXPECT_EQ(read_bytes(dir, png_file(im)).list(),
              (std::vector<float>{0.0f, static_cast<float>(1 / 255.0)}));
}

// Gamma, significant bits, transparency, background, text (compressed or not, before the data or
// after it) and an unknown ancillary chunk: the samples stay those of the plain file.
TEST(ReadPng, AncillaryChunksLeaveTheSamplesAlone) {
    const PngImage grey = image(6, 5, 16, kPngGrey);
    const PngImage palette = image(6, 5, 8, kPngPalette);
    const Bytes zlib_text = zlib_stored(Bytes{'h', 'i'});
    Bytes ztxt{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    ztxt.insert(ztxt.end(), zlib_text.begin(), zlib_text.end());
    const std::vector<Bytes> grey_chunks = {
        png_chunk("gAMA", {0, 0, 0x3A, 0x98}),  // gamma 0.15
        png_chunk("sBIT", {5}),
        png_chunk("tRNS", {0, 0}),
        png_chunk("bKGD", {0x12, 0x34}),
        png_chunk("tEXt", {'T', 'i', 't', 'l', 'e', 0, 'x'}),
        png_chunk("zTXt", ztxt),
        png_chunk("prVt", {1, 2, 3}),
    };
    TempDir dir;
    ReadResult r = read_bytes(dir, png_file(grey, grey_chunks));
    ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
    EXPECT_EQ(r.list(), expected(grey));

    // tRNS of a palette image follows PLTE; so does bKGD. The fixture puts PLTE after the
    // chunks it is given, so these go in by hand.
    Bytes file = png_file(palette);
    const Bytes chunks[] = {png_chunk("tRNS", {0, 128, 255}), png_chunk("bKGD", {3})};
    // Just before IDAT: the signature, IHDR (25 bytes) and PLTE (12 + 768 bytes).
    const std::ptrdiff_t idat = 8 + 25 + 12 + 768;
    for (const Bytes& chunk : chunks) {
        file.insert(file.begin() + idat, chunk.begin(), chunk.end());
    }
    r = read_bytes(dir, file);
    ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
    EXPECT_EQ(r.list(), expected(palette));

    // A text chunk between the image data and IEND.
    file = png_file(grey);
    const Bytes text = png_chunk("tEXt", {'k', 0, 'v'});
    file.insert(file.end() - 12, text.begin(), text.end());
    r = read_bytes(dir, file);
    ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
    EXPECT_EQ(r.list(), expected(grey));
}

TEST(ReadPng, ColourImagesAreRefused) {
    TempDir dir;
    for (const PngImage& im : {image(3, 2, 8, kPngRgb), image(3, 2, 16, kPngRgb),
                               image(3, 2, 8, kPngRgba), image(3, 2, 16, kPngRgba, true)}) {
        SCOPED_TRACE(int{im.colour} * 100 + im.depth);
        const ReadResult r = read_bytes(dir, png_file(im), "c.png");
        EXPECT_EQ(r.outcome.exit_status, 1);
        EXPECT_EQ(r.outcome.out, "");
        EXPECT_EQ(r.outcome.err, "Error: " + dir.file("c.png") +
                                     " is a colour PNG image; a heightfield needs one channel.\n");
        EXPECT_EQ(r.values, nullptr);
    }
}

// Byte offsets in png_file's output for an image without ancillary chunks: the signature
// (8 bytes), IHDR (25), then IDAT, then IEND (12).
constexpr std::size_t kIdatStart = 8 + 25;

Bytes with_byte_flipped(Bytes b, std::size_t at) {
    b[at] ^= 0x01;
    return b;
}
Bytes cut(const Bytes& b, std::size_t end) {
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(end));
}

// A damaged or cut-off file is refused with libspng's reason, never read with zeros.
TEST(ReadPng, DamagedFilesAreRefusedWithTheReason) {
    const PngImage im = image(8, 6, 16, kPngGrey);
    const Bytes good = png_file(im);
    const std::size_t idat_end = good.size() - 12;
    const Bytes signature = png_signature();
    const Bytes ihdr = png_chunk("IHDR", png_ihdr(im));
    const Bytes iend = png_chunk("IEND", {});
    const auto file_of = [&](const std::vector<Bytes>& chunks) {
        Bytes b = signature;
        b.insert(b.end(), ihdr.begin(), ihdr.end());
        for (const Bytes& c : chunks) b.insert(b.end(), c.begin(), c.end());
        return b;
    };
    // The image data ends two rows early; its zlib stream is whole.
    Bytes scanlines = png_scanlines(im);
    scanlines.resize(scanlines.size() - 2 * (1 + 16));
    const Bytes short_data = file_of({png_chunk("IDAT", zlib_stored(scanlines)), iend});
    // The zlib checksum of the data is wrong.
    Bytes bad_adler = zlib_stored(png_scanlines(im));
    bad_adler.back() ^= 0x01;
    PngImage depth_3 = im;
    depth_3.depth = 3;
    Bytes no_palette = png_file(image(4, 2, 8, kPngPalette));
    no_palette.erase(no_palette.begin() + kIdatStart, no_palette.begin() + kIdatStart + 12 + 768);

    struct Case {
        const char* what;
        Bytes bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"bad CRC in IHDR", with_byte_flipped(good, 8 + 8 + 3), "invalid chunk checksum"},
        {"bad CRC in IDAT", with_byte_flipped(good, idat_end - 1), "invalid chunk checksum"},
        // The zlib checksum fails before the chunk's CRC is reached.
        {"bad byte in the image data", with_byte_flipped(good, kIdatStart + 8 + 20),
         "IDAT stream error"},
        {"bad CRC in IEND", with_byte_flipped(good, good.size() - 1), "invalid chunk checksum"},
        {"cut inside the signature", cut(good, 5), "end of stream"},
        {"cut inside IHDR", cut(good, 20), "end of stream"},
        {"cut inside the image data", cut(good, kIdatStart + 40), "end of stream"},
        {"cut before the CRC of IDAT", cut(good, idat_end - 4), "end of stream"},
        {"cut before IEND", cut(good, idat_end), "end of stream"},
        {"image data two rows short", short_data, "IDAT stream too short"},
        {"no image data", file_of({iend}), "invalid chunk position"},
        {"bad zlib checksum", file_of({png_chunk("IDAT", bad_adler), iend}), "IDAT stream error"},
        {"bit depth 3", png_file(depth_3), "invalid bit depth"},
        {"palette image without PLTE", no_palette, "missing PLTE for indexed image"},
        {"empty file", {}, "end of stream"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ReadResult r = read_bytes(dir, c.bytes, "d.png");
        EXPECT_EQ(r.outcome.exit_status, 1);
        EXPECT_EQ(r.outcome.out, "");
        EXPECT_EQ(r.outcome.err, read_error(dir.file("d.png"), c.reason));
        EXPECT_EQ(r.values, nullptr);
    }
}

TEST(ReadPng, BytesAfterIendAreNotRead) {
    const PngImage im = image(4, 3, 8, kPngGrey);
    Bytes file = png_file(im);
    append_text(file, "anything at all");
    TempDir dir;
    const ReadResult r = read_bytes(dir, file);
    ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
    EXPECT_EQ(r.list(), expected(im));
}

TEST(ReadPng, FileThatCannotBeOpenedEndsTheProcess) {
    TempDir dir;
    const ReadResult r = read_with(read_png, dir.file("missing.png"));
    EXPECT_EQ(r.outcome.exit_status, 1);
    EXPECT_EQ(r.outcome.out, "");
    EXPECT_EQ(r.outcome.err, "Could not open input file : No such file or directory\n");
}

// The content check sends a file that begins with the PNG signature to the PNG reader whatever
// its name; names ending in .pot and .tga keep their own readers.
TEST(ReadPng, ContentCheckSendsPngFilesToTheReader) {
    const PngImage im = image(5, 4, 16, kPngGrey);
    TempDir dir;
    for (const char* name : {"h.png", "h.pgm", "h.gif", "h.mat", "h.dat"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        write_file(path, png_file(im));
        const ReadResult r = read_with(read_heightfield, path);
        ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.outcome.out, "");
        const bool known = std::string(name) != "h.dat";
        EXPECT_EQ(r.outcome.err,
                  known ? "" : "Warning: " + path + " has a missing or unknown file extension\n");
        EXPECT_EQ(r.list(), expected(im));
        const ReadResult direct = read_with(read_pgm, path);
        EXPECT_EQ(direct.list(), expected(im));
    }
    const std::string pot = dir.file("h.pot");
    write_file(pot, png_file(im));
    ReadResult r = read_with(read_heightfield, pot);
    EXPECT_EQ(r.outcome.exit_status, 1);
    EXPECT_EQ(r.outcome.err, "Trouble reading POT file " + pot + "\n");
    // Only the whole signature counts: a file that merely begins like one goes to Matlab.
    Bytes almost = png_file(im);
    almost[7] = 0;
    const std::string mat = dir.file("almost.png");
    write_file(mat, almost);
    r = read_with(read_heightfield, mat);
    EXPECT_EQ(r.outcome.exit_status, 1);
    EXPECT_EQ(r.outcome.out, "Opening matlab file " + mat + "...\n");
}

// Through a pipe, which cannot seek or be opened twice: by name, and through the content check.
TEST(ReadPng, ReadsFromAPipe) {
    const PngImage im = image(40, 30, 16, kPngGreyAlpha, true);
    const Bytes bytes = png_file(im);
    for (const Reader reader : {Reader{read_png}, Reader{read_heightfield}}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::thread writer([&] {
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            close(fds[1]);
        });
        const ReadResult r = read_with(reader, "/dev/fd/" + std::to_string(fds[0]));
        writer.join();
        close(fds[0]);
        ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
        EXPECT_EQ(r.list(), expected(im));
    }
}

// The writer's header and IEND byte for byte, its samples through the reader (Pillow and GDAL
// read them in the interop tests).
TEST(WritePng, SamplesAreTheTruncatedProductWrappedModulo65536) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> values = {0.0f, 1.0f,  0.5f, 1.5f, -0.25f,        nan,    inf,
                                       -inf, 1e30f, 2.0f, 0.1f, -1.0f / 32768, -1e-6f, 0.25f};
    const std::vector<std::uint32_t> samples = {0, 65535, 32767, 32766, 49153, 0, 0,
                                                0, 0,     65534, 6553,  65535, 0, 16383};
    TempDir dir;
    const std::string path = dir.file("w.png");
    const Outcome o = trap([&] { EXPECT_EQ(write_png(values.data(), 7, 2, path.c_str()), 0); });
    ASSERT_TRUE(o.returned()) << o.err;
    EXPECT_EQ(o.out + o.err, "");

    const Bytes file = read_file(path);
    ASSERT_GE(file.size(), kIdatStart);
    PngImage header{7, 2, 16, kPngGrey, false, {}};
    Bytes want = png_signature();
    const Bytes ihdr = png_chunk("IHDR", png_ihdr(header));
    want.insert(want.end(), ihdr.begin(), ihdr.end());
    EXPECT_EQ(Bytes(file.begin(), file.begin() + kIdatStart), want);
    const Bytes iend = png_chunk("IEND", {});
    EXPECT_EQ(Bytes(file.end() - 12, file.end()), iend);

    const ReadResult r = read_with(read_png, path);
    ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
    std::vector<float> want_values;
    for (const std::uint32_t s : samples) want_values.push_back(static_cast<float>(s / 65535.0));
    EXPECT_EQ(r.list(), want_values);
}

TEST(WritePng, EverySampleComesBackAsTheTargaWriterStoresIt) {
    // Every 16-bit sample s written as s / 65535 rounded to single comes back as the sample
    // trunc(v * 65535) of that value, which the Targa writer stores too.
    std::vector<float> values(65536);
    for (std::size_t s = 0; s < values.size(); ++s)
        values[s] = static_cast<float>(static_cast<double>(s) / 65535.0);
    TempDir dir;
    const std::string png = dir.file("all.png");
    const std::string tga = dir.file("all.tga");
    ASSERT_TRUE(trap([&] {
                    EXPECT_EQ(write_png(values.data(), 256, 256, png.c_str()), 0);
                    EXPECT_EQ(write_tga_heightfield(values.data(), 256, 256, tga.c_str()), 0);
                }).returned());
    const ReadResult from_png = read_with(read_png, png);
    const ReadResult from_tga = read_with(read_tga_heightfield, tga);
    ASSERT_TRUE(from_png.outcome.returned()) << from_png.outcome.err;
    EXPECT_EQ(from_png.list(), from_tga.list());
}

TEST(WritePng, RasterPngCannotHoldIsRefusedBeforeAnyFile) {
    struct Case {
        std::uint32_t w, h;
    };
    const Case cases[] = {{0, 3},           {3, 0},           {0, 0},
                          {2147483648u, 1}, {1, 2147483648u}, {4294967295u, 4294967295u}};
    const float value = 0.5f;
    TempDir dir;
    const std::string old = dir.file("old.png");
    write_file(old, "the file that was there");
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.w) + " x " + std::to_string(c.h);
        for (const std::string& path : {dir.file("new.png"), old}) {
            const Outcome o = trap([&] { (void)write_png(&value, c.w, c.h, path.c_str()); });
            EXPECT_EQ(o.exit_status, 1) << what;
            EXPECT_EQ(o.out, "") << what;
            EXPECT_EQ(o.err, "Error: " + path + " cannot hold a " + what + " raster.\n") << what;
        }
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"old.png"}) << what;
        EXPECT_EQ(read_text(old), "the file that was there") << what;
    }
}

TEST(WritePng, CannotCreateTheFile) {
    const float value = 0.5f;
    const Outcome o = trap([&] { (void)write_png(&value, 1, 1, "/no/such/folder/x.png"); });
    EXPECT_EQ(o.exit_status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Could not open output file : No such file or directory\n");
}

TEST(WritePng, WriteDispatchAnnouncesPng) {
    const std::vector<float> values = {0.0f, 0.25f, 0.5f, 1.0f, 0.75f, 0.125f};
    TempDir dir;
    const std::string path = dir.file("topo.png");
    Outcome o = trap([&] { EXPECT_EQ(write_heightfield(values.data(), 3, 2, path.c_str()), 0); });
    ASSERT_TRUE(o.returned()) << o.err;
    EXPECT_EQ(o.out, "Writing PNG file...\n");
    EXPECT_EQ(o.err, "");
    const ReadResult r = read_with(read_heightfield, path);
    ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
    EXPECT_EQ(r.width, 3u);
    EXPECT_EQ(r.height, 2u);
    std::vector<float> want;
    for (const float v : values)
        want.push_back(static_cast<float>(std::trunc(v * 65535.0) / 65535.0));
    EXPECT_EQ(r.list(), want);
    // write_heightfield_as with the PNG code directly.
    o = trap([&] { EXPECT_EQ(write_heightfield_as(values.data(), 3, 2, path.c_str(), PNG), 0); });
    EXPECT_EQ(o.out, "Writing PNG file...\n");
}

}  // namespace
}  // namespace lt::test
