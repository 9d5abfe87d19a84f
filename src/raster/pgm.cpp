// PGM files, plain ("P2") and raw ("P5"), as this reader and these writers see them.
//
// A file starts with two magic bytes. "P2" and "P5" are PGM; a file starting with "GI" is handed
// to read_gif and any other file to read_matlab, so the content and not the name decides.
//
// The header follows the magic at once (white space before the first token may be absent) as
// tokens: runs of bytes other than white space (0x20 and 0x09 to 0x0D).
//   - Comments: only before the width. While the token read begins with '#', the rest of its
//     line (up to, not including, the next line feed) and the run of line feeds after it are
//     skipped and the next token is read. A '#' token later in the header is the field due.
//   - width, height: the unsigned decimal number at the start of the token (optional leading
//     white space and '+'; saturating at 4294967295); a token that does not begin with one,
//     a negative number included, gives 0.
//   - maximum value: the real number at the start of the token (optional sign, digits with an
//     optional fraction, optional exponent), correctly rounded to double; no "inf", "nan" or
//     hexadecimal forms, and an 'e' without digits after it is no part of the number. No
//     number gives 0. The value is not checked: 0 gives infinities and NaNs below.
//   - then exactly one byte, the separator; raw samples start right after it, whatever it is.
// None of this is checked for the end of the file: a field whose token is missing is read
// from the text read last, which is the previous token, the rest of a comment line (when not
// empty) or, when nothing else was read, the magic. A file of just "P2" is a 0 x 0 raster.
//
// The values take one block of width * height * 4 bytes, counted in 64 bits; a count past 64
// bits, or a block that cannot be had, ends the process with the allocation message. A width
// or height of 0 is an empty raster, no failure.
//
// Samples, width * height of them, row after row from the top, each row from the left:
//   - raw: one byte each, stored as byte / maximum value;
//   - plain: one token each, its real number (as for the maximum value, 0 when it has none)
//     rounded to float, then divided by the maximum value.
// The quotient is formed in double and stored rounded to float; nothing is clamped. Samples
// past width * height are ignored; missing samples stay 0 and are reported on stdout.
//
// Only the numeric start of a token matters, so tokens and comment lines of any length are
// read as a stream: a huge token costs time, never memory.
//
// The writers write "P2\n" or "P5\n", then "W H\n" and "255\n", then each sample v as
// trunc(v * 255): in decimal followed by a blank, a line feed after each row (plain), or as
// the low eight bits of that number (raw). A value that is not a number, or whose product lies
// outside the 32-bit signed range, is written as 0.

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>

#include "common/bytes.h"
#include "common/checked.h"
#include "common/input_file.h"
#include "common/output_file.h"
#include "common/plane.h"
#include "common/process.h"
#include "raster/raster.h"

namespace {

constexpr bool is_space(unsigned c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}
constexpr bool is_digit(unsigned c) {
    return c - '0' < 10;
}

// The number at the start of a text that arrives in pieces: both the unsigned decimal integer
// and the real number there, as the header fields and samples need them.
class NumberScan {
  public:
    // Takes bytes from p while they can still belong to the number and returns how many it
    // took; once it takes fewer than n, the number is complete and done() is true. Leading
    // white space other than a line feed is skipped (only the rest of a comment line has any).
    std::size_t feed(const std::uint8_t* p, std::size_t n) noexcept;
    bool done() const noexcept { return state_ == kDone; }

    std::uint32_t whole() const noexcept { return whole_; }
    double real() const noexcept;

  private:
    enum State { kLead, kAfterSign, kPoint, kInt, kFrac, kExpMark, kExpSign, kExp, kDone };

    void digit(unsigned d, bool integer_part) noexcept;

    // A double's exact decimal value, and so every midpoint between two doubles, has at most
    // 768 significant digits. Keeping more than that, and a sticky 1 for any nonzero digit
    // dropped after them, rounds exactly as the whole digit string would.
    static constexpr std::size_t kMaxDigits = 1024;
    // Exponents beyond this give 0 or infinity anyway; the cap keeps the sums in range.
    static constexpr std::int64_t kExponentCap = 1'000'000'000'000'000;

