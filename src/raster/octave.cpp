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
// A single's "%e" text is its exact binary value rounded to seven significant digits, ties to
// even, as the C library rounds in the default rounding mode. For the singles from about 1e-21
// to 1.8e19 that rounding is done here in integer arithmetic: the single is m * 2^e with m below
// 2^24, so m * 10^k (k the power of ten that brings seven digits before the point) and a shift,
// or m * 2^e and a division by 10^-k, give the digits and the exact remainder that decides the
// rounding. The rest (subnormals, the very small and the very large) go through std::to_chars,
// which rounds the same way but takes several times as long.
//
// Texts are remembered by the value's bits while a block is made, so a value that repeats is
// copied rather than made again. The text is made in blocks of values on all processors, each block
// into a buffer of its own; the buffers go to the file in order, so the bytes do not depend on the
// number of threads. With one thread each block is made straight in the output file's buffer.

#include <bit>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "common/output_file.h"
#include "common/process.h"
#include "common/threads.h"
#include "raster/raster.h"
#include "raster/text_blocks.h"

namespace {

using u128 = unsigned __int128;

// The longest value text: "-1.234567e+38 ".
constexpr std::size_t kMaxValueText = 14;
// Values per block of text, and the most text of a block: every value with a line feed after
// it, for a raster one column wide. A block's text fits the output buffer.
constexpr std::size_t kBlockValues = 1 << 14;
// Room for a block's text: the most it can take, and the 16 bytes a cached text is copied in
// (the last copy may pass the text's end by two bytes).
constexpr std::size_t kMaxBlockText = kBlockValues * (kMaxValueText + 1) + 16;
static_assert(kMaxBlockText <= lt::OutputFile::kBufferSize);
// Slots of the texts remembered while a block is made: rasters read from 8- and 16-bit files
// hold at most 256 or 65536 distinct values, so most values repeat one already made.
constexpr int kCacheBits = 12;
constexpr std::size_t kCacheSlots = std::size_t{1} << kCacheBits;
// Blocks made at once; two sets of buffers for them, about 7.5 MiB.
constexpr std::size_t kBatchBlocks = 16;

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr std::uint64_t kPow10[] = {1,
                                    10,
                                    100,
                                    1000,
                                    10000,
                                    100000,
                                    1000000,
                                    10000000,
                                    100000000,
                                    1000000000,
                                    10000000000,
                                    100000000000,
                                    1000000000000,
                                    10000000000000,
                                    100000000000000,
                                    1000000000000000,
                                    10000000000000000,
                                    100000000000000000,
                                    1000000000000000000,
                                    10000000000000000000u};

// 10^k as a 128-bit number, for k from 0 to 38.
u128 pow10_128(int k) {
    return k < 20 ? u128{kPow10[k]} : u128{kPow10[19]} * kPow10[k - 19];
}

// Writes v as "%e " does at p through std::to_chars; returns the end of the text.
char* format_slow(char* p, double d) {
    // 14 bytes always suffice for a finite single, so the conversion cannot fail.
    char* end = std::to_chars(p, p + kMaxValueText, d, std::chars_format::scientific, 6).ptr;
    *end++ = ' ';
    return end;
}

// The seven significant digits of m * 2^e (m below 2^24, normal) rounded to nearest, ties to
// even, as q from 10^6 to 10^7 - 1 and the decimal exponent x of the first digit. False when the
// value lies outside the range this does exactly.
bool seven_digits(std::uint32_t m, int e, std::uint32_t& q, int& x) {
    // floor(log2 v) = e + 23, so the decimal exponent is floor((e + 23) * log10 2) or one more.
    const int b = e + 23;
    int x0 = (b * 78913) >> 18;
    for (int attempt = 0; attempt < 2; ++attempt, ++x0) {
        const int k = 6 - x0;  // v * 10^k has seven digits before the point when x = x0
        std::uint64_t digits;
        bool up;
        if (e < 0) {
            // v * 10^k = m * 10^k / 2^f; v < 2^23 here, so k >= 0.
            const int f = -e;
            if (k < 0 || k > 27 || f > 120) return false;
            const u128 product = u128{m} * pow10_128(k);
            const u128 rest = product & ((u128{1} << f) - 1);
            const u128 half = u128{1} << (f - 1);
            digits = static_cast<std::uint64_t>(product >> f);
            up = rest > half || (rest == half && (digits & 1) != 0);
        } else {
            // v = m * 2^e is a whole number of at least 2^23: v / 10^-k, k <= 0.
            if (e > 40 || k > 0) return false;
            const std::uint64_t whole = std::uint64_t{m} << e;
            const std::uint64_t divisor = kPow10[-k];
            digits = whole / divisor;
            const std::uint64_t rest = whole % divisor;
            // v < 2^64, so x <= 19 and the divisor is at most 10^13: 2 * rest cannot wrap.
            up = k < 0 && (2 * rest > divisor || (2 * rest == divisor && (digits & 1) != 0));
        }
        if (digits >= 10000000) continue;  // the exponent is x0 + 1
        if (up) ++digits;
        if (digits == 10000000) {
            digits = 1000000;
            ++x0;
        }
        q = static_cast<std::uint32_t>(digits);
        x = x0;
        return true;
    }
    return false;
}

// Writes v as "%e " does at p; returns the end of the text.
char* format_value(char* p, float v) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    const std::uint32_t exponent = (bits >> 23) & 0xFF;
    const std::uint32_t fraction = bits & 0x7FFFFF;
    if (bits >> 31) *p++ = '-';
    if (exponent == 0xFF) {
        std::memcpy(p, fraction != 0 ? "nan " : "inf ", 4);
        return p + 4;
    }
    if (exponent == 0 && fraction == 0) {
        std::memcpy(p, "0.000000e+00 ", 13);
        return p + 13;
    }
    std::uint32_t q;
    int x;
    if (exponent == 0 ||
        !seven_digits(fraction | 0x800000, static_cast<int>(exponent) - 150, q, x)) {
        return format_slow(p, std::fabs(static_cast<double>(v)));
    }
    const std::uint32_t lead = q / 1000000;
    std::uint32_t rest = q % 1000000;
    p[0] = static_cast<char>('0' + lead);
    p[1] = '.';
    const std::uint32_t pairs[3] = {rest / 10000, rest / 100 % 100, rest % 100};
    for (int i = 0; i < 3; ++i) std::memcpy(p + 2 + 2 * i, kDigitPairs + 2 * pairs[i], 2);
    p[8] = 'e';
    p[9] = x < 0 ? '-' : '+';
    std::memcpy(p + 10, kDigitPairs + 2 * (x < 0 ? -x : x), 2);  // |x| <= 38 for normals
    p[12] = ' ';
    return p + 13;
}

