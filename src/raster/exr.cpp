// OpenEXR heightfield files, read through OpenEXR's C core library (openexr.h) and written
// through its C++ library.
//
// An EXR file is the magic 76 2F 31 01, a 4-byte version and flags field, then a header of
// attributes (name, type, size, value; an empty name ends it), a table of chunk offsets (8
// bytes each) and the chunks: blocks of scanlines, or tiles, each compressed on its own with
// the header's compression (none, RLE, ZIPS, ZIP, PIZ, PXR24, B44, B44A, DWAA or DWAB). The
// library parses and checks the header, the offset table and every chunk it is asked for; this
// file only chooses the channel and places each decoded chunk in the raster.
//
// Reading. A single-part file of flat scanlines or tiles (level 0 of a mipmapped or ripmapped
// one). The raster is the data window: its width and height, row 0 its top row, whatever its
// origin. The channel read is the one named "Y", else the one named "Z", else the only one;
// a file of several channels and none of those names is refused. Its samples are the values,
// as stored: HALF and FLOAT as the number, UINT as the number rounded to single precision. A
// subsampled channel, a multi-part file and a deep image are refused.
//
// Damaged input: whatever the library refuses (a bad header, an offset table or a chunk that
// points outside the file, a chunk that does not decompress) is refused with its reason. The
// library seeks, so a regular file is read where it lies, through pread(2), and any other input
// (a pipe) is first read whole into memory; either way the file's size is known before the
// raster is allocated. Its samples of the channel read cannot be more than the file's bytes
// after decompression at the codec's greatest expansion (kMostExpansion below); a header that
// asks for more is refused before any plane is allocated. The codecs whose greatest expansion
// is not known (PIZ, DWAA, DWAB) are bounded by the image's own size: the plane is asked for,
// and refused with the allocation message when it cannot be had.
//
// Writing. One FLOAT channel "Y", scanlines, ZIP-compressed (16 rows a chunk), the data and
// display windows 0,0 to width - 1, height - 1: every value is kept bit for bit, NaN too. The
// file is made in memory and written through lt::OutputFile in one piece, since the library
// goes back to fill in the offset table at the end (so writing costs the plane and the file).
// A raster wider or higher than 2^31 - 1 is refused before any file is created.

#include <sys/stat.h>
#include <unistd.h>

// OpenEXR's and Imath's headers narrow without a cast and leave parameters unused.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <ImfChannelList.h>
#include <ImfCompression.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <openexr.h>
#pragma GCC diagnostic pop

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "common/checked.h"
#include "common/input_file.h"
#include "common/obtain_plane.h"
#include "common/output_file.h"
#include "common/plane.h"
#include "common/process.h"
#include "common/threads.h"
#include "raster/raster.h"
#include "raster/read_request.h"
#include "raster/samples.h"