    State state_ = kLead;
    bool negative_ = false;
    bool any_digit_ = false;
    std::uint32_t whole_ = 0;
    char digits_[kMaxDigits];  // significant digits, the first nonzero one first
    std::size_t ndigits_ = 0;
    bool sticky_ = false;          // a nonzero digit was dropped after kMaxDigits
    std::int64_t int_digits_ = 0;  // integer digits from the first nonzero one on
    std::int64_t lead_zeros_ = 0;  // fraction zeros before the first nonzero digit
    bool exp_negative_ = false;
    bool exp_digits_ = false;
    std::int64_t exponent_ = 0;
};

void NumberScan::digit(unsigned d, bool integer_part) noexcept {
    // A negative number is no unsigned one: whole() stays 0.
    if (integer_part && !negative_) {
        const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
        whole_ = whole_ > (max - d) / 10 ? max : whole_ * 10 + d;
    }
    any_digit_ = true;
    if (ndigits_ == 0 && d == 0) {
        if (!integer_part) ++lead_zeros_;
        return;
    }
    if (integer_part) ++int_digits_;
    if (ndigits_ < kMaxDigits) {
        digits_[ndigits_++] = static_cast<char>('0' + d);
    } else if (d != 0) {
        sticky_ = true;
    }
}

std::size_t NumberScan::feed(const std::uint8_t* p, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned c = p[i];
        const unsigned d = c - '0';
        switch (state_) {
            case kLead:
                if (is_space(c) && c != '\n') continue;
                if (c == '+' || c == '-') {
                    negative_ = c == '-';
                    state_ = kAfterSign;
                    continue;
                }
                [[fallthrough]];
            case kAfterSign:
                if (d < 10) {
                    digit(d, true);
                    state_ = kInt;
                    continue;
                }
                if (c == '.') {
                    state_ = kPoint;
                    continue;
                }
                break;
            case kPoint:  // a point with no digit before it: a digit must follow
                if (d < 10) {
                    digit(d, false);
                    state_ = kFrac;
                    continue;
                }
                break;
            case kInt:
                if (d < 10) {
                    digit(d, true);
                    continue;
                }
                if (c == '.') {
                    state_ = kFrac;
                    continue;
                }
                if (c == 'e' || c == 'E') {
                    state_ = kExpMark;
                    continue;
                }
                break;
            case kFrac:
                if (d < 10) {
                    digit(d, false);
                    continue;
                }
                if (c == 'e' || c == 'E') {
                    state_ = kExpMark;
                    continue;
                }
                break;
            case kExpMark:
                if (c == '+' || c == '-') {
                    exp_negative_ = c == '-';
                    state_ = kExpSign;
                    continue;
                }
                [[fallthrough]];
            case kExpSign:
            case kExp:
                if (d < 10) {
                    if (exponent_ < kExponentCap) exponent_ = exponent_ * 10 + d;
                    exp_digits_ = true;
                    state_ = kExp;
                    continue;
                }
                break;
            case kDone:
                return i;
        }
        state_ = kDone;
        return i;
    }
    return n;
}

double NumberScan::real() const noexcept {
    // No nonzero digit: no number at all (0), or a zero, which keeps its sign as strtod's.
    if (ndigits_ == 0) return negative_ && any_digit_ ? -0.0 : 0.0;

    // The value is 0.DIGITS times ten to the power e.
    std::int64_t e = int_digits_ > 0 ? int_digits_ : -lead_zeros_;
    if (exp_digits_) e += exp_negative_ ? -exponent_ : exponent_;
    if (e > 99999) e = 99999;
    if (e < -99999) e = -99999;

    char text[kMaxDigits + 16];
    char* p = text;
    if (negative_) *p++ = '-';
    *p++ = '0';
    *p++ = '.';
    for (std::size_t i = 0; i < ndigits_; ++i) *p++ = digits_[i];
    if (sticky_) *p++ = '1';
    *p++ = 'e';
    p = std::to_chars(p, text + sizeof text, e).ptr;

    double value = 0.0;
    const std::from_chars_result r = std::from_chars(text, p, value);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: what strtod gives, an infinity or a zero.
        value = e > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        if (negative_) value = -value;
    }
    return value;
}

