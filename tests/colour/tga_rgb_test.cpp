/*
 * Tests the TGA writer and reader for true-colour images by comparing whole files, pixels and
 * messages. The writer's output is checked byte by byte, and the reader is then fed files made by
 * the writer or built by hand from targa_header(). Calls run inside trap(), because a file that
 * cannot be opened ends the process with status 1, whereas a truncated one makes the reader return
 * 1. Planes from a successful read are handed to adopt_rgb_planes() before they are examined.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "colour/colour.h"
#include "support/files.h"
#include "support/run.h"
#include "support/trap.h"

namespace lt::test {
namespace {

// The check for status 0 runs only if the writer returns, so a caller that expects success must
// also check returned(), and one that expects an exit looks at exit_status.
Outcome write_image(const std::string& path, std::uint32_t w, std::uint32_t h, std::uint8_t* red,
                    std::uint8_t* green, std::uint8_t* blue) {
    return trap([&] {
        const int status = write_tga_rgb(RgbImage{red, green, blue, w, h}, path.c_str());
        EXPECT_EQ(status, 0);
    });
}

TEST(WriteTgaRgb, WritesHeaderThenBlueGreenRedRowByRow) {
    TempDir dir;
    const std::string path = dir.file("out.tga");
    // The three planes share no value, so a swapped channel or a shifted pixel shows. The first
    // pixel, red 16, green 32 and blue 48, must be stored as 48, 32, 16.
    std::uint8_t red[] = {16, 1, 2, 3, 4, 5};
    std::uint8_t green[] = {32, 11, 12, 13, 14, 15};
    std::uint8_t blue[] = {48, 21, 22, 23, 24, 25};
    const Outcome o = write_image(path, 3, 2, red, green, blue);
    ASSERT_TRUE(o.returned());
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    Bytes want = targa_header(3, 2);
    for (int i = 0; i < 6; ++i) {
        want.push_back(blue[i]);
        want.push_back(green[i]);
        want.push_back(red[i]);
    }
    EXPECT_EQ(read_file(path), want);
}

TEST(WriteTgaRgb, DimensionFieldsAreLittleEndian) {
    struct Case {
        std::uint32_t w, h;
        std::uint8_t b12, b13, b14, b15;
    };
    // Width takes bytes 12 and 13 and height 14 and 15, low byte first: 300 is 1 * 256 + 44,
    // stored as 44, 1. The last case reaches the largest height without needing any pixels.
    const Case cases[] = {{2, 1, 2, 0, 1, 0}, {300, 1, 44, 1, 1, 0}, {0, 65535, 0, 0, 255, 255}};
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file("out.tga");
        // The extra byte gives the plane an address even when the image has no pixels. One plane
        // can serve all three colours because just the size and header are checked.
        Bytes planes(std::size_t{c.w} * c.h + 1);
        ASSERT_TRUE(
            write_image(path, c.w, c.h, planes.data(), planes.data(), planes.data()).returned());
        const Bytes b = read_file(path);
        // An 18-byte header and three bytes a pixel. Asserted so that the indexing below stays
        // inside the file.
        ASSERT_EQ(b.size(), 18 + 3 * std::size_t{c.w} * c.h);
        EXPECT_EQ(b[12], c.b12);
        EXPECT_EQ(b[13], c.b13);
        EXPECT_EQ(b[14], c.b14);
        EXPECT_EQ(b[15], c.b15);
    }
}

TEST(WriteTgaRgb, RefusesImagesTheHeaderCannotHoldAndCreatesNoFile) {
    TempDir dir;
    const std::string path = dir.file("big.tga");
    std::uint8_t plane[1] = {0};
    const Outcome o = trap([&] {
        // 65536 is one more than a 16-bit field holds and would be stored as 0. Height 0 means
        // there are no pixels to supply.
        static_cast<void>(write_tga_rgb(RgbImage{plane, plane, plane, 65536, 0}, path.c_str()));
    });
    EXPECT_EQ(o.exit_status, 1);
    EXPECT_EQ(o.err, "Error: " + path + " cannot hold a 65536 x 0 image: at most 65535 x 65535.\n");
    EXPECT_FALSE(file_exists(path));
}

TEST(WriteTgaRgb, UncreatableFileEndsTheProcess) {
    TempDir dir;
    const std::string path = dir.file("no/such/folder.tga");
    std::uint8_t plane[1] = {0};
    const Outcome o = write_image(path, 1, 1, plane, plane, plane);
    EXPECT_EQ(o.exit_status, 1);
    EXPECT_EQ(o.err, "Trouble opening TGA file " + path + "\n");
}

TEST(ReadTgaRgb, ReadsBackWhatWasWrittenAndReportsTheHeader) {
    TempDir dir;
    const std::string path = dir.file("in.tga");
    std::uint8_t red[] = {1, 2, 3, 4, 5, 6};
    std::uint8_t green[] = {7, 8, 9, 10, 11, 12};
    std::uint8_t blue[] = {13, 14, 15, 16, 17, 255};
    ASSERT_TRUE(write_image(path, 3, 2, red, green, blue).returned());

    RgbImage image{};
    const Outcome o = trap([&] { EXPECT_EQ(read_tga_rgb(image, path.c_str()), 0); });
    ASSERT_TRUE(o.returned());
    // The planes the reader allocated pass to owned, which has to stay in scope while image still
    // points at them.
    const RgbPlanes owned = adopt_rgb_planes(image);
    // The 6 bytes are for one plane: 3 x 2 pixels at one byte each. The notes on the header go to
    // standard error and the summary to standard output.
    EXPECT_EQ(o.err, "TGA image type 2 PixelSize 24 Descriptor 32\nallocating 6 bytes for array\n");
    EXPECT_EQ(o.out, "TGA file " + path + ": [3 x 2]\n");
    ASSERT_EQ(image.width, 3u);
    ASSERT_EQ(image.height, 2u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(image.red[i], red[i]);
        EXPECT_EQ(image.green[i], green[i]);
        EXPECT_EQ(image.blue[i], blue[i]);
    }
}

TEST(ReadTgaRgb, LargeImageCrossesBufferBoundariesIntact) {
    TempDir dir;
    const std::string path = dir.file("in.tga");
    const std::uint32_t w = 1001, h = 777;  // pixels straddle the reader's buffer refills
    Bytes file = targa_header(w, h);
    // Blue repeats every 256 pixels and green tells those runs apart, so a lost or doubled byte at
    // a refill shows. Pixel 300 is stored as 44, 1 and 2100 - 2048 = 52.
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        file.push_back(static_cast<std::uint8_t>(i));
        file.push_back(static_cast<std::uint8_t>(i >> 8));
        file.push_back(static_cast<std::uint8_t>(i * 7));
    }
    write_file(path, file);
    RgbImage image{};
    const Outcome o = trap([&] { EXPECT_EQ(read_tga_rgb(image, path.c_str()), 0); });
    ASSERT_TRUE(o.returned());
    const RgbPlanes owned = adopt_rgb_planes(image);
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        // Assertions stop at the first wrong pixel, where expectations could report up to 777777
        // of them.
        ASSERT_EQ(image.blue[i], static_cast<std::uint8_t>(i)) << i;
        ASSERT_EQ(image.green[i], static_cast<std::uint8_t>(i >> 8)) << i;
        ASSERT_EQ(image.red[i], static_cast<std::uint8_t>(i * 7)) << i;
    }
}

TEST(ReadTgaRgb, IgnoresIdLengthAndDescriptor) {
    TempDir dir;
    const std::string path = dir.file("in.tga");
    Bytes file = targa_header(1, 2);
    file[0] = 3;   // an ID field is announced, but its bytes are read as the first pixel
    file[17] = 0;  // bottom row first, yet the first stored row is row 0
    // Six bytes make exactly two pixels, abc and def. A reader that skipped the announced three ID
    // bytes would start at d and run out of data.
    append_text(file, "abcdef");
    write_file(path, file);
    RgbImage image{};
    const Outcome o = trap([&] { EXPECT_EQ(read_tga_rgb(image, path.c_str()), 0); });
    const RgbPlanes owned = adopt_rgb_planes(image);
    EXPECT_EQ(o.err, "TGA image type 2 PixelSize 24 Descriptor 0\nallocating 2 bytes for array\n");
    EXPECT_EQ(image.blue[0], 'a');
    EXPECT_EQ(image.red[0], 'c');
    EXPECT_EQ(image.blue[1], 'd');
    EXPECT_EQ(image.red[1], 'f');
}

TEST(ReadTgaRgb, EmptyImageReadsNoPixels) {
    TempDir dir;
    const std::string path = dir.file("in.tga");
    // The header stands alone, so asking for even one pixel byte would count as truncation. The
    // height of 5 is still passed on.
    write_file(path, targa_header(0, 5));
    RgbImage image{};
    const Outcome o = trap([&] { EXPECT_EQ(read_tga_rgb(image, path.c_str()), 0); });
    const RgbPlanes owned = adopt_rgb_planes(image);
    EXPECT_EQ(o.out, "TGA file " + path + ": [0 x 5]\n");
    EXPECT_EQ(image.width, 0u);
    EXPECT_EQ(image.height, 5u);
}

TEST(ReadTgaRgb, TruncatedFilesReturnOneAndLeaveTheImageAlone) {
    // Cut inside the header, between pixels and inside a pixel. A whole header is reported on
    // standard error before the pixels are read.
    const std::string kHeaderLines =
        "TGA image type 2 PixelSize 24 Descriptor 32\nallocating 6 bytes for array\n";
    struct Case {
        std::size_t length;
        std::string before;  // what standard error gets before the truncation message
    };
    // The whole file is 18 + 18 = 36 bytes. Length 21 ends after the first pixel, 22 is one byte
    // into the second and 35 lacks just the last byte.
    const Case cases[] = {{0, ""},
                          {10, ""},
                          {17, ""},
                          {18, kHeaderLines},
                          {18 + 3, kHeaderLines},
                          {18 + 4, kHeaderLines},
                          {18 + 3 * 6 - 1, kHeaderLines}};
    for (const Case& c : cases) {
        const std::size_t length = c.length;
        TempDir dir;
        const std::string path = dir.file("cut.tga");
        Bytes file = targa_header(3, 2);
        // Grows the header to a full file with pixel bytes of 9, then cuts it to the length under
        // test.
        file.resize(18 + 3 * 6, 9);
        file.resize(length);
        write_file(path, file);
        std::uint8_t sentinel = 0;
        // These pointers and sizes are markers: a failed read must leave them as they are, so the
        // caller has no new planes to free.
        RgbImage image{&sentinel, &sentinel, &sentinel, 77, 88};
        const Outcome o = trap([&] { EXPECT_EQ(read_tga_rgb(image, path.c_str()), 1); });
        EXPECT_TRUE(o.returned()) << length;
        // The line with the image's size is printed for a completed read, so here standard output
        // stays empty.
        EXPECT_EQ(o.out, "") << length;
        EXPECT_EQ(o.err, c.before + "Read error, " + path + " file appears truncated.\n") << length;
        EXPECT_EQ(image.red, &sentinel);
        EXPECT_EQ(image.width, 77u);
        EXPECT_EQ(image.height, 88u);
    }
}

TEST(ReadTgaRgb, MissingFileEndsTheProcess) {
    RgbImage image{};
    const Outcome o = trap([&] { static_cast<void>(read_tga_rgb(image, "/no/such/file.tga")); });
    EXPECT_EQ(o.exit_status, 1);
    EXPECT_EQ(o.err, "Trouble opening TGA file /no/such/file.tga\n");
    EXPECT_EQ(o.out, "");
}

}  // namespace
}  // namespace lt::test
