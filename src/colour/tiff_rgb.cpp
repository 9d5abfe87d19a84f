// 8-bit RGB and RGBA TIFF pictures, written here byte by byte, their strips compressed by zlib.
//
// The file is little-endian classic TIFF ("II", 42), or BigTIFF ("II", 43) when it would pass
// 4 GiB: the 8-byte (16-byte) header, the strips one after the other, then the one image file
// directory and the values that do not fit in its entries. Each strip holds the same number of
// whole rows, about kStripBytes of them (the last strip fewer), of red, green, blue (and alpha)
// bytes per pixel, pixel after pixel, as one zlib stream (Compression 8, Adobe Deflate, which GDAL,
// libtiff and Pillow read). The tags, in ascending order:
//   256 ImageWidth, 257 ImageLength (LONG)
//   258 BitsPerSample (SHORT, 8 per sample), 259 Compression (8), 262 Photometric (2, RGB)
//   273 StripOffsets (LONG, LONG8 in BigTIFF), 277 SamplesPerPixel (3 or 4),
//   278 RowsPerStrip, 279 StripByteCounts, 284 PlanarConfiguration (1, contiguous)
//   338 ExtraSamples (2, unassociated alpha), only with alpha
//   33550, 33922, 34264, 34735, 34736, 34737: the georeference's GeoTIFF tags, as it holds them
// The strips' offsets are known only once all are compressed, and the header, which comes first,
// points to the directory behind them; so the compressed strips are kept in memory until the
// last row and then written through lt::OutputFile with the rest. Memory is the compressed
// picture: a small share of the raw pixels for terrain. The strips are compressed a batch at a
// time on threads of the picture's own, each strip on its own, so the bytes are the same for
// every thread count.

#include <zlib.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "colour/colour.h"
#include "colour/rgb_output.h"
#include "common/checked.h"
#include "common/georeference.h"
#include "common/plane.h"
#include "common/process.h"
#include "common/threads.h"

namespace {

// Bytes per strip, uncompressed: a piece zlib packs well and a reader decodes at once (21 rows
// of a 4096-pixel RGB picture). A row wider than that is a strip of its own.
constexpr std::size_t kStripBytes = std::size_t{1} << 18;
// Strips compressed at once, one per task: 4 MiB of pixels.
constexpr std::uint32_t kBatchStrips = 16;
constexpr int kZlibLevel = 2;

// A growing block of bytes: the compressed strips, then the directory.
struct Block {
    lt::Plane<std::uint8_t> data;
    std::size_t size = 0;
    std::size_t capacity = 0;
    bool failed = false;

    std::uint8_t* grow(std::size_t n) {
        if (failed) return nullptr;
        std::size_t need = 0;
        if (__builtin_add_overflow(size, n, &need)) {
            failed = true;
            return nullptr;
        }
        if (need > capacity) {
            std::size_t c = capacity < 65536 ? 65536 : capacity;
            while (c < need) c = c > SIZE_MAX / 2 ? SIZE_MAX : 2 * c;
            void* p = std::realloc(data.get(), c);
            if (p == nullptr) {
                failed = true;
                return nullptr;
            }
            static_cast<void>(data.release());
            data.reset(static_cast<std::uint8_t*>(p));
            capacity = c;
        }
        std::uint8_t* at = data.get() + size;
        size = need;
        return at;
    }
};

struct TiffPicture {
    std::size_t channels = 3;
    std::uint32_t strip_rows = 1;
    std::size_t strip_bytes = 0;      // uncompressed, of a whole strip
    lt::Plane<std::uint8_t> batch;    // kBatchStrips strips, the last one being filled
    std::uint32_t batched = 0;        // whole strips in batch
    std::size_t fill = 0;             // bytes of the strip being filled
    std::size_t bound = 0;            // compressBound of a whole strip
    lt::Plane<std::uint8_t> packing;  // kBatchStrips * bound: the batch's strips compressed
    std::uint64_t lengths[kBatchStrips] = {};
    std::unique_ptr<lt::ThreadPool> pool;
    Block packed;                          // the compressed strips, in order
    lt::Plane<std::uint64_t> offsets;      // of each strip within packed
    lt::Plane<std::uint64_t> byte_counts;  // of each
    std::uint32_t strips = 0;
    std::uint32_t done = 0;
    const lt::Georeference* georeference = nullptr;
};

TiffPicture& picture_of(RgbStream& stream) {
    return *static_cast<TiffPicture*>(stream.tiff);
}

// Compresses the batch's strips, the last of them last_bytes long, each as one zlib stream on a
// thread of the pool, and appends them to packed in order.
bool pack_batch(TiffPicture& t, std::size_t last_bytes) {
    const std::uint32_t n = t.batched;
    bool failed = false;
    t.pool->for_blocks(n, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            const std::size_t raw = k + 1 == n ? last_bytes : t.strip_bytes;
            uLongf length = static_cast<uLongf>(t.bound);
            if (compress2(t.packing.get() + k * t.bound, &length, t.batch.get() + k * t.strip_bytes,
                          static_cast<uLong>(raw), kZlibLevel) != Z_OK) {
                length = 0;  // zlib fails only for want of memory
            }
            t.lengths[k] = length;
        }
    });
    for (std::uint32_t k = 0; k < n; ++k) {
        std::uint8_t* out = t.lengths[k] == 0 ? nullptr : t.packed.grow(t.lengths[k]);
        if (out == nullptr) {
            failed = true;
            break;
        }
        std::memcpy(out, t.packing.get() + k * t.bound, t.lengths[k]);
        t.offsets[t.done] = t.packed.size - t.lengths[k];
        t.byte_counts[t.done] = t.lengths[k];
        ++t.done;
    }
    t.batched = 0;
    return !failed;
}