// The numbers of the text read last, from which a header field is taken.
struct Text {
    std::uint32_t whole = 0;
    double real = 0.0;
};

// Takes the text ahead, up to the next white space (a token) or the next line feed (the rest
// of a line), and reads its number into *text. False, with *text untouched, when the text is
// empty. Bytes after the number are skipped without being kept.
bool take_text(lt::InputFile& in, bool to_line_end, Text* text) {
    NumberScan scan;
    bool empty = true;
    for (;;) {
        if (in.available() == 0 && !in.refill()) break;
        const std::uint8_t* p = in.data();
        const std::size_t n = in.available();
        std::size_t i = scan.done() ? 0 : scan.feed(p, n);
        if (to_line_end) {
            while (i < n && p[i] != '\n') ++i;
        } else {
            while (i < n && !is_space(p[i])) ++i;
        }
        if (i > 0) empty = false;
        in.consume(i);
        if (i < n) break;
    }
    if (empty) return false;
    text->whole = scan.whole();
    text->real = scan.real();
    return true;
}

// Skips white space; false at the end of the file.
bool skip_space(lt::InputFile& in) {
    for (;;) {
        if (in.available() == 0 && !in.refill()) return false;
        const std::uint8_t* p = in.data();
        const std::size_t n = in.available();
        std::size_t i = 0;
        while (i < n && is_space(p[i])) ++i;
        in.consume(i);
        if (i < n) return true;
    }
}

// Reads the next token into *text; false, with *text untouched, at the end of the file.
// *comment tells whether the token begins with '#'.
bool take_token(lt::InputFile& in, Text* text, bool* comment) {
    if (!skip_space(in)) return false;
    *comment = in.data()[0] == '#';
    return take_text(in, false, text);
}

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double maximum = 0.0;
};

Header read_header(lt::InputFile& in) {
    Text last;  // the magic, which holds no number
    bool comment = false;
    bool got = take_token(in, &last, &comment);
    // At the end of the file a comment ends the loop; its '#' token is then the text read
    // last and gives 0.
    while (got && comment) {
        // The rest of the line; the line feeds after it go with the white space before the
        // next token.
        (void)take_text(in, true, &last);
        got = take_token(in, &last, &comment);
    }
    Header h;
    h.width = last.whole;
    (void)take_token(in, &last, &comment);
    h.height = last.whole;
    (void)take_token(in, &last, &comment);
    h.maximum = last.real;
    (void)in.get();  // the separator
    return h;
}

// Raw samples: a table of the 256 quotients, applied to the file's bytes as they are read.
std::uint64_t read_raw_samples(lt::InputFile& in, float* out, std::uint64_t count, double maximum) {
    float table[256];
    for (unsigned b = 0; b < 256; ++b) {
        table[b] = static_cast<float>(static_cast<double>(b) / maximum);
    }
    std::uint64_t n = 0;
    while (n < count) {
        if (in.available() == 0 && !in.refill()) break;
        std::size_t k = in.available();
        if (k > count - n) k = static_cast<std::size_t>(count - n);
        const std::uint8_t* p = in.data();
        float* dst = out + n;
        for (std::size_t i = 0; i < k; ++i) dst[i] = table[p[i]];
        in.consume(k);
        n += k;
    }
    return n;
}

// The samples' quotients for the integers below kSmallSamples: one look-up in place of a
// division for every sample of a file whose maximum value is below it, as nearly all are.
constexpr std::uint32_t kSmallSamples = 4096;

