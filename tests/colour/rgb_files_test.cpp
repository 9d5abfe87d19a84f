// The PNG and PPM writers, the choice of a true-colour file type by ending, and the progress
// reports every true-colour writer gives. PNG files are decoded with libspng here.

#include <gtest/gtest.h>
#include <spng.h>

#include <string>
#include <vector>

#include "colour/colour.h"
#include "support/files.h"
#include "support/trap.h"

namespace lt::test {
namespace {

// A w x h image whose samples all differ: red i, green 100 + i, blue 200 - i at element i.
struct Picture {
    Picture(std::uint32_t w, std::uint32_t h) : width(w), height(h) {
        // Widening one factor first keeps the product from wrapping at 32 bits.
        const std::size_t n = std::size_t{w} * h;
        for (std::size_t i = 0; i < n; ++i) {
            // The casts keep the low eight bits, so the values start again after 256 pixels:
            // element 256 holds 0, 100 and 200, as element 0 does.
            red.push_back(static_cast<std::uint8_t>(i));
            green.push_back(static_cast<std::uint8_t>(100 + i));
            blue.push_back(static_cast<std::uint8_t>(200 - i));
        }
        red.push_back(0);  // planes of no pixels still have an address
        green.push_back(0);
        blue.push_back(0);
    }
    // The image borrows the three vectors, so it is good for as long as this Picture lives and its
    // planes are not resized.
    RgbImage image() { return RgbImage{red.data(), green.data(), blue.data(), width, height}; }
    // Red, green, blue per pixel, top row first.
    Bytes interleaved() const {
        Bytes b;
        // Stops one short of the end to leave out the extra element the constructor appended. For
        // a picture of no pixels the size is 1 and the result is empty.
        for (std::size_t i = 0; i + 1 < red.size(); ++i) {
            b.push_back(red[i]);
            b.push_back(green[i]);
            b.push_back(blue[i]);
        }
        return b;
    }
    std::uint32_t width, height;
    Bytes red, green, blue;
};

// The status starts at -1 and becomes libspng's code, where 0 is success. The header and pixels
// mean something just when it is 0.
struct DecodedPng {
    int status = -1;
    spng_ihdr ihdr{};
    Bytes rgb;
};

// Each step runs only if the one before it gave 0, so the first failing code is the one returned,
// and the context is freed on both paths. The file's bytes must outlive the context, since libspng
// reads them from this buffer and does not copy them.
DecodedPng decode_png(const std::string& path) {
    DecodedPng d;
    const Bytes file = read_file(path);
    spng_ctx* ctx = spng_ctx_new(0);
    std::size_t size = 0;
    d.status = spng_set_png_buffer(ctx, file.data(), file.size());
    if (d.status == 0) d.status = spng_get_ihdr(ctx, &d.ihdr);
    if (d.status == 0) d.status = spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size);
    if (d.status == 0) {
        // The decoder writes into memory the caller supplies, so the buffer takes the size libspng
        // asked for before decoding starts.
        d.rgb.resize(size);
        d.status = spng_decode_image(ctx, d.rgb.data(), size, SPNG_FMT_RGB8, 0);
    }
    spng_ctx_free(ctx);
    return d;
}

TEST(WritePpmRgb, WritesTheHeaderThenRedGreenBlueTopRowFirst) {
    struct Case {
        std::uint32_t w, h;
        std::string header;
    };
    // The cases with a zero side show that PPM accepts an empty image: the file is then the header
    // alone.
    const Case cases[] = {{3, 2, "P6\n3 2\n255\n"},
                          {1, 1, "P6\n1 1\n255\n"},
                          {300, 1, "P6\n300 1\n255\n"},
                          {0, 5, "P6\n0 5\n255\n"},
                          {70000, 0, "P6\n70000 0\n255\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        TempDir dir;
        Picture p(c.w, c.h);
        const std::string path = dir.file("out.ppm");
        // trap() gathers what the call prints and whether it returned or ended the process, so an
        // exit inside the writer becomes a failed assertion here and not the end of the test
        // program.
        const Outcome o = trap([&] { EXPECT_EQ(write_ppm_rgb(p.image(), path.c_str()), 0); });
        ASSERT_TRUE(o.returned()) << o.err;
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
        Bytes want(c.header.begin(), c.header.end());
        const Bytes pixels = p.interleaved();
        want.insert(want.end(), pixels.begin(), pixels.end());
        EXPECT_EQ(read_file(path), want);
    }
}

TEST(WritePngRgb, DecodesToTheSamePixelsTopRowFirst) {
    // Sizes across libspng's and the writer's row handling, up to more than one buffer fill.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1},   {3, 2},     {1, 300},
                                                             {300, 1}, {257, 255}, {1000, 70}};
    for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        TempDir dir;
        Picture p(w, h);
        const std::string path = dir.file("out.png");
        const Outcome o = trap([&] { EXPECT_EQ(write_png_rgb(p.image(), path.c_str()), 0); });
        ASSERT_TRUE(o.returned()) << o.err;
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
        const DecodedPng d = decode_png(path);
        // Asserted, not expected, because the header and pixels below are not worth comparing
        // after a failed decode.
        ASSERT_EQ(d.status, 0) << spng_strerror(d.status);
        EXPECT_EQ(d.ihdr.width, w);
        EXPECT_EQ(d.ihdr.height, h);
        EXPECT_EQ(d.ihdr.bit_depth, 8);
        EXPECT_EQ(d.ihdr.color_type, SPNG_COLOR_TYPE_TRUECOLOR);
        EXPECT_EQ(d.ihdr.interlace_method, SPNG_INTERLACE_NONE);
        // Comparing inside EXPECT_TRUE keeps the pixel data out of the failure message.
        EXPECT_TRUE(d.rgb == p.interleaved());
    }
}

