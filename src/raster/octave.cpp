// Octave text matrix files, written only.
//
//   # name: NAME
//   # type: matrix
//   # rows: HEIGHT
//   # columns: WIDTH
//
// then one line per raster row, top row first: each value of the row as printf's "%e " would
// write it (the single widened to double, six digits after the point, at least two exponent
// digits) followed by one blank, the last value included, and a line feed. Values that are not
// numbers and infinities are spelled as the C library spells them: nan, -nan, inf, -inf.
//
// Values are formatted with std::to_chars, which rounds exactly as printf does, into the output
// buffer directly: no printf call per value.

#include <bit>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/output_file.h"
#include "common/process.h"
#include "raster/raster.h"

namespace {

// The longest value text: "-1.234567e+38 ".
constexpr std::size_t kMaxValueText = 14;
// Values formatted per request for room in the output buffer.
constexpr std::size_t kBlockValues = 1 << 12;

// Writes v as "%e " does at p; returns the end of the text.
char* format_value(char* p, float v) {
    const double d = v;
    if (std::isnan(d) || std::isinf(d)) {
        if (std::signbit(d)) *p++ = '-';
        std::memcpy(p, std::isnan(d) ? "nan " : "inf ", 4);
        return p + 4;
    }
    // 14 bytes always suffice for a finite single, so the conversion cannot fail.
    char* end = std::to_chars(p, p + kMaxValueText, d, std::chars_format::scientific, 6).ptr;
    *end++ = ' ';
    return end;
}

}  // namespace

int write_octave(const float* values, std::uint32_t width, std::uint32_t height, const char* name,
                 const char* matrix_name) {
    lt::OutputFile out;
    if (!out.open(name)) {
        std::perror("Could not open output file ");
        lt::end_process(1);
    }

    char lines[96];
    const int n = std::snprintf(lines, sizeof lines,
                                "\n# type: matrix\n# rows: %" PRIu32 "\n# columns: %" PRIu32 "\n",
                                height, width);
    if (!out.write("# name: ", 8) || !out.write(matrix_name, std::strlen(matrix_name)) ||
        !out.write(lines, static_cast<std::size_t>(n))) {
        out.fail(name);
    }

    for (std::size_t y = 0; y < height; ++y) {
        const float* row = values + y * width;
        for (std::size_t x0 = 0; x0 < width;) {
            const std::size_t count = width - x0 < kBlockValues ? width - x0 : kBlockValues;
            auto* start = reinterpret_cast<char*>(out.room(count * kMaxValueText));
            if (start == nullptr) out.fail(name);
            char* p = start;
            for (std::size_t i = 0; i < count; ++i) p = format_value(p, row[x0 + i]);
            out.advance(static_cast<std::size_t>(p - start));
            x0 += count;
        }
        if (!out.write("\n", 1)) out.fail(name);
    }
    if (!out.commit()) out.fail(name);
    return 0;
}
