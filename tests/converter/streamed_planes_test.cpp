// lumitint streams the planes of raw PGM, Targa heightfield, Matlab and TIFF (in strips) files
// that are regular files: their pixels are read a block at a time, long after the header. The same
// bytes from a FIFO can only be read whole, front to back, so a run on FIFOs is the reference: a
// run on regular files of those bytes must give the same status, both streams and the same output
// bytes, on every thread count. The rasters' sizes do not divide the blocks and rounds the
// reads are cut into (a run of 1031 x 1019 pixels spans rounds, 300 x 301 parts of a round, 600
// columns parts of a Matlab read); single rows and columns, files cut short, mixed formats and
// every output format are among the cases. TIFF planes are made with libtiff: strips
// uncompressed, DEFLATE and LZW with predictors, 8- and 16-bit unsigned and 32-bit float
// samples, strips of a row count that divides neither the image nor a round, tiles and one
// strip for the whole image (both read whole).
//
// A TIFF strip that libtiff cannot decode is met only when its rows are needed: the run ends
// with the message the whole read gives, its status and no output file.
//
// A file that becomes shorter after its header was read ends the run with its reader's report
// and leaves no output file: the third plane is a FIFO, which lumitint opens only once the
// first two have been opened and their headers read, and the test cuts the first file before it
// writes the FIFO's bytes.
//
// hfconvert streams too, into raw PGM and Targa heightfield files, and is checked the same way
// against FIFOs; its one input gives no such moment to cut it at, so that case is lumitint's
// alone.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/param_name.h"
#include "support/run.h"

namespace lt::test {
namespace {

constexpr int kTimeoutMs = 60000;

enum Kind {
    kRaw8,
    kRaw16,
    kTarga,
    kMatSingle,
    kMatDouble,
    kPlain,
    kTiffNone16,     // uncompressed, 16-bit unsigned, 7 rows a strip
    kTiffDeflate8,   // DEFLATE with horizontal differencing, 8-bit unsigned, 5 rows a strip
    kTiffLzw16,      // LZW with horizontal differencing, 16-bit unsigned, 3 rows a strip
    kTiffFloat,      // DEFLATE with floating-point prediction, 32-bit float, a row a strip
    kTiffTiled,      // DEFLATE, 16-bit unsigned, tiles of 32 x 16: read whole
    kTiffOneStrip,   // uncompressed, 16-bit unsigned, one strip: read whole
    kTiffNoneBytes,  // uncompressed, 8-bit unsigned, big-endian, 64 rows a strip
};

bool is_tiff(Kind kind) {
    return kind >= kTiffNone16;
}

// A plane file of a test: its format and how many bytes are cut off its end.
struct PlaneFile {
    Kind kind;
    std::size_t cut = 0;  // bytes taken off the end
};

std::uint32_t g_state = 1;
std::uint32_t next_random() {
    g_state = g_state * 1664525u + 1013904223u;
    return g_state >> 8;
}

// A TIFF of w x h pseudo-random samples, made with libtiff in the kind's encoding.
Bytes tiff_bytes(Kind kind, std::uint32_t w, std::uint32_t h) {
    struct Encoding {
        int bits, format, compression, predictor;
        std::uint32_t rows;  // a strip; 0 for tiles
        const char* mode;
    };
    Encoding e{16, SAMPLEFORMAT_UINT, COMPRESSION_NONE, PREDICTOR_NONE, 7, "wl"};
    if (kind == kTiffDeflate8) e = {8, SAMPLEFORMAT_UINT, COMPRESSION_ADOBE_DEFLATE, 2, 5, "wl"};
    if (kind == kTiffLzw16) e = {16, SAMPLEFORMAT_UINT, COMPRESSION_LZW, 2, 3, "wb"};
    if (kind == kTiffFloat) e = {32, SAMPLEFORMAT_IEEEFP, COMPRESSION_ADOBE_DEFLATE, 3, 1, "wl"};
    if (kind == kTiffTiled) e = {16, SAMPLEFORMAT_UINT, COMPRESSION_ADOBE_DEFLATE, 1, 0, "wl"};
    if (kind == kTiffOneStrip) e = {16, SAMPLEFORMAT_UINT, COMPRESSION_NONE, 1, h, "wl"};
    if (kind == kTiffNoneBytes) e = {8, SAMPLEFORMAT_UINT, COMPRESSION_NONE, 1, 64, "wb"};
    const std::size_t sample = static_cast<std::size_t>(e.bits / 8);
    Bytes samples(std::size_t{w} * h * sample);
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        const std::uint32_t r = next_random();
        if (e.format == SAMPLEFORMAT_IEEEFP) {
            const float v = static_cast<float>((r & 0xFFFF) / 50000.0 - 0.1);
            std::memcpy(&samples[i * 4], &v, 4);
        } else if (e.bits == 16) {
            // Smooth enough for the predictor and the codec to have something to do.
            const auto v = static_cast<std::uint16_t>((i % w) * 40 + (r & 0xFF));
            std::memcpy(&samples[i * 2], &v, 2);
        } else {
            samples[i] = static_cast<std::uint8_t>((i % w) / 3 + (r & 0x7));
        }
    }
    TempDir dir;
    const std::string path = dir.file("made.tif");
    TIFF* tif = TIFFOpen(path.c_str(), e.mode);
    EXPECT_NE(tif, nullptr);
    if (tif == nullptr) return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, e.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, e.format);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, e.compression);
    if (e.compression != COMPRESSION_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, e.predictor);
    bool ok = true;
    if (e.rows == 0) {
        const std::uint32_t tw = 32, th = 16;
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tw);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, th);
        Bytes tile(std::size_t{tw} * th * sample);
        for (std::uint32_t y = 0; y < h; y += th) {
            for (std::uint32_t x = 0; x < w; x += tw) {
                std::fill(tile.begin(), tile.end(), 0);
                for (std::uint32_t r = 0; r < th && y + r < h; ++r) {
                    const std::uint32_t n = w - x < tw ? w - x : tw;
                    std::memcpy(&tile[std::size_t{r} * tw * sample],
                                &samples[(std::size_t{y + r} * w + x) * sample], n * sample);
                }
                ok = ok && TIFFWriteTile(tif, tile.data(), x, y, 0, 0) >= 0;
            }
        }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, e.rows);
        for (std::uint32_t s = 0; s * e.rows < h; ++s) {
            const std::uint32_t n = h - s * e.rows < e.rows ? h - s * e.rows : e.rows;
            ok = ok &&
                 TIFFWriteEncodedStrip(tif, s, &samples[std::size_t{s} * e.rows * w * sample],
                                       static_cast<tmsize_t>(std::size_t{n} * w * sample)) >= 0;
        }
    }
    TIFFClose(tif);
    EXPECT_TRUE(ok);
    return read_file(path);
}