TEST(WritePngRgb, RefusesImagesPngCannotHoldAndCreatesNoFile) {
    // PNG sides run from 1 to 2147483647. The fourth case is one past that limit, and the last is
    // the largest value 32 bits hold.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
        {0, 1}, {1, 0}, {0, 0}, {2147483648u, 1}, {1, 4294967295u}};
    for (const auto& size : sizes) {
        // A lambda cannot capture structured bindings before C++20, so the pair is unpacked into
        // plain variables.
        const std::uint32_t w = size.first;
        const std::uint32_t h = size.second;
        TempDir dir;
        const std::string path = dir.file("out.png");
        // One byte serves as every plane, so the refusal has to come before any pixels are read:
        // the larger sizes would run far past it.
        std::uint8_t plane[1] = {0};
        const Outcome o = trap([&] {
            // The result is thrown away because the call is expected to end the process, not to
            // return.
            static_cast<void>(write_png_rgb(RgbImage{plane, plane, plane, w, h}, path.c_str()));
        });
        EXPECT_EQ(o.exit_status, 1);
        EXPECT_EQ(o.err, "Error: " + path + " cannot hold a " + std::to_string(w) + " x " +
                             std::to_string(h) +
                             " image: at least 1 x 1, at most 2147483647 x 2147483647.\n");
        EXPECT_TRUE(list_dir(dir.path()).empty());
    }
}

// Noise compresses to no less than itself, so this file outgrows the output buffer and a write
// fails while libspng is still encoding, not at the close.
TEST(WritePngRgb, WriteFailingInsideTheEncoderIsReportedWithTheSystemsText) {
    Picture p(1000, 700);
    // A fixed seed gives the same noise on each run. The first step makes the state 1664525 +
    // 1013904223 = 1015568748, whose top byte is 60, the first red sample.
    std::uint32_t state = 1;
    for (Bytes* plane : {&p.red, &p.green, &p.blue}) {
        for (std::uint8_t& b : *plane) {
            state = state * 1664525u + 1013904223u;
            // Takes the top byte because the low bits of such a generator repeat after short
            // cycles, which would let the encoder compress the picture.
            b = static_cast<std::uint8_t>(state >> 24);
        }
    }
    // Linux's /dev/full opens like a file but refuses each write for want of space, so the failure
    // needs no disk to be filled.
    const Outcome o = trap([&] { static_cast<void>(write_png_rgb(p.image(), "/dev/full")); });
    EXPECT_EQ(o.exit_status, 1);
    EXPECT_EQ(o.err, "Error writing /dev/full: No space left on device\n");
}

