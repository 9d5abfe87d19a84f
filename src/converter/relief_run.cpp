// The relief runs of both programs.
//
// The DEM is opened for its rows (raster/rows.h). A first pass, when the run needs it, finds
// the lowest and highest elevations (or only that the DEM holds a value at all); then the
// relief is made a round of rows at a time: the round's rows and one row of halo above and
// below are read (in parts, on the pool's threads), every row of the round is made from its
// three rows on the pool's threads (a block of rows per task) and encoded into the output's
// bytes, and the round is written by one of the pool's threads while the next one is made
// (pipeline_batches, common/threads.h). Every row depends on its three rows of the DEM alone,
// so the bytes are the same for any thread count and round size. Memory is a few rounds,
// unless the DEM's format is read whole.
//
// The pixel size is the DEM's georeference's (take_pixel_size). A TIFF output, picture or
// plane, carries that georeference; a PNG or TIFF picture of a DEM with nodata is RGBA, its
// alpha 0 at the nodata pixels, which the first pass finds.

#include "converter/relief_run.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <numbers>

#include "colour/colour.h"
#include "colour/colour_ramp.h"
#include "common/number_scan.h"
#include "common/output_file.h"
#include "common/plane.h"
#include "common/threads.h"
#include "converter/pixels.h"
#include "converter/progress.h"
#include "raster/raster.h"
#include "raster/relief.h"
#include "raster/rows.h"
#include "raster/stretch.h"