namespace {

// A data window's side: the library keeps its corners in 32 bits.
constexpr std::uint32_t kMaxSide = 2147483647;

// The most bytes of samples one byte of a chunk may decode into, by compression. None: one.
// RLE: a two-byte run gives at most 128 bytes. ZIPS, ZIP: deflate gives at most 1032 bytes for
// one. PXR24: deflate of 24-bit floats, which come back as 32 bits. B44, B44A: a flat block of
// 16 HALF samples (32 bytes) takes 3 bytes. PIZ, DWAA, DWAB: no bound known (0), see the top.
constexpr std::uint64_t kMostExpansion[] = {1, 64, 1032, 1032, 0, 1376, 11, 11, 0, 0};

// The reader's failure: the library's reason, or one of our own.
[[noreturn]] void refuse_damaged(const char* name, const char* reason) {
    std::fprintf(stderr, "Could not read EXR file %s: %s.\n", name, reason);
    lt::end_process(1);
}

// Where the library reads from, and the last reason it gave for a failure.
struct Source {
    int fd = -1;                         // a regular file, read with pread
    const std::uint8_t* data = nullptr;  // or these bytes
    std::uint64_t size = 0;
    std::string reason;
};

void keep_reason(exr_const_context_t ctxt, exr_result_t code, const char* msg) {
    void* user = nullptr;
    if (exr_get_user_data(ctxt, &user) != EXR_ERR_SUCCESS || user == nullptr) return;
    auto* source = static_cast<Source*>(user);
    source->reason = msg != nullptr ? msg : exr_get_default_error_message(code);
}

int64_t read_source(exr_const_context_t, void* user, void* buffer, uint64_t sz, uint64_t offset,
                    exr_stream_error_func_ptr_t) {
    const auto* source = static_cast<const Source*>(user);
    if (offset >= source->size) return 0;
    const std::uint64_t left = source->size - offset;
    const std::uint64_t n = sz < left ? sz : left;
    if (source->fd < 0) {
        std::memcpy(buffer, source->data + offset, static_cast<std::size_t>(n));
        return static_cast<int64_t>(n);
    }
    std::uint64_t done = 0;
    while (done < n) {
        const ssize_t got =
            ::pread(source->fd, static_cast<std::uint8_t*>(buffer) + done,
                    static_cast<std::size_t>(n - done), static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::uint64_t>(got);
    }
    return static_cast<int64_t>(done);
}

int64_t size_of_source(exr_const_context_t, void* user) {
    return static_cast<int64_t>(static_cast<const Source*>(user)->size);
}

// The whole of an input that is no regular file, in memory: false, errno set, when it cannot
// be had.
bool take_whole(lt::InputFile& in, lt::Plane<std::uint8_t>& data, std::size_t& size) {
    std::size_t capacity = std::size_t{1} << 16;
    size = 0;
    auto* block = static_cast<std::uint8_t*>(std::malloc(capacity));
    for (;;) {
        if (block == nullptr) {
            errno = ENOMEM;
            return false;
        }
        size += in.read(block + size, capacity - size);
        if (size < capacity) break;
        void* grown = capacity > SIZE_MAX / 2 ? nullptr : std::realloc(block, capacity * 2);
        if (grown == nullptr) std::free(block);
        block = static_cast<std::uint8_t*>(grown);
        capacity *= 2;
    }
    data = lt::Plane<std::uint8_t>(block);
    return true;
}

struct ContextCloser {
    void operator()(exr_context_t ctxt) const noexcept { exr_finish(&ctxt); }
};
using Context = std::unique_ptr<std::remove_pointer_t<exr_context_t>, ContextCloser>;

// The reason the library gave for result, or its own text for the code.
const char* reason_of(const Source& source, exr_result_t result) {
    return source.reason.empty() ? exr_get_default_error_message(result) : source.reason.c_str();
}

// Decodes the chunk of cinfo into the plane, its top-left sample at x0, y0 of the raster.
exr_result_t decode_chunk(exr_const_context_t ctxt, const exr_chunk_info_t& cinfo,
                          exr_decode_pipeline_t& decoder, bool& started, int channel, float* plane,
                          std::uint32_t width, std::uint32_t height, std::uint64_t x0,
                          std::uint64_t y0) {
    if (x0 >= width || y0 >= height || cinfo.width <= 0 || cinfo.height <= 0 ||
        cinfo.width > static_cast<std::int64_t>(width - x0) ||
        cinfo.height > static_cast<std::int64_t>(height - y0)) {
        return EXR_ERR_CORRUPT_CHUNK;
    }
    exr_result_t r = started ? exr_decoding_update(ctxt, 0, &cinfo, &decoder)
                             : exr_decoding_initialize(ctxt, 0, &cinfo, &decoder);
    if (r != EXR_ERR_SUCCESS) return r;
    started = true;
    for (int c = 0; c < decoder.channel_count; ++c) {
        exr_coding_channel_info_t& ch = decoder.channels[c];
        if (c != channel) {
            ch.decode_to_ptr = nullptr;
            continue;
        }
        ch.decode_to_ptr = reinterpret_cast<std::uint8_t*>(plane + y0 * width + x0);
        ch.user_pixel_stride = 4;
        ch.user_line_stride = static_cast<int32_t>(
            std::uint64_t{width} * 4 > INT32_MAX ? 0 : std::uint64_t{width} * 4);
        ch.user_bytes_per_element = 4;
        ch.user_data_type = EXR_PIXEL_FLOAT;
        if (ch.user_line_stride == 0) return EXR_ERR_ARGUMENT_OUT_OF_RANGE;
    }
    r = exr_decoding_choose_default_routines(ctxt, 0, &decoder);
    if (r == EXR_ERR_SUCCESS) r = exr_decoding_run(ctxt, 0, &decoder);
    return r;
}

}  // namespace

int read_exr_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                  const char* name, lt::InputFile& in, lt::ReadRequest&) {
    Source source;
    lt::Plane<std::uint8_t> memory;
    struct stat st {};
    if (in.descriptor() >= 0 && in.offset() == 0 && ::fstat(in.descriptor(), &st) == 0 &&
        S_ISREG(st.st_mode) && st.st_size >= 0) {
        source.fd = in.descriptor();
        source.size = static_cast<std::uint64_t>(st.st_size);
    } else {
        std::size_t size = 0;
        if (!take_whole(in, memory, size)) refuse_damaged(name, std::strerror(errno));
        source.data = memory.get();
        source.size = size;
    }

    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.error_handler_fn = keep_reason;
    init.user_data = &source;
    init.read_fn = read_source;
    init.size_fn = size_of_source;
    init.flags = EXR_CONTEXT_FLAG_SILENT_HEADER_PARSE;
    exr_context_t raw = nullptr;
    exr_result_t r = exr_start_read(&raw, name, &init);
    const Context ctxt(raw);
    if (r != EXR_ERR_SUCCESS) refuse_damaged(name, reason_of(source, r));

    int parts = 0;
    exr_storage_t storage = EXR_STORAGE_SCANLINE;
    const exr_attr_chlist_t* channels = nullptr;
    exr_attr_box2i_t window{};
    exr_compression_t compression = EXR_COMPRESSION_NONE;
    r = exr_get_count(ctxt.get(), &parts);
    if (r == EXR_ERR_SUCCESS && parts != 1) {
        std::fprintf(stderr, "Error: %s holds %d images; only a single-part EXR file is read.\n",
                     name, parts);
        lt::end_process(1);
    }
    if (r == EXR_ERR_SUCCESS) r = exr_get_storage(ctxt.get(), 0, &storage);
    if (r == EXR_ERR_SUCCESS) r = exr_get_channels(ctxt.get(), 0, &channels);
    if (r == EXR_ERR_SUCCESS) r = exr_get_data_window(ctxt.get(), 0, &window);
    if (r == EXR_ERR_SUCCESS) r = exr_get_compression(ctxt.get(), 0, &compression);
    if (r != EXR_ERR_SUCCESS) refuse_damaged(name, reason_of(source, r));
    if (storage != EXR_STORAGE_SCANLINE && storage != EXR_STORAGE_TILED) {
        std::fprintf(stderr, "Error: %s is a deep EXR image; a heightfield needs flat samples.\n",
                     name);
        lt::end_process(1);
    }

    // The channel read: Y, else Z, else the only one.
    int channel = -1;
    for (const char* wanted : {"Y", "Z"}) {
        for (int c = 0; channel < 0 && c < channels->num_channels; ++c) {
            if (std::strcmp(channels->entries[c].name.str, wanted) == 0) channel = c;
        }
    }
    if (channel < 0 && channels->num_channels == 1) channel = 0;
    if (channel < 0) {
        std::fprintf(stderr,
                     "Error: %s has %d channels and none named Y or Z; a heightfield needs one "
                     "channel.\n",
                     name, channels->num_channels);
        lt::end_process(1);
    }
    const exr_attr_chlist_entry_t& entry = channels->entries[channel];
    if (entry.x_sampling != 1 || entry.y_sampling != 1) {
        std::fprintf(stderr,
                     "Error: %s: channel %s is subsampled; a heightfield needs a sample "
                     "for every pixel.\n",
                     name, entry.name.str);
        lt::end_process(1);
    }

    const std::int64_t w64 = std::int64_t{window.max.x} - window.min.x + 1;
    const std::int64_t h64 = std::int64_t{window.max.y} - window.min.y + 1;
    if (w64 <= 0 || h64 <= 0 || w64 > kMaxSide || h64 > kMaxSide) {
        refuse_damaged(name, "data window out of range");
    }
    const auto w = static_cast<std::uint32_t>(w64);
    const auto h = static_cast<std::uint32_t>(h64);
    const std::uint64_t stored = entry.pixel_type == EXR_PIXEL_HALF ? 2 : 4;
    const auto codec = static_cast<std::size_t>(compression);
    const std::uint64_t most =
        codec < std::size(kMostExpansion) ? kMostExpansion[codec] : std::uint64_t{0};
    const std::uint64_t samples = lt::shown_plane_bytes(w, h, stored);
    if (most != 0 && (samples == UINT64_MAX || samples / most > source.size)) {
        char reason[128];
        std::snprintf(reason, sizeof reason,
                      "%" PRIu32 " x %" PRIu32 " samples in %" PRIu64
                      " bytes, more than they can hold",
                      w, h, source.size);
        refuse_damaged(name, reason);
    }
    HeightfieldValues plane = lt::obtain_plane<float>(w, h, lt::print_heightfield_allocation);

    exr_decode_pipeline_t decoder{};
    bool started = false;
    exr_chunk_info_t cinfo{};
    if (storage == EXR_STORAGE_SCANLINE) {
        int32_t lines = 0;
        r = exr_get_scanlines_per_chunk(ctxt.get(), 0, &lines);
        if (r == EXR_ERR_SUCCESS && lines <= 0) r = EXR_ERR_INVALID_ATTR;
        for (std::int64_t y = window.min.y; r == EXR_ERR_SUCCESS && y <= window.max.y; y += lines) {
            r = exr_read_scanline_chunk_info(ctxt.get(), 0, static_cast<int>(y), &cinfo);
            if (r != EXR_ERR_SUCCESS) break;
            const std::int64_t top = std::int64_t{cinfo.start_y} - window.min.y;
            if (top < 0) {
                r = EXR_ERR_CORRUPT_CHUNK;
                break;
            }
            r = decode_chunk(ctxt.get(), cinfo, decoder, started, channel, plane.get(), w, h, 0,
                             static_cast<std::uint64_t>(top));
        }
    } else {
        uint32_t tile_w = 0, tile_h = 0;
        exr_tile_level_mode_t level_mode{};
        exr_tile_round_mode_t round_mode{};
        r = exr_get_tile_descriptor(ctxt.get(), 0, &tile_w, &tile_h, &level_mode, &round_mode);
        if (r == EXR_ERR_SUCCESS && (tile_w == 0 || tile_h == 0)) r = EXR_ERR_INVALID_ATTR;
        // Level 0 is the data window: at most 2^31 - 1 tiles each way.
        const auto across =
            static_cast<int32_t>(tile_w == 0 ? 0 : (std::uint64_t{w} + tile_w - 1) / tile_w);
        const auto down =
            static_cast<int32_t>(tile_h == 0 ? 0 : (std::uint64_t{h} + tile_h - 1) / tile_h);
        for (int32_t ty = 0; r == EXR_ERR_SUCCESS && ty < down; ++ty) {
            for (int32_t tx = 0; r == EXR_ERR_SUCCESS && tx < across; ++tx) {
                r = exr_read_tile_chunk_info(ctxt.get(), 0, tx, ty, 0, 0, &cinfo);
                if (r != EXR_ERR_SUCCESS) break;
                r = decode_chunk(ctxt.get(), cinfo, decoder, started, channel, plane.get(), w, h,
                                 std::uint64_t{tile_w} * static_cast<std::uint32_t>(tx),
                                 std::uint64_t{tile_h} * static_cast<std::uint32_t>(ty));
            }
        }
    }
    if (started) {
        const exr_result_t destroyed = exr_decoding_destroy(ctxt.get(), &decoder);
        if (r == EXR_ERR_SUCCESS) r = destroyed;
    }
    if (r != EXR_ERR_SUCCESS) refuse_damaged(name, reason_of(source, r));
    values = std::move(plane);
    width = w;
    height = h;
    return 0;
}