// The bytes of a w x h plane of pseudo-random samples in plane's format, less its cut.
Bytes plane_bytes(const PlaneFile& plane, std::uint32_t w, std::uint32_t h) {
    Bytes b;
    if (is_tiff(plane.kind)) b = tiff_bytes(plane.kind, w, h);
    const std::uint64_t count = std::uint64_t{w} * h;
    switch (plane.kind) {
        case kRaw8:
            append_text(b, "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n");
            for (std::uint64_t i = 0; i < count; ++i) b.push_back(next_random() & 0xFF);
            break;
        case kRaw16:
            append_text(b, "P5 " + std::to_string(w) + " " + std::to_string(h) + " 65535 ");
            for (std::uint64_t i = 0; i < count; ++i) {
                const std::uint32_t s = next_random();
                b.push_back(static_cast<std::uint8_t>(s >> 8));
                b.push_back(static_cast<std::uint8_t>(s));
            }
            break;
        case kTarga:
            b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            append_u16le(b, w);
            append_u16le(b, h);
            b.push_back(24);
            b.push_back(32);
            for (std::uint64_t i = 0; i < count; ++i) {
                const std::uint32_t s = next_random();
                b.push_back(0);
                b.push_back(static_cast<std::uint8_t>(s));
                b.push_back(static_cast<std::uint8_t>(s >> 8));
            }
            break;
        case kMatSingle:
        case kMatDouble: {
            const bool single = plane.kind == kMatSingle;
            const std::string name = single ? "topo" : std::string(77, 'x');
            append_u32le(b, single ? 10 : 0);
            append_u32le(b, h);
            append_u32le(b, w);
            append_u32le(b, 0);
            append_u32le(b, static_cast<std::uint32_t>(name.size() + 1));
            append_text(b, name);
            b.push_back(0);
            for (std::uint64_t i = 0; i < count; ++i) {
                const double v = (next_random() & 0xFFFF) / 50000.0 - 0.1;
                if (single) {
                    append_f32le(b, static_cast<float>(v));
                } else {
                    append_f64le(b, v);
                }
            }
            break;
        }
        case kPlain:
            append_text(b, "P2\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n");
            for (std::uint64_t i = 0; i < count; ++i) {
                append_text(b, std::to_string(next_random() & 0xFF) + " ");
            }
            break;
        default:
            break;
    }
    b.resize(b.size() - (plane.cut < b.size() ? plane.cut : b.size()));
    return b;
}