namespace lt {

// The shading options, in both --help texts.
#define LT_SHADING_HELP                                                                   \
    "Shading options (both programs):\n"                                                  \
    "       --azimuth DEG       where the light comes from, clockwise from north (315)\n" \
    "       --altitude DEG      the light's height above the horizon, 0 to 90 (45)\n"     \
    "       --z-factor Z        elevations multiplied by Z, above 0 (1)\n"                \
    "       --scale S           horizontal units per elevation unit, above 0 (1)\n"       \
    "       --shading hillshade|combined|multidirectional|igor   (hillshade)\n"           \
    "       --gradient horn|zevenbergen-thorne                   (horn)\n"                \
    "       A DEM's pixels are as large as its georeference says (in degrees: a degree\n" \
    "       of latitude 111320 m, of longitude 111320 m x cos(the centre's latitude));\n" \
    "       without one, square pixels of size 1, the first row to the north.\n"

const char kHfconvertReliefHelp[] =
    "Derived planes of an elevation raster (DEM), in any output format:\n"
    "       hfconvert --hillshade DEM OUT   the hillshade, 0 to 1 (gdaldem's byte / 255)\n"
    "       hfconvert --slope DEM OUT       the slope in degrees (--percent: in percent)\n"
    "       hfconvert --aspect DEM OUT      the aspect, degrees clockwise from north;\n"
    "                                       flat ground and nodata NaN\n" LT_SHADING_HELP;

const char kLumitintReliefHelp[] =
    "Shaded relief of one elevation raster (DEM):\n"
    "       lumitint --relief DEM [hmin hmax smin smax lmin lmax] [-o NAME]\n"
    "                   hue: the elevation from its lowest (0) to its highest (1);\n"
    "                   saturation: 1 - slope / 90 (slope in degrees);\n"
    "                   lightness: the hillshade; then the ranges as for three planes,\n"
    "                   by default 0.67 0 0 1 0 1 (hue 2/3 blue lowest, 0 red highest)\n"
    "       --elevation LO HI   the elevations hue 0 and 1 stand for (default: the\n"
    "                           DEM's lowest and highest, nodata left out)\n"
    "       --colours FILE      colours from a colour file in gdaldem's form\n"
    "                           (elevation R G B [A], N% of the range, nv for nodata)\n"
    "       --blend hsl|hsv|multiply   how the colours meet the hillshade (hsl: the\n"
    "                           colour's lightness replaced; hsv: its value; default hsl)\n"
    "       A PNG or TIFF picture is transparent where the DEM has nodata (else\n"
    "       black there), and a TIFF one carries the DEM's georeference.\n" LT_SHADING_HELP;

#undef LT_SHADING_HELP

namespace {

// ---- The command line ----

enum class DerivedPlane { kNone, kHillshade, kSlope, kAspect };

constexpr int kMostOperands = 7;  // a DEM and six range ends (hfconvert: IN and OUT)

struct Command {
    ReliefSettings settings;
    DerivedPlane plane = DerivedPlane::kNone;
    bool relief = false;
    bool percent = false;
    const char* output = "hsl.tga";
    bool elevation_given = false;
    double elevation[2] = {0, 1};
    const char* colours = nullptr;
    Blend blend = Blend::kHsl;
    bool blend_given = false;
    const char* first_option = nullptr;  // of the relief's own, for "needs --relief"
    const char* operands[kMostOperands] = {};
    int count = 0;
    bool help = false;
};

bool whole_number(const char* text, double& v) {
    const char* end = text + std::strlen(text);
    const char* s = text;
    if (s < end && *s == '+') ++s;
    if (s == end) return false;
    const std::from_chars_result r = std::from_chars(s, end, v);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(v);
}

void refuse(const char* option, const char* wants, const char* value) {
    std::fprintf(stderr, "Error: %s wants %s, not \"%s\"\n", option, wants, value);
}

// The value of option at argv[i] ("--name VALUE" or "--name=VALUE"): null when argv[i] is not
// the option; missing set when it is, without a value.
const char* option_value(int argc, char** argv, int& i, const char* name, bool& matched,
                         bool& missing) {
    const char* arg = argv[i];
    const std::size_t n = std::strlen(name);
    matched = false;
    missing = false;
    if (std::strncmp(arg, name, n) != 0) return nullptr;
    if (arg[n] == '=') {
        matched = true;
        return arg + n + 1;
    }
    if (arg[n] != '\0') return nullptr;
    matched = true;
    if (i + 1 == argc) {
        missing = true;
        return nullptr;
    }
    return argv[++i];
}

// Takes a shading option at argv[i]: 1 when taken, 0 when argv[i] is none, -1 when refused
// (the message printed).
int take_shading_option(int argc, char** argv, int& i, ReliefSettings& s) {
    static const char* const kNames[] = {"--azimuth", "--altitude", "--z-factor",
                                         "--scale",   "--shading",  "--gradient"};
    for (int k = 0; k < 6; ++k) {
        bool matched = false, missing = false;
        const char* v = option_value(argc, argv, i, kNames[k], matched, missing);
        if (!matched) continue;
        if (missing) {
            std::fprintf(stderr, "Error: %s wants a value\n", kNames[k]);
            return -1;
        }
        double x = 0;
        switch (k) {
            case 0:
                if (!whole_number(v, x)) return refuse(kNames[k], "a number of degrees", v), -1;
                s.azimuth = x;
                return 1;
            case 1:
                if (!whole_number(v, x) || x < 0 || x > 90) {
                    return refuse(kNames[k], "degrees from 0 to 90", v), -1;
                }
                s.altitude = x;
                return 1;
            case 2:
            case 3:
                if (!whole_number(v, x) || !(x > 0)) {
                    return refuse(kNames[k], "a number above 0", v), -1;
                }
                (k == 2 ? s.z_factor : s.scale) = x;
                return 1;
            case 4: {
                static const char* const kShadings[] = {"hillshade", "combined", "multidirectional",
                                                        "igor"};
                for (int j = 0; j < 4; ++j) {
                    if (std::strcmp(v, kShadings[j]) == 0) {
                        s.shading = static_cast<Shading>(j);
                        return 1;
                    }
                }
                return refuse(kNames[k], "hillshade, combined, multidirectional or igor", v), -1;
            }
            default:
                if (std::strcmp(v, "horn") == 0) {
                    s.gradient = Gradient::kHorn;
                } else if (std::strcmp(v, "zevenbergen-thorne") == 0) {
                    s.gradient = Gradient::kZevenbergenThorne;
                } else {
                    return refuse(kNames[k], "horn or zevenbergen-thorne", v), -1;
                }
                return 1;
        }
    }
    return 0;
}

bool is_help(const char* arg) {
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "--version") == 0;
}

bool requested(int argc, char** argv, const char* const* names, int n) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (is_help(argv[i])) return false;
    }
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--") == 0) return false;
        for (int k = 0; k < n; ++k) {
            const std::size_t len = std::strlen(names[k]);
            if (std::strncmp(arg, names[k], len) == 0 && (arg[len] == '\0' || arg[len] == '=')) {
                return true;
            }
        }
    }
    return false;
}

