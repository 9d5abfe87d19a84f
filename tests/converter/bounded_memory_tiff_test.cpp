// TIFF files whose strips or tiles would cost a reader far more memory than their image needs,
// run through the programs as ordinary processes under an address-space limit of a few hundred
// MiB and with no allocation cap: each ends with status 0 and the right bytes, or with status 1
// and a clear message, never killed and never with an allocation message of a size the image
// does not ask for. Every compression libtiff has here; tiles far larger than the image and
// tiles that pad it; strips whose rows pass the image's; an image of a great many strips read
// on many threads.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run.h"
#include "support/tiff_files.h"

namespace lt::test {
namespace {

constexpr long long kAddressSpace = 384LL << 20;
constexpr int kTimeoutMs = 60000;
// glibc reserves 64 MiB of address space for the malloc arena of each thread up to eight per
// processor: space the limit counts though it holds no memory, and more of it the more
// processors the machine has. Two arenas, and a set thread count, make the runs alike on
// every machine.
const std::string kArenas = "MALLOC_ARENA_MAX=2";

// A raw PGM file of 8-bit samples, as hfconvert writes the values of an 8-bit TIFF.
Bytes pgm_of(std::uint32_t width, std::uint32_t height, const std::vector<float>& values) {
    const std::string header =
        "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes b(header.begin(), header.end());
    for (const float v : values) b.push_back(static_cast<std::uint8_t>(v * 255.0f + 0.5f));
    return b;
}

struct Row {
    std::string what;
    // Writes in.tif into the folder; the bytes hfconvert in.tif out.pg8 must give, or none for
    // a refusal.
    std::function<Bytes(const TempDir&)> make;
    std::string err;  // the whole of standard error for a refusal
};

std::vector<Row> rows() {
    std::vector<Row> r;
    auto refused = [](const std::string& reason) {
        return "Could not read TIFF file in.tif: " + reason + ".\n";
    };
    r.push_back({"1 x 1 in one Deflate tile of 32768 x 32768 that decodes whole",
                 [](const TempDir& d) {
                     write_file(d.file("in.tif"),
                                one_tile_tiff(1, 1, 32768, 32768, COMPRESSION_ADOBE_DEFLATE,
                                              deflate_zeros(std::uint64_t{1} << 30)));
                     return Bytes{};
                 },
                 refused("tile of 32768 x 32768 for a 1 x 1 image")});
    r.push_back({"1 x 1 in one zstd tile of 65536 x 65536 that decodes whole",
                 [](const TempDir& d) {
                     write_file(d.file("in.tif"),
                                one_tile_tiff(1, 1, 65536, 65536, COMPRESSION_ZSTD,
                                              zstd_zeros(std::uint64_t{1} << 32)));
                     return Bytes{};
                 },
                 refused("tile of 65536 x 65536 for a 1 x 1 image")});
    r.push_back({"1 x 1 in one Deflate tile of 8192 x 8192, 64 MiB",
                 [](const TempDir& d) {
                     write_file(d.file("in.tif"),
                                one_tile_tiff(1, 1, 8192, 8192, COMPRESSION_ADOBE_DEFLATE,
                                              deflate_zeros(std::uint64_t{64} << 20)));
                     return pgm_of(1, 1, {0.0f});
                 },
                 ""});
    // A compression with no greatest expansion may make a huge image of a few bytes: the
    // plane the image asks for is what a machine without its memory refuses.
    r.push_back({"60000 x 60000 in one zstd strip of 200 bytes",
                 [](const TempDir& d) {
                     const Bytes b = one_strip_tiff(60000, 60000, COMPRESSION_ZSTD, Bytes(200, 1));
                     write_file(d.file("in.tif"), b);
                     return Bytes{};
                 },
                 "Could not allocate memory for heightfield (14400000000 bytes)\n"});
    for (const std::uint16_t c : kCompressions) {
        const std::string name = compression_name(c);
        r.push_back({name + ", 1 x 1 in one tile of 32768 x 32768",
                     [c](const TempDir& d) {
                         write_file(d.file("in.tif"),
                                    one_tile_tiff(1, 1, 32768, 32768, c, Bytes(100000, 1)));
                         return Bytes{};
                     },
                     refused("tile of 32768 x 32768 for a 1 x 1 image")});
        struct Shape {
            const char* what;
            std::uint32_t width, height, tile_width, tile_height;
        };
        for (const Shape& s : {Shape{"1 x 1 in a tile of 16 x 16", 1, 1, 16, 16},
                               Shape{"5 x 3 in tiles of 256 x 256", 5, 3, 256, 256},
                               Shape{"5 x 3 in strips of 4294967295 rows", 5, 3, 0, 4294967295u},
                               Shape{"40 x 70 in strips of 8 rows", 40, 70, 0, 8}}) {
            r.push_back({name + ", " + s.what,
                         [c, s](const TempDir& d) {
                             return pgm_of(s.width, s.height,
                                           make_8bit(d.file("in.tif"), c, s.width, s.height,
                                                     s.tile_width, s.tile_height));
                         },
                         ""});
        }
    }
    return r;
}

TEST(BoundedMemory, TiffFilesUnderAnAddressSpaceLimit) {
#ifdef LUMITINT_ALLOCATION_LIMIT
    GTEST_SKIP() << "this build caps allocations, and its sanitizers need the address space";
#endif
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const Bytes want = row.make(dir);
        const RunResult r = run(HFCONVERT_PATH, {"in.tif", "out.pg8"},
                                {.cwd = dir.path(),
                                 .address_space_limit = kAddressSpace,
                                 .env = {"LUMITINT_THREADS=4", kArenas},
                                 .timeout_ms = kTimeoutMs});
        EXPECT_EQ(r.signal, 0);
        if (row.err.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "Writing PGM binary...\n");
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(read_file(dir.file("out.pg8")), want);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, row.err);
            EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"in.tif"});
        }
    }
}

