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
// is read as it streams past. The tokenizer and the plain sample readers are in pgm_plain.cpp.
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
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "common/checked.h"
#include "common/input_file.h"
#include "common/obtain_plane.h"
#include "common/output_file.h"
#include "common/plane.h"
#include "common/process.h"
#include "common/threads.h"
#include "raster/pgm_plain.h"
#include "raster/raster.h"
#include "raster/read_request.h"
#include "raster/rows_internal.h"
#include "raster/samples.h"
#include "raster/text_blocks.h"

namespace {

using lt::pgm_plain::take_text;
using lt::pgm_plain::take_token;
using lt::pgm_plain::Text;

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

}  // namespace

namespace {

// v * 255 truncated toward zero. A value that is not a number, or whose product lies outside
// the 32-bit signed range, has no such integer and is written as 0.
inline std::int32_t sample_of(float v) {
    return lt::truncated_product<std::int32_t>(v, 255.0);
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

// Each sample of a plain file takes at most 13 bytes: "-2147483648", a blank and a line feed.
// Samples are made into text a block at a time, a block's text fitting the output buffer.
constexpr std::size_t kSampleBytes = 13;
constexpr std::size_t kTextSamples = lt::OutputFile::kBufferSize / kSampleBytes;
// On the pool, blocks of fewer samples, so that a raster of a few million has several batches
// and its writes overlap the making; batches of kTextBatch of them, two sets of buffers for
// them, about 6.5 MiB.
constexpr std::size_t kPoolSamples = std::size_t{1} << 14;
constexpr std::size_t kTextBatch = 16;

// The text of the k samples at v, x being the column of the first and left at the column after
// the last: each sample with a blank after it, a line feed after each row's last. Returns its
// end; p has room for k * kSampleBytes bytes.
char* format_samples(const float* v, std::size_t k, std::uint32_t width, std::uint32_t& x,
                     char* p) {
    for (std::size_t j = 0; j < k; ++j) {
        p = std::to_chars(p, p + 11, sample_of(v[j])).ptr;
        *p++ = ' ';
        if (++x == width) {
            *p++ = '\n';
            x = 0;
        }
    }
    return p;
}

// The samples' text on the pool (raster/text_blocks.h): the same bytes as one thread makes.
// False, with nothing written, when the buffers cannot be had; a failed write ends the process.
bool write_text_parallel(lt::OutputFile& out, const float* values, std::uint32_t width,
                         std::uint64_t count, lt::ThreadPool& pool, const char* name) {
    const std::size_t blocks = static_cast<std::size_t>((count + kPoolSamples - 1) / kPoolSamples);
    return lt::write_text_blocks<kTextBatch>(
        out, pool, blocks, kPoolSamples * kSampleBytes, name, [&](std::size_t b, char* start) {
            const std::uint64_t first = std::uint64_t{b} * kPoolSamples;
            const std::size_t k = count - first < kPoolSamples
                                      ? static_cast<std::size_t>(count - first)
                                      : kPoolSamples;
            auto x = static_cast<std::uint32_t>(first % width);
            return format_samples(values + first, k, width, x, start);
        });
}

}  // namespace

namespace {

void print_count(std::uint64_t n, std::uint64_t count) {
    std::printf("%" PRIu64 " elements read.\n", n);
    if (n != count) std::printf("Warning: %" PRIu64 " points missing.\n", count - n);
}

// A raw raster left in its file: how its samples are decoded.
struct RawRows {
    bool wide = false;  // two bytes a sample, most significant first; else one
    double maximum = 0.0;
    float table[256] = {};  // one byte a sample: the value of every byte
};

// A raw raster left in its file for the caller that asked for its rows: the elements the file
// holds are known from its size. False when it must be read whole.
bool stream_raw(lt::InputFile& in, const Header& h, const char* name,
                const lt::ReadRequest& request) {
    std::uint64_t size = 0;
    lt::HeightfieldRows* rows = lt::rows_request(request, in, &size);
    if (rows == nullptr) return false;
    const std::uint64_t count = static_cast<std::uint64_t>(h.width) * h.height;
    const bool wide = h.maximum > 255.0;
    const std::uint64_t offset = in.offset();
    const std::uint64_t left = size > offset ? size - offset : 0;
    const std::uint64_t held = wide ? left / 2 : left;
    const std::uint64_t stored = held < count ? held : count;
    auto* state = new (std::nothrow) RawRows;
    if (state == nullptr) return false;
    state->wide = wide;
    state->maximum = h.maximum;
    fill_raw_table(h.maximum, state->table);
    if (!lt::start_rows(*rows, in, name, PGM, state, h.width, h.height, offset, stored)) {
        return false;
    }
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
    in.open_or_end(name);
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
        n = lt::pgm_plain::read_samples_parallel(in, out, count, h.maximum, nullptr,
                                                 lt::pgm_plain::kWindow, lt::pgm_plain::kPiece);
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

namespace {

int read_raw_rows(const lt::HeightfieldRows& rows, std::uint64_t first, std::size_t count, unsigned,
                  unsigned, float* out) noexcept {
    const lt::StreamedRows& s = *rows.streamed;
    const RawRows& raw = lt::rows_state<RawRows>(rows);
    const std::size_t k =
        first >= s.stored
            ? 0
            : static_cast<std::size_t>(s.stored - first < count ? s.stored - first : count);
    for (std::size_t i = k; i < count; ++i) out[i] = 0.0f;
    if (k == 0) return 0;
    // Through a buffer of 32 KiB on the stack, a piece at a time.
    const std::size_t size = raw.wide ? 2 : 1;
    constexpr std::size_t kStage = std::size_t{1} << 15;
    std::uint8_t bytes[kStage];
    for (std::size_t at = 0; at < k;) {
        const std::size_t n = (k - at) * size < kStage ? k - at : kStage / size;
        const int status = lt::read_at(s.fd, bytes, size * n, s.data_offset + size * (first + at));
        if (status != 0) return status;
        if (raw.wide) {
            decode_raw_16(bytes, n, raw.maximum, out + at);
        } else {
            decode_raw(bytes, n, raw.table, out + at);
        }
        at += n;
    }
    return 0;
}

void report_raw_failure(const lt::HeightfieldRows& rows, int error) {
    std::fprintf(stderr, "Error reading %s: %s\n", rows.name,
                 error != 0 ? std::strerror(error) : "the file has become shorter");
}

void close_raw_rows(lt::StreamedRows& s) noexcept {
    delete static_cast<RawRows*>(s.state);
}

// A sample / maximum is NaN only for 0 / 0 (or a maximum that is itself no number).
bool raw_may_hold_nodata(const lt::HeightfieldRows& rows) noexcept {
    const RawRows& raw = lt::rows_state<RawRows>(rows);
    if (raw.wide) return !(raw.maximum > 0);
    for (const float v : raw.table) {
        if (v != v) return true;
    }
    return false;
}

}  // namespace

// Raw files are read a run of samples at a time.
namespace lt {
extern const StreamedSource pgm_raw_source = {.read = read_raw_rows,
                                              .by_parts = false,
                                              .parts = nullptr,
                                              .whole_parts = nullptr,
                                              .report = report_raw_failure,
                                              .close = close_raw_rows,
                                              .may_hold_nodata = raw_may_hold_nodata};
}  // namespace lt

namespace {

// write_pgm_ascii, its text made on pool's threads, or on a pool of its own when pool is null.
int write_pgm_ascii_on_pool(const float* values, std::uint32_t width, std::uint32_t height,
                            const char* name, lt::ThreadPool* pool) {
    lt::OutputFile out;
    out.open_or_end(name);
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

    const std::uint64_t count = static_cast<std::uint64_t>(width) * height;
    // More than one block of text: on all processors, when there are several.
    if (count > kTextSamples) {
        std::optional<lt::ThreadPool> own;
        if (pool == nullptr) pool = &own.emplace(lt::thread_count());
        if (pool->size() > 1 && write_text_parallel(out, values, width, count, *pool, name)) {
            if (!out.commit()) out.fail(name);
            return 0;
        }
    }
    std::uint32_t x = 0;
    for (std::uint64_t i = 0; i < count;) {
        std::size_t k = kTextSamples;
        if (k > count - i) k = static_cast<std::size_t>(count - i);
        std::uint8_t* room = out.room(k * kSampleBytes);
        if (room == nullptr) out.fail(name);
        char* const start = reinterpret_cast<char*>(room);
        out.advance(
            static_cast<std::size_t>(format_samples(values + i, k, width, x, start) - start));
        i += k;
    }
    if (!out.commit()) out.fail(name);
    return 0;
}

}  // namespace

int write_pgm_ascii(const float* values, std::uint32_t width, std::uint32_t height,
                    const char* name) {
    return write_pgm_ascii_on_pool(values, width, height, name, nullptr);
}

int write_pgm_ascii_on(const float* values, std::uint32_t width, std::uint32_t height,
                       const char* name, lt::ThreadPool& pool) {
    return write_pgm_ascii_on_pool(values, width, height, name, &pool);
}

namespace {

void open_raw_sink(lt::HeightfieldSink& sink, std::uint32_t width, std::uint32_t height) {
    // The header, then one byte per sample.
    char header[40];
    const std::size_t header_size = format_header(header, "P5", width, height);
    const std::uint64_t count = static_cast<std::uint64_t>(width) * height;
    sink.out.open_or_end(sink.name, header_size + count);
    if (!sink.out.write(header, header_size)) sink.out.fail(sink.name);
}

void encode_raw_values(const float* values, std::size_t count, std::uint8_t* out) noexcept {
    for (std::size_t j = 0; j < count; ++j)
        out[j] = static_cast<std::uint8_t>(sample_of(values[j]));
}

}  // namespace

namespace lt {
extern const StreamedSink pgm_raw_sink = {
    .open = open_raw_sink, .value_bytes = 1, .encode = encode_raw_values, .finish = nullptr};
}  // namespace lt

int write_pgm_binary(const float* values, std::uint32_t width, std::uint32_t height,
                     const char* name) {
    lt::HeightfieldSink sink;
    sink.format = &lt::pgm_raw_sink;
    sink.name = name;
    open_raw_sink(sink, width, height);
    lt::write_heightfield_sink(sink, values, static_cast<std::uint64_t>(width) * height);
    return lt::finish_heightfield_sink(sink);
}