// Parses either program's relief command line; false (the message printed) on a refusal.
// lumitint takes --relief, -o, --elevation, --colours and --blend; hfconvert --hillshade,
// --slope, --aspect and --percent.
bool parse_command(int argc, char** argv, bool lumitint, Command& c) {
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!options_end) {
            if (std::strcmp(arg, "--") == 0) {
                options_end = true;
                continue;
            }
            const int taken = take_shading_option(argc, argv, i, c.settings);
            if (taken < 0) return false;
            if (taken > 0) {
                if (c.first_option == nullptr) c.first_option = arg;
                continue;
            }
            bool matched = false, missing = false;
            if (!lumitint) {
                const DerivedPlane planes[3] = {DerivedPlane::kHillshade, DerivedPlane::kSlope,
                                                DerivedPlane::kAspect};
                const char* names[3] = {"--hillshade", "--slope", "--aspect"};
                bool taken_plane = false;
                for (int k = 0; k < 3; ++k) {
                    if (std::strcmp(arg, names[k]) != 0) continue;
                    if (c.plane != DerivedPlane::kNone && c.plane != planes[k]) {
                        std::fprintf(stderr,
                                     "Error: %s: one of --hillshade, --slope and "
                                     "--aspect at a time\n",
                                     arg);
                        return false;
                    }
                    c.plane = planes[k];
                    taken_plane = true;
                }
                if (taken_plane) continue;
                if (std::strcmp(arg, "--percent") == 0) {
                    c.percent = true;
                    if (c.first_option == nullptr) c.first_option = arg;
                    continue;
                }
            } else {
                if (std::strcmp(arg, "--relief") == 0) {
                    c.relief = true;
                    continue;
                }
                if (std::strcmp(arg, "-o") == 0 || std::strcmp(arg, "--output") == 0) {
                    if (i + 1 == argc) {
                        std::fprintf(stderr, "Error: %s wants a file name\n", arg);
                        return false;
                    }
                    c.output = argv[++i];
                    continue;
                }
                if (std::strncmp(arg, "--output=", 9) == 0) {
                    c.output = arg + 9;
                    continue;
                }
                if (std::strcmp(arg, "--elevation") == 0) {
                    if (i + 2 >= argc) {
                        std::fputs("Error: --elevation wants two numbers LO HI\n", stderr);
                        return false;
                    }
                    const char* lo = argv[i + 1];
                    const char* hi = argv[i + 2];
                    i += 2;
                    if (!whole_number(lo, c.elevation[0]) || !whole_number(hi, c.elevation[1]) ||
                        !(c.elevation[0] < c.elevation[1])) {
                        std::fprintf(stderr,
                                     "Error: --elevation wants two numbers LO HI, LO below HI, "
                                     "not \"%s\" \"%s\"\n",
                                     lo, hi);
                        return false;
                    }
                    c.elevation_given = true;
                    if (c.first_option == nullptr) c.first_option = "--elevation";
                    continue;
                }
                const char* v = option_value(argc, argv, i, "--colours", matched, missing);
                if (matched) {
                    if (missing) {
                        std::fputs("Error: --colours wants a file name\n", stderr);
                        return false;
                    }
                    c.colours = v;
                    if (c.first_option == nullptr) c.first_option = "--colours";
                    continue;
                }
                v = option_value(argc, argv, i, "--blend", matched, missing);
                if (matched) {
                    if (missing) {
                        std::fputs("Error: --blend wants a value\n", stderr);
                        return false;
                    }
                    if (std::strcmp(v, "hsl") == 0) {
                        c.blend = Blend::kHsl;
                    } else if (std::strcmp(v, "hsv") == 0) {
                        c.blend = Blend::kHsv;
                    } else if (std::strcmp(v, "multiply") == 0) {
                        c.blend = Blend::kMultiply;
                    } else {
                        refuse("--blend", "hsl, hsv or multiply", v);
                        return false;
                    }
                    c.blend_given = true;
                    if (c.first_option == nullptr) c.first_option = "--blend";
                    continue;
                }
            }
        }
        if (c.count < kMostOperands) c.operands[c.count] = arg;
        ++c.count;
    }
    if (lumitint && !c.relief) {
        std::fprintf(stderr, "Error: %s is an option of lumitint --relief\n", c.first_option);
        return false;
    }
    if (!lumitint && c.plane == DerivedPlane::kNone) {
        std::fprintf(stderr,
                     "Error: %s is an option of hfconvert --hillshade, --slope or "
                     "--aspect\n",
                     c.first_option);
        return false;
    }
    if (!lumitint && c.percent && c.plane != DerivedPlane::kSlope) {
        std::fputs("Error: --percent is an option of hfconvert --slope\n", stderr);
        return false;
    }
    if (lumitint && c.blend_given && c.colours == nullptr) {
        std::fputs("Error: --blend is an option of lumitint --relief --colours\n", stderr);
        return false;
    }
    c.settings.percent = c.percent;
    return true;
}

// ---- Reading the DEM ----

// Parts a block read is cut into at most: enough to keep every thread busy.
constexpr unsigned kMostParts = 64;
// Pixels per round: the rows of about this many (2 MiB of elevations). The rounds test in
// tests/converter/relief_run_test.cpp sizes its DEM so that rounds of this size end inside it.
constexpr std::size_t kRoundPixels = std::size_t{1} << 19;
// Pixels per task within a round: whole rows of about this many.
constexpr std::size_t kTaskPixels = std::size_t{1} << 14;

// The rows of a task: whole rows of about kTaskPixels, at least one.
std::uint32_t task_rows_of(std::uint32_t width) {
    return static_cast<std::uint32_t>(kTaskPixels / width < 1 ? 1 : kTaskPixels / width);
}

unsigned parts_of(const HeightfieldRows& rows, std::size_t count) {
    const unsigned parts = rows_parts(rows, count);
    return parts < 1 ? 1 : parts > kMostParts ? kMostParts : parts;
}

