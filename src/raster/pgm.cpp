// PGM files, plain ("P2") and raw ("P5"), as this reader and these writers see them.
//
// A file starts with two magic bytes, "P2" or "P5"; read_pgm hands any other file to the
// content check (formats.cpp), which sends GIF files to read_gif, PNG files to read_png, TIFF
// files to read_tiff and other files to read_matlab, so the content and not the name decides.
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
//     hexadecimal forms, and an 'e' without digits after it is no part of the number (the
//     grammar of common/number_scan.h). No number gives 0. The value is not checked: 0 gives
//     infinities and NaNs below.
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
//   - raw, maximum value up to 255 (and not a number): one byte each, stored as byte / maximum
//     value;
//   - raw, maximum value above 255: two bytes each, most significant first, as netpbm, GDAL
//     and ImageMagick write them, stored as sample / maximum value; a last odd byte is no
//     sample;
//   - plain: one token each, its real number (as for the maximum value, 0 when it has none)
//     rounded to float, then divided by the maximum value.
// The quotient is formed in double and stored rounded to float; nothing is clamped, so a sample
// above the maximum value gives a value above 1. Samples past width * height are ignored;
// missing samples stay 0 and are reported on stdout. The writers write 8-bit files only.
//
// Only the numeric start of a token matters, so tokens and comment lines of any length are
// read as a stream: a huge token costs time, never memory. Plain samples are read in windows
// of 8 MiB of text: the window's whole tokens are counted in pieces on all threads, which gives
// each piece the index of its first sample, and the pieces are then converted at once; the
// token cut off at the window's end goes on in the next window, and one longer than a window
// is read as it streams past.
//
// A caller that asks for rows (raster/rows.h) gets a raw file that is a regular file left as it
// is once the header is read: the samples it holds are counted from its size, the same count
// and warning are printed, and the samples are read later, a block at a time, through the same
// decoding. A plain file is always read whole.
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
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "common/bytes.h"
#include "common/checked.h"
#include "common/input_file.h"
#include "common/number_scan.h"
#include "common/obtain_plane.h"
#include "common/output_file.h"
#include "common/plane.h"
#include "common/process.h"
#include "common/threads.h"
#include "raster/pgm_plain.h"
#include "raster/raster.h"
#include "raster/read_request.h"
#include "raster/rows.h"
#include "raster/samples.h"

namespace {

constexpr bool is_space(unsigned c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}
constexpr bool is_digit(unsigned c) {
    return c - '0' < 10;
}

using lt::NumberScan;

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
void fill_raw_table(double maximum, float* table) {
    for (unsigned b = 0; b < 256; ++b) {
        table[b] = static_cast<float>(static_cast<double>(b) / maximum);
    }
}

// The n samples of one byte at p.
inline void decode_raw(const std::uint8_t* p, std::size_t n, const float* table, float* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = table[p[i]];
}

// The n samples of two bytes, most significant first, at p.
inline void decode_raw_16(const std::uint8_t* p, std::size_t n, double maximum, float* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned sample = p[2 * i] * 256u + p[2 * i + 1];
        out[i] = static_cast<float>(static_cast<double>(sample) / maximum);
    }
}

std::uint64_t read_raw_samples(lt::InputFile& in, float* out, std::uint64_t count, double maximum) {
    float table[256];
    fill_raw_table(maximum, table);
    std::uint64_t n = 0;
    while (n < count) {
        if (in.available() == 0 && !in.refill()) break;
        std::size_t k = in.available();
        if (k > count - n) k = static_cast<std::size_t>(count - n);
        decode_raw(in.data(), k, table, out + n);
        in.consume(k);
        n += k;
    }
    return n;
}

