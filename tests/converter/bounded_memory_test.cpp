// Files whose headers ask for far more than their data holds, run through the programs as
// ordinary processes with their address space limited as `ulimit -v` limits it. The normal
// build has no allocation cap (the fuzz and sanitizer builds' caps, common/plane.h, would take
// every such request for a failed allocation before the readers met the data), so this is where
// a reader that sizes a buffer by a header, or touches memory its data never filled, shows: a
// run ends with status 0 and the right output, or with status 1 and the reader's message for
// what the data lacks, or an allocation message for a block the image itself needs; never a
// kill, a crash, or an allocation failure of a size the image never asks for.
//
// One row: the input's name, its maker, the program, and what the run must give. A row's file
// is made in the test, each in a few kilobytes: compressed data is a zlib stream of zeros.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/plane.h"
#include "support/files.h"
#include "support/matlab5_files.h"
#include "support/png_fixture.h"
#include "support/run.h"
#include "support/tiff_files.h"

namespace lt::test {
namespace {

// Far below any plane these headers ask for, well above what the programs need for the data
// the files hold (their row buffers, a thread pool, libspng's and libgd's own).
constexpr long long kAddressSpace = 512ll << 20;

const std::string kRangeLine = "H [0.00-1.00]  S [0.00-1.00]  L [0.00-1.00]\n";

enum class Program {
    kLumitint,        // lumitint NAME NAME NAME: the file as all three planes, read at once
    kHfconvert,       // hfconvert NAME out.pg8
    kHfconvertPiped,  // the same with NAME a link to standard input, a pipe of the file's bytes
};

// What a run must give. A refusal gives the message of the reader of the first plane; a run
// that succeeds, the reader's lines and the output file's bytes.
struct Want {
    int status;
    std::string reader_out;  // the reader's lines on standard output, for one plane
    std::string err;
    std::uint32_t width = 0, height = 0;  // status 0: the raster read
    Bytes pixels{};  // status 0: the output's bytes after its header (hsl.tga: blue, green, red)
};

Want refused(std::string err, std::string reader_out = "") {
    return {1, std::move(reader_out), std::move(err)};
}
Want converted(std::uint32_t width, std::uint32_t height, Bytes pixels,
               std::string reader_out = "") {
    return {0, std::move(reader_out), "", width, height, std::move(pixels)};
}

struct Row {
    std::string what;
    std::string name;
    std::function<Bytes()> make;
    Program program;
    Want want;
};

// How a PNG's data is cut: the first `parts` passes (or rows) whole, then `more` bytes of the
// next, which libspng reads ahead. A file whose bytes are too few for its image's data is
// refused before it is decoded; a padded one carries enough bytes after IEND to be decoded
// until its data runs out, as a pipe is.
struct Cut {
    std::uint64_t parts;
    std::uint64_t more = 8;
    bool padded = false;
};

std::function<Bytes()> png_cut(std::uint32_t w, std::uint32_t h, std::uint8_t depth,
                               bool interlaced, Cut cut) {
    return [=] {
        const PngImage image{w, h, depth, kPngGrey, interlaced, {}};
        Bytes b = png_of_zeros(image, png_data_bytes(image, cut.parts) + cut.more);
        if (cut.padded) b.resize(b.size() + png_data_bytes(image, 7) / 1032 + 1);
        return b;
    };
}
std::function<Bytes()> png_whole(std::uint32_t w, std::uint32_t h, std::uint8_t depth,
                                 bool interlaced) {
    return png_cut(w, h, depth, interlaced, {interlaced ? 7 : h, 0});
}

std::function<Bytes()> bytes_of(const std::string& text) {
    return [text] { return Bytes(text.begin(), text.end()); };
}

// A MATLAB level-5 file of one uncompressed double matrix of rows x columns whose data hold 16
// bytes.
Bytes matlab5(std::uint32_t rows, std::uint32_t columns) {
    return mat5_file(mat5_matrix(6, {rows, columns}, "topo", mat5_element(9, Bytes(16, 0))));
}

// A GIF of an image of w x h pixels on a screen of the same size, with a two-entry colour
// table, whose LZW data (minimum code size 2) is the given bytes, in sub-blocks of up to 255.
Bytes gif(std::uint32_t w, std::uint32_t h, const Bytes& data) {
    Bytes b;
    append_text(b, "GIF89a");
    append_u16le(b, w);
    append_u16le(b, h);
    b.insert(b.end(), {0x80, 0, 0, /* table */ 0, 0, 0, 255, 255, 255, 0x2C});
    for (const std::uint32_t v : {0u, 0u, w, h}) append_u16le(b, v);
    b.insert(b.end(), {0, 2});
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - at);
        b.push_back(static_cast<std::uint8_t>(n));
        b.insert(b.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                 data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    b.insert(b.end(), {0, ';'});
    return b;
}

// The four pixels 0, 1, 1, 0: clear, the pixels, end; codes widen to 4 bits at entry 7.
const Bytes kFourPixels = {0x44, 0x02, 0x05};

Bytes matlab(std::uint32_t rows, std::uint32_t columns, std::uint32_t name_length,
             const Bytes& rest) {
    Bytes b;
    for (const std::uint32_t v : {10u, rows, columns, 0u, name_length}) append_u32le(b, v);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

// A TIFF of width x height pixels in strips of one row whose strip table (of height entries)
// is said to lie at offsets of a file of a few kilobytes.
Bytes strip_table_past_the_end(std::uint32_t width, std::uint32_t height) {
    const std::vector<std::pair<std::uint16_t, std::uint32_t>> tags = {
        {TIFFTAG_IMAGEWIDTH, width},     {TIFFTAG_IMAGELENGTH, height},
        {TIFFTAG_BITSPERSAMPLE, 8},      {TIFFTAG_COMPRESSION, COMPRESSION_NONE},
        {TIFFTAG_PHOTOMETRIC, 1},        {TIFFTAG_STRIPOFFSETS, 200},
        {TIFFTAG_SAMPLESPERPIXEL, 1},    {TIFFTAG_ROWSPERSTRIP, 1},
        {TIFFTAG_STRIPBYTECOUNTS, 4000},
    };
    Bytes b = {'I', 'I', 42, 0};
    append_u32le(b, 8);
    append_u16le(b, static_cast<std::uint32_t>(tags.size()));
    for (const auto& [tag, value] : tags) {
        const bool table = tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_STRIPBYTECOUNTS;
        append_u16le(b, tag);
        append_u16le(b, TIFF_LONG);
        append_u32le(b, table ? height : 1);
        append_u32le(b, value);
    }
    append_u32le(b, 0);
    b.resize(b.size() + 10000, 0);
    return b;
}

const std::string kPngShort = "Could not read PNG file h.png: IDAT stream too short.\n";
const std::string kPgmBlock = "Could not allocate memory for heightfield (40000000000 bytes)\n";
const std::string kMatlabOpening = "Opening matlab file h.mat...\n";
const std::string kMatlabArray =
    "Could not allocate memory for input array.\n: Cannot allocate memory\n";

// The rows, by format: a format's rows need a maker of its bytes (zlib_zeros gives compressed
// data of any size in a few kilobytes) and the messages its reader gives, and a test of their
// own below.
std::vector<Row> png_rows() {
    const std::uint32_t k28 = 1u << 28;
    return {
        // A one-row interlaced image whose data holds its first pass: scattering that pass
        // over the values once touched every page of the row, 1 GiB for a file of 26 KB. As a
        // file it is too short for its image; padded, or through a pipe, it is decoded until
        // its data runs out.
        {"interlaced 1-bit 2^28 x 1, first pass", "h.png", png_cut(k28, 1, 1, true, {1}),
         Program::kHfconvert, refused(kPngShort)},
        {"interlaced 1-bit 2^28 x 1, first pass, padded", "h.png",
         png_cut(k28, 1, 1, true, {1, 8, true}), Program::kHfconvert, refused(kPngShort)},
        {"interlaced 1-bit 2^28 x 1, first pass", "h.png", png_cut(k28, 1, 1, true, {1}),
         Program::kHfconvertPiped, refused(kPngShort)},
        // Three of them decoded at once: each once touched all of its 256 MiB of values.
        {"interlaced 1-bit 2^26 x 1, first pass, padded", "h.png",
         png_cut(k28 / 4, 1, 1, true, {1, 8, true}), Program::kLumitint, refused(kPngShort)},
        {"interlaced 1-bit 2^28 x 1, five passes, padded", "h.png",
         png_cut(k28, 1, 1, true, {5, 8, true}), Program::kHfconvert, refused(kPngShort)},
        {"interlaced 1-bit 2^26 x 1, five passes", "h.png", png_cut(k28 / 4, 1, 1, true, {5}),
         Program::kHfconvertPiped, refused(kPngShort)},
        {"interlaced 2-bit 2^27 x 1, first pass", "h.png", png_cut(k28 / 2, 1, 2, true, {1}),
         Program::kHfconvertPiped, refused(kPngShort)},
        {"interlaced 4-bit 2^26 x 1, first pass", "h.png", png_cut(k28 / 4, 1, 4, true, {1}),
         Program::kHfconvertPiped, refused(kPngShort)},
        {"interlaced 8-bit 2^25 x 1, first pass", "h.png", png_cut(k28 / 8, 1, 8, true, {1}),
         Program::kHfconvertPiped, refused(kPngShort)},
        {"interlaced 16-bit 2^24 x 1, first pass", "h.png", png_cut(k28 / 16, 1, 16, true, {1}),
         Program::kHfconvertPiped, refused(kPngShort)},
        // Even rows whole, odd rows missing: the values are had, and half of them filled.
        {"interlaced 1-bit 2^24 x 2, six passes", "h.png", png_cut(k28 / 16, 2, 1, true, {6}),
         Program::kHfconvertPiped, refused(kPngShort)},
        {"interlaced 1-bit 2^22 x 64, six passes, padded", "h.png",
         png_cut(k28 / 64, 64, 1, true, {6, 8, true}), Program::kHfconvert, refused(kPngShort)},
        {"interlaced 1-bit 2^22 x 64, one pass", "h.png", png_cut(k28 / 64, 64, 1, true, {1}),
         Program::kHfconvertPiped, refused(kPngShort)},
        {"1-bit 2^28 x 1, no row", "h.png", png_cut(k28, 1, 1, false, {0, 1000}),
         Program::kHfconvertPiped, refused(kPngShort)},
        {"1-bit 2^22 x 4, first row, padded", "h.png", png_cut(k28 / 64, 4, 1, false, {1, 8, true}),
         Program::kHfconvert, refused(kPngShort)},
        {"8-bit 2^31 - 1 x 2^31 - 1, 100 bytes of data", "h.png",
         png_cut(2147483647, 2147483647, 8, false, {0, 100}), Program::kHfconvert,
         refused(kPngShort)},
        {"interlaced 1-bit 2^31 - 1 x 2^31 - 1, 100 bytes of data", "h.png",
         png_cut(2147483647, 2147483647, 1, true, {0, 100}), Program::kHfconvert,
         refused(kPngShort)},
        // A pipe has no size to judge: rows as wide as the image are asked for before its data
        // is read. Ours is reported as the values would be; libspng's own (three of 256 MiB
        // here) with its own words.
        {"16-bit 2^31 - 1 x 2^31 - 1, 100 bytes of data", "h.png",
         png_cut(2147483647, 2147483647, 16, false, {0, 100}), Program::kHfconvertPiped,
         refused("Could not allocate memory for heightfield (18446744056529682436 bytes)\n")},
        {"interlaced 1-bit 2^31 - 1 x 2^31 - 1, 100 bytes of data", "h.png",
         png_cut(2147483647, 2147483647, 1, true, {0, 100}), Program::kHfconvertPiped,
         refused("Could not read PNG file h.png: out of memory.\n")},
        // Small images read whole, under the same limit.
        {"interlaced 1-bit 3 x 1", "h.png", png_whole(3, 1, 1, true), Program::kLumitint,
         converted(3, 1, Bytes(9, 0))},
        {"interlaced 16-bit 1000 x 1000", "h.png", png_whole(1000, 1000, 16, true),
         Program::kHfconvert, converted(1000, 1000, Bytes(1000 * 1000, 0))},
        {"interlaced 1-bit 4096 x 3", "h.png", png_whole(4096, 3, 1, true), Program::kLumitint,
         converted(4096, 3, Bytes(4096 * 3 * 3, 0))},
        {"interlaced 1-bit 4096 x 3", "h.png", png_whole(4096, 3, 1, true),
         Program::kHfconvertPiped, converted(4096, 3, Bytes(4096 * 3, 0))},
    };
}

// PGM, GIF and POT, Targa and Matlab.
std::vector<Row> other_rows() {
    return {
        // Raw PGM fills missing samples with zeros, so its header's block is the image's.
        {"P5 100000 100000 255 on a tiny file", "h.pgm", bytes_of("P5 100000 100000 255\n"),
         Program::kHfconvert, refused(kPgmBlock)},
        {"P2 100000 100000 255 on a tiny file", "h.pgm", bytes_of("P2 100000 100000 255\n1 2\n"),
         Program::kHfconvert, refused(kPgmBlock)},
        {"P5 100000 100000 255 on a tiny file", "h.pgm", bytes_of("P5 100000 100000 255\n"),
         Program::kLumitint, refused(kPgmBlock)},
        // GIF and POT: gd sizes its image by the image descriptor, judged first against what
        // the data can encode.
        {"GIF of 65535 x 65535 on four pixels' data", "h.gif",
         [] { return gif(65535, 65535, kFourPixels); }, Program::kHfconvert,
         refused("Could not read GIF file h.gif.\n")},
        {"GIF of 65535 x 65535 on 300 KB of data", "h.gif",
         [] { return gif(65535, 65535, Bytes(300000, 0)); }, Program::kHfconvert,
         refused("Could not read GIF file h.gif.\n")},
        {"POT of 65534 x 65535 on four pixels' data", "h.pot",
         [] { return gif(65534, 65535, kFourPixels); }, Program::kHfconvert,
         refused("Trouble reading POT file h.pot\n")},
        {"GIF of 65535 x 65535 on four pixels' data", "h.gif",
         [] { return gif(65535, 65535, kFourPixels); }, Program::kHfconvertPiped,
         refused("Could not read GIF file h.gif.\n")},
        {"GIF of 65535 x 65535 on 300 KB of data", "h.gif",
         [] { return gif(65535, 65535, Bytes(300000, 0)); }, Program::kLumitint,
         refused("Could not read GIF file h.gif.\n")},
        {"POT of 65534 x 65535 on four pixels' data", "h.pot",
         [] { return gif(65534, 65535, kFourPixels); }, Program::kHfconvertPiped,
         refused("Trouble reading POT file h.pot\n")},
        {"GIF of 2 x 2", "h.gif", [] { return gif(2, 2, kFourPixels); }, Program::kHfconvert,
         converted(2, 2, {0, 1, 1, 0})},
        // The Targa reader has its values before it reads the pixels, 17 GB here.
        {"Targa of 65535 x 65535 and no pixels", "h.tga", [] { return targa_header(65535, 65535); },
         Program::kHfconvert, refused("Could not allocate memory for h.tga.\n")},
        {"Targa of 65535 x 65535 and no pixels", "h.tga", [] { return targa_header(65535, 65535); },
         Program::kHfconvertPiped, refused("Could not allocate memory for h.tga.\n")},
        {"Targa of 65535 x 65535 and no pixels", "h.tga", [] { return targa_header(65535, 65535); },
         Program::kLumitint, refused("Could not allocate memory for h.tga.\n")},
        {"Matlab of 0xFFFFFFFF x 1 and one byte", "h.mat",
         [] { return matlab(0xFFFFFFFF, 1, 1, {0}); }, Program::kHfconvert,
         refused(kMatlabArray, kMatlabOpening)},
        {"Matlab of 30000 x 30000 and 100 bytes", "h.mat",
         [] { return matlab(30000, 30000, 1, Bytes(100, 0)); }, Program::kHfconvert,
         refused(kMatlabArray, kMatlabOpening)},
        {"Matlab of 30000 x 30000 and 100 bytes", "h.mat",
         [] { return matlab(30000, 30000, 1, Bytes(100, 0)); }, Program::kHfconvertPiped,
         refused(kMatlabArray, kMatlabOpening)},
        {"Matlab of 30000 x 30000 and 100 bytes", "h.mat",
         [] { return matlab(30000, 30000, 1, Bytes(100, 0)); }, Program::kLumitint,
         refused(kMatlabArray, kMatlabOpening)},
        {"Matlab of 8000 x 8000 and 100 bytes", "h.mat",
         [] { return matlab(8000, 8000, 1, Bytes(100, 0)); }, Program::kHfconvert,
         refused("Trouble reading data from file.\n: Success\n", kMatlabOpening)},
        // MATLAB level 5: the matrix is judged against the file before matio reads its data;
        // a pipe's bytes go to a temporary file first.
        {"MATLAB 5 of 100000 x 100000 and 16 bytes of data", "h.mat",
         [] { return matlab5(100000, 100000); }, Program::kHfconvert,
         refused("Could not read MATLAB file h.mat: its matrix of 100000 by 100000 holds more "
                 "than the file's 208 bytes can.\n",
                 kMatlabOpening)},
        {"MATLAB 5 of 100000 x 100000 and 16 bytes of data", "h.mat",
         [] { return matlab5(100000, 100000); }, Program::kHfconvertPiped,
         refused("Could not read MATLAB file h.mat: its matrix of 100000 by 100000 holds more "
                 "than the file's 208 bytes can.\n",
                 kMatlabOpening)},
        // Compressed: every tag of the inflated matrix is judged, however far into the stream
        // (matio would ask for 4 GiB of sides).
        {"MATLAB 7 cell whose second element's dimensions claim 2 GiB, 2 KiB in", "h.mat",
         [] { return mat5_file(mat5_cell_after(300, mat5_dims_claiming(0x7ffffff8))); },
         Program::kHfconvertPiped,
         refused("Could not read MATLAB file h.mat: an element runs past what holds it.\n",
                 kMatlabOpening)},
        // MATLAB 7.3: libhdf5 asks for a block of its metadata cache as large as a damaged
        // object header says, in the reading process of its own, which is held to the limit
        // (tests/data/crashers).
        {"MATLAB 7.3 whose header asks libhdf5 for 4 GB", "h.mat",
         [] {
             return read_file(std::string(TEST_DATA_DIR) +
                              "/crashers/read_matlab5/v73_metadata_block_of_4gb_oom.mat");
         },
         Program::kHfconvertPiped,
         refused("Could not read MATLAB file h.mat: it holds no two-dimensional real numeric "
                 "matrix.\n",
                 kMatlabOpening)},
        // An ESRI ASCII grid's header is judged against the bytes after it.
        {"ASCII grid of 2000000000 rows in 60 bytes", "h.asc",
         bytes_of("ncols 1\nnrows 2000000000\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2\n"),
         Program::kHfconvertPiped,
         refused("Could not read ASCII grid h.asc: its header asks for 2000000000 values; the 4 "
                 "bytes after it hold at most 2.\n")},
        {"ASCII grid of 65535 x 65535 in 60 bytes", "h.asc",
         bytes_of("ncols 65535\nnrows 65535\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2\n"),
         Program::kLumitint,
         refused("Could not read ASCII grid h.asc: its header asks for 4294836225 values; the 4 "
                 "bytes after it hold at most 2.\n")},
    };
}

// TIFF: a tile is judged against its image as well as against what its bytes decode to, in
// every compression libtiff has here, so that a tile far larger than the image is refused
// before its buffer is had, through a file or a pipe alike; tiles that pad a small image and
// strips whose rows pass the image's read as their samples. The files are made here, by hand
// (a tile of a gigabyte in a megabyte of Deflate data or 128 KiB of zstd data) or by libtiff.
std::vector<Row> tiff_rows() {
    const auto too_large = [](std::uint32_t side) {
        const std::string s = std::to_string(side);
        return refused("Could not read TIFF file h.tif: tile of " + s + " x " + s +
                       " for a 1 x 1 image.\n");
    };
    const auto deflate_tile = [] {
        return one_tile_tiff(1, 1, 32768, 32768, COMPRESSION_ADOBE_DEFLATE,
                             zlib_zeros(std::uint64_t{1} << 30));
    };
    const auto zstd_tile = [] {
        return one_tile_tiff(1, 1, 65536, 65536, COMPRESSION_ZSTD,
                             zstd_zeros(std::uint64_t{1} << 32));
    };
    std::vector<Row> rows = {
        {"1 x 1 in one Deflate tile of 32768 x 32768 that decodes whole", "h.tif", deflate_tile,
         Program::kHfconvert, too_large(32768)},
        {"1 x 1 in one Deflate tile of 32768 x 32768 that decodes whole", "h.tif", deflate_tile,
         Program::kHfconvertPiped, too_large(32768)},
        {"1 x 1 in one Deflate tile of 32768 x 32768 that decodes whole", "h.tif", deflate_tile,
         Program::kLumitint, too_large(32768)},
        {"1 x 1 in one zstd tile of 65536 x 65536 that decodes whole", "h.tif", zstd_tile,
         Program::kHfconvert, too_large(65536)},
        {"1 x 1 in one zstd tile of 65536 x 65536 that decodes whole", "h.tif", zstd_tile,
         Program::kHfconvertPiped, too_large(65536)},
        {"1 x 1 in one Deflate tile of 8192 x 8192, 64 MiB", "h.tif",
         [] {
             return one_tile_tiff(1, 1, 8192, 8192, COMPRESSION_ADOBE_DEFLATE,
                                  zlib_zeros(std::uint64_t{64} << 20));
         },
         Program::kHfconvert, converted(1, 1, {0})},
        // A compression with no greatest expansion may make a huge image of a few bytes: the
        // plane the image asks for is what a machine without its memory refuses.
        {"60000 x 60000 in one zstd strip of 200 bytes", "h.tif",
         [] { return one_strip_tiff(60000, 60000, COMPRESSION_ZSTD, Bytes(200, 1)); },
         Program::kHfconvert,
         refused("Could not allocate memory for heightfield (14400000000 bytes)\n")},
        // A strip table of 2^28 entries in a file of 10 KB is refused before it is read.
        {"8 x 2^28 in one-row strips, the strip table past the file's end", "h.tif",
         [] { return strip_table_past_the_end(8, 1u << 28); }, Program::kLumitint,
         refused("Could not read TIFF file h.tif: Sanity check on size of \"StripOffsets\" "
                 "value failed.\n")},
        {"8 x 2^28 in one-row strips, the strip table past the file's end", "h.tif",
         [] { return strip_table_past_the_end(8, 1u << 28); }, Program::kHfconvertPiped,
         refused("Could not read TIFF file h.tif: Sanity check on size of \"StripOffsets\" "
                 "value failed.\n")},
    };
    TempDir made;
    struct Shape {
        const char* what;
        std::uint32_t width, height, tile_width, tile_height;  // tile_width 0: strips
    };
    const Shape shapes[] = {{"1 x 1 in a tile of 16 x 16", 1, 1, 16, 16},
                            {"5 x 3 in tiles of 256 x 256", 5, 3, 256, 256},
                            {"5 x 3 in strips of 4294967295 rows", 5, 3, 0, 4294967295u},
                            {"40 x 70 in strips of 8 rows", 40, 70, 0, 8}};
    for (const std::uint16_t c : kCompressions) {
        const std::string name = compression_name(c) + ", ";
        rows.push_back({name + "1 x 1 in one tile of 32768 x 32768", "h.tif",
                        [c] { return one_tile_tiff(1, 1, 32768, 32768, c, Bytes(100000, 1)); },
                        Program::kHfconvert, too_large(32768)});
        for (const Shape& s : shapes) {
            const std::string path = made.file("in.tif");
            const std::vector<float> values =
                make_8bit(path, c, s.width, s.height, s.tile_width, s.tile_height);
            Bytes pixels;
            for (const float v : values)
                pixels.push_back(static_cast<std::uint8_t>(v * 255.0f + 0.5f));
            const Bytes file = read_file(path);
            rows.push_back({name + s.what, "h.tif", [file] { return file; }, Program::kHfconvert,
                            converted(s.width, s.height, pixels)});
            if (s.tile_width > 0 && s.width > 1) {  // and once through a pipe, read in memory
                rows.push_back({name + s.what, "h.tif", [file] { return file; },
                                Program::kHfconvertPiped, converted(s.width, s.height, pixels)});
            }
        }
    }
    return rows;
}

// An EXR header of one channel Y of the given pixel type (0 UINT, 1 HALF, 2 FLOAT), a data
// window of w x h from 0,0, compression (0 none, 3 ZIP, 4 PIZ), tiles of tile_w x tile_h when
// tile_w is not 0; then `data` bytes of zeros where the offset table and chunks would be.
Bytes exr(std::int32_t w, std::int32_t h, std::uint8_t compression, std::size_t data,
          std::uint32_t tile_w = 0, std::uint32_t tile_h = 0) {
    Bytes b = {0x76, 0x2f, 0x31, 0x01, 0x02, static_cast<std::uint8_t>(tile_w != 0 ? 2 : 0), 0, 0};
    const auto attribute = [&b](std::string_view name, std::string_view type, const Bytes& v) {
        append_text(b, name);
        b.push_back(0);
        append_text(b, type);
        b.push_back(0);
        append_u32le(b, static_cast<std::uint32_t>(v.size()));
        b.insert(b.end(), v.begin(), v.end());
    };
    Bytes v = {'Y', 0};
    append_u32le(v, 2);
    append_u32le(v, 0);
    append_u32le(v, 1);
    append_u32le(v, 1);
    v.push_back(0);
    attribute("channels", "chlist", v);
    attribute("compression", "compression", {compression});
    Bytes box;
    for (std::int32_t n : {0, 0, w - 1, h - 1}) append_u32le(box, static_cast<std::uint32_t>(n));
    attribute("dataWindow", "box2i", box);
    attribute("displayWindow", "box2i", box);
    attribute("lineOrder", "lineOrder", {0});
    Bytes one;
    append_f32le(one, 1.0f);
    attribute("pixelAspectRatio", "float", one);
    attribute("screenWindowCenter", "v2f", Bytes(8, 0));
    attribute("screenWindowWidth", "float", one);
    if (tile_w != 0) {
        Bytes tiles;
        append_u32le(tiles, tile_w);
        append_u32le(tiles, tile_h);
        tiles.push_back(0);
        attribute("tiles", "tiledesc", tiles);
    }
    b.push_back(0);
    b.resize(b.size() + data, 0);
    return b;
}

// EXR: the library seeks, so a pipe is read whole first; either way the file's size is known
// and a header whose samples it cannot hold at its codec's greatest expansion is refused before
// any plane. PIZ has no known bound: its plane is asked for.
std::vector<Row> exr_rows() {
    const std::size_t zip_size = exr(100000, 100000, 3, 100).size();
    const std::string zip_refusal = "Could not read EXR file h.exr: 100000 x 100000 samples in " +
                                    std::to_string(zip_size) + " bytes, more than they can hold.\n";
    const std::string tiled_refusal =
        "Could not read EXR file h.exr: 60000 x 60000 samples in " +
        std::to_string(exr(60000, 60000, 0, 100, 65536, 65536).size()) +
        " bytes, more than they can hold.\n";
    return {
        {"ZIP FLOAT 100000 x 100000 on 100 bytes", "h.exr",
         [] { return exr(100000, 100000, 3, 100); }, Program::kHfconvert, refused(zip_refusal)},
        {"ZIP FLOAT 100000 x 100000 on 100 bytes", "h.exr",
         [] { return exr(100000, 100000, 3, 100); }, Program::kHfconvertPiped,
         refused(zip_refusal)},
        {"ZIP FLOAT 100000 x 100000 on 100 bytes", "h.exr",
         [] { return exr(100000, 100000, 3, 100); }, Program::kLumitint, refused(zip_refusal)},
        {"tiles of 65536 x 65536, 60000 x 60000, no compression", "h.exr",
         [] { return exr(60000, 60000, 0, 100, 65536, 65536); }, Program::kHfconvert,
         refused(tiled_refusal)},
        {"PIZ FLOAT 100000 x 100000 on 100 bytes", "h.exr",
         [] { return exr(100000, 100000, 4, 100); }, Program::kHfconvert,
         refused("Could not allocate memory for heightfield (40000000000 bytes)\n")},
        {"PIZ FLOAT 100000 x 100000 on 100 bytes", "h.exr",
         [] { return exr(100000, 100000, 4, 100); }, Program::kHfconvertPiped,
         refused("Could not allocate memory for heightfield (40000000000 bytes)\n")},
        // Plane had, the library judges its offset table (94 chunks of 32 rows) by the file.
        {"PIZ FLOAT 3000 x 3000 on 100 bytes", "h.exr", [] { return exr(3000, 3000, 4, 100); },
         Program::kHfconvert,
         refused("Could not read EXR file h.exr: chunk table size (752) too big for file size "
                 "(377).\n")},
    };
}

class BoundedMemory : public ::testing::Test {
  protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit";
#endif
        if (kAllocationLimit != SIZE_MAX) {
            GTEST_SKIP() << "this build caps allocations (" << kAllocationLimit
                         << " bytes), which refuses these files before their data is read";
        }
    }
    TempDir dir;
};

// Runs every row in the folder, one after another.
void check_rows(const TempDir& dir, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Bytes bytes = row.make();
        RunOptions options;
        if (row.program == Program::kHfconvertPiped) {
            ASSERT_EQ(symlink("/dev/stdin", dir.file(row.name).c_str()), 0);
            options.input = &bytes;
        } else {
            write_file(dir.file(row.name), bytes);
        }
        const bool lumitint = row.program == Program::kLumitint;
        const std::string output = lumitint ? "hsl.tga" : "out.pg8";
        options.cwd = dir.path();
        options.address_space_limit = kAddressSpace;
        // A few threads, whatever the machine: each takes a stack and a malloc arena of the
        // address space, and hundreds of them would leave no room for the data.
        options.env = {"LUMITINT_THREADS=4"};
        const RunResult r = lumitint ? run(LUMITINT_PATH, {row.name, row.name, row.name}, options)
                                     : run(HFCONVERT_PATH, {row.name, output}, options);

        const Want& want = row.want;
        std::string out = lumitint ? kRangeLine + want.reader_out : want.reader_out;
        Bytes header;
        if (want.status == 0) {
            if (lumitint) {
                const std::string dims = row.name + ": [" + std::to_string(want.width) + " x " +
                                         std::to_string(want.height) + "] \n";
                out += want.reader_out + want.reader_out + dims + dims + dims;
                header = targa_header(want.width, want.height);
            } else {
                out += "Writing PGM binary...\n";
                const std::string text = "P5\n" + std::to_string(want.width) + " " +
                                         std::to_string(want.height) + "\n255\n";
                header.assign(text.begin(), text.end());
            }
        }
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, want.status);
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, want.err);
        if (want.status == 0) {
            Bytes file = header;
            file.insert(file.end(), want.pixels.begin(), want.pixels.end());
            EXPECT_TRUE(read_file(dir.file(output)) == file) << "the bytes of " << output;
        } else {
            EXPECT_FALSE(file_exists(dir.file(output)));
        }
        std::remove(dir.file(output).c_str());
        std::remove(dir.file(row.name).c_str());
    }
}

