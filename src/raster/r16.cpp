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

#include "common/bytes.h"
#include "common/input_file.h"
#include "raster/headerless.h"
#include "raster/raster.h"
#include "raster/read_request.h"
#include "raster/rows_internal.h"
#include "raster/samples.h"

namespace {

// The n samples of two bytes at p (lt::headerless::Decode).
void decode_samples(const std::uint8_t* p, std::size_t n, float* out) {
    const float* value_of = lt::sample16_values();
    for (std::size_t i = 0; i < n; ++i) out[i] = value_of[p[2 * i] | p[2 * i + 1] << 8];
}

}  // namespace

void open_r16(lt::InputFile& in, const char* name) {
    lt::headerless::open(in, name);
}

int read_r16_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                  const char* name, lt::InputFile& in, lt::ReadRequest& request) {
    return lt::headerless::read_from(values, width, height, name, in, request, R16, true,
                                     decode_samples, nullptr);
}

int read_r16_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                  const char* name, lt::InputFile& in) {
    lt::ReadRequest request;
    return read_r16_from(values, width, height, name, in, request);
}

int read_r16(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
             const char* name) {
    return lt::headerless::read_named(values, width, height, name, read_r16_from);
}

namespace {

void encode_samples(const float* values, std::size_t count, std::uint8_t* out) noexcept {
    for (std::size_t i = 0; i < count; ++i)
        lt::store_u16le(out + 2 * i, lt::sample16_of(values[i]));
}

}  // namespace

namespace lt {
// Read a run of samples at a time; the file keeps nothing else of its own.
extern const StreamedSource r16_source = {.read = lt::headerless::read_rows<decode_samples>,
                                          .by_parts = false,
                                          .parts = nullptr,
                                          .whole_parts = nullptr,
                                          .report = lt::headerless::report_failure,
                                          .close = nullptr};
extern const StreamedSink r16_sink = {
    .open = headerless::open_sink, .value_bytes = 2, .encode = encode_samples, .finish = nullptr};
}  // namespace lt

int write_r16(const float* values, std::uint32_t width, std::uint32_t height, const char* name) {
    return lt::headerless::write(lt::r16_sink, values, width, height, name,
                                 lt::headerless::open_sink);
}