// Raw samples of two bytes, most significant first, for a maximum value above 255.
std::uint64_t read_raw_samples_16(lt::InputFile& in, float* out, std::uint64_t count,
                                  double maximum) {
    std::uint64_t n = 0;
    // A sample may be split between two fills of the buffer: look_ahead joins its two bytes.
    while (n < count && in.look_ahead(2) >= 2) {
        std::size_t k = in.available() / 2;
        if (k > count - n) k = static_cast<std::size_t>(count - n);
        decode_raw_16(in.data(), k, maximum, out + n);
        in.consume(2 * k);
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

// The fast paths for plain samples. A token of digits alone (and, for the fast paths, at most 8
// of them) that ends in white space within [p, end) is converted directly: such an integer is
// exact in double, so the result equals the general rule's. Starts on the first byte of a token
// and converts tokens into out[*n], out[*n + 1], ... until *n reaches count, the bytes run
// out, or a token needs the general rule; returns where it stopped: the end, or the first byte
// of the token not converted (any byte once *n reaches count).
//
// The fastest path takes 64 bytes at a time: a mask of their white space gives every token
// start (a byte that is none after one that is), and the tokens are then converted one after
// the other without any one waiting for the end of the one before.
const std::uint8_t* convert_fast(const std::uint8_t* p, const std::uint8_t* const end, float* out,
                                 std::uint64_t* count_done, std::uint64_t count,
                                 const SampleTable& value_of) {
    std::uint64_t n = *count_done;
    // Blocks of 64 bytes while a token starting in one can be looked at 8 bytes on, and the
    // byte after its digits too.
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
    // Near the end of the bytes, or for longer integers: a byte at a time.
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
    *count_done = n;
    return p;
}

// The general rule for a sample: its real number rounded to float, divided by the maximum.
inline float general_sample(double real, double maximum) {
    const float sample = static_cast<float>(real);
    return static_cast<float>(static_cast<double>(sample) / maximum);
}

// Plain samples, read from the stream: the fast paths over what the buffer holds, the general
// rule for any other token, and for one that runs past the buffer.
std::uint64_t read_plain_samples(lt::InputFile& in, float* out, std::uint64_t count,
                                 double maximum) {
    const SampleTable value_of(maximum);
    std::uint64_t n = 0;
    while (n < count && skip_space(in)) {
        const std::uint8_t* const start = in.data();
        const std::uint8_t* const end = start + in.available();
        const std::uint8_t* const p = convert_fast(start, end, out, &n, count, value_of);
        in.consume(static_cast<std::size_t>(p - start));
        if (p == end || n == count) continue;
        Text t;
        (void)take_text(in, false, &t);
        out[n++] = general_sample(t.real, maximum);
    }
    return n;
}

// The set bits of v, counted without a popcount instruction, which the portable build has
// none of (the compiler would call a library routine for each word).
inline unsigned bit_count(std::uint64_t v) {
    v = v - ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<unsigned>((v * 0x0101010101010101ull) >> 56);
}

// The tokens that start in [p, end): bytes other than white space after white space, the byte
// before p counting as white space. 64 bytes at a time, as the fastest path reads them.
std::uint64_t count_tokens(const std::uint8_t* p, const std::uint8_t* end) {
    std::uint64_t n = 0;
    std::uint64_t space_before = 1;
    while (end - p >= 64) {
        std::uint64_t spaces = 0;
        for (int w = 0; w < 8; ++w) {
            spaces |= static_cast<std::uint64_t>(space_bits(lt::load_u64le(p + 8 * w))) << (8 * w);
        }
        n += bit_count(~spaces & ((spaces << 1) | space_before));
        space_before = spaces >> 63;
        p += 64;
    }
    for (; p < end; ++p) {
        const std::uint64_t space = is_space(*p) ? 1 : 0;
        n += space_before & (space ^ 1);
        space_before = space;
    }
    return n;
}

// Converts the first room tokens of [p, end), whose every token is whole (it ends in white
// space or at end), into out.
void convert_tokens(const std::uint8_t* p, const std::uint8_t* end, float* out, std::uint64_t room,
                    const SampleTable& value_of, double maximum) {
    std::uint64_t n = 0;
    while (p < end && is_space(*p)) ++p;
    while (n < room && p < end) {
        p = convert_fast(p, end, out, &n, room, value_of);
        if (n == room || p == end) break;
        const std::uint8_t* q = p;
        while (q < end && !is_space(*q)) ++q;
        NumberScan scan;
        (void)scan.feed(p, static_cast<std::size_t>(q - p));
        out[n++] = general_sample(scan.real(), maximum);
        p = q;
        while (p < end && is_space(*p)) ++p;
    }
}

// A file whose first window holds less text than this is converted on the calling thread:
// starting threads would cost more than they save. (The fuzz build's windows are all smaller,
// so its runs start no threads.)
constexpr std::size_t kParallelText = 1 << 20;

// The window of sample text held at once, and the pieces that the threads take from it. The
// fuzz build's small input buffer comes with a small window, so that its inputs reach tokens
// across windows and tokens longer than one.
constexpr std::size_t kWindow =
    lt::InputFile::kBufferSize >= (1 << 18) ? std::size_t{8} << 20 : lt::InputFile::kBufferSize;
constexpr std::size_t kPiece = kWindow >= (1 << 20) ? std::size_t{1} << 17 : 64;

}  // namespace

namespace lt::pgm_plain {

std::uint64_t read_samples(InputFile& in, float* out, std::uint64_t count, double maximum) {
    return read_plain_samples(in, out, count, maximum);
}

std::uint64_t read_samples_parallel(InputFile& in, float* out, std::uint64_t count, double maximum,
                                    ThreadPool* pool, std::size_t window, std::size_t piece) {
    if (count == 0) return 0;
    if (window == 0) window = 1;
    if (piece == 0) piece = 1;
    const std::size_t most_pieces = window / piece + 2;
    // Two windows: the pieces of one are converted while the next is read into the other.
    Plane<std::uint8_t> text(static_cast<std::uint8_t*>(std::malloc(window)));
    Plane<std::uint8_t> text2(static_cast<std::uint8_t*>(std::malloc(window)));
    Plane<std::size_t> starts = allocate_plane<std::size_t>(most_pieces + 1);
    Plane<std::uint64_t> counts = allocate_plane<std::uint64_t>(most_pieces + 1);
    if (!text || !text2 || !starts || !counts) return read_plain_samples(in, out, count, maximum);
    const SampleTable value_of(maximum);
    std::uint8_t* buf = text.get();
    std::uint8_t* spare = text2.get();

    std::size_t have = 0;  // bytes in buf: the start of a token cut off at the window's end
    bool eof = false;
    std::optional<ThreadPool> own;
    std::uint64_t n = 0;
    while (n < count) {
        if (!eof && have < window) {
            const std::size_t got = in.read(buf + have, window - have);
            eof = got < window - have;
            have += got;
        }
        if (have == 0) break;
        if (pool == nullptr) {
            own.emplace(have >= kParallelText ? thread_count() : 1);
            pool = &*own;
        }
        // The whole tokens: up to the last white space, or all of it at the end of the file.
        std::size_t whole = have;
        if (!eof) {
            while (whole > 0 && !is_space(buf[whole - 1])) --whole;
        }
        if (whole == 0) {
            // One token fills the window: its number is read as it streams past, the rest
            // of it skipped, so that it costs no more memory than the window.
            NumberScan scan;
            (void)scan.feed(buf, have);
            for (;;) {
                const std::size_t got = in.read(buf, window);
                std::size_t j = 0;
                while (j < got && !is_space(buf[j])) ++j;
                if (!scan.done()) (void)scan.feed(buf, j);
                if (j < got || got < window) {
                    std::memmove(buf, buf + j, got - j);
                    have = got - j;
                    eof = got < window;
                    break;
                }
            }
            out[n++] = general_sample(scan.real(), maximum);
            continue;
        }

        // Pieces of about piece bytes, each cut after white space, so that no token is split:
        // their token counts give every piece's first sample, and the pieces are then
        // converted at once, each into its own place.
        const std::size_t pieces = (whole + piece - 1) / piece;
        std::size_t* const at = starts.get();
        at[0] = 0;
        for (std::size_t i = 1; i < pieces; ++i) {
            std::size_t x = i * piece > at[i - 1] ? i * piece : at[i - 1];
            while (x < whole && !is_space(buf[x - 1])) ++x;
            at[i] = x;
        }
        at[pieces] = whole;
        std::uint64_t* const tokens = counts.get();
        pool->for_blocks(pieces, 1, [&](std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i)
                tokens[i] = count_tokens(buf + at[i], buf + at[i + 1]);
        });
        // From here on tokens[i] is the index of piece i's first sample.
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < pieces; ++i) {
            const std::uint64_t k = tokens[i];
            tokens[i] = total;
            total += k;
        }
        tokens[pieces] = total;
        const std::uint64_t room = count - n;
        float* const dst = out + n;
        // The next window, in the spare one: the token cut off at this one's end, then the
        // file's next bytes, read by one thread while the others convert this window (block 0
        // is the read, block i + 1 piece i).
        const std::size_t carry = have - whole;
        std::memcpy(spare, buf + whole, carry);
        const bool more = !eof && total < room;
        std::size_t got = 0;
        pool->for_blocks(pieces + 1, 1, [&](std::size_t b, std::size_t e) {
            for (std::size_t k = b; k < e; ++k) {
                if (k == 0) {
                    if (more) got = in.read(spare + carry, window - carry);
                    continue;
                }
                const std::size_t i = k - 1;
                if (tokens[i] >= room) continue;
                const std::uint64_t end = tokens[i + 1] < room ? tokens[i + 1] : room;
                convert_tokens(buf + at[i], buf + at[i + 1], dst + tokens[i], end - tokens[i],
                               value_of, maximum);
            }
        });
        n += total < room ? total : room;
        if (more) eof = got < window - carry;
        have = carry + got;
        std::swap(buf, spare);
    }
    return n;
}

}  // namespace lt::pgm_plain