// The first failure of a round's reads, from any thread.
class Failure {
  public:
    void note(std::size_t at, int error) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failed_ || at < at_) {
            failed_ = true;
            at_ = at;
            error_ = error;
        }
    }
    bool failed() const { return failed_; }
    int error() const { return error_; }

  private:
    std::mutex mutex_;
    bool failed_ = false;
    std::size_t at_ = 0;
    int error_ = 0;
};

// Pixels [first, first + count) of the DEM, read in parts on the pool into buffer (or found in
// a whole plane). Null on a failure, its errno in *error.
const float* read_block(ThreadPool& pool, const HeightfieldRows& dem, std::uint64_t first,
                        std::size_t count, float* buffer, int* error) {
    const unsigned parts = parts_of(dem, count);
    Failure failure;
    const float* result = nullptr;
    std::mutex mutex;
    pool.for_blocks(parts, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            int e = 0;
            const float* p =
                read_rows_part(dem, first, count, buffer, static_cast<unsigned>(k), parts, &e);
            if (p == nullptr) {
                failure.note(k, e);
            } else {
                std::lock_guard<std::mutex> lock(mutex);
                result = p;
            }
        }
    });
    if (failure.failed()) {
        *error = failure.error();
        return nullptr;
    }
    return result;
}

struct DemExtremes {
    bool any = false;
    bool nodata = false;  // some pixel is nodata (not found by a first_only pass)
    float lowest = 0, highest = 0;
};

// The lowest and highest elevations of the DEM (nodata left out); with first_only, stops at the
// first pixel that has a value. False on a read failure, reported.
bool find_extremes(ThreadPool& pool, const HeightfieldRows& dem, bool first_only, float* buffer,
                   std::size_t round, DemExtremes& x) {
    const std::uint64_t count = std::uint64_t{dem.width} * dem.height;
    for (std::uint64_t first = 0; first < count; first += round) {
        const std::size_t n =
            count - first < round ? static_cast<std::size_t>(count - first) : round;
        int error = 0;
        const float* v = read_block(pool, dem, first, n, buffer, &error);
        if (v == nullptr) {
            report_rows_failure(dem, error);
            return false;
        }
        if (first_only) {
            for (std::size_t i = 0; i < n; ++i) {
                if (std::isnan(v[i])) continue;
                x.any = true;
                x.lowest = x.highest = v[i];
                return true;
            }
            continue;
        }
        // Each piece's extremes on the pool, then theirs: the same whatever the order.
        constexpr std::size_t kPieces = 64;
        DemExtremes pieces[kPieces];
        const std::size_t piece = (n + kPieces - 1) / kPieces;
        pool.for_blocks(kPieces, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k) {
                const std::size_t a = k * piece < n ? k * piece : n;
                const std::size_t b = a + piece < n ? a + piece : n;
                float lo = std::numeric_limits<float>::infinity();
                float hi = -lo;
                unsigned hole = 0;
                for (std::size_t i = a; i < b; ++i) {
                    // NaN fails both comparisons and is left out.
                    lo = v[i] < lo ? v[i] : lo;
                    hi = v[i] > hi ? v[i] : hi;
                    hole |= v[i] != v[i] ? 1u : 0u;
                }
                pieces[k] = DemExtremes{lo <= hi, hole != 0, lo, hi};
            }
        });
        for (const DemExtremes& p : pieces) {
            x.nodata = x.nodata || p.nodata;
            if (!p.any) continue;
            x.lowest = !x.any || p.lowest < x.lowest ? p.lowest : x.lowest;
            x.highest = !x.any || p.highest > x.highest ? p.highest : x.highest;
            x.any = true;
        }
    }
    return true;
}

// ---- The rounds ----

// What a round's rows are made into: the planes asked for, then the output's bytes.
struct RowsOut {
    const float* elevation;  // the DEM's rows themselves
    const float* shade;
    const float* slope;
    const float* aspect;
    std::size_t count;  // pixels
    std::uint64_t first;
};

struct ReliefJob {
    const HeightfieldRows* dem = nullptr;
    ReliefLight light{};
    bool shade = false, slope = false, aspect = false;
    std::size_t bytes_per_pixel = 0;  // of the output written by rounds; 0 for none
    // Encodes pixels into out (bytes_per_pixel each); called from the pool's threads.
    void (*encode)(void* context, const RowsOut& rows, std::uint8_t* out) = nullptr;
    // Writes a round's bytes, in order; false when the write failed, which it must not report
    // nor end the process for (it runs on any of the pool's threads).
    bool (*write)(void* context, const std::uint8_t* bytes, std::size_t pixels) = nullptr;
    void* context = nullptr;
};