int read_exr_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                  const char* name, lt::InputFile& in) {
    lt::ReadRequest request;
    return read_exr_from(values, width, height, name, in, request);
}

int read_exr(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
             const char* name) {
    lt::InputFile in;
    if (!in.open(name)) {
        std::perror("Could not open input file ");
        lt::end_process(1);
    }
    const int status = read_exr_from(values, width, height, name, in);
    (void)in.close();
    return status;
}

namespace {

// The file as the library writes it, in memory: it seeks back to fill in the offset table.
class MemoryStream : public Imf::OStream {
  public:
    MemoryStream() : Imf::OStream("") {}
    ~MemoryStream() override { std::free(data_); }
    void write(const char c[], int n) override {
        if (n < 0) throw std::bad_alloc();
        const auto count = static_cast<std::size_t>(n);
        if (count > SIZE_MAX - pos_) throw std::bad_alloc();
        if (pos_ + count > capacity_) {
            std::size_t grown = capacity_ == 0 ? std::size_t{1} << 16 : capacity_;
            while (grown < pos_ + count) {
                if (grown > SIZE_MAX / 2) throw std::bad_alloc();
                grown *= 2;
            }
            void* p = std::realloc(data_, grown);
            if (p == nullptr) throw std::bad_alloc();
            data_ = static_cast<char*>(p);
            capacity_ = grown;
        }
        std::memcpy(data_ + pos_, c, count);
        pos_ += count;
        if (pos_ > size_) size_ = pos_;
    }
    uint64_t tellp() override { return pos_; }
    void seekp(uint64_t pos) override {
        if (pos > size_) throw std::bad_alloc();
        pos_ = static_cast<std::size_t>(pos);
    }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    char* data_ = nullptr;
    std::size_t capacity_ = 0, size_ = 0, pos_ = 0;
};

}  // namespace

