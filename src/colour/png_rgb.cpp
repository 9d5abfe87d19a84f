// 8-bit RGB PNG files, written through libspng: the PNG signature, an IHDR chunk (width, height,
// bit depth 8, colour type 2 (truecolour), compression 0, filter method 0, interlace 0), the
// IDAT chunks of the zlib stream of the filtered rows, and IEND. Each row is a filter byte, then
// red, green, blue bytes per pixel from column 0; row 0 (the top row) comes first.
//
// The rows are compressed at zlib level 1, each row with the filter libspng's heuristic picks:
// on varied pictures zlib's default level 6 takes about twice as long for files some 5% smaller,
// and deflating is most of the time a large picture takes. PNG holds widths and heights from 1
// to 2^31 - 1; other images are refused before the file is created. Of the colour library, this
// is the only file that includes spng.h.

#include <spng.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>

#include "colour/colour.h"
#include "colour/rgb_output.h"
#include "common/checked.h"
#include "common/output_file.h"
#include "common/plane.h"
#include "common/process.h"

namespace {

constexpr std::uint32_t kPngMaxSide = 2147483647;  // 2^31 - 1, the format's own limit
constexpr int kZlibLevel = 1;

struct ContextDeleter {
    void operator()(spng_ctx* ctx) const noexcept { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// Where libspng's bytes go: the output file, with the errno of a failed write kept for the
// report, since libspng may call the library again before it hands the failure back.
struct Sink {
    lt::OutputFile* out;
    int error;
};

int write_to_sink(spng_ctx*, void* user, void* data, std::size_t length) {
    Sink* sink = static_cast<Sink*>(user);
    if (!sink->out->write(data, length)) {
        sink->error = errno;
        return SPNG_IO_ERROR;
    }
    return 0;
}

// An encoder failure: a write's own errno when a write failed, libspng's text otherwise.
[[noreturn]] void fail_encoding(lt::OutputFile& out, const Sink& sink, int status, const char* name,
                                const RgbProgress* progress) {
    if (sink.error != 0) {
        errno = sink.error;
        lt::fail_writing(out, name, progress);
    }
    lt::finish_rows(progress);
    out.discard();
    std::fprintf(stderr, "Error writing %s: %s\n", name, spng_strerror(status));
    lt::end_process(1);
}

}  // namespace

void lt::check_png_size(std::uint32_t width, std::uint32_t height, const char* name) {
    if (width == 0 || height == 0 || width > kPngMaxSide || height > kPngMaxSide) {
        std::fprintf(stderr,
                     "Error: %s cannot hold a %" PRIu32 " x %" PRIu32
                     " image: at least 1 x 1, at most 2147483647 x 2147483647.\n",
                     name, width, height);
        end_process(1);
    }
}

namespace {

// The encoder of a stream, with the sink its writes go to.
struct Encoder {
    Context ctx;
    Sink sink;
    lt::Plane<std::uint8_t> row;  // the row being made, row_fill bytes of it so far
    std::size_t row_bytes = 0;
    std::size_t row_fill = 0;
};

Encoder& encoder_of(RgbStream& stream) {
    return *static_cast<Encoder*>(stream.png);
}

}  // namespace

void lt::free_png_encoder(void* encoder) noexcept {
    delete static_cast<Encoder*>(encoder);
}

void lt::open_png_stream(RgbStream& stream) {
    const RgbProgress* progress = stream.progress;
    const char* name = stream.name;
    lt::check_png_size(stream.width, stream.height, name);
    if (!stream.out.open(name)) lt::fail_opening("PNG", name, progress);
    lt::report_rows(progress, 0, stream.height);

    auto* encoder =
        new (std::nothrow) Encoder{Context(spng_ctx_new(SPNG_CTX_ENCODER)), {}, {}, 0, 0};
    stream.png = encoder;
    const std::size_t channels = stream.alpha ? 4 : 3;
    if (encoder != nullptr && lt::plane_bytes(stream.width, channels, 1, &encoder->row_bytes)) {
        encoder->row = lt::allocate_plane<std::uint8_t>(encoder->row_bytes);
    }
    if (encoder == nullptr || !encoder->row || !encoder->ctx) {
        errno = ENOMEM;
        lt::fail_writing(stream.out, name, progress);
    }
    encoder->sink = Sink{&stream.out, 0};
    spng_ctx* ctx = encoder->ctx.get();
    spng_ihdr ihdr{};
    ihdr.width = stream.width;
    ihdr.height = stream.height;
    ihdr.bit_depth = 8;
    ihdr.color_type = stream.alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
    ihdr.compression_method = 0;
    ihdr.filter_method = 0;
    ihdr.interlace_method = SPNG_INTERLACE_NONE;
    int status = spng_set_png_stream(ctx, write_to_sink, &encoder->sink);
    if (status == 0) status = spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, kZlibLevel);
    if (status == 0) status = spng_set_ihdr(ctx, &ihdr);
    if (status == 0) {
        status = spng_encode_image(ctx, nullptr, 0, SPNG_FMT_PNG,
                                   SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    }
    if (status != 0) fail_encoding(stream.out, encoder->sink, status, name, progress);
}

bool lt::write_png_stream(RgbStream& stream, const std::uint8_t* bgr, const std::uint8_t* alpha,
                          std::size_t pixels) noexcept {
    Encoder& encoder = encoder_of(stream);
    std::uint8_t* row = encoder.row.get();
    const std::size_t channels = stream.alpha ? 4 : 3;
    // Whole rows are encoded as they are completed; a row begun stays until its end comes.
    for (std::size_t i = 0; i < pixels;) {
        std::size_t n = (encoder.row_bytes - encoder.row_fill) / channels;
        if (n > pixels - i) n = pixels - i;
        if (stream.alpha) {
            lt::bgr_to_rgba(bgr + 3 * i, alpha != nullptr ? alpha + i : nullptr, n,
                            row + encoder.row_fill);
        } else {
            lt::bgr_to_rgb(bgr + 3 * i, n, row + encoder.row_fill);
        }
        encoder.row_fill += channels * n;
        i += n;
        if (encoder.row_fill < encoder.row_bytes) break;
        encoder.row_fill = 0;
        const bool last = (stream.written + i) / stream.width == stream.height;
        int status = spng_encode_row(encoder.ctx.get(), row, encoder.row_bytes);
        // The last row reports the end of the image; libspng then writes the closing chunks.
        if (status == SPNG_EOI && last) status = 0;
        if (status != 0) {
            stream.status = status;
            return false;
        }
    }
    return true;
}

void lt::fail_png_stream(RgbStream& stream) {
    Encoder& encoder = encoder_of(stream);
    fail_encoding(stream.out, encoder.sink, stream.status, stream.name, stream.progress);
}

int write_png_rgb(RgbImage image, const char* name, const RgbProgress* progress) {
    return lt::write_rgb_image(image, name, RGB_PNG, progress);
}
