// The plain PGM reader's samples: the tokenizer of plain text (shared with the header's fields,
// pgm.cpp) and the sample readers of pgm_plain.h, sequential and in parallel windows. The
// grammar of a token and of its number is pgm.cpp's, at the top of that file.

#include "raster/pgm_plain.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "common/bytes.h"
#include "common/input_file.h"
#include "common/number_scan.h"
#include "common/plane.h"
#include "common/threads.h"

namespace {

using lt::NumberScan;
using lt::pgm_plain::Text;

constexpr bool is_space(unsigned c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}
constexpr bool is_digit(unsigned c) {
    return c - '0' < 10;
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

}  // namespace

bool lt::pgm_plain::take_text(InputFile& in, bool to_line_end, Text* text) {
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

bool lt::pgm_plain::take_token(InputFile& in, Text* text, bool* comment) {
    if (!skip_space(in)) return false;
    *comment = in.data()[0] == '#';
    return take_text(in, false, text);
}

namespace {

using lt::pgm_plain::take_text;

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
    Plane<std::uint8_t> text = allocate_plane<std::uint8_t>(window);
    Plane<std::uint8_t> text2 = allocate_plane<std::uint8_t>(window);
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