int write_exr(const float* values, std::uint32_t width, std::uint32_t height, const char* name) {
    lt::check_fits(width != 0 && height != 0 && width <= kMaxSide && height <= kMaxSide, width,
                   height, name);
    MemoryStream stream;
    try {
        Imf::Header header(static_cast<int>(width), static_cast<int>(height));
        header.compression() = Imf::ZIP_COMPRESSION;
        header.channels().insert("Y", Imf::Channel(Imf::FLOAT));
        Imf::FrameBuffer frame;
        // The library only reads the samples, but takes them as char*.
        frame.insert("Y",
                     Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(const_cast<float*>(values)),
                                sizeof(float), std::size_t{width} * sizeof(float)));
        // The chunks are compressed on lt::thread_count() threads; each is compressed alone, so
        // the bytes are the same on any number.
        Imf::OutputFile file(stream, header, static_cast<int>(lt::thread_count()));
        file.setFrameBuffer(frame);
        file.writePixels(static_cast<int>(height));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Could not encode EXR file %s: %s.\n", name, e.what());
        lt::end_process(1);
    }
    lt::OutputFile out;
    if (!out.open(name, stream.size())) {
        std::perror("Could not open output file ");
        lt::end_process(1);
    }
    if (!out.write(stream.data(), stream.size()) || !out.commit()) out.fail(name);
    return 0;
}