// The directory's entries, built into a block: the entry table, then the values that do not
// fit in an entry, each at an even offset.
class Directory {
  public:
    Directory(bool big, std::uint64_t at) : big_(big), at_(at) {}

    void add(std::uint16_t tag, std::uint16_t type, std::uint64_t count, const void* values,
             std::size_t value_bytes) {
        Entry& e = entries_[n_++];
        e.tag = tag;
        e.type = type;
        e.count = count;
        e.values = static_cast<const std::uint8_t*>(values);
        e.bytes = value_bytes;
    }

    // The directory's bytes, placed at offset at of the file.
    bool build(Block& out) const {
        const std::size_t entry_size = big_ ? 20 : 12;
        const std::size_t head = big_ ? 8 : 2;
        const std::size_t tail = big_ ? 8 : 4;
        const std::size_t inline_bytes = big_ ? 8 : 4;
        std::size_t table = head + n_ * entry_size + tail;
        std::size_t extra = 0;
        for (std::size_t i = 0; i < n_; ++i) {
            if (entries_[i].bytes > inline_bytes)
                extra += (entries_[i].bytes + 1) & ~std::size_t{1};
        }
        std::uint8_t* p = out.grow(table + extra);
        if (p == nullptr) return false;
        std::memset(p, 0, table + extra);
        std::uint8_t* q = p;
        put(q, n_, head);
        std::uint64_t value_at = at_ + table;
        std::uint8_t* values = p + table;
        for (std::size_t i = 0; i < n_; ++i) {
            const Entry& e = entries_[i];
            put(q, e.tag, 2);
            put(q, e.type, 2);
            put(q, e.count, big_ ? 8 : 4);
            if (e.bytes <= inline_bytes) {
                std::memcpy(q, e.values, e.bytes);
                q += inline_bytes;
            } else {
                put(q, value_at, inline_bytes);
                std::memcpy(values, e.values, e.bytes);
                const std::size_t even = (e.bytes + 1) & ~std::size_t{1};
                values += even;
                value_at += even;
            }
        }
        put(q, 0, tail);  // no next directory
        return true;
    }

  private:
    static void put(std::uint8_t*& q, std::uint64_t v, std::size_t bytes) {
        for (std::size_t k = 0; k < bytes; ++k) *q++ = static_cast<std::uint8_t>(v >> (8 * k));
    }

    struct Entry {
        std::uint16_t tag, type;
        std::uint64_t count;
        const std::uint8_t* values;
        std::size_t bytes;
    };
    bool big_;
    std::uint64_t at_;
    Entry entries_[20];
    std::size_t n_ = 0;
};

constexpr std::uint16_t kShort = 3, kLong = 4, kDouble = 12, kAscii = 2, kLong8 = 16;

}  // namespace

void lt::check_tiff_size(std::uint32_t width, std::uint32_t height, const char* name) {
    if (width == 0 || height == 0) {
        std::fprintf(stderr,
                     "Error: %s cannot hold a %" PRIu32 " x %" PRIu32 " image: at least 1 x 1.\n",
                     name, width, height);
        lt::end_process(1);
    }
}

