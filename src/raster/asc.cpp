// ESRI ASCII grids (".asc"): a text header of keys and values, then the values, row after row
// from the north, as decimal numbers.
//
//   ncols         N      the raster's width, a whole number of at least 1
//   nrows         N      its height, likewise
//   xllcorner     X      the west edge of the grid (or xllcenter: the centre of its western
//                        column)
//   yllcorner     Y      the south edge (or yllcenter: the centre of its southern row)
//   cellsize      C      the side of a pixel, above 0 (or dx and dy, GDAL's form for pixels that
//                        are not square)
//   NODATA_value  V      optional: values equal to V are nodata (NaN)
//
// Keys are matched in any case and may come in any order, one per line; each must appear once.
// The values are separated by white space; their lines need not match the rows. Each is read as
// the single-precision value nearest to its decimal text (std::from_chars), so a value written
// in its shortest round-trip form reads back bit for bit; a leading '+' is taken, and so are
// "inf" and "nan". The georeference is the header's: the corner form, pixels of cellsize, no
// coordinate system (a ".prj" beside the file is not looked at).
//
// The file is read whole into memory. Before the plane is allocated, ncols * nrows is judged
// against the bytes after the header: every value takes at least one character and a
// separator, so a header that asks for more than (bytes + 1) / 2 values is refused without
// allocating for it. A missing, repeated, unknown or out-of-range key, a value that is no
// number, and fewer or more values than the header says are refused with "Could not read
// ASCII grid NAME: REASON." on standard error and status 1.
//
// The writer writes the header as GDAL's AAIGrid driver lays it out (each key padded to 13
// characters, NODATA_value to 14), its numbers in their shortest round-trip form, then one line
// per row, each value after a blank in the shortest form that reads back as the same single
// (std::to_chars). A raster with NaN values gets "NODATA_value  -9999" and -9999 in their place.
// Without a georeference the grid's corner is (0, 0) and its cells 1 wide.

#include "raster/asc.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/checked.h"
#include "common/georeference.h"
#include "common/input_file.h"
#include "common/obtain_plane.h"
#include "common/output_file.h"
#include "common/process.h"
#include "raster/raster.h"
#include "raster/read_request.h"