namespace {

// v * 255 truncated toward zero. A value that is not a number, or whose product lies outside
// the 32-bit signed range, has no such integer and is written as 0.
inline std::int32_t sample_of(float v) {
    return lt::truncated_product<std::int32_t>(v, 255.0);
}

void open_output(lt::OutputFile& out, const char* name,
                 std::uint64_t size = lt::OutputFile::kUnknownSize) {
    if (!out.open(name, size)) {
        std::perror("Could not open output file ");
        lt::end_process(1);
    }
}

// "P2\n" or "P5\n", then "%d %d\n" with the dimensions and "255\n", into text (40 bytes);
// its length.
std::size_t format_header(char* text, const char* magic, std::uint32_t width,
                          std::uint32_t height) {
    char* p = text;
    *p++ = magic[0];
    *p++ = magic[1];
    *p++ = '\n';
    // Written as "%d" writes them.
    p = std::to_chars(p, p + 11, static_cast<std::int32_t>(width)).ptr;
    *p++ = ' ';
    p = std::to_chars(p, p + 11, static_cast<std::int32_t>(height)).ptr;
    for (const char c : {'\n', '2', '5', '5', '\n'}) *p++ = c;
    return static_cast<std::size_t>(p - text);
}

void write_header(lt::OutputFile& out, const char* magic, std::uint32_t width, std::uint32_t height,
                  const char* name) {
    char text[40];
    if (!out.write(text, format_header(text, magic, width, height))) out.fail(name);
}

}  // namespace