void lt::free_tiff_picture(void* picture) noexcept {
    delete static_cast<TiffPicture*>(picture);
}

void lt::open_tiff_stream(RgbStream& stream, bool alpha, const Georeference* georeference) {
    const RgbProgress* progress = stream.progress;
    const char* name = stream.name;
    lt::check_tiff_size(stream.width, stream.height, name);
    if (!stream.out.open(name)) lt::fail_opening("TIFF", name, progress);
    lt::report_rows(progress, 0, stream.height);
    auto* t = new (std::nothrow) TiffPicture;
    stream.tiff = t;
    bool ok = t != nullptr;
    if (ok) {
        t->channels = alpha ? 4 : 3;
        t->georeference = georeference;
        const std::uint64_t row_bytes = std::uint64_t{stream.width} * t->channels;
        std::uint64_t rows = kStripBytes / row_bytes;
        rows = rows < 1 ? 1 : rows > stream.height ? stream.height : rows;
        t->strip_rows = static_cast<std::uint32_t>(rows);
        t->strips = static_cast<std::uint32_t>((stream.height + rows - 1) / rows);
        ok = lt::plane_bytes(rows, row_bytes, 1, &t->strip_bytes);
    }
    if (ok) {
        std::size_t batch = 0;
        t->bound = compressBound(static_cast<uLong>(t->strip_bytes));
        std::size_t packing = 0;
        ok = lt::plane_bytes(kBatchStrips, t->strip_bytes, 1, &batch) &&
             lt::plane_bytes(kBatchStrips, t->bound, 1, &packing);
        if (ok) {
            t->batch = lt::allocate_plane<std::uint8_t>(batch);
            t->packing = lt::allocate_plane<std::uint8_t>(packing);
        }
        t->offsets = lt::allocate_plane<std::uint64_t>(t->strips);
        t->byte_counts = lt::allocate_plane<std::uint64_t>(t->strips);
        t->pool.reset(new (std::nothrow) lt::ThreadPool(lt::thread_count()));
        ok = ok && t->batch && t->packing && t->offsets && t->byte_counts && t->pool;
    }
    if (!ok) {
        errno = ENOMEM;
        lt::fail_writing(stream.out, name, progress);
    }
}

bool lt::write_tiff_stream(RgbStream& stream, const std::uint8_t* bgr, const std::uint8_t* alpha,
                           std::size_t pixels) noexcept {
    TiffPicture& t = picture_of(stream);
    const std::size_t c = t.channels;
    for (std::size_t i = 0; i < pixels;) {
        // The strip's room, in pixels; the last strip is shorter.
        const std::uint64_t strip = std::uint64_t{t.done} + t.batched;
        const std::uint64_t first_row = strip * t.strip_rows;
        const std::uint64_t rows =
            stream.height - first_row < t.strip_rows ? stream.height - first_row : t.strip_rows;
        const std::size_t strip_pixels = static_cast<std::size_t>(rows * stream.width);
        std::size_t n = strip_pixels - t.fill / c;
        if (n > pixels - i) n = pixels - i;
        std::uint8_t* p = t.batch.get() + std::size_t{t.batched} * t.strip_bytes + t.fill;
        const std::uint8_t* src = bgr + 3 * i;
        if (c == 3) {
            lt::bgr_to_rgb(src, n, p);
        } else {
            lt::bgr_to_rgba(src, alpha != nullptr ? alpha + i : nullptr, n, p);
        }
        t.fill += c * n;
        i += n;
        if (t.fill < c * strip_pixels) continue;
        // A whole strip: the batch is compressed once full, or at the picture's last strip.
        const std::size_t length = t.fill;
        t.fill = 0;
        ++t.batched;
        if ((t.batched == kBatchStrips || strip + 1 == t.strips) && !pack_batch(t, length)) {
            stream.error = ENOMEM;
            return false;
        }
    }
    return true;
}