struct SampleTable {
    explicit SampleTable(double maximum) : maximum_(maximum) {
        for (std::uint32_t v = 0; v < kSmallSamples; ++v) small_[v] = quotient(v);
    }
    // An integer of up to 15 digits is exact in double, so this is the general rule's value.
    float quotient(std::uint64_t v) const {
        const float sample = static_cast<float>(static_cast<double>(v));
        return static_cast<float>(static_cast<double>(sample) / maximum_);
    }
    float operator()(std::uint64_t v) const { return v < kSmallSamples ? small_[v] : quotient(v); }

  private:
    double maximum_;
    float small_[kSmallSamples];
};

// The digits at the start of the 8 bytes of word (the first byte lowest): their count, 0 to
// 8, and in *value the number they make. Every byte is tested at once: a byte is a digit when
// its value less '0' is below 10.
inline unsigned leading_digits(std::uint64_t word, std::uint64_t* value) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    const std::uint64_t d = word ^ (0x30 * kOnes);  // digits become 0 to 9
    // Bit 7 of each byte set for a non-digit: d >= 10, or d >= 0x80.
    const std::uint64_t other = ((((d & (0x7F * kOnes)) + (0x76 * kOnes)) | d) & (0x80 * kOnes));
    const unsigned count = other == 0 ? 8 : static_cast<unsigned>(__builtin_ctzll(other)) / 8;
    if (count == 0) return 0;
    // The digits moved to the top bytes, zeros (leading zeros) below them, then summed in
    // pairs, fours and eights.
    std::uint64_t v = (d & (0x0F * kOnes)) << (8 * (8 - count));
    v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFull;
    v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFull;
    v = (v * 10000 + (v >> 32)) & 0xFFFFFFFFull;
    *value = v;
    return count;
}

// Bit i set for each byte i of the 8 of word (the first byte lowest) that is white space:
// 0x20, or 0x09 to 0x0D. Each byte is tested at once in bit 7 of its lane, and the eight
// bits are then gathered into the top byte by one multiplication.
inline unsigned space_bits(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x80 * kOnes;
    const std::uint64_t blank = word ^ (0x20 * kOnes);  // blanks become 0
    const std::uint64_t not_blank = ((blank & (0x7F * kOnes)) + (0x7F * kOnes)) | blank;
    const std::uint64_t low = word & (0x7F * kOnes);
    // Bytes below 0x80 with low >= 9 and low < 14.
    const std::uint64_t control = (low + (0x77 * kOnes)) & ~(low + (0x72 * kOnes)) & ~word;
    const std::uint64_t flags = ((~not_blank | control) & kHigh) >> 7;
    return static_cast<unsigned>((flags * 0x0102040810204080ull) >> 56);
}