TEST_F(BoundedMemory, PngFilesCostWhatTheirDataHolds) {
    check_rows(dir, png_rows());
}

TEST_F(BoundedMemory, ExrFilesCostWhatTheirDataHolds) {
    check_rows(dir, exr_rows());
}

TEST_F(BoundedMemory, OtherFilesCostWhatTheirDataHolds) {
    check_rows(dir, other_rows());
}

TEST_F(BoundedMemory, TiffFilesCostWhatTheirImageAsks) {
    check_rows(dir, tiff_rows());
}

// Three planes of 8 x 524288 pixels in one-row strips, streamed on 16 threads: each thread's
// libtiff handle holds no strip table, so the run fits where 48 handles of the whole table (8
// MiB each) would not. glibc reserves 64 MiB of address space for the malloc arena of each
// thread, up to eight per processor: space the limit counts though it holds no memory, so two
// arenas make the run alike on every machine.
TEST_F(BoundedMemory, ATiffOfManyStripsOnManyThreads) {
    const std::uint32_t w = 8, h = 524288;
    write_file(dir.file("h.tif"), row_strips_tiff(w, h));
    const std::vector<std::string> args = {"h.tif", "h.tif", "h.tif", "-o", "out.ppm"};
    RunOptions options;
    options.cwd = dir.path();
    // The picture of one thread and no limit, to compare with.
    options.env = {"LUMITINT_THREADS=1"};
    ASSERT_EQ(run(LUMITINT_PATH, args, options).status, 0);
    const Bytes picture = read_file(dir.file("out.ppm"));
    ASSERT_EQ(std::remove(dir.file("out.ppm").c_str()), 0);
    options.address_space_limit = kAddressSpace;
    options.env = {"LUMITINT_THREADS=16", "MALLOC_ARENA_MAX=2"};
    const RunResult r = run(LUMITINT_PATH, args, options);
    const std::string dims = "h.tif: [8 x 524288] \n";
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kRangeLine + dims + dims + dims);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(dir.file("out.ppm")) == picture) << "the bytes of out.ppm";

    // hfconvert streams it into a raw PGM file alike.
    const RunResult c = run(HFCONVERT_PATH, {"h.tif", "out.pg8"}, options);
    EXPECT_EQ(c.status, 0) << c.err;
    Bytes want;
    const std::string pgm = "P5\n8 524288\n255\n";
    want.assign(pgm.begin(), pgm.end());
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) want.push_back(static_cast<std::uint8_t>(x * 37 + y));
    }
    EXPECT_TRUE(read_file(dir.file("out.pg8")) == want) << "the bytes of out.pg8";
}

}  // namespace
}  // namespace lt::test
