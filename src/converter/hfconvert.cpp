// hfconvert [--help] [--version] [--variable NAME] [--stretch [LO HI]] [--size WxH] [--] IN OUT
//
// Converts a heightfield raster from one file format to another: reads IN as lumitint reads its
// planes and writes OUT in the format its ending chooses; with --stretch, the values from the
// smallest to the largest first mapped onto 0 to 1 (or LO to HI).

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "common/output_file.h"
#include "common/plane.h"
#include "common/threads.h"
#include "converter/command_line.h"
#include "converter/relief_run.h"
#include "raster/raster.h"
#include "raster/read_request.h"
#include "raster/rows.h"
#include "raster/rows_internal.h"
#include "raster/stretch.h"

namespace {

constexpr char kUsage[] =
    "hfconvert: converts a heightfield raster between file formats\n"
    "Usage: hfconvert <IN> <OUT>\n"
    "       IN may be PGM,GIF,POT,MAT,TGA,PNG,TIFF; the ending of OUT chooses its\n"
    "       format: .pgm (plain PGM) .pg8 (raw PGM) .gif .pot .tga .mat (Matlab)\n"
    "       .oct (Octave) .png (16-bit grey PNG) .tif or tiff (32-bit float TIFF)\n"
    "       example usage:   hfconvert topo.pot topo.pg8\n";

// What --help adds after the usage text.
constexpr char kHelp[] =
    "Reads, by content (and .pot, .tga, .hgt, .r16, .raw and .asc by their ending):\n"
    "       plain (P2) and raw (P5) PGM, GIF, POT, Targa heightfields (uncompressed or\n"
    "       run-length), Matlab level-4 (IEEE either byte order; double, single, int32,\n"
    "       int16, uint16, uint8), MATLAB level 5, 7 and 7.3 (the first 2-D real numeric\n"
    "       matrix, or --variable), PNG (greyscale of any depth, or palette), TIFF\n"
    "       (one sample per pixel), OpenEXR (channel Y, else Z, else the only one; HALF,\n"
    "       FLOAT or UINT), SRTM height tiles, R16 heightmaps, ESRI ASCII grids (by\n"
    "       content: a header that starts ncols or NCOLS)\n"
    "Writes, by the ending of OUT (case-sensitive):\n"
    "       .pgm        plain PGM (P2), samples 0 to 255\n"
    "       .pg8        raw PGM (P5), one byte per sample\n"
    "       .gif        GIF, the sample as the colour index\n"
    "       .pot        POT: 16-bit samples in a GIF twice as wide\n"
    "       .tga        Targa heightfield: a 16-bit sample in the red and green bytes\n"
    "       .png        16-bit greyscale PNG\n"
    "       .tif, tiff  32-bit float TIFF, every value kept\n"
    "       .exr        OpenEXR, one ZIP-compressed FLOAT channel Y, every value kept\n"
    "       .hgt        SRTM height tile: big-endian signed 16-bit metres, square\n"
    "       .r16, .raw  R16 heightmap: little-endian 16-bit samples as in .tga\n"
    "       .mat        Matlab level-4, single precision, matrix name topo\n"
    "       .oct        Octave text matrix, matrix name topo\n"
    "       .asc        ESRI ASCII grid, every value kept; NaN as NODATA_value -9999\n"
    "Options, anywhere on the command line:\n"
    "       --variable NAME, --variable=NAME\n"
    "                   of a MATLAB level-5 or 7.3 IN, read the matrix NAME instead\n"
    "                   of the first two-dimensional real numeric one\n"
    "       --rgb-elevation terrarium, --rgb-elevation mapbox\n"
    "                   read a colour PNG (8-bit RGB or RGBA) as Terrarium or\n"
    "                   Terrain-RGB elevation in metres, alpha 0 as nodata, and\n"
    "                   write a .png OUT in that encoding (RGBA when there is nodata)\n"
    "       --help      print this text and exit\n"
    "       --version   print the version and exit\n"
    "       --stretch [LO HI]\n"
    "                   map the smallest to the largest value of IN (nodata left out)\n"
    "                   onto 0 to 1, or LO to HI, before writing\n"
    "       --size WxH, --size=WxH\n"
    "                   the width and height of an R16 heightmap (.r16, .raw) that is\n"
    "                   not square\n"
    "       --          end of the options: every later argument is a file name\n";

constexpr char kVersion[] = "hfconvert v0.1a\n";

// Values per round of a streamed conversion: 4 MiB of them.
constexpr std::size_t kRoundValues = std::size_t{1} << 20;
// Parts a round's read is cut into at most, and values per piece of a round: 64 pieces a round.
constexpr unsigned kMostParts = 64;
constexpr std::size_t kPieceValues = kRoundValues / kMostParts;

// --stretch and the range it maps onto.
struct StretchOption {
    bool on = false;
    double range[2] = {0, 1};  // LO, HI
};

// The extremes of rows for --stretch, announced: false, with the reason printed, when the
// raster cannot be stretched or read.
bool find_stretch(const lt::HeightfieldRows& rows, const char* name, const StretchOption& option,
                  lt::ThreadPool& pool, lt::Stretch* s) {
    lt::Extremes e;
    int error = 0;
    const int status = lt::rows_extremes(rows, pool, &e, &error);
    if (status == 1) {
        std::fputs("Could not allocate memory for heightfield\n", stderr);
        return false;
    }
    if (status == 2) {
        lt::report_rows_failure(rows, error);
        return false;
    }
    if (!lt::announce_stretch(name, e)) return false;
    *s = lt::stretch_of(e, option.range[0], option.range[1]);
    return true;
}

// IN to a format written row after row (one whose row of the format table names a sink: raw
// PGM, Targa): a raster whose reader can leave its values in the file is read and written a
// round at a time, its reads on all processors while the round before is written; any other is
// read whole and written as always.
// To a format written whole, the values of a raster left in its file are read into the plane on
// all processors first.
int convert_streamed(const char* in, const char* out, int out_type, const StretchOption& option,
                     std::uint32_t raw_width, std::uint32_t raw_height, const char* variable,
                     lt::RgbElevation encoding) {
    lt::HeightfieldRows rows;
    rows.raw_width = raw_width;
    rows.raw_height = raw_height;
    rows.variable = variable;
    std::uint32_t width = 0, height = 0;
    lt::ReadRequest request;
    request.rgb_elevation = encoding;
    int status = lt::open_heightfield_rows(rows, width, height, in, request);
    if (status != 0) return status;
    // One pool for every loop of the conversion, made when the first needs it.
    std::optional<lt::ThreadPool> threads;
    if (!lt::has_heightfield_sink(out_type)) {
        // A format written whole: the pixels of a streamed raster are read into a plane on
        // all processors first, and the writer then runs on the same pool.
        int error = 0;
        threads.emplace(lt::thread_count());
        status = lt::make_rows_whole(rows, *threads, &error);
        if (status == 1) {
            std::fprintf(stderr, "Could not allocate memory for heightfield (%" PRIu64 " pixels)\n",
                         std::uint64_t{width} * height);
        }
        if (status == 2) lt::report_rows_failure(rows, error);
        if (status != 0) return 1;
    }
    // --stretch: the extremes first, in a pass of their own over a streamed raster.
    lt::Stretch stretch;
    if (option.on) {
        if (!threads) threads.emplace(lt::thread_count());
        if (!find_stretch(rows, in, option, *threads, &stretch)) return 1;
    }
    if (lt::rows_are_whole(rows)) {
        if (option.on) {
            lt::stretch_values(stretch, rows.whole.get(), std::size_t{width} * height);
        }
        const float* values = rows.whole.get();
        // The output takes what its format has a place for: the georeference (a TIFF keeps it
        // unchanged, an ASCII grid its corner and cell size), the elevation encoding (a .png).
        lt::WriteRequest write;
        write.rgb_elevation = encoding;
        write.georeference = &rows.georeference;
        status = threads ? lt::write_heightfield(values, width, height, out, *threads, write)
                         : lt::write_heightfield(values, width, height, out, write);
        if (status != 0) std::fprintf(stderr, "Error: files like %s cannot be written\n", out);
        return status;
    }
    const std::uint64_t count = std::uint64_t{width} * height;
    const std::size_t round = count < kRoundValues ? static_cast<std::size_t>(count) : kRoundValues;
    lt::Plane<float> buffer = lt::allocate_plane<float>(round);
    const std::size_t value_bytes = lt::sink_value_bytes(out_type);
    lt::Plane<std::uint8_t> bytes[2] = {lt::allocate_plane<std::uint8_t>(value_bytes * round),
                                        lt::allocate_plane<std::uint8_t>(value_bytes * round)};
    if (!buffer || !bytes[0] || !bytes[1]) {
        std::fprintf(stderr, "Could not allocate memory for heightfield (%zu bytes)\n",
                     round * (sizeof(float) + value_bytes));
        return 1;
    }
    lt::HeightfieldSink sink;
    if (!lt::open_heightfield_sink(sink, out, out_type, width, height)) return 1;
    if (!threads) threads.emplace(lt::thread_count());
    lt::ThreadPool& pool = *threads;
    // Round j is read and encoded into one byte buffer while round j - 1 is written from the
    // other. A Matlab file's round is read first, a run of columns per task, and a TIFF's, a
    // run of strips per task; the values of any other are read a piece per task, each piece
    // then encoded on the same thread.
    const bool by_columns = lt::rows_read_by_parts(rows);
    const std::size_t rounds = round == 0 ? 0 : static_cast<std::size_t>((count - 1) / round + 1);
    const auto values_of = [&](std::size_t j) {
        const std::uint64_t first = std::uint64_t{j} * round;
        return count - first < round ? static_cast<std::size_t>(count - first) : round;
    };
    int errors[kMostParts] = {};
    bool failed[kMostParts] = {};
    int piece_errors[kMostParts] = {};
    bool piece_failed[kMostParts] = {};
    int write_error = 0;
    lt::pipeline_batches(
        pool, rounds,
        [&](std::size_t j) {
            const std::uint64_t first = std::uint64_t{j} * round;
            const std::size_t n = values_of(j);
            for (unsigned k = 0; k < kMostParts; ++k) failed[k] = piece_failed[k] = false;
            if (by_columns) {
                unsigned parts = lt::rows_parts(rows, n);
                parts = parts < 1 ? 1 : parts > kMostParts ? kMostParts : parts;
                pool.for_blocks(parts, 1, [&](std::size_t begin, std::size_t end) {
                    for (std::size_t k = begin; k < end; ++k) {
                        failed[k] = lt::read_rows_part(rows, first, n, buffer.get(),
                                                       static_cast<unsigned>(k), parts,
                                                       &errors[k]) == nullptr;
                    }
                });
            }
            return (n + kPieceValues - 1) / kPieceValues;
        },
        [&](std::size_t j, std::size_t k) {
            const std::uint64_t first = std::uint64_t{j} * round;
            const std::size_t n = values_of(j);
            const std::size_t at = k * kPieceValues;
            const std::size_t m = n - at < kPieceValues ? n - at : kPieceValues;
            const float* values = buffer.get() + at;
            if (!by_columns) {
                values = lt::read_rows_part(rows, first + at, m, buffer.get() + at, 0, 1,
                                            &piece_errors[k]);
                if (values == nullptr) {
                    piece_failed[k] = true;
                    return;
                }
            }
            // A streamed raster's values are in the buffer, this piece's own.
            if (option.on) {
                lt::stretch_values(stretch, buffer.get() + at, m);
                values = buffer.get() + at;
            }
            lt::encode_values(sink, values, m, bytes[j % 2].get() + lt::sink_bytes(sink, at));
        },
        [&](std::size_t j) {
            if (!sink.out.write(bytes[j % 2].get(), lt::sink_bytes(sink, values_of(j)))) {
                write_error = errno != 0 ? errno : EIO;
            }
        },
        [&](std::size_t j) {
            // The round before is written before this one's reads are judged, as it would be
            // had it been written before they began.
            if (write_error != 0) {
                errno = write_error;
                sink.out.fail(sink.name);
            }
            if (j == rounds) return true;
            for (unsigned k = 0; k < kMostParts; ++k) {
                if (!failed[k] && !piece_failed[k]) continue;
                sink.out.discard();
                lt::report_rows_failure(rows, failed[k] ? errors[k] : piece_errors[k]);
                status = 1;
                return false;
            }
            return true;
        });
    if (status != 0) return status;
    return lt::finish_heightfield_sink(sink);
}

}  // namespace