// 0 when every round is made and written; 1 after a read failure (reported); 2 when the
// memory cannot be had (reported); 3 when a write failed (for the caller to report).
int run_rounds(ThreadPool& pool, const ReliefJob& job, std::size_t round_pixels) {
    const HeightfieldRows& dem = *job.dem;
    const std::uint32_t width = dem.width;
    const std::uint32_t height = dem.height;
    std::uint32_t round_rows =
        static_cast<std::uint32_t>(round_pixels / width < 1        ? 1
                                   : round_pixels / width > height ? height
                                                                   : round_pixels / width);
    const std::size_t plane = std::size_t{round_rows} * width;
    Plane<float> window = allocate_plane<float>(plane + 2 * std::size_t{width});
    Plane<float> shade = job.shade ? allocate_plane<float>(plane) : nullptr;
    Plane<float> slope = job.slope ? allocate_plane<float>(plane) : nullptr;
    Plane<float> aspect = job.aspect ? allocate_plane<float>(plane) : nullptr;
    Plane<std::uint8_t> bytes[2];
    for (Plane<std::uint8_t>& b : bytes)
        b = allocate_plane<std::uint8_t>(plane * job.bytes_per_pixel);
    if (!window || (job.shade && !shade) || (job.slope && !slope) || (job.aspect && !aspect) ||
        !bytes[0] || !bytes[1]) {
        std::fputs("Out of memory for the relief's rows.\n", stderr);
        return 2;
    }
    const std::uint32_t task_rows = task_rows_of(width);
    const std::size_t rounds = (height + round_rows - 1) / round_rows;
    const auto rows_of = [&](std::size_t j) {
        const std::uint32_t y0 = static_cast<std::uint32_t>(j * round_rows);
        return height - y0 < round_rows ? height - y0 : round_rows;
    };
    const float* win = nullptr;
    std::uint32_t top = 0;
    int read_error = 0;
    bool read_failed = false;
    bool write_failed = false;
    int status = 0;
    // Round j's rows are read (their reads on the pool) and then made, a block of rows per task,
    // while round j - 1 is written.
    pipeline_batches(
        pool, rounds,
        [&](std::size_t j) -> std::size_t {
            const std::uint32_t y0 = static_cast<std::uint32_t>(j * round_rows);
            const std::uint32_t rows = rows_of(j);
            top = y0 == 0 ? 0 : y0 - 1;
            const std::uint32_t bottom = y0 + rows + 1 > height ? height : y0 + rows + 1;
            win = read_block(pool, dem, std::uint64_t{top} * width,
                             std::size_t{bottom - top} * width, window.get(), &read_error);
            read_failed = win == nullptr;
            return read_failed ? 0 : (rows + task_rows - 1) / task_rows;
        },
        [&](std::size_t j, std::size_t t) {
            const std::uint32_t y0 = static_cast<std::uint32_t>(j * round_rows);
            const std::uint32_t rows = rows_of(j);
            const std::uint32_t r0 = static_cast<std::uint32_t>(t * task_rows);
            const std::uint32_t r1 = r0 + task_rows > rows ? rows : r0 + task_rows;
            const std::size_t at = std::size_t{r0} * width;
            ReliefOutputs o;
            o.shade = shade ? shade.get() + at : nullptr;
            o.slope = slope ? slope.get() + at : nullptr;
            o.aspect = aspect ? aspect.get() + at : nullptr;
            const float* rows_of_task = win + std::size_t{y0 + r0 - top} * width;
            relief_rows(job.light, rows_of_task - (y0 + r0 == 0 ? 0 : width), width, height,
                        y0 + r0, r1 - r0, o);
            const RowsOut ro{rows_of_task,
                             o.shade,
                             o.slope,
                             o.aspect,
                             std::size_t{r1 - r0} * width,
                             std::uint64_t{y0 + r0} * width};
            job.encode(job.context, ro, bytes[j % 2].get() + at * job.bytes_per_pixel);
        },
        [&](std::size_t j) {
            if (job.write == nullptr) return;
            const std::size_t pixels = std::size_t{rows_of(j)} * width;
            if (!job.write(job.context, bytes[j % 2].get(), pixels)) write_failed = true;
        },
        [&](std::size_t j) {
            // The round before is written before this one's reads are judged, as it would be
            // had it been written before they began.
            if (write_failed) {
                status = 3;
                return false;
            }
            if (j < rounds && read_failed) {
                report_rows_failure(dem, read_error);
                status = 1;
                return false;
            }
            return true;
        });
    return status;
}

// ---- Opening the DEM ----

// Opens the DEM for its rows, prints its size and refuses one that cannot be shaded. 0 when
// open; else the exit status.
int open_dem(HeightfieldRows& dem, const char* name) {
    std::uint32_t width = 0, height = 0;
    const int status = open_heightfield_rows(dem, width, height, name);
    if (status != 0) return status;
    const char* fault = relief_size_fault(width, height);
    if (*fault != '\0') {
        std::fflush(stdout);
        std::fprintf(stderr, "Error: %s is %" PRIu32 " x %" PRIu32 ": %s\n", name, width, height,
                     fault);
        return 1;
    }
    return 0;
}