// The texts of the values last seen in each slot, by the value's bits; a slot with length 0
// holds none.
struct TextCache {
    std::uint32_t bits[kCacheSlots];
    std::uint8_t length[kCacheSlots];
    char text[kCacheSlots][16];
};

// The text of values [begin, end) of the raster, a line feed after each row's last value;
// returns its end. p has room for 16 bytes past the text's longest length.
char* format_values(const float* values, std::size_t begin, std::size_t end, std::uint32_t width,
                    char* p) {
    TextCache cache;
    std::memset(cache.length, 0, sizeof cache.length);
    std::size_t column = begin % width;
    for (std::size_t i = begin; i < end; ++i) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(values[i]);
        const std::uint32_t slot = (bits * 2654435761u) >> (32 - kCacheBits);  // Fibonacci hashing
        if (cache.length[slot] != 0 && cache.bits[slot] == bits) {
            std::memcpy(p, cache.text[slot], 16);
            p += cache.length[slot];
        } else {
            char* start = p;
            p = format_value(p, values[i]);
            cache.bits[slot] = bits;
            cache.length[slot] = static_cast<std::uint8_t>(p - start);
            std::memcpy(cache.text[slot], start, static_cast<std::size_t>(p - start));
        }
        if (++column == width) {
            *p++ = '\n';
            column = 0;
        }
    }
    return p;
}

}  // namespace

namespace {

// write_octave, its text made on pool's threads, or on a pool of its own when pool is null.
int write_octave_on(const float* values, std::uint32_t width, std::uint32_t height,
                    const char* name, const char* matrix_name, lt::ThreadPool* pool) {
    lt::OutputFile out;
    out.open_or_end(name);

    char lines[96];
    const int n = std::snprintf(lines, sizeof lines,
                                "\n# type: matrix\n# rows: %" PRIu32 "\n# columns: %" PRIu32 "\n",
                                height, width);
    if (!out.write("# name: ", 8) || !out.write(matrix_name, std::strlen(matrix_name)) ||
        !out.write(lines, static_cast<std::size_t>(n))) {
        out.fail(name);
    }

    if (width == 0) {
        for (std::uint32_t y = 0; y < height; ++y) {
            if (!out.write("\n", 1)) out.fail(name);
        }
    }
    const std::size_t count = width == 0 ? 0 : std::size_t{width} * height;
    const std::size_t blocks = (count + kBlockValues - 1) / kBlockValues;

    // Several blocks on the pool when there are several and the buffers can be had; otherwise
    // each block straight into the output buffer.
    const auto block = [&](std::size_t k, char* start) {
        const std::size_t begin = k * kBlockValues;
        const std::size_t end = count - begin < kBlockValues ? count : begin + kBlockValues;
        return format_values(values, begin, end, width, start);
    };
    bool written = false;
    if (blocks > 1) {
        std::optional<lt::ThreadPool> own;
        if (pool == nullptr) pool = &own.emplace(lt::thread_count());
        written = pool->size() > 1 && lt::write_text_blocks<kBatchBlocks>(
                                          out, *pool, blocks, kMaxBlockText, name, block);
    }
    for (std::size_t k = 0; k < blocks && !written; ++k) {
        auto* start = reinterpret_cast<char*>(out.room(kMaxBlockText));
        if (start == nullptr) out.fail(name);
        out.advance(static_cast<std::size_t>(block(k, start) - start));
    }
    if (!out.commit()) out.fail(name);
    return 0;
}

}  // namespace

int write_octave(const float* values, std::uint32_t width, std::uint32_t height, const char* name,
                 const char* matrix_name) {
    return write_octave_on(values, width, height, name, matrix_name, nullptr);
}

// The table writes every Octave file with the matrix name "topo", on the caller's pool when it
// has one.
int write_octave_topo(const float* values, std::uint32_t width, std::uint32_t height,
                      const char* name) {
    return write_octave(values, width, height, name, "topo");
}

int write_octave_topo_on(const float* values, std::uint32_t width, std::uint32_t height,
                         const char* name, lt::ThreadPool& pool) {
    return write_octave_on(values, width, height, name, "topo", &pool);
}
