// GIF and POT files: readers, writers, their messages, and interplay with gd and with other
// encoders and decoders.
#include <gd.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "raster/raster.h"
#include "support/files.h"
#include "support/outside.h"
#include "support/raster_io.h"
#include "support/run.h"
#include "support/trap.h"

namespace lt::test {
namespace {

using Writer = int (*)(const float*, std::uint32_t, std::uint32_t, const char*);
using Rgb = std::array<int, 3>;

// Lets unique_ptr free gd images, so a path that returns early does not leak one. unique_ptr skips
// the deleter for null, as when gd cannot decode a file.
struct ImageDeleter {
    void operator()(gdImagePtr im) const { gdImageDestroy(im); }
};
using GdImage = std::unique_ptr<gdImage, ImageDeleter>;

// A GIF made by gd: w x h pixels whose indices, row after row, are given, with the palette given.
Bytes gd_gif(int w, int h, const std::vector<Rgb>& palette, const std::vector<int>& indices) {
    GdImage im(gdImageCreate(w, h));
    // In a fresh palette image gd hands out colour indices from 0 upward and does not merge equal
    // colours, so palette entry i becomes index i even when the palette repeats a colour.
    for (const Rgb& c : palette) gdImageColorAllocate(im.get(), c[0], c[1], c[2]);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            gdImageSetPixel(im.get(), x, y, indices[static_cast<std::size_t>(y * w + x)]);
    }
    int size = 0;
    // The buffer belongs to gd: it is copied into bytes and then has to go back through gdFree,
    // not free or delete.
    void* data = gdImageGifPtr(im.get(), &size);
    Bytes bytes(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
    gdFree(data);
    return bytes;
}

// All 256 entries are filled, so any index from 0 to 255 is valid and the file carries a full
// colour table of 768 bytes. Offsets and cut points in the tests below rest on that size.
std::vector<Rgb> gray_ramp() {
    std::vector<Rgb> p;
    for (int i = 0; i < 256; ++i) p.push_back({i, i, i});
    return p;
}

// What gd decodes from a GIF: size, indices row after row, palette, flags.
struct Decoded {
    // Stays false, with the other fields at their defaults, when gd gives no image; callers assert
    // it before they index into the vectors.
    bool ok = false;
    int width = 0;
    int height = 0;
    std::vector<int> indices;
    std::vector<Rgb> palette;
    int transparent = 0;
    int interlace = 0;
};

// Takes its bytes by value because gd wants a pointer to non-const data, which a caller's const
// file could not give.
Decoded gd_decode(Bytes bytes) {
    Decoded d;
    // gd 2.3.3 leaks its memory context when handed no bytes at all.
    if (bytes.empty()) return d;
    GdImage im(gdImageCreateFromGifPtr(static_cast<int>(bytes.size()), bytes.data()));
    if (!im) return d;
    d.ok = true;
    d.width = gdImageSX(im.get());
    d.height = gdImageSY(im.get());
    for (int y = 0; y < d.height; ++y) {
        for (int x = 0; x < d.width; ++x) d.indices.push_back(gdImageGetPixel(im.get(), x, y));
    }
    for (int i = 0; i < gdImageColorsTotal(im.get()); ++i) {
        d.palette.push_back(
            {gdImageRed(im.get(), i), gdImageGreen(im.get(), i), gdImageBlue(im.get(), i)});
    }
    // gd reports -1 when no colour is transparent, so the default of 0 in Decoded cannot pass for
    // that answer.
    d.transparent = gdImageGetTransparent(im.get());
    d.interlace = gdImageGetInterlaced(im.get());
    return d;
}

// Serves failing writes too: when the writer exits instead of returning, the check for status 0 is
// not reached and the caller looks at exit_status. The vector must hold w * h values, since the
// writer gets only a pointer.
Outcome write_with(Writer writer, const std::vector<float>& values, std::uint32_t w,
                   std::uint32_t h, const std::string& path) {
    return trap([&] { EXPECT_EQ(writer(values.data(), w, h, path.c_str()), 0); });
}

// Reads what a successful read must give: status 0, nothing printed on standard output.
#define EXPECT_READ(r, w, h)                 \
    do {                                     \
        ASSERT_TRUE((r).outcome.returned()); \
        EXPECT_EQ((r).status, 0);            \
        EXPECT_EQ((r).outcome.out, "");      \
        ASSERT_EQ((r).width, (w));           \
        ASSERT_EQ((r).height, (h));          \
        ASSERT_NE((r).values, nullptr);      \
    } while (0)

// The descriptor of the first image of a GIF that gd wrote: header, global colour table, then
// the image separator.
std::size_t descriptor_offset(const Bytes& gif) {
    // The signature takes 6 bytes and the logical screen descriptor 7.
    std::size_t at = 13;
    // Bit 0x80 of byte 10 says that a global colour table follows, and the low three bits n give
    // it 2^(n+1) entries of 3 bytes. For 256 entries n is 7, so 3 << 8 = 768 bytes are skipped and
    // the descriptor is at 781.
    if (gif[10] & 0x80) at += 3u << ((gif[10] & 7) + 1);
    EXPECT_EQ(gif.at(at), ',');
    return at;
}

// The same GIF with other logical screen and image sizes.
Bytes with_sizes(Bytes gif, unsigned screen_w, unsigned screen_h, unsigned image_w,
                 unsigned image_h) {
    // The image descriptor holds the separator, then left and top with two bytes each, so its
    // width is at offset 5 and its height at offset 7. The pixel data stays as it was, so the
    // sizes can claim more pixels than the data encodes.
    const std::size_t d = descriptor_offset(gif);
    const unsigned fields[][2] = {{6, screen_w},
                                  {8, screen_h},
                                  {static_cast<unsigned>(d) + 5, image_w},
                                  {static_cast<unsigned>(d) + 7, image_h}};
    for (const auto& f : fields) {
        // GIF stores 16-bit numbers low byte first: 16000 is 0x3E80 and is written as 0x80, 0x3E.
        gif[f[0]] = static_cast<std::uint8_t>(f[1]);
        gif[f[0] + 1] = static_cast<std::uint8_t>(f[1] >> 8);
    }
    return gif;
}

// A small GIF holding four pixels, 2 x 2, indices 9, 200, 255, 1.
Bytes four_pixels() {
    // The four indices differ and none is 0, so tests that enlarge the image can tell decoded
    // pixels from elements that were never filled.
    return gd_gif(2, 2, gray_ramp(), {9, 200, 255, 1});
}

// The same GIF with blocks of 255 bytes of 0xFF added to its image data, after the code that
// ends it: data that gd never decodes, but enough of it to encode an image of many pixels.
Bytes padded(Bytes gif, std::size_t blocks) {
    // gd's file ends with the image data's terminator and the trailer.
    EXPECT_EQ(gif[gif.size() - 2], 0);
    EXPECT_EQ(gif.back(), ';');
    Bytes pad;
    // Image data comes in blocks of one length byte and up to 255 data bytes, so each round adds
    // 256 bytes; 200 blocks add 51200.
    for (std::size_t i = 0; i < blocks; ++i) {
        pad.push_back(255);
        pad.insert(pad.end(), 255, 0xFF);
    }
    // Two bytes before the end is just ahead of the terminator, so the padding joins the image
    // data and the file still ends as a GIF should.
    gif.insert(gif.end() - 2, pad.begin(), pad.end());
    return gif;
}

// ---------------------------------------------------------------------------------------------
// Reading GIF files

TEST(ReadGif, StoresIndexOver255WhateverThePaletteHolds) {
    TempDir dir;
    // Entry i is white for even i and red for odd: no ramp at all.
    std::vector<Rgb> palette;
    // With just two colours in the palette, 256 different indices could not be told apart by
    // colour, so right values can come only from the index itself.
    for (int i = 0; i < 256; ++i) palette.push_back(i % 2 ? Rgb{255, 0, 0} : Rgb{255, 255, 255});
    const std::vector<int> indices = {0, 7, 64, 3, 255, 1, 128, 254, 200, 100, 50, 25};
    write_file(dir.file("a.gif"), gd_gif(4, 3, palette, indices));

    const ReadResult r = read_with(read_gif, dir.file("a.gif"));
    EXPECT_READ(r, 4u, 3u);
    EXPECT_EQ(r.outcome.err, "");
    for (std::size_t k = 0; k < indices.size(); ++k) {
        EXPECT_EQ(r.values[k], static_cast<float>(indices[k]) / 255.0f) << "element " << k;
    }
    // Element 6 is written as column plus row times width to pin the layout: rows follow one
    // another from the top, with no gap between them.
    EXPECT_EQ(r.values[2 + 1 * 4], 128.0f / 255.0f);  // column 2, row 1
    EXPECT_EQ(r.values[4], 1.0f);
    EXPECT_EQ(r.values[0], 0.0f);
}

// Files made by Pillow and netpbm, described in tests/data/gif/README.md.
TEST(ReadGif, ReadsTheIndicesOfFilesFromOtherEncoders) {
    struct Case {
        const char* file;
        std::uint32_t width, height;
        // Gives the expected index from column and row in display order, so the interlaced file
        // passes only if its rows are put back in that order.
        std::function<int(int, int)> index;
    };
    // The netpbm formula covers each level once: 16 * x + y runs through 0 to 255, and multiplying
    // by the odd number 167 modulo 256 only reorders those numbers.
    const Case cases[] = {
        {"pillow_palette.gif", 5, 4, [](int x, int y) { return (64 * x + 16 * y) % 256; }},
        {"pillow_two_colour.gif", 4, 3, [](int x, int y) { return (x + y) % 2; }},
        {"pillow_interlaced.gif", 20, 17, [](int x, int y) { return (11 * x + 23 * y) % 256; }},
        {"netpbm_all_levels.gif", 16, 16, [](int x, int y) { return (16 * x + y) * 167 % 256; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ReadResult r = read_with(read_gif, std::string(TEST_DATA_DIR "/gif/") + c.file);
        EXPECT_READ(r, c.width, c.height);
        EXPECT_EQ(r.outcome.err, "");
        for (std::uint32_t y = 0; y < c.height; ++y) {
            for (std::uint32_t x = 0; x < c.width; ++x) {
                const int i = c.index(static_cast<int>(x), static_cast<int>(y));
                ASSERT_EQ(r.values[x + y * c.width], static_cast<float>(i) / 255.0f)
                    << "column " << x << ", row " << y;
            }
        }
    }
}

// The divisor stays 255 however few colours the file has: index 1 of 2 gives 1/255, not 1.0.
TEST(ReadGif, TwoColourGifReadsAsZeroAndOneOver255) {
    const ReadResult r = read_with(read_gif, TEST_DATA_DIR "/gif/pillow_two_colour.gif");
    EXPECT_READ(r, 4u, 3u);
    EXPECT_EQ(r.values[0], 0.0f);
    EXPECT_EQ(r.values[1], 1.0f / 255.0f);
}

TEST(ReadGif, RefusesWhatGdCannotDecode) {
    const Bytes gif = four_pixels();
    struct Case {
        const char* what;
        bool create;
        Bytes bytes;
        std::string err;  // %s stands for the path
    };
    // The cut at 40 bytes falls inside the colour table, which runs from byte 13 to byte 780. The
    // 65535 x 65535 image has sides that fit their fields, but far more pixels than the four
    // encoded. The last case is 3 wide on a screen 2 wide.
    const Case cases[] = {
        {"missing file", false, {}, "Could not open %s.\n"},
        {"GI and no GIF", true, Bytes{'G', 'I', 'F', '8', '9', 'x', 0, 0},
         "Could not read GIF file %s.\n"},
        {"two bytes GI", true, Bytes{'G', 'I'}, "Could not read GIF file %s.\n"},
        {"cut inside the colour table", true, Bytes(gif.begin(), gif.begin() + 40),
         "Could not read GIF file %s.\n"},
        {"no image before the trailer", true,
         [&] {
             // Stops right before the image separator and adds the trailer, which leaves a
             // well-formed GIF without any image.
             Bytes b(gif.begin(), gif.begin() + static_cast<long>(descriptor_offset(gif)));
             b.push_back(';');
             return b;
         }(),
         "Could not read GIF file %s.\n"},
        {"image of 65535 x 65535", true, with_sizes(gif, 65535, 65535, 65535, 65535),
         "Could not read GIF file %s.\n"},
        {"image of width 0", true, with_sizes(gif, 2, 2, 0, 2), "Could not read GIF file %s.\n"},
        {"image beyond the screen", true, with_sizes(gif, 2, 2, 3, 2),
         "Could not read GIF file %s.\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("x.gif");
        // All cases share one path, so the file of the case before is removed first; otherwise a
        // case that creates nothing would find it.
        std::remove(path.c_str());
        if (c.create) write_file(path, c.bytes);
        const ReadResult r = read_with(read_gif, path);
        EXPECT_EQ(r.outcome.exit_status, 1);
        EXPECT_EQ(r.outcome.out, "");
        std::string want = c.err;
        // Each expected message must contain %s, since replace throws when find gives npos.
        want.replace(want.find("%s"), 2, path);
        EXPECT_EQ(r.outcome.err, want);  // gd's own warnings are not printed
    }
}

// A file cut anywhere before the end of its image data is refused, though gd itself would
// decode many such files from the pixels it got; only the trailer byte may be missing. The
// reader never reads past the end (AddressSanitizer builds check that).
TEST(ReadGif, CutOffFileIsRefused) {
    std::vector<int> indices;
    // The pattern shifts from row to row, so a slipped row shows: element 38, column 1 of row 1,
    // is (266 + 13) % 256 = 23, while column 1 of row 0 is 7.
    for (int k = 0; k < 37 * 23; ++k) indices.push_back((k * 7 + k / 37 * 13) % 256);
    const Bytes gif = gd_gif(37, 23, gray_ramp(), indices);
    ASSERT_EQ(gif.back(), ';');
    TempDir dir;
    const std::string path = dir.file("cut.gif");
    int decoded_by_gd = 0;
    for (std::size_t n = 0; n < gif.size(); ++n) {
        SCOPED_TRACE("first " + std::to_string(n) + " bytes");
        const Bytes cut(gif.begin(), gif.begin() + static_cast<long>(n));
        write_file(path, cut);
        if (gd_decode(cut).ok) ++decoded_by_gd;
        const ReadResult r = read_with(read_gif, path);
        // True for every length but the last one tried. The last cut, size - 1 bytes, lacks only
        // the trailer and has to read in full, which the lines after the if check.
        if (n + 1 < gif.size()) {
            ASSERT_EQ(r.outcome.exit_status, 1);
            ASSERT_EQ(r.outcome.err, "Could not read GIF file " + path + ".\n");
            continue;
        }
        EXPECT_READ(r, 37u, 23u);
        for (std::size_t k = 0; k < indices.size(); ++k) {
            ASSERT_EQ(r.values[k], static_cast<float>(indices[k]) / 255.0f) << "element " << k;
        }
    }
    // The cut that lacks only the trailer can account for one of these, so a count above 1 shows
    // that gd also decodes files the reader refuses.
    EXPECT_GT(decoded_by_gd, 1) << "gd alone would have accepted cut-off files";
}

TEST(ReadPot, CutOffFileIsRefused) {
    const Bytes gif = gd_gif(4, 2, gray_ramp(), {1, 2, 3, 4, 5, 6, 7, 8});
    TempDir dir;
    const std::string path = dir.file("cut.pot");
    // In turn: nothing at all, one byte short of the 13-byte header, a cut inside the colour
    // table, and a file that lacks only its block terminator and trailer.
    for (std::size_t n : {std::size_t{0}, std::size_t{12}, gif.size() / 2, gif.size() - 2}) {
        write_file(path, Bytes(gif.begin(), gif.begin() + static_cast<long>(n)));
        const ReadResult r = read_with(read_pot, path);
        EXPECT_EQ(r.outcome.exit_status, 1) << n;
        EXPECT_EQ(r.outcome.err, "Trouble reading POT file " + path + "\n") << n;
    }
}

TEST(ReadGif, LogicalScreenDoesNotSizeTheRaster) {
    TempDir dir;
    // The screen claims 65535 x 65535 while the image descriptor keeps 2 x 2, and the raster has
    // to follow the descriptor.
    write_file(dir.file("s.gif"), with_sizes(four_pixels(), 65535, 65535, 2, 2));
    const ReadResult r = read_with(read_gif, dir.file("s.gif"));
    EXPECT_READ(r, 2u, 2u);
    EXPECT_EQ(r.values[3], 1.0f / 255.0f);
}

// Linux counts ru_maxrss in KiB, and it is a peak that does not fall again. The difference between
// two calls therefore tells how far the work between them raised the peak, not what is in use now.
long max_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// An image descriptor of 16000 x 16000 with four pixels of data is refused at once: that data
// cannot encode so many pixels.
TEST(ReadGif, ImageItsDataCannotFillIsRefused) {
    TempDir dir;
    write_file(dir.file("big.gif"), with_sizes(four_pixels(), 16000, 16000, 16000, 16000));
    const long before = max_rss_kib();
    const ReadResult r = read_with(read_gif, dir.file("big.gif"));
    EXPECT_EQ(r.outcome.exit_status, 1);
    EXPECT_EQ(r.outcome.err, "Could not read GIF file " + dir.file("big.gif") + ".\n");
    // Decoding would touch about 256 MB for gd's rows and 1 GB for the values, so a rise below 16
    // MiB shows that the file was refused before either was filled.
    EXPECT_LT(max_rss_kib() - before, 16L * 1024) << "KiB of memory touched";
}

// With data enough to encode them (here data that ends after four pixels), gd sizes its image
// by the descriptor (256 MB of rows, which the C library clears) and decodes four pixels. The
// reader must not write the 1 GB of zero values on top of that.
TEST(ReadGif, RowsWithoutDataAreNotTouched) {
    // The values take 16000 * 16000 * 4 = 1024000000 bytes, which a build with a lower cap would
    // refuse for a reason this test is not about.
    if (std::uint64_t{16000} * 16000 * sizeof(float) > lt::kAllocationLimit) {
        GTEST_SKIP() << "the value block is above this build's allocation cap";
    }
    TempDir dir;
    write_file(dir.file("big.gif"),
               padded(with_sizes(four_pixels(), 16000, 16000, 16000, 16000), 200));
    const long before = max_rss_kib();
    const ReadResult r = read_with(read_gif, dir.file("big.gif"));
    EXPECT_READ(r, 16000u, 16000u);
    // The bound sits between the two outcomes: gd's rows alone are about 244 MiB, while writing
    // all the values as well would come to more than 1200 MiB.
    EXPECT_LT(max_rss_kib() - before, 512L * 1024) << "KiB of memory touched";
    // Four decoded pixels, then the first element without data, which has to read as 0.
    const float want[] = {9 / 255.0f, 200 / 255.0f, 1.0f, 1 / 255.0f, 0.0f};
    for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(r.values[k], want[k]) << "element " << k;
    EXPECT_EQ(r.values[16000u * 16000u - 1], 0.0f);
}

// Both readers, with the address space capped below what the value block needs.
TEST(Readers, ValueBlockThatCannotBeHadIsAnAllocationFailure) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the cap allows";
#endif
    TempDir dir;
    const std::string path = dir.file("big.gif");
    write_file(path, padded(with_sizes(four_pixels(), 16000, 16000, 16000, 16000), 200));
    struct Case {
        Reader reader;
        std::string err;
    };
    // The GIF needs 16000 * 16000 values of 4 bytes. As a POT the same file is only 8000 columns
    // wide, hence half the bytes, and its allocation line is printed before the attempt fails.
    const Case cases[] = {
        {read_gif, "Could not allocate 1024000000 bytes for image.\n"},
        {read_pot,
         "allocating 512000000 bytes for array\nCould not allocate 512000000 bytes for image.\n"},
    };
    for (const Case& c : cases) {
        // Empties the stdio buffers before the fork, so the child does not inherit pending text
        // and print it a second time.
        std::fflush(nullptr);
        // The limit is set in a child because it covers the whole process, and a lowered hard
        // limit cannot be raised again without privilege.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // gd's rows take 256 MB of this; the values do not fit beside them.
            const rlimit cap{640u << 20, 640u << 20};
            // The cap is 671088640 bytes. After gd's 256000000 at most 415088640 remain, too few
            // even for the 512000000 of the POT reader.
            setrlimit(RLIMIT_AS, &cap);
            const ReadResult r = read_with(c.reader, path);
            const bool ok =
                r.outcome.exit_status == 1 && r.outcome.out.empty() && r.outcome.err == c.err;
            // A failure recorded in the child would not reach the parent's test result, so the
            // child prints what it got and passes on only an exit code.
            if (!ok)
                std::fprintf(stderr, "have status %d, err \"%s\"\n", r.outcome.exit_status,
                             r.outcome.err.c_str());
            // Leaves without running destructors or exit handlers, so the child neither destroys
            // its copy of TempDir nor goes on to run the remaining tests.
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // WIFEXITED comes first because the exit code means something only if the child was not
        // killed by a signal.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.err;
    }
}

// ---------------------------------------------------------------------------------------------
// Reading POT files

TEST(ReadPot, HighBytesLeftLowBytesRight) {
    TempDir dir;
    // A 3 x 2 raster: columns 0 to 2 hold the high bytes, columns 3 to 5 the low bytes.
    const std::vector<int> indices = {0x12, 255, 1, /**/ 0x34, 255, 0, 0, 0, 128, /**/ 0, 1, 128};
    // The image is 6 wide for a raster of 3. The first sample is 0x12 * 256 + 0x34 = 4660, and
    // 4660 / 65536 = 0.07110595703125.
    write_file(dir.file("a.pot"), gd_gif(6, 2, gray_ramp(), indices));
    const ReadResult r = read_with(read_pot, dir.file("a.pot"));
    EXPECT_READ(r, 3u, 2u);
    // 3 * 2 values of 4 bytes each: the count is that of the raster, not of the wider image.
    EXPECT_EQ(r.outcome.err, "allocating 24 bytes for array\n");
    const float want[] = {0.07110595703125f, 65535.0f / 65536.0f, 1.0f / 256.0f, 0.0f,
                          1.0f / 65536.0f,   0x8080 / 65536.0f};
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(r.values[k], want[k]) << "element " << k;
}

TEST(ReadPot, AllocationLineGivesTheByteCountOnEveryCall) {
    TempDir dir;
    write_file(dir.file("a.pot"), gd_gif(640, 200, gray_ramp(), std::vector<int>(640 * 200, 0)));
    // Two reads, so a line printed only the first time would be noticed. 640 pixels make 320
    // columns, and 320 * 200 * 4 = 256000.
    for (int call = 0; call < 2; ++call) {
        const ReadResult r = read_with(read_pot, dir.file("a.pot"));
        EXPECT_READ(r, 320u, 200u);
        EXPECT_EQ(r.outcome.err, "allocating 256000 bytes for array\n");
    }
}

TEST(ReadPot, OddWidthIsRefusedOnStandardOutput) {
    TempDir dir;
    write_file(dir.file("odd.pot"), gd_gif(641, 2, gray_ramp(), std::vector<int>(641 * 2, 3)));
    const ReadResult r = read_with(read_pot, dir.file("odd.pot"));
    EXPECT_EQ(r.outcome.exit_status, 1);
    EXPECT_EQ(r.outcome.out, "Error: file cannot be POT, horizontal dimension is odd.\n");
    // The missing allocation line shows that the width is checked before memory is asked for.
    EXPECT_EQ(r.outcome.err, "");
}

TEST(ReadPot, RefusesMissingAndUndecodableFiles) {
    TempDir dir;
    const std::string path = dir.file("x.pot");
    ReadResult r = read_with(read_pot, path);
    EXPECT_EQ(r.outcome.exit_status, 1);
    EXPECT_EQ(r.outcome.out, "");
    EXPECT_EQ(r.outcome.err, "Trouble opening POT file " + path + "\n");

    // The claimed width 65535 is odd as well, yet the reading error is reported: the image has to
    // decode before its width is judged.
    write_file(path, with_sizes(four_pixels(), 65535, 65535, 65535, 65535));
    r = read_with(read_pot, path);
    EXPECT_EQ(r.outcome.exit_status, 1);
    EXPECT_EQ(r.outcome.out, "");
    EXPECT_EQ(r.outcome.err, "Trouble reading POT file " + path + "\n");
}

// Any GIF of even width is a POT file; here one from netpbm, through the ".pot" ending.
TEST(ReadPot, GifOfEvenWidthFromAnotherEncoderReadsAsHalves) {
    TempDir dir;
    const std::string path = dir.file("levels.pot");
    write_file(path, read_file(TEST_DATA_DIR "/gif/netpbm_all_levels.gif"));
    ReadResult r;
    r.outcome =
        trap([&] { r.status = read_heightfield(r.values, r.width, r.height, path.c_str()); });
    EXPECT_READ(r, 8u, 16u);
    EXPECT_EQ(r.outcome.err, "allocating 512 bytes for array\n");
    // The expected index at an image column, so a sample takes column x for its high byte and x +
    // 8 for its low byte. Column 1 of row 0 has 112 and 240, which makes (112 * 256 + 240) /
    // 65536.
    const auto index = [](int x, int y) { return (16 * x + y) * 167 % 256; };
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) {
            ASSERT_EQ(r.values[static_cast<std::size_t>(x + y * 8)],
                      static_cast<float>(index(x, y) * 256 + index(x + 8, y)) / 65536.0f)
                << "column " << x << ", row " << y;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Writing

void expect_writers_palette(const Decoded& d) {
    // This ASSERT leaves only the helper, not the calling test, but it keeps the lookups below
    // inside the vector.
    ASSERT_EQ(d.palette.size(), 256u);
    EXPECT_EQ(d.palette[0], (Rgb{0, 0, 0}));
    EXPECT_EQ(d.palette[3], (Rgb{1, 3, 0}));
    EXPECT_EQ(d.palette[4], (Rgb{2, 4, 1}));
    EXPECT_EQ(d.palette[128], (Rgb{126, 128, 125}));
    EXPECT_EQ(d.palette[255], (Rgb{253, 255, 252}));
    // Green equals the index, red lags it by 2 and blue by 3, both held at 0. The entries spelled
    // out above guard against a slip in this formula.
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(d.palette[static_cast<std::size_t>(i)],
                  (Rgb{i < 2 ? 0 : i - 2, i, i < 3 ? 0 : i - 3}))
            << "entry " << i;
    }
    EXPECT_EQ(d.transparent, -1);
    EXPECT_EQ(d.interlace, 0);
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The value times 255 is cut toward zero and its low eight bits are kept: 1.5 gives 382 and so
// 126, -0.5 gives -127 and so 129. A product outside the int range gives 0: 8421504 * 255 =
// 2147483520 still fits, 8421505 * 255 does not. NaN and the infinities give 0 too.
TEST(WriteGif, IndexIsTruncatedProductModulo256) {
    const struct {
        float v;
        int index;
    } cases[] = {
        {1.0f, 255},       {0.5f, 127},        {0.0f, 0},       {1.5f, 126},      {2.0f, 254},
        {-0.5f, 129},      {-1 / 510.0f, 0},   {-0.0f, 0},      {0.25f, 63},      {1 / 255.0f, 1},
        {8421504.0f, 128}, {-8421504.0f, 128}, {8421505.0f, 0}, {-8421505.0f, 0}, {kNaN, 0},
        {kInf, 0},         {-kInf, 0},         {1e30f, 0},
    };
    const std::uint32_t w = std::size(cases);
    // Row 1 holds the cases in reverse, so a mix-up of rows and columns shows.
    std::vector<float> values(2 * w);
    for (std::uint32_t x = 0; x < w; ++x) {
        values[x] = cases[x].v;
        values[w + x] = cases[w - 1 - x].v;
    }
    TempDir dir;
    const Outcome o = write_with(write_gif, values, w, 2, dir.file("o.gif"));
    EXPECT_TRUE(o.returned());
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    const Bytes file = read_file(dir.file("o.gif"));
    EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "GIF87a");
    // Bit 0x80 announces the table and the low three bits, all set, give it 2^8 entries.
    EXPECT_EQ(file[10] & 0x87, 0x87) << "a global colour table of 256 entries";
    const Decoded d = gd_decode(file);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.width, static_cast<int>(w));
    ASSERT_EQ(d.height, 2);
    for (std::uint32_t x = 0; x < w; ++x) {
        EXPECT_EQ(d.indices[x], cases[x].index) << "value " << cases[x].v;
        EXPECT_EQ(d.indices[w + x], cases[w - 1 - x].index) << "value " << cases[w - 1 - x].v;
    }
    expect_writers_palette(d);
}

// The factor is 65535, cut toward zero: 0.5 gives 32767, bytes 127 and 255. For negative numbers
// the high byte comes from a division that also rounds toward zero: -0.25 gives -16383, and -16383
// / 256 is -63, stored as 193, where a shift would give 192. The low byte is -16383 modulo 256 =
// 1. Products beyond int, such as 32769 * 65535, give 0.
TEST(WritePot, HighByteLeftLowByteRight) {
    const struct {
        float v;
        int high, low;
    } cases[] = {
        {1.0f, 255, 255},  {0.5f, 127, 255},   {0.25f, 63, 255},    {0.1f, 25, 153},
        {0.0f, 0, 0},      {1.5f, 127, 254},   {-0.25f, 193, 1},    {-1 / 32768.0f, 0, 255},
        {-1e-6f, 0, 0},    {32768.0f, 128, 0}, {-32768.0f, 128, 0}, {32769.0f, 0, 0},
        {-32769.0f, 0, 0}, {kNaN, 0, 0},       {kInf, 0, 0},        {-kInf, 0, 0},
    };
    const std::uint32_t w = std::size(cases);
    std::vector<float> values(2 * w);
    for (std::uint32_t x = 0; x < w; ++x) {
        values[x] = cases[x].v;
        values[w + x] = cases[w - 1 - x].v;
    }
    TempDir dir;
    const Outcome o = write_with(write_pot, values, w, 2, dir.file("o.pot"));
    EXPECT_TRUE(o.returned());
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    const Decoded d = gd_decode(read_file(dir.file("o.pot")));
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.width, static_cast<int>(2 * w));
    ASSERT_EQ(d.height, 2);
    for (std::uint32_t y = 0; y < 2; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // Picks the case by the same mirroring that filled row 1 above.
            const auto& c = cases[y == 0 ? x : w - 1 - x];
            // A decoded row is 2 * w pixels long, with the w high bytes first and the w low bytes
            // after them.
            const int* row = d.indices.data() + y * 2 * w;
            EXPECT_EQ(row[x], c.high) << "high byte of " << c.v << " in row " << y;
            EXPECT_EQ(row[w + x], c.low) << "low byte of " << c.v << " in row " << y;
        }
    }
    expect_writers_palette(d);
}

// GIF keeps each side in 16 bits, so 65535 is the largest. A POT image is twice as wide as its
// raster, so 32768 columns would already need 65536 pixels and are refused.
TEST(Writers, RefuseRastersTheFormatCannotHoldAndCreateNothing) {
    const struct {
        Writer writer;
        std::uint32_t w, h;
    } cases[] = {
        {write_gif, 0, 5}, {write_gif, 5, 0}, {write_gif, 65536, 1}, {write_gif, 1, 65536},
        {write_pot, 0, 5}, {write_pot, 5, 0}, {write_pot, 32768, 1}, {write_pot, 1, 65536},
    };
    TempDir dir;
    const std::string path = dir.file("o.gif");
    const std::vector<float> one(1, 0.5f);  // never read
    for (const auto& c : cases) {
        const std::string size = std::to_string(c.w) + " x " + std::to_string(c.h);
        SCOPED_TRACE(size);
        const Outcome o = trap([&] { (void)c.writer(one.data(), c.w, c.h, path.c_str()); });
        EXPECT_EQ(o.exit_status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "Error: " + path + " cannot hold a " + size + " raster.\n");
        // An empty folder shows that the size is checked before the output file is opened.
        EXPECT_TRUE(list_dir(dir.path()).empty());
    }
}

// gd makes no image of more than INT_MAX pixels; the writers report that as the allocation
// failure it is, before any file exists.
TEST(Writers, ImageGdWillNotMakeIsAnAllocationFailure) {
    // Each side fits the format, but the pixel count exceeds INT_MAX. The messages count one byte
    // per pixel of the image: 65535 * 65535 = 4294836225 for GIF, and for POT, with its width
    // doubled, 65534 * 65535 = 4294770690.
    const struct {
        Writer writer;
        std::uint32_t w, h;
        const char* err;
    } cases[] = {
        {write_gif, 65535, 65535, "Could not allocate 4294836225 bytes for image.\n"},
        {write_pot, 32767, 65535, "Could not allocate 4294770690 bytes for image.\n"},
    };
    TempDir dir;
    const std::string path = dir.file("o.gif");
    const std::vector<float> one(1, 0.5f);  // never read
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const Outcome o = trap([&] { (void)c.writer(one.data(), c.w, c.h, path.c_str()); });
        EXPECT_EQ(o.exit_status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err);
        EXPECT_TRUE(list_dir(dir.path()).empty());
    }
}