namespace {

void open_input(lt::InputFile& in, const char* name) {
    if (!in.open(name)) {
        std::perror("Could not open input file ");
        lt::end_process(1);
    }
}

void print_count(std::uint64_t n, std::uint64_t count) {
    std::printf("%" PRIu64 " elements read.\n", n);
    if (n != count) std::printf("Warning: %" PRIu64 " points missing.\n", count - n);
}

// A raw raster left in its file for the caller that asked for its rows: the elements the file
// holds are known from its size. False when it must be read whole.
bool stream_raw(lt::InputFile& in, const Header& h, const char* name,
                const lt::ReadRequest& request) {
    std::uint64_t size = 0;
    lt::HeightfieldRows* rows = lt::detail::rows_request(request, in, &size);
    if (rows == nullptr) return false;
    const std::uint64_t count = static_cast<std::uint64_t>(h.width) * h.height;
    const bool wide = h.maximum > 255.0;
    const std::uint64_t offset = in.offset();
    const std::uint64_t left = size > offset ? size - offset : 0;
    const std::uint64_t held = wide ? left / 2 : left;
    const std::uint64_t stored = held < count ? held : count;
    const lt::RowLayout layout = wide ? lt::RowLayout::kPgm16 : lt::RowLayout::kPgm8;
    if (!lt::detail::start_rows(*rows, in, name, layout, h.width, h.height, offset, stored)) {
        return false;
    }
    rows->maximum = h.maximum;
    fill_raw_table(h.maximum, rows->table);
    // The whole read's plane is asked for and given back at once, so that a raster too large
    // for this machine is refused with the same message. Its pages are never touched.
    (void)lt::obtain_plane<float>(h.width, h.height, lt::print_heightfield_allocation);
    print_count(stored, count);
    return true;
}

}  // namespace

int read_pgm(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
             const char* name) {
    lt::InputFile in;
    open_input(in, name);
    return read_pgm_from(values, width, height, name, in);
}

