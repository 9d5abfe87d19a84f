/*
 * Checks the ASCII grid reader and writer from three sides. In-process calls go through trap,
 * which yields an Outcome holding the text printed and whether the call returned, so a test looks
 * at that before it trusts the values. Refusals, recognition by content and input from a pipe are
 * checked on hfconvert run as a process. For a second opinion a Python script has GDAL write grids
 * that our reader must read alike, and read grids that our writer made. Floats are mostly compared
 * by their bits, with nodata expected as NaN.
 */
#include "raster/asc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/georeference.h"
#include "raster/raster.h"
#include "raster/read_request.h"
#include "support/files.h"
#include "support/run.h"
#include "support/trap.h"

namespace lt::test {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Look at outcome first: when the read does not return, the size stays 0 x 0 and the other members
// say nothing about the file.
struct AscRead {
    Outcome outcome;
    HeightfieldValues values;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Georeference georeference;
};

// Goes through the general read_heightfield and not an ASCII grid entry point, so choosing the
// reader is tested along with the parsing. The request only points at r.georeference, so r has to
// outlive the call.
AscRead read_asc(const std::string& path) {
    AscRead r;
    ReadRequest request;
    request.georeference = &r.georeference;
    r.outcome = trap([&] {
        EXPECT_EQ(lt::read_heightfield(r.values, r.width, r.height, path.c_str(), request), 0);
    });
    return r;
}

// Comparing bit patterns tells -0 from 0, which == on floats would let pass.
std::uint32_t bits(float v) {
    return std::bit_cast<std::uint32_t>(v);
}

// Hexadecimal notation gives a double exactly, so no decimal rounding creeps in between this
// process and the script. The longest finite form, such as -0x1.fffffffffffffp+1023, is far
// shorter than the buffer.
std::string hex(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", v);
    return text;
}

// Every value of a single's kinds: zeros of both signs, subnormals, the extremes, infinities,
// and numbers whose shortest text is long; then random bit patterns that are no NaN.
std::vector<float> awkward_values(std::size_t random_count, bool infinities = true) {
    // Tests overwrite entries by index (3 and 5) and the loop below counts on 18 entries, so a
    // change to this list has to be carried there. 16777217 is 2^24 + 1, which no single can hold:
    // it is stored as 16777216.
    std::vector<float> v = {0.0f,
                            -0.0f,
                            0.1f,
                            -2.5f,
                            1.0f / 3.0f,
                            16777217.0f,
                            std::numeric_limits<float>::denorm_min(),
                            -std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::min(),
                            -std::numeric_limits<float>::min(),
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::lowest(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            1.17549435e-38f,
                            -9999.0f,
                            123456.789f,
                            1e-7f};
    // The fixed seed makes a failing index point at the same value on the next run.
    std::mt19937 random(21);
    // A NaN pattern is dropped and another one drawn, so the result holds exactly 18 +
    // random_count values: 4018 for a count of 4000.
    while (v.size() < 18 + random_count) {
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        if (!std::isnan(f)) v.push_back(f);
    }
    // Infinities are replaced in place and not removed, which keeps the size and the indices the
    // tests rely on.
    if (!infinities) {
        // GDAL reads "inf" in a grid as the largest finite single.
        for (float& f : v) f = std::isinf(f) ? 0.5f : f;
    }
    return v;
}

TEST(AscRoundTrip, EveryValueReadsBackBitForBitAndNanIsNodata) {
    std::vector<float> values = awkward_values(4000);
    // One NaN in the grid is enough to make the writer declare -9999 as nodata, which decides how
    // the ordinary -9999 at index 15 reads back.
    values[5] = std::nanf("");
    values[values.size() - 1] = std::nanf("");
    const std::uint32_t width = 113;
    // Whole rows only: 4018 / 113 gives 35 rows, so the first 3955 values are written and
    // compared.
    const auto height = static_cast<std::uint32_t>(values.size() / width);
    TempDir dir;
    const std::string path = dir.file("grid.asc");
    const Outcome w =
        trap([&] { EXPECT_EQ(write_heightfield(values.data(), width, height, path.c_str()), 0); });
    ASSERT_TRUE(w.returned()) << w.err;
    EXPECT_EQ(w.out, "Writing ASCII grid...\n");
    EXPECT_EQ(w.err, "");

    AscRead r = read_asc(path);
    ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
    EXPECT_EQ(r.outcome.out, "");
    EXPECT_EQ(r.outcome.err, "");
    ASSERT_EQ(r.width, width);
    ASSERT_EQ(r.height, height);
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
        // An ordinary -9999 in a grid that has nodata is written with the same text as a NaN, so
        // both come back as NaN. The two cannot be told apart once in the file.
        if (std::isnan(values[i]) || values[i] == -9999.0f) {
            EXPECT_TRUE(std::isnan(r.values[i])) << i;
        } else {
            EXPECT_EQ(bits(r.values[i]), bits(values[i])) << i << " " << values[i];
        }
    }
    // No georeference written: the corner (0, 0) and cells 1 wide.
    EXPECT_EQ(r.georeference, make_georeference(0, height, 1, 1, 0, false, false));
}

// Pins the file byte for byte: the padding after the keys, the space that starts each row, the
// shortest number text that reads back as the same single, and which optional header lines appear.
TEST(AscWrite, HeaderAsGdalLaysItOut) {
    struct Case {
        const char* label;
        std::vector<float> values;
        const Georeference* georeference;
        std::string file;
    };
    // The second argument is the top edge, while the file names the bottom one: 21 - 2 rows * 0.25
    // = 20.5 is the yllcorner expected below.
    const Georeference square = make_georeference(10.5, 21.0, 0.25, 0.25, 4326, true, false);
    // Cells 2 wide and 0.5 high cannot be told by one cellsize, so dx and dy take its place. The
    // bottom edge is 2 - 1 * 0.5 = 1.5.
    const Georeference oblong = make_georeference(-3.0, 2.0, 2.0, 0.5, 0, false, false);
    // The NODATA_value line is expected just in the case that holds a NaN. In the first case the
    // georeference is null, which stands for the corner (0, 0) and cells 1 wide.
    const Case cases[] = {
        {"plain",
         {1.5f, -2.0f, 3.0f, 4.0f, 5.0f, 6.25f},
         nullptr,
         "ncols        3\nnrows        2\nxllcorner    0\nyllcorner    0\ncellsize     1\n"
         " 1.5 -2 3\n 4 5 6.25\n"},
        {"nodata",
         {1.0f, std::nanf(""), 0.1f, 1e-45f, -0.0f, 3e38f},
         &square,
         "ncols        3\nnrows        2\nxllcorner    10.5\nyllcorner    20.5\n"
         "cellsize     0.25\nNODATA_value  -9999\n 1 -9999 0.1\n 1e-45 -0 3e+38\n"},
        {"oblong",
         {7.0f, 8.0f},
         &oblong,
         "ncols        2\nnrows        1\nxllcorner    -3\nyllcorner    1.5\ndx           2\n"
         "dy           0.5\n 7 8\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.file(std::string(c.label) + ".asc");
        // The case with two values is a single row of 2; those with six are 2 rows of 3.
        const std::uint32_t width = c.values.size() == 2 ? 2 : 3;
        const std::uint32_t height = static_cast<std::uint32_t>(c.values.size()) / width;
        const Outcome w = trap([&] {
            EXPECT_EQ(asc::write(c.values.data(), width, height, path.c_str(), c.georeference), 0);
        });
        ASSERT_TRUE(w.returned()) << w.err;
        const Bytes b = read_file(path);
        EXPECT_EQ(std::string(b.begin(), b.end()), c.file);
    }
}

// Reads headers in forms that our own writer does not produce. Keys may come in any case and
// order, and values are taken as one stream, so line ends need not match rows.
TEST(AscRead, HeaderForms) {
    struct Case {
        const char* label;
        std::string text;
        std::uint32_t width, height;
        std::vector<float> values;  // NaN for nodata
        Georeference georeference;
    };
    const float nan = std::nanf("");
    // The georeferences expected are worked out from the bottom left. In the second case xllcenter
    // -1 with cells of 2 puts the left edge at -1 - 1 = -2; yllcenter 1 puts the bottom at 0, and
    // 2 rows of 2 put the top at 4. In the last case 1e39 overflows to infinity and -1e-50
    // underflows to a zero that keeps its sign.
    const Case cases[] = {
        {"gdal's own",
         "ncols        2\nnrows        2\nxllcorner    10.500000000000\n"
         "yllcorner    19.750000000000\ncellsize     0.250000000000\nNODATA_value  -9999\n"
         " 0.10000000149011611938 -9999\n 3.4028234663852885981e+38 1.4012984643248170709e-45\n",
         2,
         2,
         {0.1f, nan, std::numeric_limits<float>::max(), 1e-45f},
         make_georeference(10.5, 20.25, 0.25, 0.25, 0, false, false)},
        {"any case, any order, centres, CRLF, '+', lines unlike rows",
         "CellSize 2\r\nNRows 2\r\nYLLCENTER 1\r\nnCoLs 3\r\nxllCenter -1\r\n"
         "+1 2\r\n3 4 5 +.5\r\n",
         3,
         2,
         {1, 2, 3, 4, 5, 0.5f},
         make_georeference(-2, 4, 2, 2, 0, false, false)},
        {"GDAL's dx and dy, a float nodata, inf and nan",
         "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ndx 2\ndy 0.5\nnodata_value -3.4e38\n"
         "-3.4e38 inf\n-inf nan",
         2,
         2,
         {nan, INFINITY, -INFINITY, nan},
         make_georeference(0, 1, 2, 0.5, 0, false, false)},
        {"values beyond a single's range",
         "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\n"
         "cellsize 1\n1e39 -1e-50\n",
         2,
         1,
         {INFINITY, -0.0f},
         make_georeference(0, 1, 1, 1, 0, false, false)},
    };
    TempDir dir;
    const std::string path = dir.file("grid.asc");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_file(path, c.text);
        AscRead r = read_asc(path);
        ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
        EXPECT_EQ(r.outcome.err, "");
        ASSERT_EQ(r.width, c.width);
        ASSERT_EQ(r.height, c.height);
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            // NaN is tested by kind alone, since its bits are no part of what the reader promises.
            if (std::isnan(c.values[i])) {
                EXPECT_TRUE(std::isnan(r.values[i])) << i;
            } else {
                EXPECT_EQ(bits(r.values[i]), bits(c.values[i])) << i;
            }
        }
        EXPECT_EQ(r.georeference, c.georeference);
    }
}

