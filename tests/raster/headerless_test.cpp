// SRTM height tiles and R16 heightmaps: headerless squares of 16-bit samples, read by their
// ending, their size from the file's; written as their readers read them. The refusals of
// damaged files through the programs are in converter/hostile_test.cpp.

#include "raster/headerless.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/georeference.h"
#include "common/input_file.h"
#include "raster/raster.h"
#include "raster/read_request.h"
#include "raster/rows.h"
#include "raster/samples.h"
#include "support/files.h"
#include "support/raster_io.h"
#include "support/run.h"
#include "support/trap.h"

namespace lt::test {
namespace {

// NaN compares unequal to itself, so a sample expected to be kNaN is tested with std::isnan;
// EXPECT_EQ would fail even where the reader is right.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The cast to uint16_t takes a negative sample modulo 65536, which gives its two's complement
// bits: -32768 becomes 0x8000 and goes out as 80 00, -1 as FF FF. The second push_back keeps the
// low eight bits.
Bytes big_endian(const std::vector<int>& samples) {
    Bytes b;
    for (int s : samples) {
        const auto u = static_cast<std::uint16_t>(s);
        b.push_back(static_cast<std::uint8_t>(u >> 8));
        b.push_back(static_cast<std::uint8_t>(u));
    }
    return b;
}

// Low byte first: 4660, which is 0x1234, goes out as 34 12. The samples are unsigned here, 0 to
// 65535, where those of big_endian are signed.
Bytes little_endian(const std::vector<unsigned>& samples) {
    Bytes b;
    for (unsigned s : samples) append_u16le(b, s);
    return b;
}

// The same bytes read from a file and from memory (as from a pipe, read to its end first).
void expect_read_both_ways(Reader reader,
                           int (*from)(HeightfieldValues&, std::uint32_t&, std::uint32_t&,
                                       const char*, InputFile&),
                           const std::string& path, const Bytes& bytes, std::uint32_t side,
                           const std::vector<float>& want) {
    write_file(path, bytes);
    const ReadResult r = read_with(reader, path);
    ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.outcome.out + r.outcome.err, "");
    EXPECT_EQ(r.width, side);
    EXPECT_EQ(r.height, side);
    // The second read takes its bytes from the InputFile opened on memory. An ASSERT inside the
    // lambda leaves just the lambda, not the test, so the width and the number of samples are
    // checked again after trap has come back.
    ReadResult m;
    m.outcome = trap([&] {
        InputFile in;
        ASSERT_TRUE(in.open_memory(bytes.data(), bytes.size()));
        m.status = from(m.values, m.width, m.height, path.c_str(), in);
    });
    ASSERT_TRUE(m.outcome.returned()) << m.outcome.err;
    EXPECT_EQ(m.width, side);
    const std::vector<float> got = r.list(), got_memory = m.list();
    // Both lengths must be asserted before the loop, which indexes got and got_memory by the
    // length of want.
    ASSERT_EQ(got.size(), want.size());
    ASSERT_EQ(got_memory.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (std::isnan(want[i])) {
            EXPECT_TRUE(std::isnan(got[i]) && std::isnan(got_memory[i])) << "sample " << i;
        } else {
            EXPECT_EQ(got[i], want[i]) << "sample " << i;
            EXPECT_EQ(got_memory[i], want[i]) << "sample " << i;
        }
    }
}

// Nine samples make 18 bytes, hence a side of 3. Of the two lowest values, -32768 alone stands for
// no data: its neighbour -32767 has to come back as a number.
TEST(Hgt, ReadsBigEndianSignedMetresWithNoDataAsNaN) {
    TempDir dir;
    const std::vector<int> samples = {-32768, -1, 0, 1, 8848, -430, 32767, 256, -32767};
    std::vector<float> want;
    for (int s : samples) want.push_back(s == -32768 ? kNaN : static_cast<float>(s));
    expect_read_both_ways(read_hgt, read_hgt_from, dir.file("N45E006.hgt"), big_endian(samples), 3,
                          want);
    // A single sample is a square too.
    expect_read_both_ways(read_hgt, read_hgt_from, dir.file("one.hgt"), big_endian({-5}), 1,
                          {-5.0f});
}

// Halves round away from zero (2.5 to 3, -2.5 to -3, -0.5 to -1), and the result is held to
// -32767..32767. The lower bound is not -32768 because that sample is kept for NaN: a height of
// -32768.0 is written as -32767, so it can't be read back as no data.
TEST(Hgt, WritesRoundedClampedMetresAndNoData) {
    const struct {
        float value;
        int sample;
    } cases[] = {
        {0.0f, 0},           {0.49f, 0},          {0.5f, 1},       {-0.5f, -1},
        {2.5f, 3},           {-2.5f, -3},         {1234.6f, 1235}, {32766.6f, 32767},
        {32767.0f, 32767},   {40000.0f, 32767},   {kInf, 32767},   {-32766.6f, -32767},
        {-32767.4f, -32767}, {-32768.0f, -32767}, {-1e9f, -32767}, {-kInf, -32767},
        {kNaN, -32768},      {-0.0f, 0},
    };
    std::vector<float> values;
    std::vector<int> samples;
    for (const auto& c : cases) {
        values.push_back(c.value);
        samples.push_back(c.sample);
    }
    // The 18 cases are no square, so seven more samples of 7 fill the tile up to 25. A case added
    // to the table takes the place of one filler; beyond 25 cases the side given to write_hgt must
    // grow as well.
    while (values.size() < 25) {  // a 5 x 5 tile
        values.push_back(7.0f);
        samples.push_back(7);
    }
    TempDir dir;
    const std::string path = dir.file("N00E000.hgt");
    // Starts at -1 so that a write_hgt that never returned can't pass for one that returned 0.
    int status = -1;
    const Outcome o = trap([&] { status = write_hgt(values.data(), 5, 5, path.c_str()); });
    ASSERT_TRUE(o.returned()) << o.err;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(o.out + o.err, "");
    EXPECT_EQ(read_file(path), big_endian(samples));
}

TEST(Hgt, ARasterThatIsNotSquareIsNoTile) {
    TempDir dir;
    const std::string path = dir.file("N45E006.hgt");
    const std::vector<float> values(6, 1.0f);
    // The call is expected to end with exit status 1 instead of returning, so its result is
    // dropped. The empty directory checked below shows that the refusal leaves no partial file
    // behind.
    const Outcome o = trap([&] { (void)write_hgt(values.data(), 2, 3, path.c_str()); });
    EXPECT_EQ(o.exit_status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Error: " + path + " cannot hold a 2 x 3 raster.\n");
    EXPECT_TRUE(list_dir(dir.path()).empty());
}

// The name gives the south-west corner of a one-degree tile, while sample (0, 0) lies in its
// north-west corner, so north is the named latitude plus one: N45 gives 46, S12 gives -12 + 1 =
// -11. Leading directories are skipped and small letters accepted. Refused are a latitude above
// 90, a longitude above 180, a longitude of two digits, a wrong hemisphere letter and anything
// between the digits and the ending.
TEST(Hgt, TheNamePlacesTheTile) {
    const struct {
        const char* name;
        bool placed;
        double west, north;  // the centre of sample (0, 0)
    } cases[] = {
        {"N45E006.hgt", true, 6, 46},     {"tiles/S12W077.hgt", true, -77, -11},
        {"/a/b/n00e000.hgt", true, 0, 1}, {"S90W180.hgt", true, -180, -89},
        {"N91E000.hgt", false, 0, 0},     {"N45E181.hgt", false, 0, 0},
        {"N45E06.hgt", false, 0, 0},      {"X45E006.hgt", false, 0, 0},
        {"N45E006x.hgt", false, 0, 0},    {"topo.hgt", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Georeference g;
        // 1201 samples on a side have 1200 gaps between them, and the first and last lie on the
        // tile's edges, so the spacing expected below is 1/1200 of a degree, not 1/1201.
        ASSERT_EQ(hgt_georeference(c.name, 1201, &g), c.placed);
        if (!c.placed) {
            EXPECT_TRUE(g.empty());
            continue;
        }
        EXPECT_EQ(g, make_georeference(c.west, c.north, 1.0 / 1200, 1.0 / 1200, 4326, true, true));
        // As GDAL gives the tile: the area origin half a sample to the north-west.
        GeoTransform t;
        // The georeference holds the centre of the first sample, the transform the outer corner of
        // its cell, hence the shift by 0.5/1200 west and north. row_y is negative because rows run
        // southwards while latitude grows northwards.
        ASSERT_TRUE(geo_transform(g, &t));
        EXPECT_DOUBLE_EQ(t.origin_x, c.west - 0.5 / 1200);
        EXPECT_DOUBLE_EQ(t.origin_y, c.north + 0.5 / 1200);
        EXPECT_DOUBLE_EQ(t.col_x, 1.0 / 1200);
        EXPECT_DOUBLE_EQ(t.row_y, -1.0 / 1200);
    }
    Georeference g;
    // A side of 1 has no gap between samples to divide the degree by, so even a well-formed name
    // places nothing.
    EXPECT_FALSE(hgt_georeference("N45E006.hgt", 1, &g));  // no spacing
}

// The reader hands the georeference of the name out with the raster, whole or streamed; a name
// that places no tile leaves the caller's as it was.
TEST(Hgt, TheReaderHandsTheTilesGeoreferenceOut) {
    TempDir dir;
    const std::string placed = dir.file("S12W077.hgt"), unplaced = dir.file("tile.hgt");
    // 25 samples give a side of 5 and so four gaps in the degree, which is the spacing of 0.25
    // expected below.
    write_file(placed, big_endian(std::vector<int>(25, 3)));
    write_file(unplaced, big_endian(std::vector<int>(25, 3)));
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed);
        HeightfieldRows rows;
        HeightfieldValues values;
        std::uint32_t w = 0, h = 0;
        Georeference g;
        ReadRequest request;
        request.georeference = &g;
        // Setting rows in the request is what asks for streaming. Without it rows stays as
        // constructed, and rows_are_whole is expected to hold for it.
        if (streamed) request.rows = &rows;
        const Outcome o = trap(
            [&] { ASSERT_EQ(read_heightfield_as(values, w, h, placed.c_str(), HGT, request), 0); });
        ASSERT_TRUE(o.returned()) << o.err;
        EXPECT_EQ(rows_are_whole(rows), !streamed);
        EXPECT_EQ(g, make_georeference(-77, -11, 0.25, 0.25, 4326, true, true));
        // Values that differ from the placed tile's, so that both a cleared georeference and one
        // left from the first read would show. The request still points at g, so the second read
        // could change it.
        const Georeference before = make_georeference(1, 2, 3, 4, 0, false, false);
        g = before;
        const Outcome u = trap([&] {
            ASSERT_EQ(read_heightfield_as(values, w, h, unplaced.c_str(), HGT, request), 0);
        });
        ASSERT_TRUE(u.returned()) << u.err;
        EXPECT_EQ(g, before);
    }
}

// The expected floats come from the table sample16_values(), indexed by the sample. The two checks
// after the loop tie that table to fixed numbers: 65535 is 1.0, and 32768 is 32768 / 65535.0,
// divided in double and then rounded to float.
TEST(R16, ReadsLittleEndianSamplesAsATargaHeightfieldDoes) {
    const std::vector<unsigned> samples = {0, 1, 255, 256, 32767, 32768, 65534, 65535, 4660};
    std::vector<float> want;
    for (unsigned s : samples) want.push_back(sample16_values()[s]);
    EXPECT_EQ(want[7], 1.0f);
    EXPECT_EQ(want[5], static_cast<float>(32768 / 65535.0));
    TempDir dir;
    expect_read_both_ways(read_r16, read_r16_from, dir.file("a.r16"), little_endian(samples), 3,
                          want);
    expect_read_both_ways(read_r16, read_r16_from, dir.file("a.raw"), little_endian(samples), 3,
                          want);
}

// The samples of the Targa heightfield writer, little-endian: for values on and between the
// samples, outside 0 to 1 (wrapped, as the Targa writer wraps them) and not numbers.
TEST(R16, WritesTheTargaWritersSamples) {
    const std::vector<float> values = {0.0f,   1.0f,  0.5f,  static_cast<float>(1000.5 / 65535),
                                       -0.25f, 1.5f,  kNaN,  static_cast<float>(65534.9 / 65535),
                                       2.0f,   -kInf, 1e20f, static_cast<float>(7.2 / 65535)};
    TempDir dir;
    const std::string r16 = dir.file("a.r16"), tga = dir.file("a.tga");
    const Outcome o = trap([&] {
        ASSERT_EQ(write_r16(values.data(), 4, 3, r16.c_str()), 0);
        ASSERT_EQ(write_tga_heightfield(values.data(), 4, 3, tga.c_str()), 0);
    });
    ASSERT_TRUE(o.returned()) << o.err;
    const Bytes t = read_file(tga);
    Bytes want;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // An uncompressed Targa file has an 18-byte header, then three bytes for each pixel here.
        // The sample sits in the second and third, low byte first: for i = 1 these are bytes 22
        // and 23. The shift binds tighter than the |, so no brackets are needed.
        EXPECT_EQ(t[18 + 3 * i + 1] | t[18 + 3 * i + 2] << 8, sample16_of(values[i])) << i;
        append_u16le(want, sample16_of(values[i]));
    }
    EXPECT_EQ(read_file(r16), want);
    // The comparisons above take both sides from sample16_of and would agree even if it were off,
    // so three samples are held to plain numbers. Value i lies at bytes 2i and 2i + 1: index 1 at
    // 2 and 3, index 3 at 6 and 7, index 7 at 14 and 15.
    EXPECT_EQ(want[2] | want[3] << 8, 65535);    // 1.0
    EXPECT_EQ(want[6] | want[7] << 8, 1000);     // 1000.5 / 65535, truncated
    EXPECT_EQ(want[14] | want[15] << 8, 65534);  // 65534.9 / 65535
}