TEST(Writers, OutputThatCannotBeCreatedGetsTheSystemErrorReport) {
    TempDir dir;
    for (Writer writer : {write_gif, write_pot}) {
        // The folder "missing" does not exist, so opening the output fails although the raster
        // itself is fine.
        const Outcome o = write_with(writer, {0.5f, 0.25f}, 2, 1, dir.file("missing/o.gif"));
        EXPECT_EQ(o.exit_status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "Could not open output file : No such file or directory\n");
        EXPECT_TRUE(list_dir(dir.path()).empty());
    }
}

TEST(Writers, ReplaceAnExistingFile) {
    TempDir dir;
    const std::string path = dir.file("o.gif");
    // The old content is no GIF, so decoding index 255 afterwards can come only from the new file.
    write_file(path, std::string(5000, 'x'));
    const Outcome o = write_with(write_gif, {1.0f}, 1, 1, path);
    EXPECT_TRUE(o.returned());
    const Decoded d = gd_decode(read_file(path));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.indices, std::vector<int>{255});
}

// ---------------------------------------------------------------------------------------------
// Round trips

TEST(RoundTrip, GifKeepsEveryIndex) {
    TempDir dir;
    std::vector<int> all(256);
    // Each index occurs once, in falling order. The writer truncates, so a product a hair below i
    // would come back as i - 1, and trying all 256 shows whether that happens anywhere.
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = 255 - i;
    write_file(dir.file("in.gif"), gd_gif(16, 16, gray_ramp(), all));
    const ReadResult r = read_with(read_gif, dir.file("in.gif"));
    EXPECT_READ(r, 16u, 16u);
    const Outcome o =
        trap([&] { (void)write_gif(r.values.get(), 16, 16, dir.file("out.gif").c_str()); });
    ASSERT_TRUE(o.returned());
    EXPECT_EQ(gd_decode(read_file(dir.file("out.gif"))).indices, all);

    // A value of [0, 1] comes back as trunc(v * 255) / 255.
    const std::vector<float> values = {0.0f, 1.0f, 0.3f, 0.999f, 1e-3f, 0.5f};
    const Outcome w = write_with(write_gif, values, 3, 2, dir.file("v.gif"));
    ASSERT_TRUE(w.returned());
    const ReadResult back = read_with(read_gif, dir.file("v.gif"));
    EXPECT_READ(back, 3u, 2u);
    for (std::size_t k = 0; k < values.size(); ++k) {
        // Repeats the writer's truncation: 0.3 * 255 is 76.5, so 76 is stored and 76/255 read
        // back, while 0.001 * 255 falls below 1 and comes back as 0.
        const int n = static_cast<int>(static_cast<double>(values[k]) * 255.0);
        EXPECT_EQ(back.values[k], static_cast<float>(n) / 255.0f) << "value " << values[k];
    }
}