// Refusals, through hfconvert: status 1, the message, nothing on standard output, no file.
TEST(AscRead, RefusalsEndTheProcess) {
    // A valid 2 x 2 header, for the cases whose fault lies in the values after it.
    const std::string head = "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n";
    struct Case {
        const char* label;
        std::string text;
        std::string reason;
    };
    // Positions in messages count from 1: value 4 of a grid 2 wide is row 2, column 2. The spaces
    // in "fewer" make the text long enough for 4 values; without them the size check would refuse
    // it first, as in the last case, where 4 bytes hold at most 2 values of one digit and a
    // separator.
    const Case cases[] = {
        {"no nrows", "ncols 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2\n",
         "the header has no nrows"},
        {"negative nrows", "ncols 2\nnrows -2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2\n",
         "the header's nrows is no whole number from 1 to 4294967295"},
        {"fractional ncols", "ncols 2.5\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2\n",
         "the header's ncols is no whole number from 1 to 4294967295"},
        {"negative cellsize", "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize -1\n1 2\n",
         "the header's cellsize is not above 0"},
        {"no cellsize", "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\n1 2\n",
         "the header has no cellsize"},
        {"no yll", "ncols 2\nnrows 1\nxllcorner 0\ncellsize 1\n1 2\n",
         "the header has neither yllcorner nor yllcenter"},
        {"both xll", "ncols 2\nnrows 1\nxllcorner 0\nxllcenter 0\nyllcorner 0\ncellsize 1\n1 2\n",
         "the header gives both xllcorner and xllcenter"},
        {"twice", "ncols 2\nNCOLS 2\nnrows 1\n", "the header gives ncols twice"},
        {"unknown key", "ncols 2\nnrows 1\nbyteorder LSBFIRST\n",
         "the header has an unknown key \"byteorder\""},
        {"key without number", "ncols two\n", "the header's ncols has no number"},
        {"no number", head + "1 2\n3 x\n", "value 4 (row 2, column 2) is no number"},
        {"number glued to text", head + "1 2\n3 4e\n", "value 4 (row 2, column 2) is no number"},
        {"fewer", head + "1 2 3                  \n", "it holds 3 values where its header says 4"},
        {"more", head + "1 2 3 4 5\n", "it holds more values than the 4 its header says"},
        {"2 GB nrows", "ncols 1\nnrows 2000000000\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2\n",
         "its header asks for 2000000000 values; the 4 bytes after it hold at most 2"},
    };
    TempDir dir;
    const std::string in = dir.file("bad.asc");
    const std::string out = dir.file("out.tif");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_file(in, c.text);
        const RunResult r = run(HFCONVERT_PATH, {in, out});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Could not read ASCII grid " + in + ": " + c.reason + ".\n");
        // The output must not even be created, so the input has to be refused before the writer
        // opens its file.
        EXPECT_NE(access(out.c_str(), F_OK), 0);
    }
}