namespace {

[[noreturn]] void refuse(const char* name, const char* reason) {
    std::fprintf(stderr, "Could not read ASCII grid %s: %s.\n", name, reason);
    lt::end_process(1);
}

struct FreeDeleter {
    void operator()(char* p) const noexcept { std::free(p); }
};
using Text = std::unique_ptr<char, FreeDeleter>;

// The whole input in memory, with one byte to spare for a terminating zero. A regular file is
// read into a block of its size; a pipe into one that doubles as it fills.
Text read_all(lt::InputFile& in, const char* name, std::size_t* size) {
    std::size_t capacity = std::size_t{1} << 16;
    struct stat st;
    if (in.descriptor() >= 0 && fstat(in.descriptor(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) < SIZE_MAX / 2) {
        capacity = static_cast<std::size_t>(st.st_size) + 1;
    }
    Text text(static_cast<char*>(std::malloc(capacity)));
    std::size_t used = 0;
    for (;;) {
        if (!text) {
            std::fprintf(stderr, "Could not allocate memory for %s.\n", name);
            lt::end_process(1);
        }
        if (used + 1 == capacity) {
            if (capacity > SIZE_MAX / 2) capacity = 0;
            char* grown = capacity == 0
                              ? nullptr
                              : static_cast<char*>(std::realloc(text.get(), capacity * 2));
            if (grown == nullptr) {
                text.reset();
                continue;
            }
            (void)text.release();
            text.reset(grown);
            capacity *= 2;
        }
        const std::size_t got = in.read(text.get() + used, capacity - 1 - used);
        used += got;
        if (got == 0) break;
    }
    if (in.error() != 0) {
        refuse(name, std::strerror(in.error()));
    }
    text.get()[used] = '\0';
    *size = used;
    return text;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool starts_number(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
}

// The number at p (before end), as from_chars reads it after an optional '+'; the end of its
// text, or null when there is none or it does not reach the next white space.
template <class T>
const char* parse_number(const char* p, const char* end, T* value) {
    if (p < end && *p == '+' && p + 1 < end && p[1] != '-') ++p;
    const std::from_chars_result r = std::from_chars(p, end, *value);
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond the type's range: the nearest value, as strtod gives it.
        char* stop = nullptr;
        const double d = std::strtod(p, &stop);
        if (stop != r.ptr) return nullptr;
        *value = static_cast<T>(d);
        if constexpr (sizeof(T) == sizeof(float)) {
            if (std::fabs(d) > 3.4028234663852886e38) *value = d < 0 ? -HUGE_VALF : HUGE_VALF;
        }
    } else if (r.ec != std::errc()) {
        return nullptr;
    }
    if (r.ptr < end && !is_space(*r.ptr)) return nullptr;
    return r.ptr;
}

enum Key {
    kNcols,
    kNrows,
    kXllcorner,
    kXllcenter,
    kYllcorner,
    kYllcenter,
    kCellsize,
    kDx,
    kDy,
    kNodata,
    kKeys
};
constexpr const char* kKeyNames[kKeys] = {"ncols",     "nrows",       "xllcorner", "xllcenter",
                                          "yllcorner", "yllcenter",   "cellsize",  "dx",
                                          "dy",        "nodata_value"};

bool same_key(const char* p, std::size_t n, const char* key) {
    if (std::strlen(key) != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = p[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != key[i]) return false;
    }
    return true;
}

struct Header {
    bool given[kKeys] = {};
    double value[kKeys] = {};
    float nodata = 0;
    const char* data = nullptr;  // the first value's text
};

// Reads the header's lines up to the first one that begins with a number.
void read_header(const char* text, const char* end, const char* name, Header* h) {
    char reason[160];
    const char* p = text;
    for (;;) {
        while (p < end && is_space(*p)) ++p;
        if (p == end || starts_number(*p)) break;
        const char* key = p;
        while (p < end && !is_space(*p)) ++p;
        const std::size_t n = static_cast<std::size_t>(p - key);
        int k = 0;
        while (k < kKeys && !same_key(key, n, kKeyNames[k])) ++k;
        const int shown = n < 40 ? static_cast<int>(n) : 40;
        float first = 0;
        if (k == kKeys && parse_number(key, end, &first) != nullptr) {
            p = key;  // "inf" or "nan": the first value
            break;
        }
        if (k == kKeys) {
            std::snprintf(reason, sizeof reason, "the header has an unknown key \"%.*s\"", shown,
                          key);
            refuse(name, reason);
        }
        if (h->given[k]) {
            std::snprintf(reason, sizeof reason, "the header gives %s twice", kKeyNames[k]);
            refuse(name, reason);
        }
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
        const char* after =
            k == kNodata ? parse_number(p, end, &h->nodata) : parse_number(p, end, &h->value[k]);
        if (after == nullptr) {
            std::snprintf(reason, sizeof reason, "the header's %s has no number", kKeyNames[k]);
            refuse(name, reason);
        }
        h->given[k] = true;
        p = after;
    }
    h->data = p;
}

// A header's ncols or nrows: a whole number from 1 to 2^32 - 1.
std::uint32_t side(const Header& h, Key k, const char* name) {
    char reason[120];
    if (!h.given[k]) {
        std::snprintf(reason, sizeof reason, "the header has no %s", kKeyNames[k]);
        refuse(name, reason);
    }
    const double v = h.value[k];
    if (!(v >= 1 && v <= 4294967295.0) || v != std::floor(v)) {
        std::snprintf(reason, sizeof reason,
                      "the header's %s is no whole number from 1 to 4294967295", kKeyNames[k]);
        refuse(name, reason);
    }
    return static_cast<std::uint32_t>(v);
}

// The header's value of one of two keys, exactly one of which it must give.
double either(const Header& h, Key a, Key b, const char* name, bool* second) {
    char reason[120];
    if (h.given[a] == h.given[b]) {
        std::snprintf(
            reason, sizeof reason,
            h.given[a] ? "the header gives both %s and %s" : "the header has neither %s nor %s",
            kKeyNames[a], kKeyNames[b]);
        refuse(name, reason);
    }
    *second = h.given[b];
    const double v = h.value[*second ? b : a];
    if (!std::isfinite(v)) {
        std::snprintf(reason, sizeof reason, "the header's %s is not finite",
                      kKeyNames[*second ? b : a]);
        refuse(name, reason);
    }
    return v;
}

double positive(const Header& h, Key k, const char* name) {
    char reason[120];
    if (!(h.value[k] > 0) || !std::isfinite(h.value[k])) {
        std::snprintf(reason, sizeof reason, "the header's %s is not above 0", kKeyNames[k]);
        refuse(name, reason);
    }
    return h.value[k];
}

}  // namespace

void open_asc(lt::InputFile& in, const char* name) {
    if (!in.open(name)) {
        std::perror("Could not open input file ");
        lt::end_process(1);
    }
}

int read_asc_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                  const char* name, lt::InputFile& in, lt::ReadRequest& request) {
    std::size_t size = 0;
    const Text text = read_all(in, name, &size);
    const char* const end = text.get() + size;
    Header h;
    read_header(text.get(), end, name, &h);

    const std::uint32_t columns = side(h, kNcols, name);
    const std::uint32_t rows = side(h, kNrows, name);
    bool x_centre = false;
    bool y_centre = false;
    const double xll = either(h, kXllcorner, kXllcenter, name, &x_centre);
    const double yll = either(h, kYllcorner, kYllcenter, name, &y_centre);
    double ew = 0;
    double ns = 0;
    if (h.given[kCellsize]) {
        if (h.given[kDx] || h.given[kDy]) refuse(name, "the header gives both cellsize and dx, dy");
        ew = ns = positive(h, kCellsize, name);
    } else if (h.given[kDx] && h.given[kDy]) {
        ew = positive(h, kDx, name);
        ns = positive(h, kDy, name);
    } else {
        refuse(name, "the header has no cellsize");
    }

    const std::uint64_t count = std::uint64_t{columns} * rows;
    const std::uint64_t room = static_cast<std::uint64_t>(end - h.data);
    char reason[160];
    if (count > (room + 1) / 2) {
        std::snprintf(reason, sizeof reason,
                      "its header asks for %" PRIu64 " values; the %" PRIu64
                      " bytes after it hold at most %" PRIu64,
                      count, room, (room + 1) / 2);
        refuse(name, reason);
    }
    HeightfieldValues plane = lt::obtain_plane<float>(
        columns, rows, [](std::uint64_t bytes) { lt::print_heightfield_allocation(bytes); });

    float* v = plane.get();
    const char* p = h.data;
    const bool has_nodata = h.given[kNodata];
    const float nodata = h.nodata;
    for (std::uint64_t i = 0; i < count; ++i) {
        while (p < end && is_space(*p)) ++p;
        if (p == end) {
            std::snprintf(reason, sizeof reason,
                          "it holds %" PRIu64 " values where its header says %" PRIu64, i, count);
            refuse(name, reason);
        }
        float f = 0;
        const char* after = parse_number(p, end, &f);
        if (after == nullptr) {
            std::snprintf(reason, sizeof reason,
                          "value %" PRIu64 " (row %" PRIu64 ", column %" PRIu64 ") is no number",
                          i + 1, i / columns + 1, i % columns + 1);
            refuse(name, reason);
        }
        v[i] = has_nodata && f == nodata ? std::nanf("") : f;
        p = after;
    }
    while (p < end && is_space(*p)) ++p;
    if (p != end) {
        std::snprintf(reason, sizeof reason,
                      "it holds more values than the %" PRIu64 " its header says", count);
        refuse(name, reason);
    }

    // The corner of pixel (0, 0), the north-west one.
    const double x0 = x_centre ? xll - ew / 2 : xll;
    const double y0 = (y_centre ? yll - ns / 2 : yll) + ns * rows;
    lt::Georeference g = lt::make_georeference(x0, y0, ew, ns, 0, false, false);
    if (request.georeference != nullptr) *request.georeference = std::move(g);

    width = columns;
    height = rows;
    values = std::move(plane);
    return 0;
}