// The two factors differ, so even 1.0 does not survive: it is written as 65535 and read as
// 65535/65536.
TEST(RoundTrip, PotWritesTimes65535AndReadsOver65536) {
    TempDir dir;
    const std::vector<float> values = {0.0f, 1.0f, 0.5f, 0.25f, 0.1f, 1 / 65535.0f};
    const Outcome w = write_with(write_pot, values, 3, 2, dir.file("v.pot"));
    ASSERT_TRUE(w.returned());
    const ReadResult back = read_with(read_pot, dir.file("v.pot"));
    EXPECT_READ(back, 3u, 2u);
    EXPECT_EQ(back.values[1], 65535.0f / 65536.0f);
    EXPECT_EQ(back.values[2], 32767.0f / 65536.0f);
    for (std::size_t k = 0; k < values.size(); ++k) {
        // The product is taken in double on purpose. As a float, 1 / 65535 lies slightly below the
        // true quotient, so the product stays just under 1 and truncates to 0; rounded to float it
        // would become 1.
        const int n = static_cast<int>(static_cast<double>(values[k]) * 65535.0);
        EXPECT_EQ(back.values[k], static_cast<float>(n) / 65536.0f) << "value " << values[k];
    }

    // Every 16-bit sample, read and written again, comes out one smaller (0 stays 0).
    std::vector<int> halves(512 * 256);
    for (int n = 0; n < 65536; ++n) {
        // Sample n goes to row n / 256 and column n % 256, its low byte 256 pixels further right.
        // For n = 4660 that is row 18, column 52, with high byte 18 and low byte 52.
        const auto row = static_cast<std::size_t>(n / 256) * 512;
        halves[row + static_cast<std::size_t>(n % 256)] = n / 256;
        halves[row + 256 + static_cast<std::size_t>(n % 256)] = n % 256;
    }
    write_file(dir.file("all.pot"), gd_gif(512, 256, gray_ramp(), halves));
    const ReadResult r = read_with(read_pot, dir.file("all.pot"));
    EXPECT_READ(r, 256u, 256u);
    const Outcome o =
        trap([&] { (void)write_pot(r.values.get(), 256, 256, dir.file("again.pot").c_str()); });
    ASSERT_TRUE(o.returned());
    const Decoded d = gd_decode(read_file(dir.file("again.pot")));
    ASSERT_EQ(d.width, 512);
    for (int n = 0; n < 65536; ++n) {
        const int* row = d.indices.data() + (n / 256) * 512;
        // Reading gives n / 65536, and 65535 times that is n - n / 65536, just under n, so
        // truncation yields n - 1. Sample 256 becomes 255.996 and is stored as 255, which moves
        // the high byte from 1 to 0.
        ASSERT_EQ(row[n % 256] * 256 + row[256 + n % 256], n == 0 ? 0 : n - 1) << "sample " << n;
    }
}

