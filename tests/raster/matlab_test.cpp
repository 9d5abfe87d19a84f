/*
 * Exercises the MATLAB level-4 matrix reader and writer against files built byte by byte, against
 * each other, and against SciPy. Each read goes through read_mat and each write through write_mat,
 * which run the code so that a process exit comes back as an Outcome with exit status, stdout and
 * stderr text. The tests can therefore pin exact messages as well as values. Two layouts meet
 * throughout: the file stores elements column after column, while the raster in memory is row
 * after row, with width equal to columns and height equal to rows. Values are compared by bit
 * pattern wherever signed zeros or NaNs matter.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "raster/matlab_fixture.h"
#include "raster/raster.h"
#include "support/files.h"
#include "support/outside.h"
#include "support/raster_io.h"
#include "support/run.h"
#include "support/trap.h"

namespace lt::test {
namespace {

ReadResult read_mat(const std::string& path) {
    return read_with(read_matlab, path);
}

// Returns how the writer ended. The result code is checked inside the trapped call, so when the
// writer exits instead of returning, that check is not reached and the caller must look at the
// Outcome itself.
Outcome write_mat(const std::vector<float>& values, std::uint32_t width, std::uint32_t height,
                  const std::string& path) {
    return trap(
        [&] { EXPECT_EQ(write_matlab(values.data(), width, height, path.c_str(), "topo"), 0); });
}

// Floats are compared through their bits because == would call 0.0 and -0.0 equal and would call a
// NaN different from itself.
std::uint32_t bits(float v) {
    return std::bit_cast<std::uint32_t>(v);
}
float from_bits(std::uint32_t b) {
    return std::bit_cast<float>(b);
}

// The exact line the reader prints to stdout once the file is open. It is expected even when the
// contents are rejected later, but not when the open itself fails.
std::string opening(const std::string& path) {
    return "Opening matlab file " + path + "...\n";
}

// Pins which values of the header's type field are taken and which end the process. Accepted codes
// fall into two groups: those whose elements come out with the fixture's values, and those
// announcing another element kind, where only the shape can be checked.
TEST(MatlabRead, TypeCodes) {
    struct Case {
        std::int32_t type;
        bool accepted;
        bool other_kind = false;  // accepted with elements of another kind than the fixture's
    };
    const Case cases[] = {
        {0, true},          {10, true},          {100, true},   {110, true},
        {10000, true},      {10010, true},       {-100, true},  {-10000, true},
        {90000, true},      {1, false},          {2, false},    {20, true, true},  // int32
        {30, true, true},                                                          // int16
        {40, true, true},                                                          // uint16
        {50, true, true},                                                          // uint8
        {1000, true, true},  // big-endian doubles, the header little-endian
        {1010, true, true},  // big-endian singles
        {1050, true, true}, {60, false},         {2000, false}, {1001, false},
        {-20, false},       {-10, false},        {-1, false},   {11, false},
        {-1000, false},     {1196314761, false},  // a PNG file's first four bytes, 0x89 "PNG"
    };
    TempDir dir;
    const std::string path = dir.file("m.mat");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Both values are exact in single precision, so the same expectations hold whether the
        // code makes the elements doubles or singles.
        write_file(path, matlab_file(c.type, 1, 2, {0.25, -3.0}));
        ReadResult r = read_mat(path);
        EXPECT_EQ(r.outcome.out, opening(path));
        if (c.accepted && c.other_kind) {
            // The elements are then read as that kind: only the shape is known.
            ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
            EXPECT_EQ(r.width, 2u);
            EXPECT_EQ(r.height, 1u);
        } else if (c.accepted) {
            ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.outcome.err, "");
            ASSERT_EQ(r.width, 2u);
            ASSERT_EQ(r.height, 1u);
            EXPECT_EQ(r.values[0], 0.25f);
            EXPECT_EQ(r.values[1], -3.0f);
        } else {
            EXPECT_EQ(r.outcome.exit_status, 1);
            // The message carries its own newline, so the system's error text lands on a second
            // line after the colon. "Success" is the text for errno 0: no system call failed, the
            // reader itself refused the file.
            EXPECT_EQ(r.outcome.err, "Unsupported file format type\n: Success\n");
        }
    }
}

TEST(MatlabRead, ElementsAreColumnMajorInBothPrecisions) {
    TempDir dir;
    const std::string path = dir.file("m.mat");
    for (std::int32_t type : {0, 10}) {
        SCOPED_TRACE(type);
        // rows 2, columns 3: file order e0..e5 is (0,0) (1,0) (0,1) (1,1) (0,2) (1,2).
        write_file(path, matlab_file(type, 2, 3, {0, 1, 2, 3, 4, 5}));
        ReadResult r = read_mat(path);
        ASSERT_TRUE(r.outcome.returned());
        ASSERT_EQ(r.width, 3u);
        ASSERT_EQ(r.height, 2u);
        // Row 0 of the raster collects elements 0, 2 and 4, and row 1 collects 1, 3 and 5. File
        // element k belongs at index (k / 2) + (k % 2) * 3, so element 3 lands at index 4.
        const std::vector<float> want = {0, 2, 4, 1, 3, 5};
        EXPECT_EQ(std::vector<float>(r.values.get(), r.values.get() + 6), want);
    }
}

// Shapes that take every path of the reader: many short columns, blocks of columns that do
// not divide the width, and columns too tall for one block (in pieces).
TEST(MatlabRead, LargeShapesLandInPlace) {
    struct Shape {
        std::uint32_t rows, columns;
    };
    const Shape shapes[] = {{1, 1000}, {37, 53}, {100, 130}, {4096, 20}, {140000, 2}, {300000, 1}};
    TempDir dir;
    const std::string path = dir.file("m.mat");
    for (std::int32_t type : {0, 10}) {
        for (const Shape& s : shapes) {
            SCOPED_TRACE(std::to_string(type) + ": " + std::to_string(s.rows) + " x " +
                         std::to_string(s.columns));
            std::vector<double> elements(std::size_t{s.rows} * s.columns);
            // Each element holds its own file position, so an element put in the wrong place shows
            // up. The largest position is below 300000, well under 2^24, so singles hold them all
            // exactly.
            for (std::size_t k = 0; k < elements.size(); ++k) elements[k] = static_cast<double>(k);
            write_file(path, matlab_file(type, s.rows, s.columns, elements));
            ReadResult r = read_mat(path);
            ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
            ASSERT_EQ(r.width, s.columns);
            ASSERT_EQ(r.height, s.rows);
            // Mismatches are counted and checked once, since a check per element could print
            // hundreds of thousands of failure lines.
            std::size_t wrong = 0;
            for (std::size_t y = 0; y < s.rows; ++y) {
                for (std::size_t x = 0; x < s.columns; ++x) {
                    // Pixel (x, y) is file element x * rows + y. With 37 rows and 53 columns,
                    // pixel (2, 5) sits at index 2 + 5 * 53 = 267 and must hold 2 * 37 + 5 = 79.
                    if (r.values[x + y * s.columns] != static_cast<float>(x * s.rows + y)) ++wrong;
                }
            }
            EXPECT_EQ(wrong, 0u);
        }
    }
}

TEST(MatlabRead, DoublesAreRoundedAndSinglesKeepTheirBits) {
    TempDir dir;
    const std::string path = dir.file("m.mat");

    // Covers inexact fractions, a value too large for a single (becomes infinity), one too small
    // (becomes -0, whose sign the bit comparison sees), and 2^24 + 1, which lies halfway between
    // two singles.
    const std::vector<double> doubles = {0.1, 1.0 / 3.0, -2.5, 1e300, -1e-300, 16777217.0};
    write_file(path, matlab_file(0, 1, 6, doubles));
    ReadResult d = read_mat(path);
    ASSERT_TRUE(d.outcome.returned());
    for (std::size_t i = 0; i < doubles.size(); ++i) {
        EXPECT_EQ(bits(d.values[i]), bits(static_cast<float>(doubles[i]))) << doubles[i];
    }
    EXPECT_EQ(d.values[0], 0.1f);
    EXPECT_EQ(d.values[3], std::numeric_limits<float>::infinity());
    EXPECT_EQ(d.values[5], 16777216.0f);  // ties to even

    const std::uint32_t singles[] = {
        0x7FA00001,  // signalling NaN with a payload
        0xFFC12345,  // negative quiet NaN with a payload
        0x80000000,  // -0
        0x00000001,  // smallest subnormal
        0x7F800000,  // infinity
        0x3DCCCCCD,  // 0.1f
    };
    Bytes b = matlab_header(10, 2, 3, 5);
    // The explicit length 5 takes in the terminating zero byte, matching the name length of 5 in
    // the header. With only four bytes here, the elements would start one byte off.
    append_text(b, std::string_view("topo", 5));
    // The patterns are appended as integers, so no floating-point conversion can quiet the
    // signalling NaN before it reaches the file.
    for (std::uint32_t s : singles) append_u32le(b, s);
    write_file(path, b);
    ReadResult s = read_mat(path);
    ASSERT_TRUE(s.outcome.returned());
    ASSERT_EQ(s.width, 3u);
    // Column-major: file element k is column k / 2, row k % 2.
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(bits(s.values[(k / 2) + (k % 2) * 3]), singles[k]) << k;
    }
}

// The name's length and content, the imaginary flag and anything after the real elements must
// leave the result unchanged. The same two values are expected from each file.
TEST(MatlabRead, HeaderFieldsThatDoNotMatter) {
    struct Case {
        const char* what;
        Bytes file;
    };
    // Builds a 1 x 2 file of singles. The name bytes are letters with no terminating zero, so the
    // elements can be found only through the name length. The trailing 99s differ from the real
    // elements and would show if the reader took its values from the end of the file.
    auto with_name = [](std::uint32_t name_length, std::uint32_t imaginary, std::size_t trailing) {
        Bytes b = matlab_header(10, 1, 2, name_length, imaginary);
        for (std::uint32_t i = 0; i < name_length; ++i)
            b.push_back(static_cast<std::uint8_t>('a' + i % 26));
        append_f32le(b, 1.5f);
        append_f32le(b, -7.0f);
        for (std::size_t i = 0; i < trailing; ++i) append_f32le(b, 99.0f);
        return b;
    };
    const Case cases[] = {
        {"no name", with_name(0, 0, 0)},
        {"name of 80 bytes", with_name(80, 0, 0)},
        {"name of 200 bytes", with_name(200, 0, 0)},
        {"name of 300000 bytes", with_name(300000, 0, 0)},
        {"imaginary part follows", with_name(5, 1, 2)},
        {"bytes after the elements", with_name(5, 0, 1)},
    };
    TempDir dir;
    const std::string path = dir.file("m.mat");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path, c.file);
        ReadResult r = read_mat(path);
        ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.outcome.err, "");
        ASSERT_EQ(r.width, 2u);
        ASSERT_EQ(r.height, 1u);
        EXPECT_EQ(r.values[0], 1.5f);
        EXPECT_EQ(r.values[1], -7.0f);
    }
}

TEST(MatlabRead, EmptyMatrices) {
    struct Case {
        std::uint32_t rows, columns, name_length;
    };
    // An empty matrix reads no elements, so even a name running past the end does no harm.
    const Case cases[] = {
        {0, 0, 5},           {0, 3, 5},           {4, 0, 5},
        {0, 4294967295u, 5}, {4294967295u, 0, 5}, {0, 2, 0x7FFFFFFF},
    };
    TempDir dir;
    const std::string path = dir.file("m.mat");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.columns));
        Bytes b = matlab_header(10, c.rows, c.columns, c.name_length);
        append_text(b, std::string_view("topo", 5));
        write_file(path, b);
        ReadResult r = read_mat(path);
        ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.outcome.out, opening(path));
        EXPECT_EQ(r.outcome.err, "");
        EXPECT_EQ(r.width, c.columns);
        EXPECT_EQ(r.height, c.rows);
        // Even with no elements the caller gets a non-null block, so a null pointer need not be
        // handled as a special form of an empty matrix.
        EXPECT_NE(r.values, nullptr);
    }
}

TEST(MatlabRead, FailureReports) {
    // The file is 20 bytes of header, 5 of name and 4 singles of 4 bytes, 41 in all. The cuts
    // below follow from that: 19 is one byte short of the header, 22 falls inside the name, and 25
    // leaves the name whole with no element after it.
    const Bytes two_by_two = matlab_file(10, 2, 2, {1, 2, 3, 4});
    auto cut = [&](std::size_t length) {
        return Bytes(two_by_two.begin(), two_by_two.begin() + static_cast<long>(length));
    };
    // Announces doubles of the given shape and name length but always stores a 5-byte name and a
    // single double, so large header fields promise far more than the file holds.
    auto header_only = [](std::uint32_t rows, std::uint32_t columns, std::uint32_t name_length) {
        Bytes b = matlab_header(0, rows, columns, name_length);
        append_text(b, std::string_view("topo", 5));
        append_f64le(b, 1.0);
        return b;
    };
    struct Case {
        const char* what;
        Bytes file;
        std::string err;
    };
    // Short files give errno 0 text because reaching the end of a file is not a system error. The
    // two huge shapes must be refused as allocation failures: 2^31 * 2^31 elements of 4 bytes is
    // 2^64 bytes, which wraps to 0 in 64-bit arithmetic and would otherwise pass for an empty
    // block.
    const Case cases[] = {
        {"empty file", {}, "Problem reading matlab file header.\n: Success\n"},
        {"cut inside the header", cut(19), "Problem reading matlab file header.\n: Success\n"},
        {"cut inside the name", cut(22), "Trouble reading data from file.\n: Success\n"},
        {"no elements", cut(25), "Trouble reading data from file.\n: Success\n"},
        {"cut inside the last element", cut(two_by_two.size() - 1),
         "Trouble reading data from file.\n: Success\n"},
        {"name of 200 bytes past the end", header_only(1, 1, 200),
         "Trouble reading data from file.\n: Success\n"},
        {"name length 0x7FFFFFFF", header_only(1, 1, 0x7FFFFFFF),
         "Trouble reading data from file.\n: Success\n"},
        {"rows and columns 0xFFFFFFFF", header_only(0xFFFFFFFF, 0xFFFFFFFF, 5),
         "Could not allocate memory for input array.\n: Cannot allocate memory\n"},
        {"rows 2^31, columns 2^31", header_only(0x80000000, 0x80000000, 5),
         "Could not allocate memory for input array.\n: Cannot allocate memory\n"},
    };
    TempDir dir;
    const std::string path = dir.file("bad.mat");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path, c.file);
        ReadResult r = read_mat(path);
        EXPECT_EQ(r.outcome.exit_status, 1);
        EXPECT_EQ(r.outcome.out, opening(path));
        EXPECT_EQ(r.outcome.err, c.err);
    }

    const std::string missing = dir.file("missing.mat");
    ReadResult r = read_mat(missing);
    EXPECT_EQ(r.outcome.exit_status, 1);
    // The opening line is printed only after the file has been opened, so stdout stays empty here.
    EXPECT_EQ(r.outcome.out, "");
    EXPECT_EQ(r.outcome.err, "could not open file.\n: No such file or directory\n");

    // A folder opens but cannot be read: the system's text says why.
    r = read_mat(dir.path());
    EXPECT_EQ(r.outcome.exit_status, 1);
    EXPECT_EQ(r.outcome.out, opening(dir.path()));
    EXPECT_EQ(r.outcome.err, "Problem reading matlab file header.\n: Is a directory\n");
}

// A file cut inside the elements ends the process, with every whole element before the cut
// already in its place and the rest still 0.
TEST(MatlabRead, ElementsBeforeTheCutAreStored) {
    struct Case {
        std::int32_t type;
        std::uint32_t rows, columns;
        std::size_t kept;         // whole elements before the cut
        std::size_t extra_bytes;  // bytes of the next element still there
    };
    // The cuts fall at the first element, at the last one, and in between. In the 100 x 130 shape,
    // 6450 elements are 64 full columns and half of the next. In the 300000 x 2 shape, 299999
    // stops one short of the first column's end and 500000 lies inside the second column.
    const Case cases[] = {
        {10, 3, 50, 0, 0},     {10, 3, 50, 100, 2},        {0, 3, 50, 149, 7},
        {10, 100, 130, 0, 3},  {10, 100, 130, 6450, 0},    {0, 100, 130, 12999, 1},
        {10, 300000, 2, 0, 0}, {10, 300000, 2, 299999, 3}, {0, 300000, 2, 500000, 5},
    };
    TempDir dir;
    const std::string path = dir.file("cut.mat");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + ": " + std::to_string(c.rows) + " x " +
                     std::to_string(c.columns) + " cut after " + std::to_string(c.kept));
        std::vector<double> elements(c.kept + 1);
        // Values start at 1, so a stored element can never be mistaken for the 0 expected after
        // the cut.
        for (std::size_t k = 0; k < elements.size(); ++k) elements[k] = static_cast<double>(k + 1);
        Bytes b = matlab_file(c.type, c.rows, c.columns, elements);
        // One element more than needed was written. Its 4 or 8 bytes are taken off and extra_bytes
        // of them put back, which leaves a partial element at the end. For type 10 with 2 extra
        // bytes the file shrinks by 2.
        b.resize(b.size() - (c.type == 10 ? 4 : 8) + c.extra_bytes);
        write_file(path, b);
        ReadResult r = read_mat(path);
        EXPECT_EQ(r.outcome.exit_status, 1);
        EXPECT_EQ(r.outcome.err, "Trouble reading data from file.\n: Success\n");
        // The output block must already have been handed over when the reader met the cut, or
        // there would be nothing to inspect after the exit.
        ASSERT_NE(r.values, nullptr);
        std::size_t wrong = 0;
        for (std::size_t k = 0; k < std::size_t{c.rows} * c.columns; ++k) {
            const float want = k < c.kept ? static_cast<float>(k + 1) : 0.0f;
            // Element k is in column k / rows and row k % rows. With 3 rows and 50 columns,
            // element 4 is column 1, row 1, which is raster index 51.
            if (r.values[(k / c.rows) + (k % c.rows) * c.columns] != want) ++wrong;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// A short file whose header announces 16 GB of values: either the system refuses the block,
// or it grants it lazily and the reader finds the elements missing at once.
TEST(MatlabRead, HugeHeaderOnAShortFile) {
    TempDir dir;
    const std::string path = dir.file("huge.mat");
    Bytes b = matlab_header(10, 0xFFFFFFFF, 1, 5);
    append_text(b, std::string_view("topo", 5));
    append_f32le(b, 0.5f);
    write_file(path, b);
    ReadResult r = read_mat(path);
    EXPECT_EQ(r.outcome.exit_status, 1);
    // Which of the two endings occurs depends on the system's memory policy, so both are accepted.
    // The shape and the stored element are checked only if the block was granted.
    if (r.outcome.err != "Could not allocate memory for input array.\n: Cannot allocate memory\n") {
        EXPECT_EQ(r.outcome.err, "Trouble reading data from file.\n: Success\n");
        EXPECT_EQ(r.width, 1u);
        EXPECT_EQ(r.height, 0xFFFFFFFFu);
        ASSERT_NE(r.values, nullptr);
        // Only the first value is looked at. Walking the whole block would make the system back
        // all 16 GB with real memory.
        EXPECT_EQ(r.values[0], 0.5f);
    }
}

TEST(MatlabWrite, FileOfAThreeByTwoRaster) {
    TempDir dir;
    const std::string path = dir.file("out.mat");
    // Raster rows (1 2 3) and (4 5 6) go out column after column.
    const std::vector<float> values = {1, 2, 3, 4, 5, 6};
    const Outcome o = write_mat(values, 3, 2, path);
    ASSERT_TRUE(o.returned()) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    Bytes want = matlab_header(10, 2, 3, 5);
    append_text(want, std::string_view("topo", 5));
    for (float v : {1.0f, 4.0f, 2.0f, 5.0f, 3.0f, 6.0f}) append_f32le(want, v);
    // 20 bytes of header, 5 of name with its zero byte, and 6 singles of 4 bytes make 49.
    EXPECT_EQ(want.size(), 49u);
    EXPECT_EQ(read_file(path), want);
    // The output file must be the only thing in the folder, so a writer that left a temporary file
    // behind would fail here.
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"out.mat"});
}

TEST(MatlabWrite, RoundTripIsBitExact) {
    struct Shape {
        std::uint32_t width, height;
    };
    // Wide, square, taller than one block of output (in pieces), and empty.
    const Shape shapes[] = {{1000, 1},   {53, 37}, {130, 100}, {17, 4096},
                            {2, 300000}, {0, 5},   {5, 0}};
    TempDir dir;
    const std::string path = dir.file("round.mat");
    for (const Shape& s : shapes) {
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
        std::vector<float> values(std::size_t{s.width} * s.height);
        // A fixed seed and a generator that wraps modulo 2^32 give the same patterns on each run,
        // so a failure can be repeated.
        std::uint32_t x = 12345;
        for (float& v : values) {
            x = x * 1664525u + 1013904223u;
            v = from_bits(x);  // every kind of bit pattern, NaNs included
        }
        ASSERT_TRUE(write_mat(values, s.width, s.height, path).returned());
        // 25 bytes come before the elements: 20 of header and 5 of name. An empty raster therefore
        // still produces a 25-byte file, and its nonzero dimension has to come back from the
        // header.
        EXPECT_EQ(read_file(path).size(), 25 + 4 * values.size());
        ReadResult r = read_mat(path);
        ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
        EXPECT_EQ(r.width, s.width);
        EXPECT_EQ(r.height, s.height);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (bits(r.values[i]) != bits(values[i])) ++wrong;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(MatlabWrite, UncreatableFileEndsTheProcess) {
    TempDir dir;
    // The folder "missing" does not exist, so the file cannot be created. The exit happens inside
    // the trapped call, before the return value would be checked.
    const Outcome o = write_mat({1}, 1, 1, dir.file("missing/out.mat"));
    EXPECT_EQ(o.exit_status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Error opening file.\n: No such file or directory\n");
}

// SciPy's level-4 writer and reader, as an independent implementation of the format.

std::string hex(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", v);
    return text;
}

TEST(MatlabScipy, FilesWrittenBySciPyAreRead) {
    const std::vector<double> raster = {0.1,       -2.5,    1e30,   0.0,  -0.0,  3.0,
                                        1.0 / 3.0, 65535.0, -1e-20, 7.25, 1e300, 42.0};
    const std::uint32_t width = 4, height = 3;
    TempDir dir;
    // For float64 the narrowing to single happens in the reader, for float32 before the file is
    // written. Both must match the C++ conversion bit for bit, including 1e300 turning into
    // infinity and -0.0 keeping its sign.
    for (const char* dtype : {"float64", "float32"}) {
        SCOPED_TRACE(dtype);
        const std::string path = dir.file(std::string("scipy_") + dtype + ".mat");
        // Height goes before width because the matrix shape is given as rows, then columns.
        std::vector<std::string> args = {
            SCIPY_MATLAB_SCRIPT,  "write", path, dtype, std::to_string(height),
            std::to_string(width)};
        for (double v : raster) args.push_back(hex(v));
        const RunResult run_result = run(kPython, args);
        ASSERT_TRUE(outside_ran(run_result, "python3-scipy"));

        ReadResult r = read_mat(path);
        ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
        EXPECT_EQ(r.status, 0);
        ASSERT_EQ(r.width, width);
        ASSERT_EQ(r.height, height);
        for (std::size_t i = 0; i < raster.size(); ++i) {
            EXPECT_EQ(bits(r.values[i]), bits(static_cast<float>(raster[i]))) << raster[i];
        }
    }
}

TEST(MatlabScipy, FilesWrittenHereAreReadBySciPy) {
    const std::uint32_t width = 5, height = 3;
    // Includes -0, a subnormal (1e-40) and infinity, whose bits must survive the trip through the
    // file and the text output.
    const std::vector<float> values = {0.1f,
                                       -2.5f,
                                       1e30f,
                                       0.0f,
                                       -0.0f,
                                       3.0f,
                                       1e-40f,
                                       65535.0f,
                                       -1e-20f,
                                       7.25f,
                                       std::numeric_limits<float>::infinity(),
                                       42.0f,
                                       0.5f,
                                       1.0f,
                                       -1.0f};
    TempDir dir;
    const std::string path = dir.file("ours.mat");
    ASSERT_TRUE(write_mat(values, width, height, path).returned());
    const RunResult run_result = run(kPython, {SCIPY_MATLAB_SCRIPT, "read", path});
    ASSERT_TRUE(outside_ran(run_result, "python3-scipy"));

    // One header line, then one line per raster row of float.hex texts, which strtod reads.
    std::istringstream lines(run_result.out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    // The name arrives without its zero byte, the elements are singles, and the shape is rows 3,
    // columns 5, that is height before width.
    EXPECT_EQ(line, "topo float32 3 5");
    for (std::uint32_t y = 0; y < height; ++y) {
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream tokens(line);
        std::string token;
        for (std::uint32_t x = 0; x < width; ++x) {
            ASSERT_TRUE(tokens >> token);
            // A single's hexadecimal text is exact as a double, so narrowing it back restores the
            // original bits with no second rounding.
            const float have = static_cast<float>(std::strtod(token.c_str(), nullptr));
            EXPECT_EQ(bits(have), bits(values[x + y * width])) << token;
        }
        // Another token on this line would mean SciPy saw more columns than were written. The
        // check after the loop does the same for rows.
        EXPECT_FALSE(tokens >> token);
    }
    EXPECT_FALSE(std::getline(lines, line));
}

}  // namespace
}  // namespace lt::test