// The DEM's pixel size, from its georeference when it has one that gives it (else the square
// pixels of size 1 the settings hold). A georeference in degrees (a geographic coordinate
// system) is taken to metres: a degree of latitude as 111320 m, a degree of longitude as
// 111320 m times the cosine of the latitude of the raster's centre (at a pole, where that is 0,
// as a degree of latitude), which is said on standard output. --scale then divides both.
void take_pixel_size(const HeightfieldRows& dem, ReliefSettings& s) {
    double ew = 0, ns = 0, latitude = 0, longitude = 0;
    if (!relief_pixel_size(dem.georeference, dem.width, dem.height, &ew, &ns, &latitude,
                           &longitude)) {
        return;
    }
    if (longitude != 0) {
        std::printf(
            "%s: pixels of %g x %g metres (a degree of latitude taken as %g m, of "
            "longitude as %g m at latitude %g)\n",
            dem.name, ew, ns, kMetresPerDegree, longitude, latitude);
    }
    s.ew = ew;
    s.ns = ns;
}

void refuse_nodata_only(const char* name) {
    std::fflush(stdout);
    std::fprintf(stderr, "Error: %s holds nodata only: there is no relief to make\n", name);
}

// ---- hfconvert ----

struct PlaneContext {
    DerivedPlane plane;
    HeightfieldSink* sink = nullptr;  // a format written row after row
    float* whole = nullptr;           // else the whole plane
    int write_error = 0;              // the errno of a failed write to the sink
};

const float* plane_of(const PlaneContext& c, const RowsOut& r) {
    return c.plane == DerivedPlane::kHillshade ? r.shade
           : c.plane == DerivedPlane::kSlope   ? r.slope
                                               : r.aspect;
}

void encode_plane(void* context, const RowsOut& r, std::uint8_t* out) {
    const PlaneContext& c = *static_cast<const PlaneContext*>(context);
    const float* v = plane_of(c, r);
    if (c.sink != nullptr) {
        encode_values(*c.sink, v, r.count, out);
    } else {
        std::memcpy(c.whole + r.first, v, r.count * sizeof(float));
    }
}

bool write_plane(void* context, const std::uint8_t* bytes, std::size_t pixels) {
    PlaneContext& c = *static_cast<PlaneContext*>(context);
    if (c.sink->out.write(bytes, sink_bytes(*c.sink, pixels))) return true;
    c.write_error = errno != 0 ? errno : EIO;
    return false;
}

// ---- lumitint ----

struct PictureContext {
    ReliefColouring colouring;
    RgbStream* stream = nullptr;
    // With alpha, a task's count pixels are encoded as their blue, green, red bytes and then
    // their alpha bytes (0 at nodata), in 4 * count bytes: tasks of task_pixels each but the
    // last of a round.
    bool alpha = false;
    std::size_t task_pixels = 0;
};

void encode_picture(void* context, const RowsOut& r, std::uint8_t* bgr) {
    const PictureContext& c = *static_cast<const PictureContext*>(context);
    relief_pixels(c.colouring, r.elevation, r.shade, r.slope, r.count, bgr);
    if (c.alpha) {
        // Transparent at nodata.
        std::uint8_t* alpha = bgr + 3 * r.count;
        for (std::size_t i = 0; i < r.count; ++i) alpha[i] = std::isnan(r.elevation[i]) ? 0 : 255;
    }
}

bool write_picture(void* context, const std::uint8_t* bytes, std::size_t pixels) {
    const PictureContext& c = *static_cast<const PictureContext*>(context);
    if (!c.alpha) return write_rgb_stream(*c.stream, bytes, pixels);
    for (std::size_t at = 0; at < pixels; at += c.task_pixels) {
        const std::size_t n = pixels - at < c.task_pixels ? pixels - at : c.task_pixels;
        const std::uint8_t* task = bytes + 4 * at;
        if (!write_rgba_stream(*c.stream, task, task + 3 * n, n)) return false;
    }
    return true;
}

void refuse_output_ending(const char* name) {
    const std::size_t n = std::strlen(name);
    const char* ending = n < 4 ? name : name + n - 4;
    std::fprintf(stderr, "Error: %s has a missing or unknown file extension %s\n", name, ending);
}

}  // namespace

bool relief_pixel_size(const Georeference& g, std::uint32_t width, std::uint32_t height, double* ew,
                       double* ns, double* latitude, double* metres_per_longitude) {
    *latitude = 0;
    *metres_per_longitude = 0;
    GeoTransform t;
    if (!pixel_size(g, ew, ns) || !geo_transform(g, &t) || !(*ew > 0) || !(*ns > 0) ||
        !std::isfinite(*ew) || !std::isfinite(*ns)) {
        return false;
    }
    if (is_geographic(g)) {
        *latitude = t.origin_y + 0.5 * width * t.col_y + 0.5 * height * t.row_y;
        double longitude = kMetresPerDegree * std::cos(*latitude * (std::numbers::pi / 180.0));
        if (!(longitude > 1e-6 * kMetresPerDegree)) longitude = kMetresPerDegree;
        *ew *= longitude;
        *ns *= kMetresPerDegree;
        *metres_per_longitude = longitude;
    }
    return true;
}