// ---------------------------------------------------------------------------------------------
// Another decoder reads what the writers make: Pillow, through Debian's Python.

const char kPillowDump[] = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
print(im.format, im.size[0], im.size[1], im.mode)
print(*im.getdata())
print(*im.getpalette()[:768])
)";

// Puts single spaces between numbers and none at the end, as Python's print(*list) does, so the
// two outputs can be compared as plain text.
std::string joined(const std::vector<int>& v) {
    std::ostringstream s;
    for (std::size_t k = 0; k < v.size(); ++k) s << (k ? " " : "") << v[k];
    return s.str();
}

TEST(Interop, PillowReadsTheIndicesAndPaletteWeWrite) {
    std::vector<int> palette;
    for (int i = 0; i < 256; ++i) {
        // Red, green and blue of each entry in turn, the flat order in which the script prints its
        // 768 palette numbers.
        for (int c : {i < 2 ? 0 : i - 2, i, i < 3 ? 0 : i - 3}) palette.push_back(c);
    }
    const std::vector<float> values = {0.0f,  1.0f, 0.5f, 1.5f,    -0.5f,
                                       0.25f, 0.1f, 2.0f, 0.0625f, 0.75f};
    // The indices run row by row, so in the POT case each image row lists five high bytes and then
    // five low bytes. The value 0.1 gives 6553 = 25 * 256 + 153, so row 1 has 25 in column 1 and
    // 153 in column 6.
    const struct {
        Writer writer;
        const char* file;
        std::string size;
        std::vector<int> indices;
    } cases[] = {
        {write_gif, "o.gif", "5 2", {0, 255, 127, 126, 129, 63, 25, 254, 15, 191}},
        {write_pot, "o.pot", "10 2", {0,  255, 127, 127, 129, 0,   255, 255, 254, 1,
                                      63, 25,  255, 15,  191, 255, 153, 254, 255, 255}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Outcome o = write_with(c.writer, values, 5, 2, dir.file(c.file));
        ASSERT_TRUE(o.returned());
        // With -c the script text is the program, and the path after it becomes sys.argv[1].
        const RunResult r = run(kPython, {"-c", kPillowDump, dir.file(c.file)});
        ASSERT_TRUE(outside_ran(r, "python3-pil"));
        // Mode P in the first line means that Pillow kept palette indices, so the numbers after it
        // are the stored ones and not colours.
        EXPECT_EQ(r.out,
                  "GIF " + c.size + " P\n" + joined(c.indices) + "\n" + joined(palette) + "\n");
    }
}

}  // namespace
}  // namespace lt::test
