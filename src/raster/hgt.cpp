// SRTM height tiles (.hgt).
//
// No header: side * side big-endian signed 16-bit samples, rows from the north, each row from
// the west, heights in metres as stored; the sample -32768 marks a point without data and is
// read as NaN. The side comes from the file's size alone (1201 for a tile of 3 arc-seconds,
// 3601 for one of 1 arc-second; any square is taken); a size that is no square of 2-byte
// samples is refused with its size and the nearest squares. A file that is no regular file (a
// pipe) is read to its end before its size is judged.
//
// The name places the tile: "N45E006.hgt" (any directory before it, N/S and E/W in either
// case) has its lower-left sample at 45 N 6 E and its upper-left one at 46 N 6 E, samples
// 1 / (side - 1) degrees apart on WGS 84 (EPSG:4326). The samples are points of the grid, so the
// georeference is PixelIsPoint, tied at the centre of sample (0, 0), as GDAL describes such a
// tile (its area origin half a sample to the north-west). A name of any other form, or a side
// of 1, gives no georeference.
//
// The writer stores each value rounded to the nearest integer (halves away from zero) and
// clamped to -32767..32767, NaN as -32768; a raster that is not square cannot be a tile and is
// refused before any file is made. Every write and the close are checked through
// lt::OutputFile; a failure is reported as "Error writing NAME: ...".

#include <cmath>
#include <cstring>

#include "common/georeference.h"
#include "common/input_file.h"
#include "raster/headerless.h"
#include "raster/raster.h"
#include "raster/read_request.h"
#include "raster/rows_internal.h"
#include "raster/samples.h"

namespace {

constexpr int kNodata = -32768;
constexpr std::uint16_t kWgs84 = 4326;

// The n samples of two bytes at p (lt::headerless::Decode).
void decode_samples(const std::uint8_t* p, std::size_t n, float* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const auto s =
            static_cast<std::int16_t>(static_cast<std::uint16_t>(p[2 * i] << 8 | p[2 * i + 1]));
        out[i] = s == kNodata ? NAN : static_cast<float>(s);
    }
}

// "N45": the degrees of one axis, positive towards the first letter; false when the text is
// not such an axis or lies outside max.
bool axis_degrees(const char* p, char positive, char negative, int digits, int max, int* deg) {
    const char c = p[0];
    const int sign = c == positive || c == positive + ('a' - 'A')   ? 1
                     : c == negative || c == negative + ('a' - 'A') ? -1
                                                                    : 0;
    if (sign == 0) return false;
    int v = 0;
    for (int i = 1; i <= digits; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = 10 * v + (p[i] - '0');
    }
    if (v > max) return false;
    *deg = sign * v;
    return true;
}

}  // namespace

namespace lt {

bool hgt_georeference(const char* name, std::uint32_t side, Georeference* georeference) {
    const char* base = std::strrchr(name, '/');
    base = base != nullptr ? base + 1 : name;
    // "N45E006.hgt": seven characters, then the ending.
    if (side < 2 || std::strlen(base) != 11 || std::strcmp(base + 7, ".hgt") != 0) return false;
    int lat = 0, lon = 0;
    if (!axis_degrees(base, 'N', 'S', 2, 90, &lat) ||
        !axis_degrees(base + 3, 'E', 'W', 3, 180, &lon)) {
        return false;
    }
    const double step = 1.0 / (side - 1);
    *georeference = make_georeference(lon, lat + 1, step, step, kWgs84, true, true);
    return true;
}

namespace {

// The georeference the tile's name gives (lt::headerless::Placed).
void placed(const char* name, std::uint32_t side, ReadRequest& request) {
    if (request.georeference != nullptr) (void)hgt_georeference(name, side, request.georeference);
}

}  // namespace

}  // namespace lt

void open_hgt(lt::InputFile& in, const char* name) {
    lt::headerless::open(in, name);
}

int read_hgt_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                  const char* name, lt::InputFile& in, lt::ReadRequest& request) {
    return lt::headerless::read_from(values, width, height, name, in, request, HGT, false,
                                     decode_samples, lt::placed);
}

int read_hgt_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                  const char* name, lt::InputFile& in) {
    lt::ReadRequest request;
    return read_hgt_from(values, width, height, name, in, request);
}

int read_hgt(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
             const char* name) {
    return lt::headerless::read_named(values, width, height, name, read_hgt_from);
}

namespace {

void encode_samples(const float* values, std::size_t count, std::uint8_t* out) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        const float v = values[i];
        // Every comparison is false for NaN, which keeps the nodata sample.
        int s = kNodata;
        if (v >= 32767.0f) {
            s = 32767;
        } else if (v <= -32767.0f) {
            s = -32767;
        } else if (v == v) {
            s = static_cast<int>(std::round(v));
        }
        const auto u = static_cast<std::uint16_t>(s);
        out[2 * i] = static_cast<std::uint8_t>(u >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(u);
    }
}

// A tile is square: any other raster is refused before any file is made.
void open_sink(lt::HeightfieldSink& sink, std::uint32_t width, std::uint32_t height) {
    lt::check_fits(width == height, width, height, sink.name);
    lt::headerless::open_sink(sink, width, height);
}

}  // namespace

namespace lt {
// Read a run of samples at a time; the file keeps nothing else of its own.
extern const StreamedSource hgt_source = {.read = lt::headerless::read_rows<decode_samples>,
                                          .by_parts = false,
                                          .parts = nullptr,
                                          .whole_parts = nullptr,
                                          .report = lt::headerless::report_failure,
                                          .close = nullptr};
extern const StreamedSink hgt_sink = {
    .open = open_sink, .value_bytes = 2, .encode = encode_samples, .finish = nullptr};
}  // namespace lt

int write_hgt(const float* values, std::uint32_t width, std::uint32_t height, const char* name) {
    return lt::headerless::write(lt::hgt_sink, values, width, height, name, open_sink);
}