bool lt::finish_tiff_stream(RgbStream& stream) noexcept {
    TiffPicture& t = picture_of(stream);
    const std::uint64_t data = t.packed.size;
    // Everything but the strips is small: the directory of at most 18 entries, two tables of
    // eight bytes a strip, and the georeference.
    std::uint64_t rest = 1024 + 16 * std::uint64_t{t.strips};
    const lt::Georeference* g = t.georeference;
    if (g != nullptr) {
        rest += 8 * (g->pixel_scale.size() + g->tiepoints.size() + g->transformation.size() +
                     g->geo_doubles.size()) +
                2 * g->geo_keys.size() + g->geo_ascii.size() + 16;
    }
    const bool big = 16 + data + rest > 0xFFFFFFFFu;
    const std::uint64_t header = big ? 16 : 8;
    const std::uint64_t ifd = (header + data + 1) & ~std::uint64_t{1};
    // The tables' values: offsets relative to the file.
    Plane<std::uint8_t> offsets = lt::allocate_plane<std::uint8_t>(8 * std::size_t{t.strips});
    Plane<std::uint8_t> counts = lt::allocate_plane<std::uint8_t>(8 * std::size_t{t.strips});
    if (!offsets || !counts) {
        stream.error = ENOMEM;
        return false;
    }
    const std::size_t word = big ? 8 : 4;
    for (std::uint32_t s = 0; s < t.strips; ++s) {
        const std::uint64_t at = header + t.offsets[s];
        for (std::size_t k = 0; k < word; ++k) {
            offsets[word * s + k] = static_cast<std::uint8_t>(at >> (8 * k));
            counts[word * s + k] = static_cast<std::uint8_t>(t.byte_counts[s] >> (8 * k));
        }
    }
    const std::uint16_t bits[4] = {8, 8, 8, 8};
    const std::uint32_t width = stream.width;
    const std::uint32_t height = stream.height;
    const std::uint16_t compression = 8, photometric = 2, planar = 1, extra = 2;
    const std::uint16_t channels = static_cast<std::uint16_t>(t.channels);
    const std::uint32_t rows = t.strip_rows;
    const std::uint16_t strip_type = big ? kLong8 : kLong;
    Directory d(big, ifd);
    d.add(256, kLong, 1, &width, 4);
    d.add(257, kLong, 1, &height, 4);
    d.add(258, kShort, channels, bits, 2 * std::size_t{channels});
    d.add(259, kShort, 1, &compression, 2);
    d.add(262, kShort, 1, &photometric, 2);
    d.add(273, strip_type, t.strips, offsets.get(), word * t.strips);
    d.add(277, kShort, 1, &channels, 2);
    d.add(278, kLong, 1, &rows, 4);
    d.add(279, strip_type, t.strips, counts.get(), word * t.strips);
    d.add(284, kShort, 1, &planar, 2);
    if (channels == 4) d.add(338, kShort, 1, &extra, 2);
    std::string ascii;
    if (g != nullptr) {
        const auto doubles = [&d](std::uint16_t tag, const std::vector<double>& v) {
            if (!v.empty()) d.add(tag, kDouble, v.size(), v.data(), 8 * v.size());
        };
        doubles(lt::kTagModelPixelScale, g->pixel_scale);
        doubles(lt::kTagModelTiepoint, g->tiepoints);
        doubles(lt::kTagModelTransformation, g->transformation);
        if (!g->geo_keys.empty()) {
            d.add(lt::kTagGeoKeyDirectory, kShort, g->geo_keys.size(), g->geo_keys.data(),
                  2 * g->geo_keys.size());
        }
        doubles(lt::kTagGeoDoubleParams, g->geo_doubles);
        if (!g->geo_ascii.empty()) {
            // ASCII values end in a NUL, which the count includes.
            d.add(lt::kTagGeoAsciiParams, kAscii, g->geo_ascii.size() + 1, g->geo_ascii.c_str(),
                  g->geo_ascii.size() + 1);
        }
    }
    const std::size_t before = t.packed.size;
    if (ifd != header + data && t.packed.grow(1) != nullptr) t.packed.data[before] = 0;
    if (t.packed.failed || !d.build(t.packed)) {
        stream.error = ENOMEM;
        return false;
    }
    std::uint8_t head[16] = {'I', 'I', big ? std::uint8_t{43} : std::uint8_t{42}, 0};
    if (big) {
        head[4] = 8;
        for (std::size_t k = 0; k < 8; ++k) head[8 + k] = static_cast<std::uint8_t>(ifd >> (8 * k));
    } else {
        for (std::size_t k = 0; k < 4; ++k) head[4 + k] = static_cast<std::uint8_t>(ifd >> (8 * k));
    }
    if (!stream.out.write(head, header) || !stream.out.write(t.packed.data.get(), t.packed.size)) {
        stream.error = errno;
        return false;
    }
    return true;
}