TEST(TrueColourWriters, UncreatableFileEndsTheProcessWithTheFormatsMessage) {
    TempDir dir;
    Picture p(2, 2);
    struct Case {
        const char* name;
        int type;
        const char* kind;
    };
    for (const Case c : {Case{"a.tga", RGB_TGA, "TGA"}, Case{"a.png", RGB_PNG, "PNG"},
                         Case{"a.ppm", RGB_PPM, "PPM"}}) {
        // The folders in this path do not exist, so creating the file fails whatever rights the
        // test runs with.
        const std::string path = dir.file(std::string("no/such/") + c.name);
        const Outcome o =
            trap([&] { static_cast<void>(write_rgb_as(p.image(), path.c_str(), c.type)); });
        EXPECT_EQ(o.exit_status, 1);
        EXPECT_EQ(o.err, "Trouble opening " + std::string(c.kind) + " file " + path + "\n");
    }
}

TEST(RgbFileType, LastFourCharactersCaseSensitive) {
    struct Case {
        const char* name;
        bool known;
        int type;
    };
    // The names probe the edges of the match: nothing before the ending, no dot, an empty name, a
    // trailing space and a second ending. The ending .tiff is known as well as .tif, and both give
    // the same type.
    const Case cases[] = {
        {"a.tga", true, RGB_TGA},   {".png", true, RGB_PNG},   {"x/y.z.ppm", true, RGB_PPM},
        {"hsl.tga", true, RGB_TGA}, {"a.PNG", false, 0},       {"a.Ppm", false, 0},
        {"a.pgm", false, 0},        {"png", false, 0},         {"", false, 0},
        {"a.png ", false, 0},       {"a.png.gz", false, 0},    {"a.jpeg", false, 0},
        {"a.tif", true, RGB_TIF},   {"a.tiff", true, RGB_TIF}, {"a.TIF", false, 0},
    };
    for (const Case& c : cases) {
        // Minus 1 shows that an unknown name leaves the caller's variable untouched.
        int type = -1;
        EXPECT_EQ(rgb_file_type_of(c.name, &type), c.known) << c.name;
        if (c.known) {
            EXPECT_EQ(type, c.type) << c.name;
        } else {
            EXPECT_EQ(type, -1) << c.name;
        }
    }
}