// Three planes of 8 x 524288 pixels in one-row strips, streamed on 16 threads: each thread's
// handle holds no strip table, so the run fits where 48 handles of the whole table would not.
TEST(BoundedMemory, ATiffOfManyStripsOnManyThreads) {
#ifdef LUMITINT_ALLOCATION_LIMIT
    GTEST_SKIP() << "this build caps allocations, and its sanitizers need the address space";
#endif
    TempDir dir;
    const std::uint32_t w = 8, h = 524288;
    write_file(dir.file("in.tif"), row_strips_tiff(w, h));
    const std::vector<std::string> args = {"in.tif", "in.tif", "in.tif", "-o", "out.ppm"};
    const RunResult want =
        run(LUMITINT_PATH, args,
            {.cwd = dir.path(), .env = {"LUMITINT_THREADS=1"}, .timeout_ms = kTimeoutMs});
    ASSERT_EQ(want.status, 0) << want.err;
    const Bytes picture = read_file(dir.file("out.ppm"));
    std::remove(dir.file("out.ppm").c_str());
    const RunResult r = run(LUMITINT_PATH, args,
                            {.cwd = dir.path(),
                             .address_space_limit = kAddressSpace,
                             .env = {"LUMITINT_THREADS=16", kArenas},
                             .timeout_ms = kTimeoutMs});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("out.ppm")), picture);

    // hfconvert streams it into a raw PGM file alike.
    const RunResult c = run(HFCONVERT_PATH, {"in.tif", "out.pg8"},
                            {.cwd = dir.path(),
                             .address_space_limit = kAddressSpace,
                             .env = {"LUMITINT_THREADS=16", kArenas},
                             .timeout_ms = kTimeoutMs});
    EXPECT_EQ(c.status, 0) << c.err;
    std::vector<float> values;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            values.push_back(static_cast<float>((x * 37 + y) % 256) / 255.0f);
        }
    }
    EXPECT_EQ(read_file(dir.file("out.pg8")), pgm_of(w, h, values));
}

}  // namespace
}  // namespace lt::test