const char* ending_of(Kind kind) {
    if (is_tiff(kind)) return ".tif";
    switch (kind) {
        case kTarga:
            return ".tga";
        case kMatSingle:
        case kMatDouble:
            return ".mat";
        default:
            return ".pgm";
    }
}

struct Case {
    const char* label;
    std::uint32_t width, height;
    PlaneFile planes[3];
    const char* output;  // the -o name
};

const Case kCases[] = {
    {"raw8 1x1", 1, 1, {{kRaw8}, {kRaw8}, {kRaw8}}, "out.tga"},
    {"raw8 one row", 40000, 1, {{kRaw8}, {kRaw8}, {kRaw8}}, "out.tga"},
    {"raw8 one column", 1, 40000, {{kRaw8}, {kRaw8}, {kRaw8}}, "out.ppm"},
    {"raw8 parts", 300, 301, {{kRaw8}, {kRaw8}, {kRaw8}}, "out.tga"},
    {"raw8 rounds", 1031, 1019, {{kRaw8}, {kRaw8}, {kRaw8}}, "out.tga"},
    {"raw16 rounds", 1031, 1019, {{kRaw16}, {kRaw16}, {kRaw16}}, "out.png"},
    {"raw missing points", 1031, 1019, {{kRaw8, 400000}, {kRaw16, 1}, {kRaw8, 1}}, "out.tga"},
    {"raw header only",
     300,
     301,
     {{kRaw8, 300 * 301}, {kRaw8}, {kRaw16, 2 * 300 * 301}},
     "out.tga"},
    {"targa rounds", 1031, 1019, {{kTarga}, {kTarga}, {kTarga}}, "out.ppm"},
    {"targa one column", 1, 3000, {{kTarga}, {kTarga}, {kTarga}}, "out.png"},
    {"targa cut short", 300, 301, {{kRaw8}, {kTarga, 2}, {kTarga}}, "out.tga"},
    {"targa cut in its header",
     300,
     301,
     {{kTarga}, {kTarga}, {kTarga, 300 * 301 * 3 + 5}},
     "out.tga"},
    {"matlab rounds", 1031, 1019, {{kMatSingle}, {kMatDouble}, {kMatSingle}}, "out.tga"},
    {"matlab column parts", 600, 7, {{kMatSingle}, {kMatSingle}, {kMatDouble}}, "out.png"},
    {"matlab one row", 3000, 1, {{kMatSingle}, {kMatDouble}, {kMatSingle}}, "out.tga"},
    {"matlab one column", 1, 3000, {{kMatDouble}, {kMatSingle}, {kMatSingle}}, "out.tga"},
    {"matlab cut short", 300, 301, {{kRaw8}, {kMatSingle}, {kMatSingle, 3}}, "out.tga"},
    {"mixed with a whole plane", 1031, 1019, {{kMatSingle}, {kPlain}, {kTarga}}, "out.tga"},
    {"mixed, every streamed kind", 257, 513, {{kRaw16}, {kTarga}, {kMatDouble}}, "out.ppm"},
    {"sizes differ", 300, 301, {{kRaw8}, {kTarga}, {kRaw8}}, "out.tga"},
    {"tiff uncompressed rounds",
     1031,
     1019,
     {{kTiffNone16}, {kTiffNone16}, {kTiffNone16}},
     "out.tga"},
    {"tiff deflate, lzw, float",
     1031,
     1019,
     {{kTiffDeflate8}, {kTiffLzw16}, {kTiffFloat}},
     "out.ppm"},
    {"tiff parts", 300, 301, {{kTiffFloat}, {kTiffDeflate8}, {kTiffNoneBytes}}, "out.png"},
    {"tiff one row", 40000, 1, {{kTiffNone16}, {kTiffDeflate8}, {kTiffFloat}}, "out.tga"},
    {"tiff one column", 1, 40000, {{kTiffLzw16}, {kTiffNone16}, {kTiffNoneBytes}}, "out.tga"},
    {"tiff tiles and one strip, read whole",
     1031,
     1019,
     {{kTiffTiled}, {kTiffOneStrip}, {kTiffLzw16}},
     "out.tga"},
    {"tiff cut short", 300, 301, {{kTiffNone16}, {kTiffNone16, 100}, {kTiffNone16}}, "out.tga"},
    {"tiff mixed with every other kind",
     1031,
     1019,
     {{kTiffDeflate8}, {kMatSingle}, {kRaw16}},
     "out.tga"},
    {"tiff mixed with a whole plane", 257, 513, {{kPlain}, {kTarga}, {kTiffLzw16}}, "out.ppm"},
};