int main(int argc, char** argv) {
    if (lt::hfconvert_relief_requested(argc, argv)) return lt::hfconvert_relief(argc, argv);
    const char* files[2] = {nullptr, nullptr};
    const char* size = nullptr;  // --size, the width and height of a headerless IN
    // The matrix of a MATLAB level-5 or 7.3 IN: --variable NAME or --variable=NAME.
    const char* variable = nullptr;
    lt::Operands operands{files, 2};
    const char* rgb_elevation = nullptr;  // --rgb-elevation, the encoding of a colour PNG
    const lt::ValueOption values[] = {{nullptr, "--size", &size},
                                      {nullptr, "--variable", &variable},
                                      {nullptr, "--rgb-elevation", &rgb_elevation}};
    // --stretch, and LO and HI when a number follows it.
    StretchOption stretch;
    const lt::FlagOption flags[] = {{"--stretch", &stretch.on, stretch.range, 2}};
    const int answered =
        lt::answer_request(lt::parse_command_line(argc, argv, values, 3, flags, 1, operands),
                           kUsage, kHelp, lt::kHfconvertReliefHelp, kVersion);
    if (answered >= 0) return answered;
    std::uint32_t raw_width = 0, raw_height = 0;
    if (!lt::take_raster_size(size, &raw_width, &raw_height)) return 1;
    if (operands.count != 2) return lt::refuse_command_line(kUsage);
    lt::RgbElevation encoding = lt::RgbElevation::kNone;
    if (!lt::rgb_elevation_of(rgb_elevation, encoding)) return 1;
    lt::handle_output_signals();
    int out_type = -1;  // no file type: write_heightfield refuses the name once IN is read
    (void)file_type_of(files[1], &out_type);
    return convert_streamed(files[0], files[1], out_type, stretch, raw_width, raw_height, variable,
                            encoding);
}