// A regular file is left in place for a caller that asks for rows, and its blocks read as the
// whole read reads them.
TEST(HeaderlessRows, RegularFilesAreStreamed) {
    TempDir dir;
    std::vector<int> hgt;
    std::vector<unsigned> r16;
    for (int i = 0; i < 300 * 300; ++i) {
        // The modulo term stays within -30000..29999 and so never hits -32768: no data falls
        // exactly on each seventh sample.
        hgt.push_back(i % 7 == 0 ? -32768 : (i * 37) % 60000 - 30000);
        // 4099 is odd, so its multiples run through all 65536 sample values before repeating, and
        // 90000 samples are enough to cover them. The largest product, 89999 * 4099, still fits an
        // int.
        r16.push_back(static_cast<unsigned>(i * 4099) % 65536);
    }
    const struct {
        std::string path;
        Bytes bytes;
        Reader reader;
    } cases[] = {{dir.file("N01E001.hgt"), big_endian(hgt), read_hgt},
                 {dir.file("map.r16"), little_endian(r16), read_r16},
                 {dir.file("map.raw"), little_endian(r16), read_r16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        write_file(c.path, c.bytes);
        const ReadResult whole = read_with(c.reader, c.path);
        ASSERT_TRUE(whole.outcome.returned());
        HeightfieldRows rows;
        std::uint32_t w = 0, h = 0;
        const Outcome o =
            trap([&] { ASSERT_EQ(open_heightfield_rows(rows, w, h, c.path.c_str()), 0); });
        ASSERT_TRUE(o.returned()) << o.err;
        EXPECT_EQ(o.out + o.err, "");
        EXPECT_FALSE(rows_are_whole(rows));
        ASSERT_EQ(w, 300u);
        ASSERT_EQ(h, 300u);
        std::vector<float> block(1000);
        int error = 0;
        // The blocks begin at the first sample, in the middle of a row (12345 is row 41, column
        // 45) and 1000 before the end, so that the last one stops exactly at the final sample. At
        // 1000 samples each they run across several rows of 300.
        for (std::uint64_t first : {0ull, 12345ull, 300ull * 300 - 1000}) {
            const float* got =
                read_rows_part(rows, first, block.size(), block.data(), 0, 1, &error);
            ASSERT_NE(got, nullptr);
            // The samples are taken through the returned pointer, not from block, and compared
            // with the whole read at the same offset, first + i.
            for (std::size_t i = 0; i < block.size(); ++i) {
                const float want = whole.values[first + i];
                if (std::isnan(want)) {
                    EXPECT_TRUE(std::isnan(got[i]));
                } else {
                    EXPECT_EQ(got[i], want) << first + i;
                }
            }
        }
    }
}

// --size through both programs: a raster of any width and height, checked against the file's
// size; a value that is no WxH refused before any file is read.
TEST(R16Size, BothProgramsTakeTheSizeOfAHeightmapThatIsNotSquare) {
    TempDir dir;
    std::vector<unsigned> samples;
    // Six samples are 12 bytes: enough for 3x2 or 2x3, but between the squares of 2 (8 bytes) and
    // 3 (18 bytes), so without --size the file is refused.
    for (unsigned i = 0; i < 6; ++i) samples.push_back(i * 10000);
    write_file(dir.file("m.raw"), little_endian(samples));
    // Run without arguments, the program prints its usage to stderr. The case whose --size has no
    // value after it expects that same text.
    const std::string usage = [] {
        RunResult r = run(HFCONVERT_PATH, {});
        return r.err;
    }();
    // The common start of the refusals; each case adds the value as given, the closing quote and
    // the newline. 4294967296 is one more than 32 bits hold and must be refused, not wrapped to 0.
    const std::string bad =
        "Error: --size takes a width and a height from 1 to 4294967295 as WxH, "
        "not \"";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"--size", "3x2", "m.raw", "o.r16"}, 0, "Writing R16 heightmap...\n", ""},
        {{"m.raw", "--size=3X2", "o.pg8"}, 0, "Writing PGM binary...\n", ""},
        {{"--size", "2x3", "m.raw", "o.tif"}, 0, "Writing TIFF file...\n", ""},
        {{"--size=3x3", "m.raw", "o.r16"},
         1,
         "",
         "Error: m.raw has 12 bytes, but --size 3x3 takes 18 bytes.\n"},
        {{"m.raw", "o.r16"},
         1,
         "",
         "Error: m.raw has 12 bytes, which is no square of 2-byte samples: a side of 2 takes 8 "
         "bytes, one of 3 takes 18 (--size WxH gives another size).\n"},
        {{"--size", "0x2", "m.raw", "o.r16"}, 1, "", bad + "0x2\"\n"},
        {{"--size", "3x", "m.raw", "o.r16"}, 1, "", bad + "3x\"\n"},
        {{"--size=3x2x1", "m.raw", "o.r16"}, 1, "", bad + "3x2x1\"\n"},
        {{"--size", "4294967296x1", "m.raw", "o.r16"}, 1, "", bad + "4294967296x1\"\n"},
        {{"m.raw", "o.r16", "--size"}, 1, "", usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        // Running inside the temporary directory lets the arguments be bare names, so the messages
        // name m.raw without a path that changes from run to run.
        const RunResult r = run(HFCONVERT_PATH, c.args, {.cwd = dir.path()});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        const std::vector<std::string> files = list_dir(dir.path());
        // A run that succeeds leaves the input and one output, a refused one the input alone.
        // Outputs are then removed, or the next case would count them too.
        EXPECT_EQ(files.size(), c.status == 0 ? 2u : 1u);
        for (const std::string& f : files) {
            if (f != "m.raw") std::remove(dir.file(f).c_str());
        }
    }
    // The loop has removed its outputs, so o.r16 is made once more: it is compared with the
    // samples below and then serves lumitint as its third plane.
    EXPECT_EQ(run(HFCONVERT_PATH, {"--size", "3x2", "m.raw", "o.r16"}, {.cwd = dir.path()}).status,
              0);
    // As a Targa heightfield's samples come back through the same two helpers.
    std::vector<unsigned> back;
    for (unsigned s : samples) back.push_back(sample16_of(sample16_values()[s]));
    EXPECT_EQ(read_file(dir.file("o.r16")), little_endian(back));

    // lumitint: every R16 plane of that size; a wrong one refused before the picture.
    RunResult r = run(LUMITINT_PATH, {"--size", "3x2", "m.raw", "m.raw", "o.r16", "-o", "p.ppm"},
                      {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "H [0.00-1.00]  S [0.00-1.00]  L [0.00-1.00]\n"
              "m.raw: [3 x 2] \nm.raw: [3 x 2] \no.r16: [3 x 2] \n");
    EXPECT_TRUE(file_exists(dir.file("p.ppm")));
    // Removed so that the later check for p.ppm speaks of the refused run and not of this picture.
    std::remove(dir.file("p.ppm").c_str());
    // Here the file is longer than the size asks for, 12 bytes against 2 * 2 * 2 = 8. Too many
    // bytes are refused just as too few are, not cut off.
    r = run(LUMITINT_PATH, {"--size=2x2", "m.raw", "m.raw", "m.raw", "-o", "p.ppm"},
            {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: m.raw has 12 bytes, but --size 2x2 takes 8 bytes.\n");
    EXPECT_FALSE(file_exists(dir.file("p.ppm")));
    r = run(LUMITINT_PATH, {"--size", "x", "m.raw", "m.raw", "m.raw"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    // Empty output shows that the bad value stops the program before even the line of H, S and L
    // ranges is printed.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, bad + "x\"\n");
}

}  // namespace
}  // namespace lt::test
