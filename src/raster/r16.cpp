// R16 heightmaps (.r16, .raw), as game engines and terrain generators exchange them.
//
// No header: width * height little-endian unsigned 16-bit samples, rows from the first stored
// on, each from column 0; a sample s stands for s / 65535, as in a Targa heightfield, so that a
// raster read from one and written to the other keeps its samples. The raster is square, its
// side from the file's size, unless the caller gives its width and height (--size WxH); a size
// that fits neither is refused with its size and what was expected. A file that is no regular
// file (a pipe) is read to its end before its size is judged.
//
// The writer stores the Targa heightfield writer's sample for every value, the low 16 bits of
// trunc(v * 65535) (lt::sample16_of), any width and height. Every write and the close are
// checked through lt::OutputFile; a failure is reported as "Error writing NAME: ...".

#include <cstdio>
#include <cstring>

#include "common/bytes.h"
#include "common/input_file.h"
#include "common/obtain_plane.h"
#include "common/output_file.h"
#include "common/process.h"
#include "raster/headerless.h"
#include "raster/raster.h"
#include "raster/read_request.h"
#include "raster/rows_internal.h"
#include "raster/samples.h"

namespace {

// Samples converted per block: bytes are read and written in pieces of this many samples.
constexpr std::size_t kBlockSamples = 1 << 15;

// The n samples of two bytes at p. p may lie in the last 2 * n bytes of out's n floats: each
// sample is read before its float is stored, and no float reaches a sample not yet read.
inline void decode_samples(const std::uint8_t* p, std::size_t n, float* out) {
    const float* value_of = lt::sample16_values();
    for (std::size_t i = 0; i < n; ++i) out[i] = value_of[p[2 * i] | p[2 * i + 1] << 8];
}

}  // namespace

void open_r16(lt::InputFile& in, const char* name) {
    if (!in.open(name)) {
        std::perror("Could not open input file ");
        lt::end_process(1);
    }
}

int read_r16_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                  const char* name, lt::InputFile& in, lt::ReadRequest& request) {
    std::uint64_t size = 0;
    lt::Plane<std::uint8_t> bytes;
    const bool regular = lt::headerless::regular_size(in, &size);
    if (!regular) bytes = lt::headerless::read_all(in, name, &size);
    std::uint32_t w = 0, h = 0;
    lt::headerless::dimensions(name, size, request.raw_width, request.raw_height, true, &w, &h);
    width = w;
    height = h;
    const std::uint64_t count = std::uint64_t{w} * h;

    std::uint64_t file_size = 0;
    if (lt::HeightfieldRows* rows = regular ? lt::rows_request(request, in, &file_size) : nullptr) {
        if (lt::start_rows(*rows, in, name, R16, nullptr, w, h, in.offset(), count)) {
            return 0;
        }
    }
    HeightfieldValues plane = lt::obtain_plane<float>(w, h, [name](std::uint64_t) {
        std::fprintf(stderr, "Could not allocate memory for %s.\n", name);
    });
    float* out = plane.get();
    if (!regular) {
        decode_samples(bytes.get(), static_cast<std::size_t>(count), out);
    } else {
        std::uint8_t block[2 * kBlockSamples];
        for (std::uint64_t done = 0; done < count;) {
            const std::size_t want = count - done < kBlockSamples
                                         ? static_cast<std::size_t>(count - done)
                                         : kBlockSamples;
            if (in.read(block, 2 * want) != 2 * want) {
                std::fprintf(stderr, "Error reading %s: the file has become shorter\n", name);
                lt::end_process(1);
            }
            decode_samples(block, want, out + done);
            done += want;
        }
    }
    values = std::move(plane);
    return 0;
}

int read_r16_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                  const char* name, lt::InputFile& in) {
    lt::ReadRequest request;
    return read_r16_from(values, width, height, name, in, request);
}

int read_r16(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
             const char* name) {
    lt::InputFile in;
    open_r16(in, name);
    return read_r16_from(values, width, height, name, in);
}

namespace {

int read_rows(const lt::HeightfieldRows& rows, std::uint64_t first, std::size_t count, unsigned,
              unsigned, float* out) noexcept {
    if (count == 0) return 0;
    // The samples are read into the last bytes of the block and decoded forward, in place.
    std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(out) + 2 * count;
    const lt::StreamedRows& s = *rows.streamed;
    const int status = lt::read_at(s.fd, bytes, 2 * count, s.data_offset + 2 * first);
    if (status != 0) return status;
    decode_samples(bytes, count, out);
    return 0;
}

void report_failure(const lt::HeightfieldRows& rows, int error) {
    std::fprintf(stderr, "Error reading %s: %s\n", rows.name,
                 error != 0 ? std::strerror(error) : "the file has become shorter");
}

void encode_samples(const float* values, std::size_t count, std::uint8_t* out) noexcept {
    for (std::size_t i = 0; i < count; ++i)
        lt::store_u16le(out + 2 * i, lt::sample16_of(values[i]));
}

void open_sink(lt::HeightfieldSink& sink, std::uint32_t width, std::uint32_t height) {
    if (!sink.out.open(sink.name, std::uint64_t{2} * width * height)) {
        std::perror("Could not open output file ");
        lt::end_process(1);
    }
}

}  // namespace

namespace lt {
// Read a run of samples at a time; the file keeps nothing else of its own.
extern const StreamedSource r16_source = {.read = read_rows,
                                          .by_parts = false,
                                          .parts = nullptr,
                                          .whole_parts = nullptr,
                                          .report = report_failure,
                                          .close = nullptr};
extern const StreamedSink r16_sink = {
    .open = open_sink, .value_bytes = 2, .encode = encode_samples, .finish = nullptr};
}  // namespace lt

int write_r16(const float* values, std::uint32_t width, std::uint32_t height, const char* name) {
    lt::HeightfieldSink sink;
    sink.format = &lt::r16_sink;
    sink.name = name;
    open_sink(sink, width, height);
    lt::write_heightfield_sink(sink, values, static_cast<std::uint64_t>(width) * height);
    return lt::finish_heightfield_sink(sink);
}
