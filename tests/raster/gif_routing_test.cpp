// GIF files reached through read_heightfield and the content check of read_pgm: the file's
// first two bytes, not its name, send it to read_gif.
#include <gd.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "raster/raster.h"
#include "support/files.h"
#include "support/raster_io.h"
#include "support/trap.h"

namespace lt::test {
namespace {

// A GIF made by gd with a gray-ramp palette: w x h pixels whose indices, row after row, are
// given.
Bytes gd_gif(int w, int h, const std::vector<int>& indices) {
    gdImagePtr im = gdImageCreate(w, h);
    for (int i = 0; i < 256; ++i) gdImageColorAllocate(im, i, i, i);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            gdImageSetPixel(im, x, y, indices[static_cast<std::size_t>(y * w + x)]);
    }
    int size = 0;
    void* data = gdImageGifPtr(im, &size);
    Bytes bytes(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
    gdFree(data);
    gdImageDestroy(im);
    return bytes;
}

ReadResult read_named(const std::string& path) {
    return read_with(read_heightfield, path);
}

TEST(GifRouting, GifContentIsReadAsGifUnderAnyEndingButPot) {
    const std::vector<int> indices = {0, 128, 255, 7, 1, 200};
    const struct {
        const char* name;
        const char* warning;
    } cases[] = {
        {"topo.gif", ""},
        {"topo.pgm", ""},
        {"topo.mat", ""},
        {"TOPO.GIF", "Warning: %s has a missing or unknown file extension\n"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        write_file(path, gd_gif(3, 2, indices));
        const ReadResult r = read_named(path);
        ASSERT_TRUE(r.outcome.returned());
        EXPECT_EQ(r.status, 0);
        std::string want = c.warning;
        if (!want.empty()) want.replace(want.find("%s"), 2, path);
        EXPECT_EQ(r.outcome.err, want);
        EXPECT_EQ(r.outcome.out, "");
        ASSERT_EQ(r.width, 3u);
        ASSERT_EQ(r.height, 2u);
        for (std::size_t k = 0; k < indices.size(); ++k) {
            EXPECT_EQ(r.values[k], static_cast<float>(indices[k]) / 255.0f) << "element " << k;
        }
    }
}

// A POT file named .gif is a plain GIF of twice the width: the high bytes on the left.
TEST(GifRouting, PotFileNamedGifReadsAsTwiceTheWidth) {
    TempDir dir;
    const std::string path = dir.file("heights.gif");
    write_file(path, gd_gif(4, 1, {0x12, 0xFF, 0x34, 0x00}));
    const ReadResult r = read_named(path);
    ASSERT_TRUE(r.outcome.returned());
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.width, 4u);
    ASSERT_EQ(r.height, 1u);
    EXPECT_EQ(r.values[0], 0x12 / 255.0f);
    EXPECT_EQ(r.values[1], 1.0f);
}

TEST(GifRouting, GiThatIsNoGifEndsWithStatusOne) {
    TempDir dir;
    const std::string path = dir.file("fake.gif");
    write_file(path, "GIF? not really");
    const ReadResult r = read_named(path);
    EXPECT_EQ(r.outcome.exit_status, 1);
    EXPECT_EQ(r.outcome.out, "");
    EXPECT_EQ(r.outcome.err, "Could not read GIF file " + path + ".\n");
}

}  // namespace
}  // namespace lt::test