// A header that asks for more than its file can hold is refused before the plane is had.
TEST(AscRead, HugeHeaderInATinyFileTakesNoMemory) {
    TempDir dir;
    const std::string in = dir.file("huge.asc");
    write_file(in,
               "ncols 4294967295\nnrows 4294967295\nxllcorner 0\nyllcorner 0\ncellsize 1\n"
               "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24\n");
    RunOptions options;
    // AddressSanitizer reserves far more address space than the limit: there the refusal's
    // message alone is checked.
#if !defined(__SANITIZE_ADDRESS__)
    options.address_space_limit = 512ll << 20;
#endif
    // With 512 MiB of address space, trying to allocate the plane would fail in some other way
    // than with this message. The product 4294967295 * 4294967295 still fits in 64 bits, and 63
    // bytes hold at most (63 + 1) / 2 = 32 values.
    const RunResult r = run(HFCONVERT_PATH, {in, dir.file("out.tif")}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not read ASCII grid " + in +
                         ": its header asks for 18446744065119617025 values; the 63 bytes after "
                         "it hold at most 32.\n");
}

TEST(AscRead, ReachedByContentAndThroughAPipe) {
    const std::string text = "NCOLS 2\nNROWS 1\nXLLCORNER 0\nYLLCORNER 0\nCELLSIZE 1\n0.5 0.25\n";
    TempDir dir;
    // The name claims a PGM on purpose: the reader has to be picked by the content, here with its
    // keys in capitals.
    const std::string named = dir.file("grid.pgm");
    write_file(named, text);
    const std::string out = dir.file("out.asc");
    RunResult r = run(HFCONVERT_PATH, {named, out});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes b = read_file(out);
    const std::string want =
        "ncols        2\nnrows        1\nxllcorner    0\nyllcorner    0\ncellsize     1\n"
        " 0.5 0.25\n";
    EXPECT_EQ(std::string(b.begin(), b.end()), want);

    // A pipe cannot be rewound, so the bytes looked at to recognise the format must still reach
    // the parser. The options keep a pointer to input, which therefore has to live until the run
    // is over.
    const Bytes input(text.begin(), text.end());
    RunOptions options;
    options.input = &input;
    r = run(HFCONVERT_PATH, {"/dev/stdin", out}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    b = read_file(out);
    EXPECT_EQ(std::string(b.begin(), b.end()), want);
}

// GDAL's reading of a grid: its geotransform, nodata, size and values.
struct GdalGrid {
    // Six numbers in GDAL's order: origin x, column x, row x, origin y, column y, row y. The tests
    // list the GeoTransform members in the same order to compare them.
    std::vector<double> transform;
    std::string nodata;
    std::uint32_t width = 0, height = 0;
    std::vector<float> values;
};

// Parses the script's output by position: a label and six numbers, a label and the nodata, a label
// and the size, then the values. When the script fails, the failure is recorded and the size may
// stay 0, so callers check the size before they index.
GdalGrid gdal_read(const std::string& path) {
    GdalGrid g;
    const RunResult r = run(kPython, {GDAL_ASC_SCRIPT, "read", path});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string word, token;
    lines >> word;
    // Numbers are taken as words and given to strtod because stream extraction does not reliably
    // parse hexadecimal floats. Testing i first keeps the loop from swallowing the label that
    // follows the sixth number.
    for (int i = 0; i < 6 && lines >> token; ++i)
        g.transform.push_back(std::strtod(token.c_str(), nullptr));
    lines >> word >> g.nodata >> word >> g.width >> g.height;
    while (lines >> token)
        g.values.push_back(static_cast<float>(std::strtod(token.c_str(), nullptr)));
    return g;
}

TEST(AscGdal, GridsGdalWritesAreReadAsGdalReadsThem) {
    // Without infinities, 58 values make 7 full rows of 8. The -9999 at index 15 is among them,
    // which the nodata check below needs.
    const std::vector<float> values = awkward_values(40, false);
    const std::uint32_t width = 8;
    const std::uint32_t height = static_cast<std::uint32_t>(values.size() / width);
    TempDir dir;
    for (const char* nodata : {"none", "-9999"}) {
        SCOPED_TRACE(nodata);
        const std::string path = dir.file(std::string("gdal_") + nodata + ".asc");
        // The script takes the height before the width, then the values row by row.
        std::vector<std::string> args = {GDAL_ASC_SCRIPT,
                                         "make",
                                         path,
                                         nodata,
                                         "-120.5",
                                         "38.25",
                                         "0.125",
                                         std::to_string(height),
                                         std::to_string(width)};
        for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
            args.push_back(hex(values[i]));
        const RunResult made = run(kPython, args);
        ASSERT_EQ(made.status, 0) << made.err;
        // The reference is what GDAL reads from the file, not the values handed to it, so any
        // rounding in GDAL's own text affects both sides alike.
        const GdalGrid g = gdal_read(path);
        AscRead r = read_asc(path);
        ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
        ASSERT_EQ(r.width, g.width);
        ASSERT_EQ(r.height, g.height);
        for (std::size_t i = 0; i < g.values.size(); ++i) {
            // GDAL leaves the marker among the values where our reader turns it into NaN. In the
            // file made with "none", -9999 is an ordinary number and has to keep its bits.
            if (std::string(nodata) != "none" && g.values[i] == -9999.0f) {
                EXPECT_TRUE(std::isnan(r.values[i])) << i;
            } else {
                EXPECT_EQ(bits(r.values[i]), bits(g.values[i])) << i;
            }
        }
        GeoTransform t;
        ASSERT_TRUE(geo_transform(r.georeference, &t));
        EXPECT_EQ((std::vector<double>{t.origin_x, t.col_x, t.row_x, t.origin_y, t.col_y, t.row_y}),
                  g.transform);
    }
}

// Centres lie half a cell inside the corner: the left edge is 10.5 - 0.25 = 10.25, the bottom
// 20.25 - 0.25 = 20 and the top 20 + 2 * 0.5 = 21. All of these are exact in binary, so the
// transforms can be compared with ==.
TEST(AscGdal, CentredHeadersAreReadAsGdalReadsThem) {
    TempDir dir;
    const std::string path = dir.file("centre.asc");
    write_file(path,
               "ncols 3\nnrows 2\nxllcenter 10.5\nyllcenter 20.25\ncellsize 0.5\n"
               "NODATA_value -1\n1 2.5 -1\n4 5 6.125\n");
    const GdalGrid g = gdal_read(path);
    AscRead r = read_asc(path);
    ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
    GeoTransform t;
    ASSERT_TRUE(geo_transform(r.georeference, &t));
    EXPECT_EQ((std::vector<double>{t.origin_x, t.col_x, t.row_x, t.origin_y, t.col_y, t.row_y}),
              g.transform);
    EXPECT_TRUE(std::isnan(r.values[2]));
    EXPECT_EQ(r.values[5], 6.125f);
}

TEST(AscGdal, GdalReadsOurGridsExactly) {
    std::vector<float> values = awkward_values(60, false);
    values[3] = std::nanf("");
    const std::uint32_t width = 6;
    const std::uint32_t height = static_cast<std::uint32_t>(values.size() / width);
    // A cell of 0.1 is not exact in binary, and the file holds the bottom edge, about 38.25 - 13 *
    // 0.1 = 36.95. GDAL has to get back to exactly 38.25 from it, so the writer's digits matter
    // here.
    const Georeference g0 = make_georeference(-120.5, 38.25, 0.1, 0.1, 0, false, false);
    TempDir dir;
    const std::string path = dir.file("ours.asc");
    const Outcome w =
        trap([&] { EXPECT_EQ(asc::write(values.data(), width, height, path.c_str(), &g0), 0); });
    ASSERT_TRUE(w.returned()) << w.err;
    const GdalGrid g = gdal_read(path);
    ASSERT_EQ(g.width, width);
    ASSERT_EQ(g.height, height);
    // This is -9999 as the script prints it, in hexadecimal.
    EXPECT_EQ(g.nodata, "-0x1.3878000000000p+13");
    GeoTransform t;
    ASSERT_TRUE(geo_transform(g0, &t));
    EXPECT_EQ((std::vector<double>{t.origin_x, t.col_x, t.row_x, t.origin_y, t.col_y, t.row_y}),
              g.transform);
    for (std::size_t i = 0; i < g.values.size(); ++i) {
        // GDAL returns the marker itself for nodata, so a NaN of ours is expected as -9999.
        const float want = std::isnan(values[i]) ? -9999.0f : values[i];
        EXPECT_EQ(bits(g.values[i]), bits(want)) << i;
    }
}

}  // namespace
}  // namespace lt::test

namespace lt::test {
namespace {

// hfconvert carries a grid's corner and cell size into the grid (and the GeoTIFF) it writes.
TEST(AscConvert, TheGeoreferenceGoesThroughHfconvert) {
    TempDir dir;
    const std::string in = dir.file("in.asc");
    const std::string out = dir.file("out.asc");
    write_file(in,
               "ncols 3\nnrows 2\nxllcenter 10.5\nyllcenter 20.25\ncellsize 0.5\n"
               "NODATA_value -1\n1 2.5 -1\n4 5 6.125\n");
    const RunResult r = run(HFCONVERT_PATH, {in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Writing ASCII grid...\n");
    const Bytes b = read_file(out);
    // Centres come out as corners, 10.5 - 0.25 = 10.25 and 20.25 - 0.25 = 20. The input's marker
    // -1 does not travel: it becomes NaN on reading, and the writer puts its own -9999.
    EXPECT_EQ(std::string(b.begin(), b.end()),
              "ncols        3\nnrows        2\nxllcorner    10.25\nyllcorner    20\n"
              "cellsize     0.5\nNODATA_value  -9999\n 1 2.5 -9999\n 4 5 6.125\n");
}

}  // namespace
}  // namespace lt::test
