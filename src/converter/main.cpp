// lumitint [options] H S L [hmin hmax smin smax lmin lmax]
//
// Reads three single-channel rasters as the hue, saturation and lightness of one image,
// stretches each into its range, converts every pixel from HSL to RGB and writes the result as
// the 24-bit Targa file "hsl.tga" in the current folder, or to the file -o names, in the format
// its ending chooses.

#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "colour/colour.h"
#include "common/checked.h"
#include "common/number_scan.h"
#include "common/output_file.h"
#include "common/plane.h"
#include "converter/command_line.h"
#include "converter/pipeline.h"
#include "converter/pixels.h"
#include "converter/progress.h"
#include "converter/relief_run.h"
#include "raster/ahead.h"
#include "raster/raster.h"
#include "raster/read_request.h"
#include "raster/rows.h"
#include "raster/stretch.h"

namespace {

constexpr char kUsage[] =
    "lumitint v0.1a A HSL to RGB converter\n"
    "Usage: lumitint <H> <S> <L> [hmin hmax smin smax lmin lmax]\n"
    "       where H, S, and L are input hue, sat, luminosity filenames. \n"
    "       Optionally specifiy H,S,L ranges, which default to full [0...1]. \n"
    "       Writes output file hsl.tga which is the combined R-G-B image.\n"
    "       All three input files must be of the same dimension.\n"
    "       Input file type may be PGM,GIF,POT,MAT,TGA (all grayscale formats)\n"
    "       example usage:   lumitint hue.pgm sat.pgm lum.pgm";

// What --help adds after the usage text.
constexpr char kHelp[] =
    "\n"
    "Options, anywhere on the command line:\n"
    "       -o NAME, --output NAME, --output=NAME\n"
    "                   write the picture to NAME instead of hsl.tga, in the format\n"
    "                   that NAME's ending chooses (the last -o counts)\n"
    "       --variable NAME, --variable=NAME\n"
    "                   of a MATLAB level-5 or 7.3 plane, read the matrix NAME instead\n"
    "                   of the first two-dimensional real numeric one (every plane)\n"
    "       --stretch   map each plane's smallest to largest value (nodata left out)\n"
    "                   onto 0 to 1 before its range\n"
    "       --size WxH, --size=WxH\n"
    "                   the width and height of the R16 heightmaps (.r16, .raw) that\n"
    "                   are not square\n"
    "       --rgb-elevation terrarium, --rgb-elevation mapbox\n"
    "                   read a colour PNG plane (8-bit RGB or RGBA) as Terrarium or\n"
    "                   Terrain-RGB elevation in metres, alpha 0 as nodata\n"
    "       --help      print this text and exit\n"
    "       --version   print the version and exit\n"
    "       --          end of the options: every later argument is a file name or a range\n"
    "Input formats: PGM, GIF, POT, Matlab level-4 (IEEE either byte order; double,\n"
    "       single, int32, int16, uint16, uint8), MATLAB level 5, 7 and 7.3, Targa\n"
    "       heightfields (uncompressed or run-length), PNG, TIFF, SRTM height tiles\n"
    "       (.hgt), R16 heightmaps (.r16, .raw), ESRI ASCII grids (.asc)\n"
    "Output formats, by the ending of NAME (case-sensitive):\n"
    "       .tga        uncompressed 24-bit true-colour Targa, as hsl.tga\n"
    "       .png        8-bit RGB PNG (RGBA when a plane has nodata)\n"
    "       .ppm        raw PPM (P6), maximum value 255\n"
    "       .tif, tiff  8-bit RGB TIFF, deflate-compressed (RGBA when a plane has nodata),\n"
    "                   with the georeference of the first plane that has one\n";

constexpr char kVersion[] = "lumitint v0.1a\n";

constexpr int kMostOperands = 9;  // three file names and six range ends

// The command line: the output's name, --stretch and the operands.
struct Options {
    const char* output = "hsl.tga";
    const char* rgb_elevation = nullptr;  // --rgb-elevation, for colour PNG planes
    const char* variable = nullptr;       // the matrix of MATLAB level-5 and 7.3 planes
    bool stretch = false;
    const char* operands[kMostOperands] = {};
    int count = 0;               // operands given; only the first kMostOperands are kept
    const char* size = nullptr;  // --size, the width and height of headerless planes
};

// One of the three input planes: its file name, its rows and its dimensions.
struct InputPlane {
    const char* name = nullptr;
    lt::HeightfieldRows rows;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (lt::lumitint_relief_requested(argc, argv)) return lt::lumitint_relief(argc, argv);
    // The picture goes to hsl.tga unless -o, --output NAME or --output=NAME says otherwise (the
    // last of them counts).
    Options options;
    const lt::ValueOption values[] = {{"-o", "--output", &options.output},
                                      {nullptr, "--size", &options.size},
                                      {nullptr, "--variable", &options.variable},
                                      {nullptr, "--rgb-elevation", &options.rgb_elevation}};
    lt::Operands operands{options.operands, kMostOperands};
    const lt::FlagOption stretch{"--stretch", &options.stretch};
    const int answered =
        lt::answer_request(lt::parse_command_line(argc, argv, values, 4, &stretch, 1, operands),
                           kUsage, kHelp, lt::kLumitintReliefHelp, kVersion);
    if (answered >= 0) return answered;
    std::uint32_t raw_width = 0, raw_height = 0;
    if (!lt::take_raster_size(options.size, &raw_width, &raw_height)) return 1;
    options.count = operands.count;
    if (options.count < 3 || options.count > kMostOperands) return lt::refuse_command_line(kUsage);
    lt::ReadRequest request;
    if (!lt::rgb_elevation_of(options.rgb_elevation, request.rgb_elevation)) return 1;
    const bool encoded = request.rgb_elevation != lt::RgbElevation::kNone;
    lt::handle_output_signals();
    // The output's format is settled before any plane is read.
    int output_type = RGB_TGA;
    if (!rgb_file_type_of(options.output, &output_type)) {
        lt::report_unknown_ending(options.output);
        return 1;
    }