// A stream ended before its last pixel is a failed write, in every format: no file is left.
TEST(TrueColourWriters, StreamEndedBeforeItsLastPixelIsRefused) {
    TempDir dir;
    for (const int type : {RGB_TGA, RGB_PNG, RGB_PPM, RGB_TIF}) {
        SCOPED_TRACE(type);
        // The name has no ending, so the format comes from the type argument alone. The four
        // rounds share the path, each leaving it free for the next.
        const std::string path = dir.file("cut");
        // Nine bytes are three pixels, one fewer than the 2 x 2 image announced when the stream is
        // opened.
        const std::uint8_t bgr[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        const Outcome o = trap([&] {
            RgbStream stream;
            open_rgb_stream(stream, path.c_str(), type, 2, 2, nullptr);
            // Writing too few pixels is no error in itself, as more could follow. The shortage
            // comes to light when the stream is finished.
            EXPECT_TRUE(write_rgb_stream(stream, bgr, 3));
            static_cast<void>(finish_rgb_stream(stream));
        });
        EXPECT_EQ(o.exit_status, 1);
        EXPECT_EQ(o.err, "Error writing " + path + ": Input/output error\n");
        EXPECT_FALSE(file_exists(path));
    }
}

TEST(RgbFileType, WriteAsRefusesCodesThatAreNoType) {
    TempDir dir;
    Picture p(1, 1);
    // A code that is no type gives status 1 with no message and no exit, unlike a file that cannot
    // be created. The path ends in .tga, yet the ending does not stand in for the bad code.
    for (const int type : {-1, 4, 99}) {
        const std::string path = dir.file("out.tga");
        const Outcome o = trap([&] { EXPECT_EQ(write_rgb_as(p.image(), path.c_str(), type), 1); });
        EXPECT_TRUE(o.returned());
        EXPECT_EQ(o.err, "");
        EXPECT_TRUE(list_dir(dir.path()).empty());
    }
}

// What a writer told its progress, in order; finish() also marks standard error, so that a test
// sees it came before any failure message.
struct Log {
    std::vector<std::uint32_t> rows;
    std::uint32_t height = 0;
    int finishes = 0;
    bool report_after_finish = false;
};

// The callbacks capture nothing and reach the log through the context pointer, so the log must
// outlive every write that uses the progress.
RgbProgress logging(Log& log) {
    return RgbProgress{[](void* context, std::uint32_t rows, std::uint32_t height) {
                           Log& l = *static_cast<Log*>(context);
                           // Recorded as a flag and checked after the write, since the callback
                           // itself goes on counting.
                           if (l.finishes != 0) l.report_after_finish = true;
                           l.rows.push_back(rows);
                           l.height = height;
                       },
                       [](void* context) {
                           ++static_cast<Log*>(context)->finishes;
                           std::fputs("[finished]", stderr);
                       },
                       &log};
}

TEST(TrueColourWriters, ReportRowsFromZeroToTheHeightThenFinishOnce) {
    // 1000 x 300: more than one buffer fill of pixels.
    for (const int type : {RGB_TGA, RGB_PNG, RGB_PPM}) {
        SCOPED_TRACE(type);
        TempDir dir;
        Picture p(1000, 300);
        Log log;
        const RgbProgress progress = logging(log);
        const std::string path = dir.file("out");
        const Outcome o =
            trap([&] { EXPECT_EQ(write_rgb_as(p.image(), path.c_str(), type, &progress), 0); });
        ASSERT_TRUE(o.returned()) << o.err;
        // An exact match, so a successful write must print nothing of its own around the mark.
        EXPECT_EQ(o.err, "[finished]");
        EXPECT_EQ(log.finishes, 1);
        EXPECT_FALSE(log.report_after_finish);
        // At least three reports means at least one besides the first, at 0, and the last, at the
        // full height.
        ASSERT_GE(log.rows.size(), 3u);
        EXPECT_EQ(log.rows.front(), 0u);
        EXPECT_EQ(log.rows.back(), 300u);
        EXPECT_EQ(log.height, 300u);
        // Neighbouring reports may be equal but may not go back: 0, 100, 100, 300 would pass.
        for (std::size_t k = 1; k < log.rows.size(); ++k) EXPECT_LE(log.rows[k - 1], log.rows[k]);
    }
}

TEST(TrueColourWriters, FinishComesBeforeTheFailureMessage) {
    struct Case {
        int type;
        const char* kind;
    };
    for (const Case c : {Case{RGB_TGA, "TGA"}, Case{RGB_PNG, "PNG"}, Case{RGB_PPM, "PPM"}}) {
        SCOPED_TRACE(c.kind);
        TempDir dir;
        Picture p(2, 2);
        // One log serves both failures below, so its count must go from 1 to 2. Reading it after
        // the trap relies on the trapped code running in this process, as changes made in a child
        // would be lost.
        Log log;
        const RgbProgress progress = logging(log);
        // A write that fails: the full device.
        Outcome o = trap(
            [&] { static_cast<void>(write_rgb_as(p.image(), "/dev/full", c.type, &progress)); });
        EXPECT_EQ(o.exit_status, 1);
        // The mark standing before the message proves the order: progress is closed first, so an
        // error does not land in the middle of a progress display.
        EXPECT_EQ(o.err, "[finished]Error writing /dev/full: No space left on device\n");
        EXPECT_EQ(log.finishes, 1);
        // A file that cannot be created: nothing was drawn yet, and finish() comes all the same.
        const std::string path = dir.file("no/such/out");
        o = trap(
            [&] { static_cast<void>(write_rgb_as(p.image(), path.c_str(), c.type, &progress)); });
        EXPECT_EQ(o.exit_status, 1);
        EXPECT_EQ(o.err,
                  "[finished]Trouble opening " + std::string(c.kind) + " file " + path + "\n");
        EXPECT_EQ(log.finishes, 2);
    }
}

}  // namespace
}  // namespace lt::test
