// Hostile and damaged inputs, through the programs as a user meets them: each is refused with
// its reader's message and status, or read as its reader's rules say, and none crashes, hangs,
// or costs memory the file does not hold.
//
// A header may ask for a value block of many gigabytes. Whether the block can be had depends on
// the machine (and on the allocation cap of the sanitizer build, see common/plane.h), so each
// such case states both outcomes and the test asks the C library which one applies here.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/plane.h"
#include "support/files.h"
#include "support/png_fixture.h"
#include "support/run.h"

namespace lt::test {
namespace {

const std::string kRangeLine = "H [0.00-1.00]  S [0.00-1.00]  L [0.00-1.00]\n";

// The most memory a run may hold: the programs' own buffers and, in the sanitizer build, the
// sanitizers' shadow memory, but nothing that grows with a header's dimensions.
constexpr long kMaxRssKib = 200 * 1024;

// True when a block of this many bytes can be had here, as a reader would ask for it.
bool can_have(std::uint64_t bytes) {
    if (bytes > lt::kAllocationLimit) return false;
    // Through a volatile, so that the compiler cannot drop the calloc and free as a pair and
    // take the block as granted (clang does so at -O2).
    void* volatile p = std::calloc(static_cast<std::size_t>(bytes), 1);
    const bool had = p != nullptr;
    std::free(p);
    return had;
}

// Codes of `bits` bits each, packed from the low bit up as GIF's LZW data is.
Bytes pack_codes(const std::vector<std::pair<unsigned, unsigned>>& codes) {
    Bytes out;
    unsigned long acc = 0;
    unsigned n = 0;
    for (const auto& [code, bits] : codes) {
        acc |= static_cast<unsigned long>(code) << n;
        n += bits;
        while (n >= 8) {
            out.push_back(static_cast<std::uint8_t>(acc));
            acc >>= 8;
            n -= 8;
        }
    }
    if (n > 0) out.push_back(static_cast<std::uint8_t>(acc));
    return out;
}

// A GIF of a 2 x 2 image holding the indices 0, 1, 1, 0 on a logical screen of the given size,
// with a two-entry colour table; stray bytes, which start no block, stand before the image.
Bytes gif(std::uint32_t screen_w, std::uint32_t screen_h, const std::string& stray = "") {
    Bytes b;
    append_text(b, "GIF89a");
    append_u16le(b, screen_w);
    append_u16le(b, screen_h);
    b.insert(b.end(), {0x80, 0, 0, /* table */ 0, 0, 0, 255, 255, 255});
    append_text(b, stray);
    b.push_back(0x2C);
    append_u16le(b, 0);
    append_u16le(b, 0);
    append_u16le(b, 2);
    append_u16le(b, 2);
    b.push_back(0);
    b.push_back(2);  // LZW minimum code size: clear is 4, end 5
    // Clear, the four pixels, end; codes widen to 4 bits once entry 7 is made.
    const Bytes data = pack_codes({{4, 3}, {0, 3}, {1, 3}, {1, 3}, {0, 4}, {5, 4}});
    b.push_back(static_cast<std::uint8_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    b.insert(b.end(), {0, ';'});
    return b;
}

// A little-endian TIFF of a width x height image of 16-bit samples whose one strip holds the
// given bytes, compressed as said: a directory of nine tags, then the strip.
Bytes tiff(std::uint32_t width, std::uint32_t height, std::uint32_t compression,
           const Bytes& strip) {
    Bytes b = {'I', 'I', 42, 0};
    append_u32le(b, 8);
    const std::uint32_t at = 8 + 2 + 9 * 12 + 4;
    const std::uint32_t tags[][2] = {
        {256, width},       {257, height}, {258, 16},
        {259, compression}, {262, 1},      {273, at},
        {277, 1},           {278, height}, {279, static_cast<std::uint32_t>(strip.size())}};
    append_u16le(b, 9);
    for (const auto& t : tags) {
        append_u16le(b, t[0]);
        append_u16le(b, 4);
        append_u32le(b, 1);
        append_u32le(b, t[1]);
    }
    append_u32le(b, 0);
    b.insert(b.end(), strip.begin(), strip.end());
    return b;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes matlab(std::uint32_t rows, std::uint32_t columns, std::uint32_t name_length,
             const Bytes& rest) {
    Bytes b;
    for (const std::uint32_t v : {10u, rows, columns, 0u, name_length}) append_u32le(b, v);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

// How the reader of the first plane ends: refused with a status, or read as a raster.
struct Reading {
    int status;  // 0 when a raster was read
    std::string out, err;
    std::uint32_t width = 0, height = 0;
};

Reading refused(int status, std::string out, std::string err) {
    return {status, std::move(out), std::move(err)};
}
Reading read(std::uint32_t width, std::uint32_t height, std::string out = "") {
    return {0, std::move(out), "", width, height};
}

// The input file: bytes, a folder, or a symbolic link to a file outside the test.
struct Input {
    std::string name;
    Bytes bytes;
    bool directory = false;
    const char* link_to = nullptr;
};
Input file(std::string name, Bytes bytes) {
    return {std::move(name), std::move(bytes)};
}
Input empty_file(std::string name) {
    return {std::move(name), {}};
}
Input folder(std::string name) {
    return {std::move(name), {}, true};
}
Input link(std::string name, const char* to) {
    return {std::move(name), {}, false, to};
}

struct HostileInput {
    const char* what;
    Input input;
    std::uint64_t block;   // the value block the header asks for, 0 when none is big
    Reading if_allocated;  // when that block can be had (or there is none)
    Reading if_not = {};   // when it cannot
};

std::vector<HostileInput> hostile_inputs() {
    Bytes two_samples = text("P5 65536 16384 255\n");
    two_samples.insert(two_samples.end(), {1, 2});
    const Bytes name_200 = [] {
        Bytes b(199, 'n');
        b.push_back(0);
        append_f32le(b, 0.5f);
        return b;
    }();
    const Bytes largest_targa = targa_header(65535, 65535);
    // A Targa header of another image type or pixel depth, then the bytes given.
    const auto other_targa = [](std::uint32_t w, std::uint32_t h, std::uint8_t type,
                                std::uint8_t depth, const Bytes& data) {
        Bytes b = targa_header(w, h);
        b[2] = type;
        b[16] = depth;
        b.insert(b.end(), data.begin(), data.end());
        return b;
    };
    const std::string square_of_22 =
        "bytes, which is no square of 2-byte samples: a side of 22 takes 968 bytes, one of 23 "
        "takes 1058";
    const Bytes whole_gif = gif(2, 2);
    // Cut inside the image data: its last byte, the block terminator and the trailer are gone.
    const Bytes cut_gif(whole_gif.begin(), whole_gif.end() - 3);
    // gd skips bytes that start no block; cut right after the data's length byte.
    const Bytes stray_gif = gif(2, 2, "GIF\x01");
    const Bytes cut_stray_gif(stray_gif.begin(), stray_gif.end() - 5);
    // PNG headers of the largest sides PNG allows over 100 bytes of image data.
    const auto tiny_png = [](std::uint32_t w, std::uint32_t h, std::uint8_t depth) {
        Bytes b = png_signature();
        const Bytes chunks[] = {png_chunk("IHDR", png_ihdr({w, h, depth, kPngGrey, false, {}})),
                                png_chunk("IDAT", zlib_stored(Bytes(100, 0))),
                                png_chunk("IEND", {})};
        for (const Bytes& c : chunks) b.insert(b.end(), c.begin(), c.end());
        return b;
    };
    const std::string png_short = "Could not read PNG file h.png: IDAT stream too short.\n";
    const std::string opening = "Opening matlab file h.mat...\n";
    const std::string no_data = "Trouble reading data from file.\n: Success\n";
    const std::string no_array =
        "Could not allocate memory for input array.\n: Cannot allocate memory\n";
    return {
        {"PGM whose byte count wraps 32 bits", file("h.pgm", two_samples), 1ull << 32,
         read(65536, 16384, "2 elements read.\nWarning: 1073741822 points missing.\n"),
         refused(1, "", "Could not allocate memory for heightfield (4294967296 bytes)\n")},
        {"PGM whose byte count wraps 64 bits",
         file("h.pgm", text("P2 2147483648 2147483648 255\n1 2\n")), 0,
         refused(1, "",
                 "Could not allocate memory for heightfield (18446744073709551615 bytes)\n")},
        {"P5 100000 100000 255 on a tiny file", file("h.pgm", text("P5 100000 100000 255\n")),
         40'000'000'000ull,
         read(100000, 100000, "0 elements read.\nWarning: 10000000000 points missing.\n"),
         refused(1, "", "Could not allocate memory for heightfield (40000000000 bytes)\n")},
        {"Matlab rows and columns of 0xFFFFFFFF",
         file("h.mat", matlab(0xFFFFFFFF, 0xFFFFFFFF, 5, text(std::string("topo", 5)))), 0,
         refused(1, opening, no_array)},
        {"Matlab rows of 0xFFFFFFFF", file("h.mat", matlab(0xFFFFFFFF, 1, 1, {0})),
         0xFFFFFFFFull * 4, refused(1, opening, no_data), refused(1, opening, no_array)},
        {"Matlab name length of 0x7FFFFFFF", file("h.mat", matlab(2, 2, 0x7FFFFFFF, text("ab"))), 0,
         refused(1, opening, no_data)},
        {"Matlab name length of 200", file("h.mat", matlab(1, 1, 200, name_200)), 0,
         read(1, 1, opening)},
        {"Targa header of 65535 x 65535 and no pixels", file("h.tga", largest_targa),
         65535ull * 65535 * 4, refused(1, "", "Read error, h.tga file appears truncated.\n"),
         refused(1, "", "Could not allocate memory for h.tga.\n")},
        // A file too short for the image's data is refused before anything is allocated.
        {"PNG of 2147483647 x 2147483647 on 100 bytes of data",
         file("h.png", tiny_png(2147483647, 2147483647, 8)), 0, refused(1, "", png_short)},
        {"PNG of 1 x 2147483647 on 100 bytes of data", file("h.png", tiny_png(1, 2147483647, 16)),
         0, refused(1, "", png_short)},
        {"TIFF of 100000 x 100000 in 322 bytes",
         file("h.tif", tiff(100000, 100000, 1, Bytes(200, 1))), 0,
         refused(1, "",
                 "Could not read TIFF file h.tif: the image needs 100000 strips, more than its 322 "
                 "bytes can hold.\n")},
        {"Deflate TIFF of 65535 x 65535 in 322 bytes",
         file("h.tif", tiff(65535, 65535, 8, Bytes(200, 1))), 0,
         refused(1, "",
                 "Could not read TIFF file h.tif: strip 0 holds 200 bytes, too few for its "
                 "8589672450.\n")},
        {"run-length Targa of 65535 x 65535 in one packet",
         file("h.tga", other_targa(65535, 65535, 10, 24, {0xFF, 1, 2, 3})), 65535ull * 65535 * 4,
         refused(1, "", "Read error, h.tga file appears truncated.\n"),
         refused(1, "", "Could not allocate memory for h.tga.\n")},
        {"run-length Targa whose run goes past the image",
         file("h.tga", other_targa(2, 2, 10, 24, {0x01, 1, 2, 3, 4, 5, 6, 0x82, 7, 8, 9})), 0,
         refused(1, "",
                 "Error: h.tga: a run-length packet of 3 pixels at pixel 2 goes past the last "
                 "pixel of the 2 x 2 image.\n")},
        {"run-length Targa of 16-bit pixels",
         file("h.tga", other_targa(2, 2, 10, 16, {0x83, 1, 2})), 0,
         refused(1, "",
                 "Error: h.tga is a run-length Targa file of 16-bit pixels; a heightfield has "
                 "24-bit or 32-bit pixels.\n")},
        {"grey Targa (image type 3)", file("h.tga", other_targa(2, 2, 3, 8, Bytes(12, 0))), 0,
         refused(1, "",
                 "Error: h.tga is a Targa file of image type 3; a heightfield is of type 2 "
                 "(uncompressed) or 10 (run-length).\n")},
        {"SRTM tile of 1000 bytes", file("h.hgt", Bytes(1000, 0)), 0,
         refused(1, "", "Error: h.hgt has 1000 " + square_of_22 + ".\n")},
        {"empty SRTM tile", empty_file("h.hgt"), 0,
         refused(1, "",
                 "Error: h.hgt has 0 bytes, which is no square of 2-byte samples: a side of 1 "
                 "takes 2 bytes.\n")},
        {"R16 heightmap of 1000 bytes", file("h.r16", Bytes(1000, 0)), 0,
         refused(1, "",
                 "Error: h.r16 has 1000 " + square_of_22 + " (--size WxH gives another size).\n")},
        {"raw heightmap of 9 bytes", file("h.raw", Bytes(9, 0)), 0,
         refused(1, "",
                 "Error: h.raw has 9 bytes, which is no square of 2-byte samples: a side of 2 "
                 "takes 8 bytes, one of 3 takes 18 (--size WxH gives another size).\n")},
        {"GIF whose screen claims 65535 x 65535", file("h.gif", gif(65535, 65535)), 0, read(2, 2)},
        {"cut-off GIF", file("h.gif", cut_gif), 0,
         refused(1, "", "Could not read GIF file h.gif.\n")},
        {"cut-off GIF with stray bytes before its image", file("h.gif", cut_stray_gif), 0,
         refused(1, "", "Could not read GIF file h.gif.\n")},
        {"GIF with stray bytes before its image", file("h.gif", stray_gif), 0, read(2, 2)},
        {"empty file", empty_file("h.pgm"), 0, refused(1, "", "Could not read file: Success\n")},
        {"empty file named .tga", empty_file("h.tga"), 0,
         refused(1, "", "Read error, h.tga file appears truncated.\n")},
        {"empty file named .pot", empty_file("h.pot"), 0,
         refused(1, "", "Trouble reading POT file h.pot\n")},
        {"directory", folder("d"), 0,
         refused(1, "",
                 "Warning: d has a missing or unknown file extension\n"
                 "Could not read file: Is a directory\n")},
        {"directory named .tga", folder("d.tga"), 0,
         refused(1, "", "Read error, d.tga file appears truncated.\n")},
        {"directory named .pot", folder("d.pot"), 0,
         refused(1, "", "Trouble reading POT file d.pot\n")},
        // Endless input: the POT reader stops at bytes that cannot begin a GIF file, the Targa
        // reader at the image type of the header (0, no image).
        {"endless zeros named .pot", link("z.pot", "/dev/zero"), 0,
         refused(1, "", "Trouble reading POT file z.pot\n")},
        {"endless zeros named .tga", link("z.tga", "/dev/zero"), 0,
         refused(1, "",
                 "Error: z.tga is a Targa file of image type 0; a heightfield is of type 2 "
                 "(uncompressed) or 10 (run-length).\n")},
    };
}

class Hostile : public ::testing::Test {
  protected:
    void SetUp() override { write_file(dir.file("one.pgm"), "P2 1 1 1 1\n"); }

    // Makes the case's input in the folder; what the first plane's reader does here.
    Reading prepare(const HostileInput& c) {
        const Input& in = c.input;
        if (in.link_to != nullptr) {
            EXPECT_EQ(symlink(in.link_to, dir.file(in.name).c_str()), 0) << c.what;
        } else if (in.directory) {
            mkdir(dir.file(in.name).c_str(), 0755);
        } else {
            write_file(dir.file(in.name), in.bytes);
        }
        return c.block == 0 || can_have(c.block) ? c.if_allocated : c.if_not;
    }
    void clean(const HostileInput& c) {
        if (c.input.directory) {
            rmdir(dir.file(c.input.name).c_str());
        } else {
            std::remove(dir.file(c.input.name).c_str());
        }
        std::remove(dir.file("hsl.tga").c_str());
    }

    TempDir dir;
};

// lumitint with the hostile file as the hue plane and 1 x 1 planes for the other two.
TEST_F(Hostile, LumitintGivesEachReadersMessageAndStatus) {
    for (const HostileInput& c : hostile_inputs()) {
        const Reading want = prepare(c);
        RunOptions options;
        options.cwd = dir.path();
        const RunResult r = run(LUMITINT_PATH, {c.input.name, "one.pgm", "one.pgm"}, options);

        std::string out = kRangeLine + want.out;
        std::string err = want.err;
        int status = want.status;
        if (want.status == 0) {
            out += "1 elements read.\n1 elements read.\n" + c.input.name + ": [" +
                   std::to_string(want.width) + " x " + std::to_string(want.height) +
                   "] \none.pgm: [1 x 1] \none.pgm: [1 x 1] \n";
            if (want.width != 1 || want.height != 1) {
                err += "Error: input image dimensions not equal.\n";
                status = 1;
            }
        }
        EXPECT_EQ(r.signal, 0) << c.what;
        EXPECT_EQ(r.status, status) << c.what;
        EXPECT_EQ(r.out, out) << c.what;
        EXPECT_EQ(r.err, err) << c.what;
        EXPECT_LT(r.max_rss_kib, kMaxRssKib) << c.what;
        EXPECT_EQ(file_exists(dir.file("hsl.tga")), status == 0) << c.what;
        clean(c);
    }
}

// hfconvert reads the same way; a refused input leaves no output file. Rasters that were read
// are converted only when small: a header's gigabytes of zeros are no file to write in a test.
TEST_F(Hostile, HfconvertGivesEachReadersMessageAndStatus) {
    for (const HostileInput& c : hostile_inputs()) {
        const Reading want = prepare(c);
        if (want.status == 0 && std::uint64_t{want.width} * want.height > 16) {
            clean(c);
            continue;
        }
        RunOptions options;
        options.cwd = dir.path();
        const RunResult r = run(HFCONVERT_PATH, {c.input.name, "out.pg8"}, options);
        const std::string out = want.out + (want.status == 0 ? "Writing PGM binary...\n" : "");
        EXPECT_EQ(r.signal, 0) << c.what;
        EXPECT_EQ(r.status, want.status) << c.what;
        EXPECT_EQ(r.out, out) << c.what;
        EXPECT_EQ(r.err, want.err) << c.what;
        EXPECT_LT(r.max_rss_kib, kMaxRssKib) << c.what;
        EXPECT_EQ(file_exists(dir.file("out.pg8")), want.status == 0) << c.what;
        std::remove(dir.file("out.pg8").c_str());
        clean(c);
    }
}

}  // namespace
}  // namespace lt::test