// Pixels per piece of the per-pixel conversion: its buffers on the thread's stack.
constexpr std::size_t kPiece = 2048;

void relief_pixels(const ReliefColouring& c, const float* elevation, const float* shade,
                   const float* slope, std::size_t count, std::uint8_t* bgr) noexcept {
    for (std::size_t at = 0; at < count; at += kPiece) {
        const std::size_t n = count - at < kPiece ? count - at : kPiece;
        const float* z = elevation + at;
        std::uint8_t* o = bgr + 3 * at;
        if (c.ramp != nullptr) {
            std::uint8_t rgba[4 * kPiece];
            ramp_colours(*c.ramp, z, n, rgba);
            blend_colours(c.blend, rgba, shade + at, n, o);
            continue;
        }
        float hue[kPiece];
        float sat[kPiece];
        for (std::size_t i = 0; i < n; ++i) {
            hue[i] = static_cast<float>((z[i] - c.lowest) * c.scale);
            sat[i] = 1.0f - slope[at + i] / 90.0f;
        }
        convert_hsl_to_bgr(hue, sat, shade + at, n, c.ranges, o);
        // Nodata is black.
        for (std::size_t i = 0; i < n; ++i) {
            if (std::isnan(z[i])) o[3 * i] = o[3 * i + 1] = o[3 * i + 2] = 0;
        }
    }
}

bool hfconvert_relief_requested(int argc, char** argv) {
    static const char* const kNames[] = {"--hillshade", "--slope",    "--aspect",   "--percent",
                                         "--azimuth",   "--altitude", "--z-factor", "--scale",
                                         "--shading",   "--gradient"};
    return requested(argc, argv, kNames, 10);
}

bool lumitint_relief_requested(int argc, char** argv) {
    static const char* const kNames[] = {"--relief",  "--elevation", "--colours",  "--blend",
                                         "--azimuth", "--altitude",  "--z-factor", "--scale",
                                         "--shading", "--gradient"};
    return requested(argc, argv, kNames, 10);
}

int hfconvert_relief(int argc, char** argv) {
    Command c;
    if (!parse_command(argc, argv, false, c)) return 1;
    if (c.count != 2) {
        std::fputs("Usage: hfconvert --hillshade|--slope|--aspect [options] <DEM> <OUT>\n", stderr);
        return 1;
    }
    const char* in = c.operands[0];
    const char* out = c.operands[1];
    int out_type = PGM;
    if (!file_type_of(out, &out_type)) {
        refuse_output_ending(out);
        return 1;
    }
    handle_output_signals();
    HeightfieldRows dem;
    int status = open_dem(dem, in);
    if (status != 0) return status;
    const std::uint32_t width = dem.width, height = dem.height;
    take_pixel_size(dem, c.settings);
    ThreadPool pool(thread_count());
    const std::size_t round = kRoundPixels;
    {
        Plane<float> buffer = allocate_plane<float>(round);
        DemExtremes x;
        if (!buffer) {
            std::fputs("Out of memory for the relief's rows.\n", stderr);
            return 1;
        }
        if (!find_extremes(pool, dem, true, buffer.get(), round, x)) return 1;
        if (!x.any) {
            refuse_nodata_only(in);
            return 1;
        }
    }
    ReliefJob job;
    job.dem = &dem;
    job.light = relief_light(c.settings);
    PlaneContext context;
    context.plane = c.plane;
    job.shade = c.plane == DerivedPlane::kHillshade;
    job.slope = c.plane == DerivedPlane::kSlope;
    job.aspect = c.plane == DerivedPlane::kAspect;
    job.encode = encode_plane;
    job.context = &context;
    const std::uint64_t count = std::uint64_t{width} * height;
    if (out_type == PG8 || out_type == TGA) {
        HeightfieldSink sink;
        if (!open_heightfield_sink(sink, out, out_type, width, height)) return 1;
        context.sink = &sink;
        job.bytes_per_pixel = sink_bytes(sink, 1);
        job.write = write_plane;
        status = run_rounds(pool, job, round);
        if (status == 3) {
            // The writer's report, from the calling thread.
            errno = context.write_error;
            sink.out.fail(sink.name);
        }
        if (status != 0) {
            sink.out.discard();
            return 1;
        }
        return finish_heightfield_sink(sink);
    }
    Plane<float> whole;
    if (count <= SIZE_MAX / sizeof(float)) {
        whole = allocate_plane<float>(static_cast<std::size_t>(count));
    }
    if (!whole) {
        std::fprintf(stderr, "Could not allocate memory for heightfield (%" PRIu64 " pixels)\n",
                     count);
        return 1;
    }
    context.whole = whole.get();
    status = run_rounds(pool, job, round);
    if (status != 0) return 1;
    // A TIFF output carries the DEM's georeference (and NaN, nodata, as GDAL_NODATA).
    status = write_heightfield_georeferenced(whole.get(), width, height, out, &dem.georeference);
    if (status != 0) std::fprintf(stderr, "Error: files like %s cannot be written\n", out);
    return status;
}