int read_asc_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                  const char* name, lt::InputFile& in) {
    lt::ReadRequest request;
    return read_asc_from(values, width, height, name, in, request);
}

namespace {

// "key" padded to width, then the number in its shortest round-trip form and a line feed.
void put_key(lt::OutputFile& out, const char* name, const char* key, int pad, double value) {
    char line[96];
    int n = std::snprintf(line, sizeof line, "%-*s", pad, key);
    const std::to_chars_result r = std::to_chars(line + n, line + sizeof line - 1, value);
    *r.ptr = '\n';
    n = static_cast<int>(r.ptr + 1 - line);
    if (!out.write(line, static_cast<std::size_t>(n))) out.fail(name);
}

}  // namespace

int lt::asc::write(const float* values, std::uint32_t width, std::uint32_t height, const char* name,
                   const Georeference* georeference) {
    const std::size_t count = std::size_t{width} * height;
    bool any_nodata = false;
    for (std::size_t i = 0; i < count && !any_nodata; ++i) any_nodata = std::isnan(values[i]);

    double xll = 0;
    double yll = 0;
    double ew = 1;
    double ns = 1;
    GeoTransform t;
    if (georeference != nullptr && geo_transform(*georeference, &t) && t.row_x == 0 &&
        t.col_y == 0 && t.col_x > 0 && t.row_y < 0) {
        ew = t.col_x;
        ns = -t.row_y;
        xll = t.origin_x;
        yll = t.origin_y + t.row_y * height;
    }

    lt::OutputFile out;
    if (!out.open(name)) {
        std::perror("Could not open output file ");
        lt::end_process(1);
    }
    put_key(out, name, "ncols", 13, width);
    put_key(out, name, "nrows", 13, height);
    put_key(out, name, "xllcorner", 13, xll);
    put_key(out, name, "yllcorner", 13, yll);
    if (ew == ns) {
        put_key(out, name, "cellsize", 13, ew);
    } else {
        put_key(out, name, "dx", 13, ew);
        put_key(out, name, "dy", 13, ns);
    }
    if (any_nodata) put_key(out, name, "NODATA_value", 14, -9999);

    // The longest shortest form of a single, "-1.17549435e-38", after its blank, and a line
    // feed: a piece of kPiece values fits the room asked for it.
    constexpr std::size_t kMostChars = 17;
    constexpr std::size_t kPiece = 4096;
    for (std::uint32_t y = 0; y < height; ++y) {
        const float* row = values + std::size_t{y} * width;
        for (std::uint32_t x0 = 0; x0 < width;) {
            const std::uint32_t x1 = width - x0 < kPiece ? width : x0 + kPiece;
            std::uint8_t* p = out.room((x1 - x0) * kMostChars + 1);
            if (p == nullptr) out.fail(name);
            char* c = reinterpret_cast<char*>(p);
            char* const start = c;
            for (std::uint32_t x = x0; x < x1; ++x) {
                *c++ = ' ';
                const float f = row[x];
                c = std::isnan(f) ? std::to_chars(c, c + kMostChars, -9999).ptr
                                  : std::to_chars(c, c + kMostChars, f).ptr;
            }
            if (x1 == width) *c++ = '\n';
            out.advance(static_cast<std::size_t>(c - start));
            x0 = x1;
        }
    }
    if (!out.commit()) out.fail(name);
    return 0;
}

int write_asc(const float* values, std::uint32_t width, std::uint32_t height, const char* name) {
    return lt::asc::write(values, width, height, name, nullptr);
}

int write_asc_requested(const float* values, std::uint32_t width, std::uint32_t height,
                        const char* name, const lt::WriteRequest& request) {
    return lt::asc::write(values, width, height, name, request.georeference);
}