int read_pgm_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                  const char* name, lt::InputFile& in, lt::ReadRequest& request) {
    const bool pgm = in.look_ahead(2) >= 2 && in.data()[0] == 'P';
    const bool raw = pgm && in.data()[1] == '5';
    const bool plain = pgm && in.data()[1] == '2';
    if (!raw && !plain) return lt::read_by_content(values, width, height, name, in, request);
    in.consume(2);

    const Header h = read_header(in);
    if (raw && stream_raw(in, h, name, request)) {
        width = h.width;
        height = h.height;
        return in.close() ? 0 : -1;
    }
    const std::uint64_t count = static_cast<std::uint64_t>(h.width) * h.height;
    HeightfieldValues block =
        lt::obtain_plane<float>(h.width, h.height, lt::print_heightfield_allocation);
    float* out = block.get();
    values = std::move(block);
    width = h.width;
    height = h.height;

    std::uint64_t n = 0;
    if (!raw) {
        n = lt::pgm_plain::read_samples_parallel(in, out, count, h.maximum, nullptr, kWindow,
                                                 kPiece);
    } else if (h.maximum > 255.0) {
        n = read_raw_samples_16(in, out, count, h.maximum);
    } else {
        n = read_raw_samples(in, out, count, h.maximum);
    }
    print_count(n, count);
    return in.close() ? 0 : -1;
}

int read_pgm_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                  const char* name, lt::InputFile& in) {
    lt::ReadRequest request;
    return read_pgm_from(values, width, height, name, in, request);
}

int lt::detail::read_pgm_rows(const HeightfieldRows& rows, std::uint64_t first, std::size_t count,
                              float* out) noexcept {
    const std::size_t k =
        first >= rows.stored
            ? 0
            : static_cast<std::size_t>(rows.stored - first < count ? rows.stored - first : count);
    for (std::size_t i = k; i < count; ++i) out[i] = 0.0f;
    if (k == 0) return 0;
    // Through a buffer of 32 KiB on the stack, a piece at a time.
    const std::size_t size = rows.layout == RowLayout::kPgm16 ? 2 : 1;
    constexpr std::size_t kStage = std::size_t{1} << 15;
    std::uint8_t bytes[kStage];
    for (std::size_t at = 0; at < k;) {
        const std::size_t n = (k - at) * size < kStage ? k - at : kStage / size;
        const int status =
            read_at(rows.fd, bytes, size * n, rows.data_offset + size * (first + at));
        if (status != 0) return status;
        if (size == 2) {
            decode_raw_16(bytes, n, rows.maximum, out + at);
        } else {
            decode_raw(bytes, n, rows.table, out + at);
        }
        at += n;
    }
    return 0;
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

void lt::detail::open_pgm_sink(HeightfieldSink& sink, std::uint32_t width, std::uint32_t height) {
    // The header, then one byte per sample.
    char header[40];
    const std::size_t header_size = format_header(header, "P5", width, height);
    const std::uint64_t count = static_cast<std::uint64_t>(width) * height;
    open_output(sink.out, sink.name, header_size + count);
    if (!sink.out.write(header, header_size)) sink.out.fail(sink.name);
}

void lt::detail::encode_pgm_values(const float* values, std::size_t count,
                                   std::uint8_t* out) noexcept {
    for (std::size_t j = 0; j < count; ++j)
        out[j] = static_cast<std::uint8_t>(sample_of(values[j]));
}

void lt::detail::write_pgm_sink(HeightfieldSink& sink, const float* values, std::size_t count) {
    for (std::size_t i = 0; i < count;) {
        std::size_t k = lt::OutputFile::kBufferSize;
        if (k > count - i) k = count - i;
        std::uint8_t* p = sink.out.room(k);
        if (p == nullptr) sink.out.fail(sink.name);
        encode_pgm_values(values + i, k, p);
        sink.out.advance(k);
        i += k;
    }
}

int write_pgm_binary(const float* values, std::uint32_t width, std::uint32_t height,
                     const char* name) {
    lt::HeightfieldSink sink;
    sink.type = PG8;
    sink.name = name;
    lt::detail::open_pgm_sink(sink, width, height);
    lt::write_heightfield_sink(sink, values, static_cast<std::uint64_t>(width) * height);
    return lt::finish_heightfield_sink(sink);
}
