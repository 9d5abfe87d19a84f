// Colour files in gdaldem's text form and the blends of their colours with a hillshade.

#include "colour/colour_ramp.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "colour/colour.h"

namespace lt {

namespace {

// A colour file is a page or two of text; a larger one is no colour file.
constexpr std::size_t kMostBytes = std::size_t{1} << 22;

// The carriage return counts as a separator, so a file with CRLF line ends parses like one with
// plain newlines.
bool separator(char c) {
    return c == ' ' || c == '\t' || c == ',' || c == ':' || c == '\r';
}

// The fields of one line, at most six (one more than a line may hold, to tell it has more).
int split_fields(const char* p, const char* end, const char* starts[6], const char* ends[6]) {
    // The fields are pointers into the text and are not null-terminated. A run of separators
    // counts as one, so "10,,255" has two fields, not an empty one between them.
    int n = 0;
    while (p < end) {
        while (p < end && separator(*p)) ++p;
        if (p == end) break;
        const char* s = p;
        while (p < end && !separator(*p)) ++p;
        // A seventh field is reported before anything is stored, as starts and ends have room for
        // six.
        if (n == 6) return 7;
        starts[n] = s;
        ends[n] = p;
        ++n;
    }
    return n;
}

bool parse_number(const char* s, const char* e, double& v) {
    // from_chars takes a minus sign but no plus, so a leading plus is stepped over here.
    if (s < e && *s == '+') ++s;
    const std::from_chars_result r = std::from_chars(s, e, v);
    // The whole field must be consumed, so "12m" fails. from_chars also reads "inf" and "nan",
    // which isfinite turns away. v may have been changed even when the result is false.
    return r.ec == std::errc() && r.ptr == e && std::isfinite(v);
}

// Leaves "NAME, line N: what" in message.
void say(char* message, std::size_t size, const char* name, std::size_t line, const char* what) {
    if (size > 0) std::snprintf(message, size, "%s, line %zu: %s", name, line, what);
}

// An interpolated component, rounded as gdaldem 3.6 rounds it.
inline std::uint8_t component(double c0, double c1, double r) {
    // The cast below truncates, so 0.45 makes it round to nearest except just above the half: 10
    // to 21 at r = 0.5 gives 15.95 and so 15. At r = 0 the result is c0 itself.
    double c = 0.45 + c0 + r * (c1 - c0);
    c = c < 0.0 ? 0.0 : c > 255.0 ? 255.0 : c;
    return static_cast<std::uint8_t>(static_cast<int>(c));
}

// lumitint's quantisation of a component in [0, 1].
inline std::uint8_t quantised(double c) {
    const double p = c * 255.99;
    // Written as a negation so that a NaN also gives 0. Both range tests come before the cast,
    // which is undefined for a value an int cannot hold.
    if (!(p >= 0.0)) return 0;
    return p >= 256.0 ? 255 : static_cast<std::uint8_t>(static_cast<int>(p));
}

}  // namespace

bool parse_colour_text(const char* text, std::size_t length, const char* name, ColourRamp& ramp,
                       char* message, std::size_t size) noexcept {
    // An entry a line at most.
    std::size_t lines = 1;
    // Counting starts from 1 for a last line without a newline. Each line adds at most one stop,
    // so this count, or kMostStops with the check further down, bounds the writes to stops.
    for (std::size_t i = 0; i < length; ++i) lines += text[i] == '\n';
    ramp.stops =
        allocate_plane<ColourStop>(lines < ColourRamp::kMostStops ? lines : ColourRamp::kMostStops);
    if (!ramp.stops) {
        say(message, size, name, 0, "out of memory");
        return false;
    }
    // ramp.nodata is not reset here: without an "nv" line it keeps what the caller had in it.
    ramp.count = 0;
    ramp.has_percent = false;
    const char* p = text;
    const char* end = text + length;
    std::size_t line = 0;
    while (p < end) {
        ++line;
        const char* eol =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (eol == nullptr) eol = end;
        const char* starts[6];
        const char* ends[6];
        const int n = split_fields(p, eol, starts, ends);
        const char* next = eol == end ? end : eol + 1;
        // Blank lines and comments are passed over before the checks below, so a comment may hold
        // any number of fields and any bytes.
        if (n == 0 || *starts[0] == '#') {
            p = next;
            continue;
        }
        if (std::memchr(p, '\0', static_cast<std::size_t>(eol - p)) != nullptr) {
            say(message, size, name, line, "not text");
            return false;
        }
        if (n < 4 || n > 5) {
            say(message, size, name, line, "want an elevation and R G B [A]");
            return false;
        }
        std::uint8_t rgba[4] = {0, 0, 0, 255};
        for (int k = 1; k < n; ++k) {
            double c = 0;
            // The text is read as a floating-point number, so "255.0" passes while "12.5" and
            // "256" do not.
            if (!parse_number(starts[k], ends[k], c) || c < 0 || c > 255 || c != std::floor(c)) {
                say(message, size, name, line, "a colour component is no whole number 0 to 255");
                return false;
            }
            rgba[k - 1] = static_cast<std::uint8_t>(c);
        }
        const std::size_t len = static_cast<std::size_t>(ends[0] - starts[0]);
        // An "nv" line sets the colour for NaN elevations and takes up no stop; if there are
        // several, the last one wins.
        if ((len == 2 && std::strncmp(starts[0], "nv", 2) == 0)) {
            std::memcpy(ramp.nodata, rgba, 4);
            p = next;
            continue;
        }
        ColourStop stop;
        // A field is never empty, so the character before its end exists. A lone "%" leaves an
        // empty number, which parse_number refuses.
        const bool percent = ends[0][-1] == '%';
        if (!parse_number(starts[0], ends[0] - (percent ? 1 : 0), stop.elevation)) {
            say(message, size, name, line, "the elevation is no number, N% or nv");
            return false;
        }
        if (ramp.count == ColourRamp::kMostStops) {
            say(message, size, name, line, "more than 65536 entries");
            return false;
        }
        stop.percent = percent;
        ramp.has_percent = ramp.has_percent || percent;
        std::memcpy(stop.rgba, rgba, 4);
        ramp.stops[ramp.count++] = stop;
        p = next;
    }
    if (ramp.count == 0) {
        say(message, size, name, line, "no colour entries");
        return false;
    }
    return true;
}

bool read_colour_file(const char* name, ColourRamp& ramp, char* message,
                      std::size_t size) noexcept {
    std::FILE* f = std::fopen(name, "rb");
    if (f == nullptr) {
        if (size > 0) std::snprintf(message, size, "%s: %s", name, std::strerror(errno));
        return false;
    }
    // One byte more than the limit is asked for, so that a file of exactly kMostBytes can be told
    // from a longer one without finding its size first.
    Plane<char> text = allocate_plane<char>(kMostBytes + 1);
    if (!text) {
        std::fclose(f);
        if (size > 0) std::snprintf(message, size, "%s: out of memory", name);
        return false;
    }
    const std::size_t got = std::fread(text.get(), 1, kMostBytes + 1, f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        if (size > 0) std::snprintf(message, size, "%s: read error", name);
        return false;
    }
    if (got > kMostBytes) {
        if (size > 0) std::snprintf(message, size, "%s: too large for a colour file", name);
        return false;
    }
    return parse_colour_text(text.get(), got, name, ramp, message, size);
}

// Turns percentages into elevations and sorts the stops; ramp_colours relies on both. With lowest
// 200 and highest 1000, 25% becomes 200 + 0.25 * 800 = 400. The percent flags are cleared, so a
// second call does not scale again.
void resolve_colour_ramp(ColourRamp& ramp, double lowest, double highest) noexcept {
    ColourStop* s = ramp.stops.get();
    for (std::size_t i = 0; i < ramp.count; ++i) {
        if (!s[i].percent) continue;
        s[i].elevation = lowest + s[i].elevation / 100.0 * (highest - lowest);
        s[i].percent = false;
    }
    ramp.has_percent = false;
    // Insertion sort: stable, and colour files are short.
    for (std::size_t i = 1; i < ramp.count; ++i) {
        const ColourStop v = s[i];
        std::size_t j = i;
        // The strict comparison keeps stops of equal elevation in file order, which decides the
        // colour on each side of a sharp step.
        while (j > 0 && s[j - 1].elevation > v.elevation) {
            s[j] = s[j - 1];
            --j;
        }
        s[j] = v;
    }
}

// Needs at least one stop, sorted by resolve_colour_ramp. Elevations beyond either end take the
// end colour; with a single stop these two tests catch every number.
void ramp_colours(const ColourRamp& ramp, const float* elevation, std::size_t count,
                  std::uint8_t* rgba) noexcept {
    const ColourStop* s = ramp.stops.get();
    const std::size_t n = ramp.count;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* o = rgba + 4 * i;
        const double v = elevation[i];
        if (std::isnan(v)) {
            std::memcpy(o, ramp.nodata, 4);
            continue;
        }
        if (v <= s[0].elevation) {
            std::memcpy(o, s[0].rgba, 4);
            continue;
        }
        if (v >= s[n - 1].elevation) {
            std::memcpy(o, s[n - 1].rgba, 4);
            continue;
        }
        // The first entry above v: s[hi - 1].elevation <= v < s[hi].elevation.
        std::size_t lo = 0, hi = n - 1;
        while (hi - lo > 1) {
            const std::size_t mid = lo + (hi - lo) / 2;
            // Equal elevations move lo up, so with stops at 0, 100, 100, 200 a value of 100 takes
            // the second 100's colour. The final pair always differs in elevation, so the division
            // below is never by zero.
            if (s[mid].elevation <= v) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        const ColourStop& a = s[hi - 1];
        const ColourStop& b = s[hi];
        const double r = (v - a.elevation) / (b.elevation - a.elevation);
        for (int k = 0; k < 4; ++k) o[k] = component(a.rgba[k], b.rgba[k], r);
    }
}

// Reads RGBA and writes blue, green, red, the order write_rgb_stream takes; the alpha byte is not
// used. A NaN shade leaves the colour unshaded.
void blend_colours(Blend blend, const std::uint8_t* rgba, const float* shade, std::size_t count,
                   std::uint8_t* bgr) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* c = rgba + 4 * i;
        std::uint8_t* o = bgr + 3 * i;
        const double s = shade[i];
        if (std::isnan(s)) {
            o[0] = c[2], o[1] = c[1], o[2] = c[0];
            continue;
        }
        double r = c[0] / 255.0, g = c[1] / 255.0, b = c[2] / 255.0;
        switch (blend) {
            case Blend::kHsl: {
                // The zeros matter: rgb_to_hsl leaves hue and saturation alone for black, which
                // then becomes a grey of the shade's lightness. The colour's own lightness l is
                // dropped in favour of s.
                double h = 0.0, sat = 0.0, l = 0.0;
                rgb_to_hsl(r, g, b, h, sat, l);
                hsl_to_rgb(h, sat, s, r, g, b);
                break;
            }
            case Blend::kHsv: {
                // Hue and saturation kept, value replaced: the components scale with the value;
                // black, having neither, becomes a grey.
                const double v = r > g ? (r > b ? r : b) : (g > b ? g : b);
                // Guards against 0 / 0 for black. For 200, 100, 50 and a shade of 0.5 the
                // components become 0.5, 0.25 and 0.125, stored as 127, 63 and 31.
                if (v > 0.0) {
                    r = r / v * s, g = g / v * s, b = b / v * s;
                } else {
                    r = g = b = s;
                }
                break;
            }
            case Blend::kMultiply:
                r *= s, g *= s, b *= s;
                break;
        }
        // A shade above 1 can push a component past 1; quantised holds it at 255.
        o[0] = quantised(b), o[1] = quantised(g), o[2] = quantised(r);
    }
}

}  // namespace lt