int lumitint_relief(int argc, char** argv) {
    Command c;
    if (!parse_command(argc, argv, true, c)) return 1;
    if (c.count < 1 || c.count > kMostOperands) {
        std::fputs("Usage: lumitint --relief [options] <DEM> [hmin hmax smin smax lmin lmax]\n",
                   stderr);
        return 1;
    }
    int output_type = RGB_TGA;
    if (!rgb_file_type_of(c.output, &output_type)) {
        refuse_output_ending(c.output);
        return 1;
    }
    ColourRamp ramp;
    if (c.colours != nullptr) {
        char message[512];
        if (!read_colour_file(c.colours, ramp, message, sizeof message)) {
            std::fprintf(stderr, "Error: --colours %s\n", message);
            return 1;
        }
    }
    handle_output_signals();
    double range[6] = {2.0 / 3.0, 0, 0, 1, 0, 1};
    for (int i = 1; i < c.count; ++i) range[i - 1] = leading_decimal(c.operands[i]);
    if (c.colours == nullptr) {
        std::printf("H [%1.2f-%1.2f]  S [%1.2f-%1.2f]  L [%1.2f-%1.2f]\n", range[0], range[1],
                    range[2], range[3], range[4], range[5]);
    }
    const char* in = c.operands[0];
    HeightfieldRows dem;
    int status = open_dem(dem, in);
    if (status != 0) return status;
    const std::uint32_t width = dem.width, height = dem.height;
    std::printf("%s: [%" PRIu32 " x %" PRIu32 "] \n", in, width, height);
    take_pixel_size(dem, c.settings);
    check_rgb_size(width, height, c.output, output_type);
    // A PNG or TIFF picture is transparent where the DEM has nodata (RGBA only when it has some),
    // which the pass for the extremes finds.
    const bool alpha_picture = output_type == RGB_PNG || output_type == RGB_TIF;
    const bool may_hold_nodata = alpha_picture && rows_may_hold_nodata(dem);
    ThreadPool pool(thread_count());
    const std::size_t round = kRoundPixels;
    DemExtremes x;
    {
        Plane<float> buffer = allocate_plane<float>(round);
        if (!buffer) {
            std::fputs("Out of memory for the relief's rows.\n", stderr);
            return 1;
        }
        const bool first_only =
            c.elevation_given && (c.colours == nullptr || !ramp.has_percent) && !may_hold_nodata;
        if (!find_extremes(pool, dem, first_only, buffer.get(), round, x)) return 1;
        if (!x.any) {
            refuse_nodata_only(in);
            return 1;
        }
    }
    PictureContext context;
    ReliefColouring& colouring = context.colouring;
    colouring.ranges = HslRanges{{range[0], range[1], range[2], range[3], range[4], range[5]}};
    const double lowest = c.elevation_given ? c.elevation[0] : x.lowest;
    const double highest = c.elevation_given ? c.elevation[1] : x.highest;
    colouring.lowest = lowest;
    colouring.scale = highest > lowest ? 1.0 / (highest - lowest) : 1.0;
    if (c.colours == nullptr) {
        std::printf("elevation [%g-%g]\n", lowest, highest);
    } else {
        // Percentages of a colour file are of the DEM's own range, as in gdaldem.
        resolve_colour_ramp(ramp, x.lowest, x.highest);
        colouring.ramp = &ramp;
        colouring.blend = c.blend;
    }
    // A large picture draws lumitint's progress line on a terminal, as for three planes.
    ProgressLine line;
    line.stream = stderr;
    const RgbProgress progress = progress_on(line);
    const bool show = wants_progress(width, height, isatty(STDERR_FILENO) == 1);
    RgbStream stream;
    std::fflush(stdout);
    PictureExtras extras;
    extras.alpha = may_hold_nodata && x.nodata;
    // A TIFF picture lies where the DEM lies.
    if (!dem.georeference.empty()) extras.georeference = &dem.georeference;
    open_picture_stream(stream, c.output, output_type, width, height, extras,
                        show ? &progress : nullptr);
    context.stream = &stream;
    context.alpha = stream.alpha;
    context.task_pixels = std::size_t{task_rows_of(width)} * width;
    ReliefJob job;
    job.dem = &dem;
    job.light = relief_light(c.settings);
    job.shade = true;
    job.slope = c.colours == nullptr;
    job.bytes_per_pixel = context.alpha ? 4 : 3;
    job.encode = encode_picture;
    job.write = write_picture;
    job.context = &context;
    status = run_rounds(pool, job, round);
    if (status == 3) fail_rgb_stream(stream);
    if (status != 0) {
        if (show) progress.finish(progress.context);
        stream.out.discard();
        return 1;
    }
    return finish_rgb_stream(stream);
}

}  // namespace lt