const char* const kThreadCounts[] = {"1", "2", "3", "7"};
const char* const kNames[] = {"h", "s", "l"};

class StreamedLumitint : public ::testing::TestWithParam<Case> {};

TEST_P(StreamedLumitint, GivesWhatTheWholeReadOfTheSameBytesGives) {
    const Case& c = GetParam();
    TempDir file_dir, fifo_dir;
    std::vector<std::string> args;
    Bytes bytes[3];
    for (int p = 0; p < 3; ++p) {
        std::uint32_t w = c.width, h = c.height;
        if (std::string(c.label) == "sizes differ" && p == 1) h -= 1;
        bytes[p] = plane_bytes(c.planes[p], w, h);
        const std::string name = std::string(kNames[p]) + ending_of(c.planes[p].kind);
        write_file(file_dir.file(name), bytes[p]);
        ASSERT_EQ(mkfifo(fifo_dir.file(name).c_str(), 0600), 0);
        args.push_back(name);
    }
    for (const char* r : {"-0.1", "1.1", "0", "1", "0.05", "0.95"}) args.push_back(r);
    args.push_back("-o");
    args.push_back(c.output);

    RunResult want;
    {
        const FifoFeeder h(fifo_dir.file(args[0]), bytes[0]);
        const FifoFeeder s(fifo_dir.file(args[1]), bytes[1]);
        const FifoFeeder l(fifo_dir.file(args[2]), bytes[2]);
        want = run(LUMITINT_PATH, args, {.cwd = fifo_dir.path(), .timeout_ms = kTimeoutMs});
    }
    ASSERT_FALSE(want.timed_out);
    const bool written = file_exists(fifo_dir.file(c.output));
    for (const char* threads : kThreadCounts) {
        SCOPED_TRACE(std::string("threads ") + threads);
        const RunResult have = run(LUMITINT_PATH, args,
                                   {.cwd = file_dir.path(),
                                    .env = {std::string("LUMITINT_THREADS=") + threads},
                                    .timeout_ms = kTimeoutMs});
        EXPECT_EQ(have.status, want.status);
        EXPECT_EQ(have.out, want.out);
        EXPECT_EQ(have.err, want.err);
        ASSERT_EQ(file_exists(file_dir.file(c.output)), written);
        if (written) {
            EXPECT_EQ(read_file(file_dir.file(c.output)), read_file(fifo_dir.file(c.output)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamedLumitint, ::testing::ValuesIn(kCases), ByLabel());

// An input of the hfconvert tables: a plane file of that size.
struct Input {
    const char* label;
    std::uint32_t width, height;
    PlaneFile plane;
};

// A case of the hfconvert tables: an input converted into a file of that name.
struct Conversion {
    std::string label;
    Input in;
    const char* out;
};

// Every input into every output name, labelled "INPUT to OUT".
template <std::size_t N>
std::vector<Conversion> conversions(const Input (&inputs)[N],
                                    std::initializer_list<const char*> outs) {
    std::vector<Conversion> all;
    for (const Input& in : inputs) {
        for (const char* out : outs) all.push_back({std::string(in.label) + " to " + out, in, out});
    }
    return all;
}

// hfconvert streams the same inputs into raw PGM and Targa heightfield files: the run on a
// regular file gives what the run on a FIFO of the same bytes gives.
const Input kStreamedInputs[] = {
    {"raw8 rounds", 1031, 1019, {kRaw8}},
    {"raw16 missing points", 1031, 1019, {kRaw16, 3}},
    {"raw8 one column", 1, 3000, {kRaw8, 10}},
    {"targa rounds", 1031, 1019, {kTarga}},
    {"targa cut short", 300, 301, {kTarga, 4}},
    {"matlab single rounds", 1031, 1019, {kMatSingle}},
    {"matlab double, columns in parts", 600, 7, {kMatDouble}},
    {"matlab cut short", 300, 301, {kMatSingle, 1}},
    {"plain, read whole", 300, 301, {kPlain}},
    {"tiff uncompressed rounds", 1031, 1019, {kTiffNone16}},
    {"tiff deflate rounds", 1031, 1019, {kTiffDeflate8}},
    {"tiff lzw one column", 1, 3000, {kTiffLzw16}},
    {"tiff float one row", 3000, 1, {kTiffFloat}},
    {"tiff tiles, read whole", 300, 301, {kTiffTiled}},
};

class StreamedHfconvert : public ::testing::TestWithParam<Conversion> {};

TEST_P(StreamedHfconvert, GivesWhatTheWholeReadGives) {
    const Input& in = GetParam().in;
    const char* const out = GetParam().out;
    TempDir file_dir, fifo_dir;
    const Bytes bytes = plane_bytes(in.plane, in.width, in.height);
    const std::string name = std::string("in") + ending_of(in.plane.kind);
    write_file(file_dir.file(name), bytes);
    ASSERT_EQ(mkfifo(fifo_dir.file(name).c_str(), 0600), 0);
    RunResult want;
    {
        const FifoFeeder feeder(fifo_dir.file(name), bytes);
        want = run(HFCONVERT_PATH, {name, out}, {.cwd = fifo_dir.path(), .timeout_ms = kTimeoutMs});
    }
    ASSERT_FALSE(want.timed_out);
    const bool written = file_exists(fifo_dir.file(out));
    for (const char* threads : {"1", "7"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        const RunResult have = run(HFCONVERT_PATH, {name, out},
                                   {.cwd = file_dir.path(),
                                    .env = {std::string("LUMITINT_THREADS=") + threads},
                                    .timeout_ms = kTimeoutMs});
        EXPECT_EQ(have.status, want.status);
        EXPECT_EQ(have.out, want.out);
        EXPECT_EQ(have.err, want.err);
        ASSERT_EQ(file_exists(file_dir.file(out)), written);
        if (written) {
            EXPECT_EQ(read_file(file_dir.file(out)), read_file(fifo_dir.file(out)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamedHfconvert,
                         ::testing::ValuesIn(conversions(kStreamedInputs, {"out.pg8", "out.tga"})),
                         ByLabel());

// Into Matlab, Octave and plain PGM files hfconvert reads the pixels of a streamed input into a
// plane on several threads, and the writers make their bytes on the same threads: every thread
// count gives what one thread gives from a FIFO of the same bytes. The Matlab sizes reach each way
// the writer cuts its elements (columns of a few bytes back to back, columns of a few
// kilobytes in blocks, a column of megabytes in pieces) with counts that divide none of them,
// and are large enough for the writer to use several threads.
const Input kWholeWriterInputs[] = {
    {"raw8 columns in blocks", 1031, 1019, {kRaw8}},
    {"raw16 missing points", 1031, 1019, {kRaw16, 3}},
    {"raw8 short columns", 40000, 15, {kRaw8}},
    {"raw8 one column in pieces", 1, 600000, {kRaw8}},
    {"raw16 two columns in pieces", 2, 300001, {kRaw16}},
    {"targa columns in blocks", 700, 801, {kTarga}},
    {"targa cut short", 700, 801, {kTarga, 4}},
    {"matlab single", 1031, 1019, {kMatSingle}},
    {"matlab double one row", 600001, 1, {kMatDouble}},
    {"matlab single one column", 1, 600001, {kMatSingle}},
    {"matlab cut short", 700, 801, {kMatSingle, 1}},
    {"plain, read whole", 700, 801, {kPlain}},
};

class StreamedIntoWholeWriters : public ::testing::TestWithParam<Conversion> {};

TEST_P(StreamedIntoWholeWriters, HfconvertGivesWhatOneThreadGives) {
    const Input& in = GetParam().in;
    const char* const out = GetParam().out;
    TempDir fifo_dir;
    const Bytes bytes = plane_bytes(in.plane, in.width, in.height);
    const std::string name = std::string("in") + ending_of(in.plane.kind);
    ASSERT_EQ(mkfifo(fifo_dir.file(name).c_str(), 0600), 0);
    RunResult want;
    {
        const FifoFeeder feeder(fifo_dir.file(name), bytes);
        want =
            run(HFCONVERT_PATH, {name, out},
                {.cwd = fifo_dir.path(), .env = {"LUMITINT_THREADS=1"}, .timeout_ms = kTimeoutMs});
    }
    ASSERT_FALSE(want.timed_out);
    const bool written = file_exists(fifo_dir.file(out));
    const Bytes want_bytes = written ? read_file(fifo_dir.file(out)) : Bytes{};
    for (const char* threads : kThreadCounts) {
        SCOPED_TRACE(std::string("threads ") + threads);
        for (const bool from_fifo : {false, true}) {
            SCOPED_TRACE(from_fifo ? "from a FIFO" : "from a file");
            TempDir dir;
            std::optional<FifoFeeder> feeder;
            if (from_fifo) {
                ASSERT_EQ(mkfifo(dir.file(name).c_str(), 0600), 0);
                feeder.emplace(dir.file(name), bytes);
            } else {
                write_file(dir.file(name), bytes);
            }
            const RunResult have = run(HFCONVERT_PATH, {name, out},
                                       {.cwd = dir.path(),
                                        .env = {std::string("LUMITINT_THREADS=") + threads},
                                        .timeout_ms = kTimeoutMs});
            feeder.reset();
            EXPECT_EQ(have.status, want.status);
            EXPECT_EQ(have.out, want.out);
            EXPECT_EQ(have.err, want.err);
            ASSERT_EQ(file_exists(dir.file(out)), written);
            if (written) {
                EXPECT_EQ(read_file(dir.file(out)), want_bytes);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamedIntoWholeWriters,
                         ::testing::ValuesIn(conversions(kWholeWriterInputs,
                                                         {"out.mat", "out.oct"})),
                         ByLabel());

// The plain PGM writer's text is made in blocks of samples that need not end with a row.
const Input kPlainWriterInputs[] = {
    {"raw8 columns in blocks", 1031, 1019, {kRaw8}},
    {"matlab single one column", 1, 600001, {kMatSingle}},
    {"plain, read whole", 700, 801, {kPlain}},
};
INSTANTIATE_TEST_SUITE_P(Plain, StreamedIntoWholeWriters,
                         ::testing::ValuesIn(conversions(kPlainWriterInputs, {"out.pgm"})),
                         ByLabel());

// A streamed plane that is also the output file is read whole before the output is written, so
// the picture is that of the old bytes.
TEST(StreamedPlanes, APlaneThatIsTheOutputFileIsReadBeforeItIsReplaced) {
    TempDir dir;
    const Bytes h = plane_bytes({kRaw8}, 300, 301);
    const Bytes s = plane_bytes({kRaw8}, 300, 301);
    write_file(dir.file("h.pgm"), h);
    write_file(dir.file("copy.pgm"), h);
    write_file(dir.file("s.pgm"), s);
    const RunResult want =
        run(LUMITINT_PATH, {"copy.pgm", "s.pgm", "s.pgm", "-o", "want.ppm"}, {.cwd = dir.path()});
    ASSERT_EQ(want.status, 0) << want.err;
    // The output file's name ends in .ppm whatever it holds; the plane is read by content.
    std::rename(dir.file("h.pgm").c_str(), dir.file("h.ppm").c_str());
    const RunResult have =
        run(LUMITINT_PATH, {"h.ppm", "s.pgm", "s.pgm", "-o", "h.ppm"}, {.cwd = dir.path()});
    ASSERT_EQ(have.status, 0) << have.err;
    EXPECT_EQ(read_file(dir.file("h.ppm")), read_file(dir.file("want.ppm")));
}

struct CutCase {
    const char* label;
    Kind kind;
    const char* err;  // what the reader reports
};

const CutCase kCutCases[] = {
    {"raw PGM", kRaw8, "Error reading h.pgm: the file has become shorter\n"},
    {"raw PGM, two bytes a sample", kRaw16, "Error reading h.pgm: the file has become shorter\n"},
    {"Targa heightfield", kTarga, "Read error, h.tga file appears truncated.\n"},
    {"Matlab", kMatSingle, "Trouble reading data from file.\n: Success\n"},
};

TEST(StreamedPlanes, AFileCutAfterItsHeaderWasReadEndsTheRunWithoutOutput) {
    for (const CutCase& c : kCutCases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string h = std::string("h") + ending_of(c.kind);
        const Bytes planes = plane_bytes({c.kind}, 700, 800);
        write_file(dir.file(h), planes);
        write_file(dir.file("s.pgm"), plane_bytes({kRaw8}, 700, 800));
        const Bytes lum = plane_bytes({kRaw8}, 700, 800);
        ASSERT_EQ(mkfifo(dir.file("l.pgm").c_str(), 0600), 0);
        const std::string h_path = dir.file(h), l_path = dir.file("l.pgm");
        RunOptions options{.cwd = dir.path(), .timeout_ms = kTimeoutMs};
        options.while_running = [&](pid_t) {
            // The open waits for lumitint to open the FIFO, after the other two planes.
            const int fd = open(l_path.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(truncate(h_path.c_str(), static_cast<off_t>(planes.size() / 2)), 0);
            std::size_t done = 0;
            while (done < lum.size()) {
                const ssize_t k = write(fd, lum.data() + done, lum.size() - done);
                if (k <= 0) break;
                done += static_cast<std::size_t>(k);
            }
            close(fd);
        };
        const RunResult r = run(LUMITINT_PATH, {h, "s.pgm", "l.pgm"}, options);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        // The failure comes after every header was read and the sizes were compared.
        EXPECT_NE(r.out.find("l.pgm: [700 x 800] \n"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{h, "l.pgm", "s.pgm"}));
    }
}

// The stored bytes of strip `strip` of a TIFF made by tiff_bytes overwritten, so that libtiff
// cannot decode it.
Bytes damage_strip(Bytes b, std::uint32_t strip) {
    TempDir dir;
    const std::string path = dir.file("damaged.tif");
    write_file(path, b);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr);
    if (tif == nullptr) return b;
    const std::uint64_t at = TIFFGetStrileOffset(tif, strip);
    const std::uint64_t n = TIFFGetStrileByteCount(tif, strip);
    TIFFClose(tif);
    for (std::uint64_t i = 0; i < n && at + i < b.size(); ++i) {
        b[at + i] = static_cast<std::uint8_t>(0xF7 ^ (i * 13));
    }
    return b;
}

// A strip that cannot be decoded is met when its rows are needed, long after the headers were
// read: the run ends with the whole read's message and status and leaves no output file. Its
// standard output has the lines printed before the pixels were made, which the whole read,
// failing earlier, never reaches.
TEST(StreamedPlanes, ATiffStripThatCannotBeDecodedEndsTheRunWithoutOutput) {
    struct Damage {
        const char* label;
        Kind kind;
        std::uint32_t strip;  // of the second plane
    };
    const Damage damages[] = {
        {"deflate, a strip of the second round", kTiffDeflate8, 130},
        {"lzw, the first strip", kTiffLzw16, 0},
        {"float, the last strip", kTiffFloat, 1018},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.label);
        TempDir file_dir, fifo_dir;
        const Bytes h = plane_bytes({kTiffNone16}, 1031, 1019);
        const Bytes s = damage_strip(plane_bytes({d.kind}, 1031, 1019), d.strip);
        const Bytes l = plane_bytes({kRaw8}, 1031, 1019);
        const std::vector<std::string> args = {"h.tif", "s.tif", "l.pgm", "-o", "out.tga"};
        write_file(file_dir.file("h.tif"), h);
        write_file(file_dir.file("s.tif"), s);
        write_file(file_dir.file("l.pgm"), l);
        write_file(fifo_dir.file("h.tif"), h);
        ASSERT_EQ(mkfifo(fifo_dir.file("s.tif").c_str(), 0600), 0);
        RunResult want;
        {
            const FifoFeeder feeder(fifo_dir.file("s.tif"), s);
            want = run(LUMITINT_PATH, args, {.cwd = fifo_dir.path(), .timeout_ms = kTimeoutMs});
        }
        ASSERT_EQ(want.status, 1);
        ASSERT_EQ(want.err.rfind("Could not read TIFF file s.tif: ", 0), 0u) << want.err;
        ASSERT_EQ(want.err.find('\n'), want.err.size() - 1) << want.err;
        for (const char* threads : kThreadCounts) {
            SCOPED_TRACE(std::string("threads ") + threads);
            const RunResult have = run(LUMITINT_PATH, args,
                                       {.cwd = file_dir.path(),
                                        .env = {std::string("LUMITINT_THREADS=") + threads},
                                        .timeout_ms = kTimeoutMs});
            EXPECT_EQ(have.status, 1);
            EXPECT_EQ(have.err, want.err);
            EXPECT_EQ(have.out, want.out + "1050589 elements read.\nh.tif: [1031 x 1019] \n" +
                                    "s.tif: [1031 x 1019] \nl.pgm: [1031 x 1019] \n");
            EXPECT_EQ(list_dir(file_dir.path()),
                      (std::vector<std::string>{"h.tif", "l.pgm", "s.tif"}));
        }
        // hfconvert streams the strips into a raw PGM file alike.
        const RunResult whole = run(HFCONVERT_PATH, {"h.tif", "out.tga"},
                                    {.cwd = file_dir.path(), .timeout_ms = kTimeoutMs});
        ASSERT_EQ(whole.status, 0) << whole.err;
        std::remove(file_dir.file("out.tga").c_str());
        for (const char* threads : {"1", "7"}) {
            const RunResult have = run(HFCONVERT_PATH, {"s.tif", "out.pg8"},
                                       {.cwd = file_dir.path(),
                                        .env = {std::string("LUMITINT_THREADS=") + threads},
                                        .timeout_ms = kTimeoutMs});
            EXPECT_EQ(have.status, 1);
            EXPECT_EQ(have.out, "Writing PGM binary...\n");
            EXPECT_EQ(have.err, want.err);
            EXPECT_FALSE(file_exists(file_dir.file("out.pg8")));
        }
    }
}

// Into every other format written whole hfconvert also reads a streamed input into a plane on
// all processors first: the run on a regular file gives what the whole read of a FIFO of the
// same bytes gives, a strip that cannot be decoded included.
TEST(StreamedPlanes, HfconvertIntoOtherWholeWritersGivesWhatTheWholeReadGives) {
    const Input inputs[] = {
        {"raw8", 61, 47, {kRaw8}},
        {"targa", 61, 47, {kTarga}},
        {"matlab double", 61, 47, {kMatDouble}},
        {"tiff deflate", 61, 47, {kTiffDeflate8}},
    };
    for (const Input& in : inputs) {
        for (const bool damaged : {false, true}) {
            if (damaged && !is_tiff(in.plane.kind)) continue;
            Bytes bytes = plane_bytes(in.plane, in.width, in.height);
            if (damaged) bytes = damage_strip(bytes, 3);
            for (const char* out : {"out.pgm", "out.png", "out.tif"}) {
                SCOPED_TRACE(std::string(in.label) + (damaged ? " damaged" : "") + " to " + out);
                TempDir file_dir, fifo_dir;
                const std::string name = std::string("in") + ending_of(in.plane.kind);
                write_file(file_dir.file(name), bytes);
                ASSERT_EQ(mkfifo(fifo_dir.file(name).c_str(), 0600), 0);
                RunResult want;
                {
                    const FifoFeeder feeder(fifo_dir.file(name), bytes);
                    want = run(HFCONVERT_PATH, {name, out},
                               {.cwd = fifo_dir.path(), .timeout_ms = kTimeoutMs});
                }
                ASSERT_FALSE(want.timed_out);
                EXPECT_EQ(want.status, damaged ? 1 : 0) << want.err;
                const RunResult have = run(HFCONVERT_PATH, {name, out},
                                           {.cwd = file_dir.path(),
                                            .env = {"LUMITINT_THREADS=3"},
                                            .timeout_ms = kTimeoutMs});
                EXPECT_EQ(have.status, want.status);
                EXPECT_EQ(have.out, want.out);
                EXPECT_EQ(have.err, want.err);
                ASSERT_EQ(file_exists(file_dir.file(out)), !damaged);
                if (!damaged) {
                    EXPECT_EQ(read_file(file_dir.file(out)), read_file(fifo_dir.file(out)));
                }
            }
        }
    }
}

}  // namespace
}  // namespace lt::test