    // hmin, hmax, smin, smax, lmin, lmax: a text that does not begin with a number gives 0.
    double range[6] = {0, 1, 0, 1, 0, 1};
    for (int i = 3; i < options.count; ++i) range[i - 3] = lt::leading_decimal(options.operands[i]);
    std::printf("H [%1.2f-%1.2f]  S [%1.2f-%1.2f]  L [%1.2f-%1.2f]\n", range[0], range[1], range[2],
                range[3], range[4], range[5]);

    InputPlane planes[3];
    for (int i = 0; i < 3; ++i) {
        planes[i].name = options.operands[i];
        planes[i].rows.raw_width = raw_width;
        planes[i].rows.raw_height = raw_height;
    }
    lt::ThreadPool pool(lt::thread_count());
    // The decodes of the GIF, POT and PNG planes run at once; the reads below then print their
    // lines, and stop at the first failure, in plane order. Every other plane is read for its
    // rows (from the file decode_ahead has opened, when it has), which are read as the picture
    // is made when its file allows.
    // With --rgb-elevation every plane is read in turn, with the encoding.
    lt::DecodedAhead ahead[3];
    if (!encoded) lt::decode_ahead(options.operands, 3, ahead, pool);
    for (int i = 0; i < 3; ++i) {
        InputPlane& p = planes[i];
        p.rows.variable = options.variable;
        const int status =
            encoded ? lt::open_heightfield_rows(p.rows, p.width, p.height, p.name, request)
                    : lt::open_heightfield_rows_ahead(p.rows, p.width, p.height, p.name, ahead[i]);
        if (status != 0) return status;
    }
    for (const InputPlane& p : planes) {
        std::printf("%s: [%" PRIu32 " x %" PRIu32 "] \n", p.name, p.width, p.height);
    }
    const InputPlane& hue = planes[0];
    const InputPlane& sat = planes[1];
    const InputPlane& lum = planes[2];
    if (lum.width != sat.width || hue.width != sat.width || lum.height != sat.height ||
        hue.height != sat.height) {
        std::fflush(stdout);
        std::fputs("Error: input image dimensions not equal.\n", stderr);
        return 1;
    }

    const std::uint32_t width = sat.width;
    const std::uint32_t height = sat.height;
    // Refused here, before three planes of that size are obtained and converted for nothing.
    check_rgb_size(width, height, options.output, output_type);
    const lt::HeightfieldRows* rows[3] = {&hue.rows, &sat.rows, &lum.rows};
    // A PNG or TIFF picture has an alpha channel when some pixel of a plane is nodata, which a
    // first pass over the planes that may hold nodata tells (--stretch makes that pass anyway).
    const bool alpha_picture = output_type == RGB_PNG || output_type == RGB_TIF;
    bool nodata = false;
    if (options.stretch || alpha_picture) {
        // Each plane's extremes, in a first pass over it, become part of its range: the range
        // then takes the plane's smallest value to its lower end and its largest to its upper.
        for (int p = 0; p < 3; ++p) {
            if (!options.stretch && (nodata || !lt::rows_may_hold_nodata(*rows[p]))) continue;
            lt::Extremes e;
            int error = 0;
            const int status = lt::rows_extremes(*rows[p], pool, &e, &error);
            if (status == 1) {
                std::fputs("Out of memory for TGA output file.\n", stderr);
                return 1;
            }
            if (status == 2) {
                lt::report_rows_failure(*rows[p], error);
                return 1;
            }
            if (e.values < std::uint64_t{width} * height) nodata = true;
            if (!options.stretch) continue;
            if (!lt::announce_stretch(planes[p].name, e)) return 1;
            const double k =
                (range[2 * p + 1] - range[2 * p]) / (static_cast<double>(e.max) - e.min);
            range[2 * p] -= k * e.min;
            range[2 * p + 1] = range[2 * p] + k;
        }
    }
    lt::RoundBuffers buffers;
    if (!lt::allocate_rounds(buffers, rows, std::uint64_t{width} * height) ||
        (alpha_picture && nodata && !lt::allocate_alpha(buffers))) {
        std::fputs("Out of memory for TGA output file.\n", stderr);
        return 1;
    }

    lt::ProgressLine line;
    line.stream = stderr;
    const RgbProgress progress = lt::progress_on(line);
    const bool show = lt::wants_progress(width, height, isatty(STDERR_FILENO) == 1);
    if (show) std::fflush(stdout);
    RgbStream stream;
    PictureExtras extras;
    extras.alpha = alpha_picture && nodata;
    // The picture lies where the first plane with a georeference lies (a TIFF picture carries
    // it); a later plane that lies elsewhere is warned about.
    int placed = -1;
    for (int p = 0; p < 3; ++p) {
        const lt::Georeference& g = planes[p].rows.georeference;
        if (g.empty()) continue;
        if (placed < 0) {
            placed = p;
            extras.georeference = &g;
        } else if (!(g == *extras.georeference)) {
            std::fflush(stdout);
            std::fprintf(stderr, "Warning: %s and %s have different georeferences.\n",
                         planes[placed].name, planes[p].name);
        }
    }
    open_picture_stream(stream, options.output, output_type, width, height, extras,
                        show ? &progress : nullptr);
    const lt::HslRanges ranges{{range[0], range[1], range[2], range[3], range[4], range[5]}};
    if (lt::convert_rounds(pool, rows, ranges, buffers, stream) != 0) return 1;
    return finish_rgb_stream(stream);
}