// Plain samples. A token of digits alone (and, for the fast roads, at most 8 of them) that
// ends in white space within the buffer is converted directly: such an integer is exact in
// double, so the result equals the general rule's. Any other token takes the general rule.
//
// The fastest road takes 64 bytes at a time: a mask of their white space gives every token
// start (a byte that is none after one that is), and the tokens are then converted one after
// the other without any one waiting for the end of the one before.
std::uint64_t read_plain_samples(lt::InputFile& in, float* out, std::uint64_t count,
                                 double maximum) {
    const SampleTable value_of(maximum);
    std::uint64_t n = 0;
    while (n < count && skip_space(in)) {
        const std::uint8_t* const start = in.data();
        const std::uint8_t* const end = start + in.available();
        const std::uint8_t* p = start;  // always on the first byte of a token
        // Blocks of 64 bytes while a token starting in one can be looked at 8 bytes on, and
        // the byte after its digits too.
        const std::uint8_t* block = p;
        const std::uint8_t* after = p;  // the byte after the last token converted
        bool space_before = true;       // p stands on a token start
        bool stop = false;
        while (!stop && end - block >= 64 + 16) {
            std::uint64_t spaces = 0;
            for (int w = 0; w < 8; ++w) {
                spaces |= static_cast<std::uint64_t>(space_bits(lt::load_u64le(block + 8 * w)))
                          << (8 * w);
            }
            std::uint64_t starts = ~spaces & ((spaces << 1) | (space_before ? 1u : 0u));
            space_before = (spaces >> 63) != 0;
            while (starts != 0) {
                const std::uint8_t* t = block + __builtin_ctzll(starts);
                std::uint64_t v = 0;
                const unsigned digits = leading_digits(lt::load_u64le(t), &v);
                if (digits == 0 || digits == 8 || !is_space(t[digits]) || n == count) {
                    after = t;
                    stop = true;
                    break;
                }
                out[n++] = value_of(v);
                after = t + digits + 1;
                starts &= starts - 1;
            }
            if (!stop) block += 64;
        }
        // Every byte before block that belongs to no converted token is white space.
        p = after > block ? after : block;
        if (!stop) {
            while (p < end && is_space(*p)) ++p;
        }
        // Tokens of up to 8 digits, eight bytes at a time, while 9 bytes are left to look at.
        while (n < count && end - p > 8) {
            std::uint64_t v = 0;
            const unsigned digits = leading_digits(lt::load_u64le(p), &v);
            const std::uint8_t* q = p + digits;
            if (digits == 0 || digits == 8 || !is_space(*q)) break;
            out[n++] = value_of(v);
            ++q;
            while (q < end && is_space(*q)) ++q;
            p = q;
        }
        // Near the end of the buffer, or for longer integers: a byte at a time.
        while (n < count) {
            const std::uint8_t* q = p;
            std::uint64_t v = 0;
            while (q < end && q - p < 16 && is_digit(*q)) v = v * 10 + (*q++ - '0');
            if (q == p || q - p > 15 || q == end || !is_space(*q)) break;
            out[n++] = value_of(v);
            while (q < end && is_space(*q)) ++q;
            p = q;
            if (p == end) break;
        }
        in.consume(static_cast<std::size_t>(p - start));
        if (p == end || n == count) continue;
        // Any other token, or one that runs past the buffer: the general rule.
        Text t;
        (void)take_text(in, false, &t);
        const float sample = static_cast<float>(t.real);
        out[n++] = static_cast<float>(static_cast<double>(sample) / maximum);
    }
    return n;
}

// v * 255 truncated toward zero. A value that is not a number, or whose product lies outside
// the 32-bit signed range, has no such integer and is written as 0.
inline std::int32_t sample_of(float v) {
    const double p = static_cast<double>(v) * 255.0;
    return p > -2147483649.0 && p < 2147483648.0 ? static_cast<std::int32_t>(p) : 0;
}

void open_output(lt::OutputFile& out, const char* name) {
    if (!out.open(name)) {
        std::perror("Could not open output file ");
        lt::end_process(1);
    }
}

// "P2\n" or "P5\n", then "%d %d\n" with the dimensions and "255\n".
void write_header(lt::OutputFile& out, const char* magic, std::uint32_t width, std::uint32_t height,
                  const char* name) {
    char text[40];
    char* p = text;
    *p++ = magic[0];
    *p++ = magic[1];
    *p++ = '\n';
    // Written as "%d" writes them.
    p = std::to_chars(p, p + 11, static_cast<std::int32_t>(width)).ptr;
    *p++ = ' ';
    p = std::to_chars(p, p + 11, static_cast<std::int32_t>(height)).ptr;
    for (const char c : {'\n', '2', '5', '5', '\n'}) *p++ = c;
    if (!out.write(text, static_cast<std::size_t>(p - text))) out.fail(name);
}

}  // namespace

int read_pgm(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
             const char* name) {
    lt::InputFile in;
    if (!in.open(name)) {
        std::perror("Could not open input file ");
        lt::end_process(1);
    }
    // A file that is merely short leaves errno at 0; a failed read leaves its own error.
    errno = 0;
    char magic[2];
    if (in.read(magic, 2) < 2) {
        std::perror("Could not read file");
        lt::end_process(1);
    }
    const bool raw = magic[0] == 'P' && magic[1] == '5';
    const bool plain = magic[0] == 'P' && magic[1] == '2';
    if (!raw && !plain) {
        (void)in.close();
        if (magic[0] == 'G' && magic[1] == 'I') return read_gif(values, width, height, name);
        return read_matlab(values, width, height, name);
    }

    const Header h = read_header(in);
    const std::uint64_t count = static_cast<std::uint64_t>(h.width) * h.height;
    std::size_t bytes = 0;
    HeightfieldValues block;
    if (lt::plane_bytes(h.width, h.height, sizeof(float), &bytes)) {
        block = lt::allocate_plane<float>(static_cast<std::size_t>(count));
    }
    if (!block) {
        std::uint64_t shown = 0;
        if (!lt::mul_u64(count, sizeof(float), &shown)) {
            shown = std::numeric_limits<std::uint64_t>::max();
        }
        std::fprintf(stderr, "Could not allocate memory for heightfield (%" PRIu64 " bytes)\n",
                     shown);
        lt::end_process(1);
    }
    float* out = block.get();
    values = std::move(block);
    width = h.width;
    height = h.height;

    const std::uint64_t n = raw ? read_raw_samples(in, out, count, h.maximum)
                                : read_plain_samples(in, out, count, h.maximum);
    std::printf("%" PRIu64 " elements read.\n", n);
    if (n != count) std::printf("Warning: %" PRIu64 " points missing.\n", count - n);
    return in.close() ? 0 : -1;
}

int write_pgm_ascii(const float* values, std::uint32_t width, std::uint32_t height,
                    const char* name) {
    lt::OutputFile out;
    open_output(out, name);
    write_header(out, "P2", width, height, name);

    if (width == 0) {
        // Rows without samples still end in a line feed.
        for (std::uint64_t y = 0; y < height;) {
            std::size_t k = lt::OutputFile::kBufferSize;
            if (k > height - y) k = static_cast<std::size_t>(height - y);
            std::uint8_t* p = out.room(k);
            if (p == nullptr) out.fail(name);
            for (std::size_t i = 0; i < k; ++i) p[i] = '\n';
            out.advance(k);
            y += k;
        }
    }

    // Each sample takes at most 13 bytes: "-2147483648", a blank and a line feed.
    constexpr std::size_t kSampleBytes = 13;
    constexpr std::size_t kBatch = lt::OutputFile::kBufferSize / kSampleBytes;
    const std::uint64_t count = static_cast<std::uint64_t>(width) * height;
    std::uint32_t x = 0;
    for (std::uint64_t i = 0; i < count;) {
        std::size_t k = kBatch;
        if (k > count - i) k = static_cast<std::size_t>(count - i);
        std::uint8_t* room = out.room(k * kSampleBytes);
        if (room == nullptr) out.fail(name);
        char* const start = reinterpret_cast<char*>(room);
        char* p = start;
        const float* v = values + i;
        for (std::size_t j = 0; j < k; ++j) {
            p = std::to_chars(p, p + 11, sample_of(v[j])).ptr;
            *p++ = ' ';
            if (++x == width) {
                *p++ = '\n';
                x = 0;
            }
        }
        out.advance(static_cast<std::size_t>(p - start));
        i += k;
    }
    if (!out.commit()) out.fail(name);
    return 0;
}

int write_pgm_binary(const float* values, std::uint32_t width, std::uint32_t height,
                     const char* name) {
    lt::OutputFile out;
    open_output(out, name);
    write_header(out, "P5", width, height, name);

    const std::uint64_t count = static_cast<std::uint64_t>(width) * height;
    for (std::uint64_t i = 0; i < count;) {
        std::size_t k = lt::OutputFile::kBufferSize;
        if (k > count - i) k = static_cast<std::size_t>(count - i);
        std::uint8_t* p = out.room(k);
        if (p == nullptr) out.fail(name);
        const float* v = values + i;
        for (std::size_t j = 0; j < k; ++j) p[j] = static_cast<std::uint8_t>(sample_of(v[j]));
        out.advance(k);
        i += k;
    }
    if (!out.commit()) out.fail(name);
    return 0;
}
