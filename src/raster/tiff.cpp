// TIFF heightfields, decoded and encoded by libtiff.
//
// A TIFF file starts with its byte order ("II" little-endian, "MM" big-endian) and a version:
// 42 for classic TIFF ("II*\0", "MM\0*"), whose offsets are 32 bits, or 43 for BigTIFF
// ("II+\0", "MM\0+"), whose offsets are 64 bits. Then comes the offset of the first image
// file directory (IFD), a list of tags: the image width and length, BitsPerSample,
// SamplesPerPixel, SampleFormat (1 unsigned, 2 signed, 3 IEEE floating point; 1 when absent),
// the compression and predictor, and where the data lies: either strips of RowsPerStrip whole
// rows (StripOffsets, StripByteCounts) or tiles of TileWidth x TileLength pixels, row of tiles
// after row of tiles, each tile padded to its full size at the right and bottom edges
// (TileOffsets, TileByteCounts). libtiff parses the directory, decodes every compression and
// predictor it was built with, undoes bit order and byte order, and hands back samples in the
// machine's order; nothing of the format is decoded here.
//
// The reader takes the first image only, with one sample per pixel, in strips or tiles:
//   - unsigned 8- and 16-bit samples s read as s / (2^bits - 1), like PGM;
//   - signed 8-, 16- and 32-bit samples, and 32- and 64-bit floating-point samples, read as the
//     number stored (like Matlab), rounded to single precision.
// Every other sample format or depth (1-bit, 32-bit unsigned, 16-bit float, complex, ...) is
// refused, as is more than one sample per pixel. The photometric interpretation, a colour map,
// GeoTIFF and every other tag change no value: a palette image reads as its indices. Row 0 is
// the first row stored, whatever the Orientation tag says.
//
// Damaged input: whatever libtiff refuses (a broken directory, a strip it cannot decode, a
// compression it lacks) is refused with libtiff's own words as the reason. Before a value is
// allocated, the strips or tiles are judged against the file itself: each must lie inside it,
// and its bytes must be able to decode to its size for the compressions whose greatest
// expansion is known (none 1, PackBits 64, LZW under 4096 bytes per 9-bit code, Deflate 1032),
// and all of them together to what the file's bytes can decode to, since pieces may share bytes.
// So a file of a few hundred bytes whose directory claims a huge image is refused before
// anything of that size is asked for. libtiff's messages never reach the terminal: they are
// collected while the file is read, become the reason of a refusal, and are dropped when the
// read succeeds.
//
// A regular file is read by libtiff where it lies, through pread(2); any other input (a pipe,
// bytes in memory) is taken into memory whole first. libtiff then decodes it strip by strip or
// tile by tile into the value block. For a caller that asks for rows (raster/rows.h), a regular
// file in strips of modest size is checked just as a whole read checks it and then left in the
// file: its strips are decoded when a block of rows needs them, each thread through a libtiff
// handle of its own (a handle is not thread-safe), through the same code as the whole read. A
// strip that fails then is reported with the words the whole read would give: on a failure the
// strips are decoded again in order, up to the one that failed, through a fresh handle. Tiled
// files and files in large strips are read whole.
//
// The writer writes a little-endian TIFF of 32-bit IEEE floating-point samples, one per pixel
// (BlackIsZero greyscale), in uncompressed strips of about 256 KiB: every value is kept bit for
// bit, NaNs and infinities included. A file that would pass 4 GiB is written as BigTIFF. A
// raster with a width or a height of 0 has no TIFF form and is refused before any file is made.
// libtiff seeks back while it writes, so the file is put together in memory and then written
// through lt::OutputFile in one piece: a failed write leaves no partial file and keeps the old.

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/checked.h"
#include "common/input_file.h"
#include "common/obtain_plane.h"
#include "common/output_file.h"
#include "common/plane.h"
#include "common/process.h"
#include "raster/raster.h"
#include "raster/read_request.h"
#include "raster/rows_internal.h"
#include "raster/samples.h"

namespace {

// libtiff's messages during one read or write. Errors and warnings are kept apart: a refusal
// gives the errors as its reason, or the warnings when libtiff gave no error.
class Messages {
  public:
    void add(bool error, const char* fmt, va_list ap) noexcept {
        Text& t = error ? errors_ : warnings_;
        t.add(fmt, ap);
    }
    // The reason for a refusal, or fallback when libtiff said nothing.
    const char* reason(const char* fallback) const noexcept {
        if (errors_.used > 0) return errors_.text;
        if (warnings_.used > 0) return warnings_.text;
        return fallback;
    }

  private:
    // Messages joined by "; ", cut at the buffer's end. A message's own trailing full stop and
    // line feeds are dropped: the report adds its own full stop.
    struct Text {
        char text[1024] = {};
        std::size_t used = 0;
        void add(const char* fmt, va_list ap) noexcept {
            const std::size_t room = sizeof(text) - used;
            if (room < 8) return;
            std::size_t at = used;
            if (at > 0) {
                text[at++] = ';';
                text[at++] = ' ';
            }
            const int n = std::vsnprintf(text + at, sizeof(text) - at, fmt, ap);
            if (n <= 0) {
                text[used] = '\0';
                return;
            }
            std::size_t end = at + static_cast<std::size_t>(n);
            if (end > sizeof(text) - 1) end = sizeof(text) - 1;
            while (end > at && (text[end - 1] == '\n' || text[end - 1] == '.')) --end;
            text[end] = '\0';
            used = end;
        }
    };
    Text errors_;
    Text warnings_;
};

int collect_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    static_cast<Messages*>(user)->add(true, fmt, ap);
    return 1;  // handled: libtiff's global handlers are not called
}

int collect_warning(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    static_cast<Messages*>(user)->add(false, fmt, ap);
    return 1;
}

// Silences libtiff's process-wide handlers for the lifetime of one routine, for the few
// messages libtiff gives before a file has its own handlers; restores them afterwards.
class QuietTiff {
  public:
    QuietTiff()
        : error_(TIFFSetErrorHandler(nullptr)),
          warning_(TIFFSetWarningHandler(nullptr)),
          error_ext_(TIFFSetErrorHandlerExt(nullptr)),
          warning_ext_(TIFFSetWarningHandlerExt(nullptr)) {}
    ~QuietTiff() {
        TIFFSetErrorHandler(error_);
        TIFFSetWarningHandler(warning_);
        TIFFSetErrorHandlerExt(error_ext_);
        TIFFSetWarningHandlerExt(warning_ext_);
    }
    QuietTiff(const QuietTiff&) = delete;
    QuietTiff& operator=(const QuietTiff&) = delete;

  private:
    TIFFErrorHandler error_;
    TIFFErrorHandler warning_;
    TIFFErrorHandlerExt error_ext_;
    TIFFErrorHandlerExt warning_ext_;
};

struct TiffCloser {
    void operator()(TIFF* tif) const noexcept { TIFFClose(tif); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

// A file held in memory, read by libtiff through the procedures below, or built by it.
struct MemoryFile {
    lt::Plane<std::uint8_t> data;
    std::uint64_t size = 0;
    std::uint64_t capacity = 0;
    std::uint64_t pos = 0;
    bool out_of_memory = false;  // a write could not grow the block
};

MemoryFile& file_of(thandle_t h) {
    return *static_cast<MemoryFile*>(static_cast<void*>(h));
}

tmsize_t memory_read(thandle_t h, void* buf, tmsize_t n) {
    MemoryFile& f = file_of(h);
    if (n <= 0 || f.pos >= f.size) return 0;
    std::uint64_t k = static_cast<std::uint64_t>(n);
    if (k > f.size - f.pos) k = f.size - f.pos;
    std::memcpy(buf, f.data.get() + f.pos, static_cast<std::size_t>(k));
    f.pos += k;
    return static_cast<tmsize_t>(k);
}

// Writes at the position, growing the block as needed; bytes skipped over by a seek past the
// end read as zeros.
tmsize_t memory_write(thandle_t h, void* buf, tmsize_t n) {
    MemoryFile& f = file_of(h);
    if (n < 0) return -1;
    std::uint64_t end = 0;
    if (__builtin_add_overflow(f.pos, static_cast<std::uint64_t>(n), &end) || end > SIZE_MAX) {
        f.out_of_memory = true;
        return -1;
    }
    if (end > f.capacity) {
        std::uint64_t capacity = f.capacity < 4096 ? 4096 : f.capacity;
        while (capacity < end) capacity = capacity > SIZE_MAX / 2 ? SIZE_MAX : capacity * 2;
        void* grown = std::realloc(f.data.get(), static_cast<std::size_t>(capacity));
        if (grown == nullptr) {
            f.out_of_memory = true;
            return -1;
        }
        static_cast<void>(f.data.release());
        f.data.reset(static_cast<std::uint8_t*>(grown));
        f.capacity = capacity;
    }
    if (f.pos > f.size)
        std::memset(f.data.get() + f.size, 0, static_cast<std::size_t>(f.pos - f.size));
    std::memcpy(f.data.get() + f.pos, buf, static_cast<std::size_t>(n));
    f.pos = end;
    if (end > f.size) f.size = end;
    return n;
}

toff_t memory_seek(thandle_t h, toff_t offset, int whence) {
    MemoryFile& f = file_of(h);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = f.pos;
    if (whence == SEEK_END) base = f.size;
    std::uint64_t pos = 0;
    if (__builtin_add_overflow(base, offset, &pos)) return static_cast<toff_t>(-1);
    f.pos = pos;
    return pos;
}

int memory_close(thandle_t) {
    return 0;
}

toff_t memory_size(thandle_t h) {
    return file_of(h).size;
}

// libtiff reads a mapped file's strips in place, with no copy.
int memory_map(thandle_t h, void** base, toff_t* size) {
    MemoryFile& f = file_of(h);
    *base = f.data.get();
    *size = f.size;
    return 1;
}

void memory_unmap(thandle_t, void*, toff_t) {}

// libtiff's procedures for a file of either kind.
struct Procs {
    TIFFReadWriteProc read;
    TIFFReadWriteProc write;
    TIFFSeekProc seek;
    TIFFSizeProc size;
    TIFFMapFileProc map;
};

Tiff open_with(const char* name, const char* mode, void* file, const Procs& procs,
               Messages* messages) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, collect_error, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, collect_warning, messages);
    // The fuzz and sanitizer builds hold libtiff's own blocks to the cap of the planes.
    if (lt::kAllocationLimit < static_cast<std::size_t>(INT64_MAX)) {
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(lt::kAllocationLimit));
    }
    Tiff tif(TIFFClientOpenExt(name, mode, static_cast<thandle_t>(file), procs.read, procs.write,
                               procs.seek, memory_close, procs.size, procs.map, memory_unmap,
                               options));
    TIFFOpenOptionsFree(options);
    return tif;
}

Tiff open_memory(const char* name, const char* mode, MemoryFile* file, Messages* messages) {
    const Procs procs{memory_read, memory_write, memory_seek, memory_size, memory_map};
    return open_with(name, mode, file, procs, messages);
}

// A regular file, read with pread(2) at a position of the handle's own, so that several
// handles read through one descriptor at once. Its size is taken when the file is opened.
struct DescriptorFile {
    int fd = -1;
    std::uint64_t size = 0;
    std::uint64_t pos = 0;
};

DescriptorFile& descriptor_of(thandle_t h) {
    return *static_cast<DescriptorFile*>(static_cast<void*>(h));
}

tmsize_t descriptor_read(thandle_t h, void* buf, tmsize_t n) {
    DescriptorFile& f = descriptor_of(h);
    if (n <= 0 || f.pos >= f.size) return 0;
    std::uint64_t k = static_cast<std::uint64_t>(n);
    if (k > f.size - f.pos) k = f.size - f.pos;
    auto* p = static_cast<std::uint8_t*>(buf);
    std::uint64_t done = 0;
    while (done < k) {
        const ssize_t got = ::pread(f.fd, p + done, static_cast<std::size_t>(k - done),
                                    static_cast<off_t>(f.pos + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // an error or a file that has become shorter: a short read
        done += static_cast<std::uint64_t>(got);
    }
    f.pos += done;
    return static_cast<tmsize_t>(done);
}

tmsize_t descriptor_write(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t descriptor_seek(thandle_t h, toff_t offset, int whence) {
    DescriptorFile& f = descriptor_of(h);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = f.pos;
    if (whence == SEEK_END) base = f.size;
    std::uint64_t pos = 0;
    if (__builtin_add_overflow(base, offset, &pos)) return static_cast<toff_t>(-1);
    f.pos = pos;
    return pos;
}

toff_t descriptor_size(thandle_t h) {
    return descriptor_of(h).size;
}

int no_map(thandle_t, void**, toff_t*) {
    return 0;
}

// "m": no mapping, so that a file in memory and a file on disk are read by libtiff alike.
Tiff open_descriptor(const char* name, DescriptorFile* file, Messages* messages) {
    const Procs procs{descriptor_read, descriptor_write, descriptor_seek, descriptor_size, no_map};
    return open_with(name, "rm", file, procs, messages);
}

// ---- Reading ----

[[noreturn]] void refuse_damaged(const char* name, const char* reason) {
    std::fprintf(stderr, "Could not read TIFF file %s: %s.\n", name, reason);
    lt::end_process(1);
}

// The whole input in memory; false when its bytes cannot be held (errno is then ENOMEM).
bool take_whole(lt::InputFile& in, MemoryFile* file) {
    std::size_t capacity = 1 << 16;
    file->data.reset(static_cast<std::uint8_t*>(std::malloc(capacity)));
    std::size_t size = 0;
    for (;;) {
        if (!file->data) {
            errno = ENOMEM;
            return false;
        }
        size += in.read(file->data.get() + size, capacity - size);
        if (size < capacity) break;
        if (capacity > SIZE_MAX / 2) {
            errno = ENOMEM;
            return false;
        }
        void* grown = std::realloc(file->data.get(), capacity * 2);
        if (grown == nullptr) {
            errno = ENOMEM;
            return false;
        }
        static_cast<void>(file->data.release());
        file->data.reset(static_cast<std::uint8_t*>(grown));
        capacity *= 2;
    }
    file->size = size;
    file->capacity = capacity;
    return true;
}

enum class Sample { kU8, kU16, kI8, kI16, kI32, kF32, kF64 };

// The sample type of a format and depth this reader takes; false for any other.
bool sample_type(unsigned format, unsigned bits, Sample* type) {
    if (format == SAMPLEFORMAT_UINT && bits == 8)
        *type = Sample::kU8;
    else if (format == SAMPLEFORMAT_UINT && bits == 16)
        *type = Sample::kU16;
    else if (format == SAMPLEFORMAT_INT && bits == 8)
        *type = Sample::kI8;
    else if (format == SAMPLEFORMAT_INT && bits == 16)
        *type = Sample::kI16;
    else if (format == SAMPLEFORMAT_INT && bits == 32)
        *type = Sample::kI32;
    else if (format == SAMPLEFORMAT_IEEEFP && bits == 32)
        *type = Sample::kF32;
    else if (format == SAMPLEFORMAT_IEEEFP && bits == 64)
        *type = Sample::kF64;
    else
        return false;
    return true;
}

const char* format_word(unsigned format) {
    switch (format) {
        case SAMPLEFORMAT_UINT:
            return "unsigned";
        case SAMPLEFORMAT_INT:
            return "signed";
        case SAMPLEFORMAT_IEEEFP:
            return "floating-point";
        case SAMPLEFORMAT_VOID:
            return "untyped";
        case SAMPLEFORMAT_COMPLEXINT:
            return "complex signed";
        case SAMPLEFORMAT_COMPLEXIEEEFP:
            return "complex floating-point";
        default:
            return "unknown-format";
    }
}

// The most bytes that n stored bytes of a compression can decode to, for the compressions
// whose greatest expansion is known; UINT64_MAX for the others, which are not judged.
std::uint64_t most_decoded(unsigned compression, std::uint64_t n) {
    switch (compression) {
        case COMPRESSION_NONE:
            return n;
        case COMPRESSION_PACKBITS:
            return n * 64;  // a two-byte run gives at most 128 bytes
        case COMPRESSION_LZW:
            // Codes are at least 9 bits wide and none stands for more than the 4096 entries of
            // the string table can chain together.
            return (n * 8 / 9 + 1) * 4096;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            return (n + 1) * 1032;  // a 258-byte match in two bits
        default:
            return UINT64_MAX;
    }
}

// Stores count samples of the given type from src as values at dst.
void convert(Sample type, const std::uint8_t* src, float* dst, std::size_t count) {
    switch (type) {
        case Sample::kU8:
            // The quotient of two exact floats is the float nearest s / 255.
            for (std::size_t i = 0; i < count; ++i) dst[i] = static_cast<float>(src[i]) / 255.0f;
            break;
        case Sample::kU16:
            for (std::size_t i = 0; i < count; ++i) {
                std::uint16_t s;
                std::memcpy(&s, src + 2 * i, 2);
                dst[i] = static_cast<float>(s) / 65535.0f;
            }
            break;
        case Sample::kI8:
            for (std::size_t i = 0; i < count; ++i) {
                dst[i] = static_cast<float>(static_cast<std::int8_t>(src[i]));
            }
            break;
        case Sample::kI16:
            for (std::size_t i = 0; i < count; ++i) {
                std::int16_t s;
                std::memcpy(&s, src + 2 * i, 2);
                dst[i] = static_cast<float>(s);
            }
            break;
        case Sample::kI32:
            for (std::size_t i = 0; i < count; ++i) {
                std::int32_t s;
                std::memcpy(&s, src + 4 * i, 4);
                dst[i] = static_cast<float>(s);
            }
            break;
        case Sample::kF32:
            std::memcpy(dst, src, count * 4);
            break;
        case Sample::kF64:
            for (std::size_t i = 0; i < count; ++i) {
                double s;
                std::memcpy(&s, src + 8 * i, 8);
                dst[i] = static_cast<float>(s);
            }
            break;
    }
}

// The layout of the image's data: strips of rows, or tiles.
struct Layout {
    bool tiled = false;
    std::uint32_t tile_width = 0;   // the tile's width; the image's width for strips
    std::uint32_t tile_height = 0;  // rows per strip or tile
    std::uint32_t across = 1;       // tiles in a row of tiles; 1 for strips
    std::uint32_t count = 0;        // strips or tiles the image needs
};

// Judges the strips or tiles against the file: each lies inside it and its bytes can decode to
// its size. Refuses the file otherwise, before anything is allocated for it.
Layout check_layout(TIFF* tif, const char* name, std::uint32_t width, std::uint32_t height,
                    std::uint64_t file_size, Messages* messages) {
    Layout l;
    l.tiled = TIFFIsTiled(tif) != 0;
    const char* piece = l.tiled ? "tile" : "strip";
    std::uint64_t needed = 0;
    if (l.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l.tile_width);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &l.tile_height);
        if (l.tile_width == 0 || l.tile_height == 0) refuse_damaged(name, "its tiles have no size");
        l.across =
            static_cast<std::uint32_t>((std::uint64_t{width} + l.tile_width - 1) / l.tile_width);
        const std::uint64_t down = (std::uint64_t{height} + l.tile_height - 1) / l.tile_height;
        needed = l.across * down;
    } else {
        std::uint32_t rows = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
        if (rows == 0) refuse_damaged(name, "its strips hold no rows");
        l.tile_width = width;
        l.tile_height = rows < height ? rows : height;
        needed =
            l.tile_height == 0 ? 0 : (std::uint64_t{height} + l.tile_height - 1) / l.tile_height;
    }
    const std::uint64_t present = l.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    // Every piece's offset takes four bytes or more of the file (one alone may sit in its
    // directory entry), so a file holds fewer pieces than bytes.
    if (needed > present || needed > file_size) {
        char reason[160];
        if (needed > present) {
            std::snprintf(reason, sizeof reason,
                          "the image needs %" PRIu64 " %ss and the file has %" PRIu64, needed,
                          piece, present);
        } else {
            std::snprintf(reason, sizeof reason,
                          "the image needs %" PRIu64 " %ss, more than its %" PRIu64
                          " bytes can hold",
                          needed, piece, file_size);
        }
        refuse_damaged(name, reason);
    }
    l.count = static_cast<std::uint32_t>(needed);

    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    std::uint64_t all_decoded = 0;  // saturating at UINT64_MAX
    for (std::uint32_t i = 0; i < l.count; ++i) {
        int err = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &err);
        const std::uint64_t bytes = err ? 0 : TIFFGetStrileByteCountWithErr(tif, i, &err);
        if (err) refuse_damaged(name, messages->reason("its strip or tile table cannot be read"));
        char reason[160];
        if (offset > file_size || bytes > file_size - offset) {
            std::snprintf(reason, sizeof reason, "%s %" PRIu32 " lies outside the file", piece, i);
            refuse_damaged(name, reason);
        }
        std::uint64_t decoded = 0;
        if (l.tiled) {
            decoded = TIFFTileSize64(tif);
        } else {
            const std::uint64_t first = std::uint64_t{i} * l.tile_height;
            const std::uint64_t rows =
                height - first < l.tile_height ? height - first : l.tile_height;
            decoded = TIFFVStripSize64(tif, static_cast<std::uint32_t>(rows));
        }
        if (decoded > most_decoded(compression, bytes)) {
            std::snprintf(reason, sizeof reason,
                          "%s %" PRIu32 " holds %" PRIu64 " bytes, too few for its %" PRIu64, piece,
                          i, bytes, decoded);
            refuse_damaged(name, reason);
        }
        if (__builtin_add_overflow(all_decoded, decoded, &all_decoded)) all_decoded = UINT64_MAX;
    }
    // Pieces may point at the same bytes, so each may pass alone while together they claim far
    // more than the file can hold. Pieces that share nothing hold at most the file's bytes: the
    // bound of all of them is that of the file's bytes, plus each piece's own rounding up.
    const std::uint64_t whole = most_decoded(compression, file_size);
    const std::uint64_t each = most_decoded(compression, 1);
    std::uint64_t bound = 0;
    if (__builtin_mul_overflow(each, std::uint64_t{l.count}, &bound) ||
        __builtin_add_overflow(bound, whole, &bound)) {
        bound = UINT64_MAX;
    }
    if (all_decoded > bound) {
        char reason[160];
        std::snprintf(reason, sizeof reason,
                      "its %ss hold %" PRIu64 " bytes together, more than its %" PRIu64
                      " bytes can hold",
                      piece, all_decoded, file_size);
        refuse_damaged(name, reason);
    }
    return l;
}

// What the reader knows of an image once its directory has been checked.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Sample type = Sample::kU8;
    std::size_t sample_bytes = 1;
    Layout layout;
    std::uint64_t piece_bytes = 0;  // a strip or tile as libtiff decodes it; 0 for no pieces
};

// The image's sample type and layout, every field checked: refuses the file, with its message,
// as soon as a check fails. Nothing is allocated for the image.
Image check_image(TIFF* tif, const char* name, std::uint64_t file_size, Messages* messages) {
    std::uint16_t samples = 1, bits = 1, format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    if (samples != 1) {
        std::fprintf(stderr, "Error: %s has %u samples per pixel; a heightfield needs one.\n", name,
                     static_cast<unsigned>(samples));
        lt::end_process(1);
    }
    Image im;
    if (!sample_type(format, bits, &im.type)) {
        std::fprintf(stderr,
                     "Error: %s has %u-bit %s samples; a heightfield needs 8- or 16-bit unsigned, "
                     "8-, 16- or 32-bit signed, or 32- or 64-bit floating-point ones.\n",
                     name, static_cast<unsigned>(bits), format_word(format));
        lt::end_process(1);
    }
    im.sample_bytes = bits / 8u;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &im.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &im.height);
    if (im.width != 0 && im.height != 0) {
        im.layout = check_layout(tif, name, im.width, im.height, file_size, messages);
    }
    if (im.layout.count > 0) {
        im.piece_bytes = im.layout.tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
    }
    return im;
}

// The buffer for one piece; refuses the file when the piece has no valid size or the buffer
// cannot be had. The size was checked against the file above, so it is no bigger than the
// file's bytes can decode to for the compressions whose expansion is known.
lt::Plane<std::uint8_t> piece_buffer(const Image& im, const char* name, Messages* messages) {
    if (im.layout.count == 0) return nullptr;
    if (im.piece_bytes == 0 || im.piece_bytes > SIZE_MAX) {
        refuse_damaged(name, messages->reason("its strips or tiles have no valid size"));
    }
    return lt::obtain_plane<std::uint8_t>(im.piece_bytes, 1, lt::print_heightfield_allocation);
}

// Where piece i lies in the image: its first column and row, and its columns and rows inside.
struct Place {
    std::uint64_t x0, y0, cols, rows;
};

Place place_of(const Image& im, std::uint32_t i) {
    const Layout& l = im.layout;
    Place p;
    p.x0 = l.tiled ? std::uint64_t{i % l.across} * l.tile_width : 0;
    p.y0 = std::uint64_t{l.tiled ? i / l.across : i} * l.tile_height;
    p.cols = im.width - p.x0 < l.tile_width ? im.width - p.x0 : l.tile_width;
    p.rows = im.height - p.y0 < l.tile_height ? im.height - p.y0 : l.tile_height;
    return p;
}

// Decodes piece i into piece (im.piece_bytes); false when libtiff cannot, its words then among
// the handle's messages. The whole read and the streamed one both decode through here.
bool decode_piece(TIFF* tif, const Image& im, std::uint32_t i, std::uint8_t* piece) {
    const auto size = static_cast<tmsize_t>(im.piece_bytes);
    const tmsize_t got = im.layout.tiled ? TIFFReadEncodedTile(tif, i, piece, size)
                                         : TIFFReadEncodedStrip(tif, i, piece, size);
    // A strip is whole rows, the last one shorter; a tile always comes whole.
    const std::uint64_t want = im.layout.tiled
                                   ? im.piece_bytes
                                   : place_of(im, i).rows * im.layout.tile_width * im.sample_bytes;
    return got >= 0 && static_cast<std::uint64_t>(got) >= want;
}

// The reason of a failed decode of piece i when libtiff gave none.
void piece_fallback(const Image& im, std::uint32_t i, char (&text)[64]) {
    std::snprintf(text, sizeof text, "%s %" PRIu32 " cannot be decoded",
                  im.layout.tiled ? "tile" : "strip", i);
}

// A strip streams when a block of rows needs few of its pixels' worth of work: strips of up to
// this many pixels and bytes, so that a round of a few hundred thousand pixels spans several and
// a strip on a round's edge, decoded for both rounds, costs little; and each thread's handle
// holds little. Bigger strips, and tiles, are read whole.
constexpr std::uint64_t kStreamStripPixels = std::uint64_t{1} << 17;
constexpr std::uint64_t kStreamStripBytes = std::uint64_t{1} << 20;

// A handle on the file of its own, for one thread at a time: libtiff's handles are not
// thread-safe, so each thread that decodes strips of a streamed image takes one.
struct Reader {
    DescriptorFile file;
    Messages messages;
    Tiff tif;
    lt::Plane<std::uint8_t> piece;
    std::uint32_t decoded = UINT32_MAX;  // the strip piece holds
    Reader* next_idle = nullptr;
    Reader* next = nullptr;  // in the list of every reader
};

}  // namespace

// A streamed image: its checked directory, the handles made for it (taken by the threads that
// decode its strips, and given back) and the first strip, in order, that failed.
struct lt::detail::TiffRows {
    Image image;
    int fd = -1;
    std::uint64_t size = 0;
    const char* name = nullptr;
    std::mutex mutex;
    Reader* idle = nullptr;
    Reader* all = nullptr;
    std::uint32_t failed = UINT32_MAX;
    char reason[1100] = {};
};

namespace {

// A new handle on the file, or null when memory is short; its tif is null when libtiff cannot
// open the file (its words are then in the handle's messages).
Reader* open_reader(int fd, std::uint64_t size, const char* name, std::uint64_t piece_bytes) {
    Reader* r = new (std::nothrow) Reader;
    if (r == nullptr) return nullptr;
    r->file.fd = fd;
    r->file.size = size;
    r->tif = open_descriptor(name, &r->file, &r->messages);
    if (piece_bytes > 0 && piece_bytes <= SIZE_MAX) {
        r->piece.reset(
            static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(piece_bytes))));
    }
    return r;
}

Reader* take_reader(lt::detail::TiffRows& t) {
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        if (t.idle != nullptr) {
            Reader* r = t.idle;
            t.idle = r->next_idle;
            return r;
        }
    }
    Reader* r = open_reader(t.fd, t.size, t.name, t.image.piece_bytes);
    if (r != nullptr) {
        std::lock_guard<std::mutex> lock(t.mutex);
        r->next = t.all;
        t.all = r;
    }
    return r;
}

void give_back(lt::detail::TiffRows& t, Reader* r) {
    std::lock_guard<std::mutex> lock(t.mutex);
    r->next_idle = t.idle;
    t.idle = r;
}

void note_failure(lt::detail::TiffRows& t, std::uint32_t strip, const char* reason) {
    std::lock_guard<std::mutex> lock(t.mutex);
    if (strip >= t.failed) return;
    t.failed = strip;
    std::snprintf(t.reason, sizeof t.reason, "%s", reason);
}

// Leaves a checked image of strips in its file for a caller that asked for its rows, handing
// it the handle the checks were made through; false (the handle then stays the caller's) when
// the image must be read whole.
bool stream_strips(lt::InputFile& in, const lt::ReadRequest& request, const char* name,
                   const Image& im, std::unique_ptr<Reader>& reader,
                   lt::Plane<std::uint8_t>& piece) {
    std::uint64_t size = 0;
    lt::HeightfieldRows* rows = lt::rows_request(request, in, &size);
    if (rows == nullptr || !reader || im.layout.tiled || im.layout.count == 0) return false;
    if (im.piece_bytes > kStreamStripBytes ||
        std::uint64_t{im.layout.tile_height} * im.width > kStreamStripPixels) {
        return false;
    }
    auto* t = new (std::nothrow) lt::detail::TiffRows;
    if (t == nullptr) return false;
    const std::uint64_t count = std::uint64_t{im.width} * im.height;
    if (!lt::start_rows(*rows, in, name, TIF, t, im.width, im.height, 0, count)) return false;
    t->image = im;
    t->fd = rows->streamed->fd;
    t->size = reader->file.size;
    t->name = name;
    // The handle of the checks reads through the raster's own descriptor from now on.
    reader->file.fd = rows->streamed->fd;
    reader->piece = std::move(piece);
    t->all = t->idle = reader.release();
    return true;
}

}  // namespace

int read_tiff_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                   const char* name, lt::InputFile& in, lt::ReadRequest& request) {
    QuietTiff quiet;
    // A regular file is read by libtiff where it lies; anything else (a pipe, bytes in memory)
    // is taken into memory first.
    std::unique_ptr<Reader> reader;
    MemoryFile file;
    Messages memory_messages;
    Messages* messages = &memory_messages;
    Tiff memory_tif;
    TIFF* tif = nullptr;
    std::uint64_t file_size = 0;
    struct stat st {};
    if (in.descriptor() >= 0 && in.offset() == 0 && ::fstat(in.descriptor(), &st) == 0 &&
        S_ISREG(st.st_mode) && st.st_size >= 0) {
        file_size = static_cast<std::uint64_t>(st.st_size);
        reader.reset(open_reader(in.descriptor(), file_size, name, 0));
        if (!reader) refuse_damaged(name, std::strerror(ENOMEM));
        messages = &reader->messages;
        tif = reader->tif.get();
    } else {
        if (!take_whole(in, &file)) refuse_damaged(name, std::strerror(errno));
        file_size = file.size;
        memory_tif = open_memory(name, "rm", &file, messages);
        tif = memory_tif.get();
    }
    if (tif == nullptr) refuse_damaged(name, messages->reason("libtiff cannot open it"));

    const Image im = check_image(tif, name, file_size, messages);
    const std::uint32_t w = im.width, h = im.height;
    HeightfieldValues block = lt::obtain_plane<float>(w, h, lt::print_heightfield_allocation);
    lt::Plane<std::uint8_t> piece = piece_buffer(im, name, messages);

    // Streamed: the plane above was asked for only so that a raster too large for this machine
    // is refused alike, and is given back untouched.
    if (stream_strips(in, request, name, im, reader, piece)) {
        width = w;
        height = h;
        return 0;
    }

    float* out = block.get();
    for (std::uint32_t i = 0; i < im.layout.count; ++i) {
        if (!decode_piece(tif, im, i, piece.get())) {
            char fallback[64];
            piece_fallback(im, i, fallback);
            refuse_damaged(name, messages->reason(fallback));
        }
        const Place p = place_of(im, i);
        const std::uint64_t stride = std::uint64_t{im.layout.tile_width} * im.sample_bytes;
        for (std::uint64_t r = 0; r < p.rows; ++r) {
            convert(im.type, piece.get() + r * stride, out + (p.y0 + r) * w + p.x0,
                    static_cast<std::size_t>(p.cols));
        }
    }

    values = std::move(block);
    width = w;
    height = h;
    return 0;
}

int read_tiff_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                   const char* name, lt::InputFile& in) {
    lt::ReadRequest request;
    return read_tiff_from(values, width, height, name, in, request);
}

unsigned lt::detail::tiff_parts(const HeightfieldRows& rows, std::size_t count) noexcept {
    const Image& im = lt::rows_state<TiffRows>(rows).image;
    const std::uint64_t strip = std::uint64_t{im.layout.tile_height} * im.width;
    const std::uint64_t parts = count / strip + 2;  // a range of count pixels spans no more
    return parts > 1024 ? 1024u : static_cast<unsigned>(parts);
}

int lt::detail::read_tiff_rows(const HeightfieldRows& rows, std::uint64_t first, std::size_t count,
                               unsigned part, unsigned parts, float* out) noexcept {
    if (count == 0) return 0;
    TiffRows& t = lt::rows_state<TiffRows>(rows);
    const Image& im = t.image;
    const std::uint64_t w = im.width;
    const std::uint64_t per_strip = im.layout.tile_height;
    const std::uint64_t last = first + count;  // the pixel after the range
    const std::uint64_t y0 = first / w, y1 = (last - 1) / w + 1;
    const std::uint64_t s0 = y0 / per_strip, s1 = (y1 - 1) / per_strip + 1;
    // This part's strips of those that cover the range.
    const std::uint64_t a = s0 + (s1 - s0) * part / parts;
    const std::uint64_t b = s0 + (s1 - s0) * (part + 1) / parts;
    if (a == b) return 0;
    Reader* r = take_reader(t);
    if (r == nullptr || !r->tif || !r->piece) {
        note_failure(t, static_cast<std::uint32_t>(a),
                     r == nullptr || r->tif ? std::strerror(ENOMEM)
                                            : r->messages.reason("libtiff cannot open it"));
        if (r != nullptr) give_back(t, r);
        return EIO;
    }
    const std::uint64_t stride = w * im.sample_bytes;
    for (std::uint64_t s = a; s < b; ++s) {
        const auto strip = static_cast<std::uint32_t>(s);
        if (r->decoded != strip) {
            r->decoded = UINT32_MAX;
            if (!decode_piece(r->tif.get(), im, strip, r->piece.get())) {
                char fallback[64];
                piece_fallback(im, strip, fallback);
                note_failure(t, strip, r->messages.reason(fallback));
                give_back(t, r);
                return EIO;
            }
            r->decoded = strip;
        }
        // The strip's rows within the range, each cut to the range's pixels.
        const Place p = place_of(im, strip);
        const std::uint64_t ra = p.y0 > y0 ? p.y0 : y0;
        const std::uint64_t rb = p.y0 + p.rows < y1 ? p.y0 + p.rows : y1;
        for (std::uint64_t y = ra; y < rb; ++y) {
            const std::uint64_t from = y * w > first ? y * w : first;
            const std::uint64_t to = (y + 1) * w < last ? (y + 1) * w : last;
            convert(im.type,
                    r->piece.get() + (y - p.y0) * stride + (from - y * w) * im.sample_bytes,
                    out + (from - first), static_cast<std::size_t>(to - from));
        }
    }
    give_back(t, r);
    return 0;
}

void lt::detail::report_tiff_failure(const HeightfieldRows& rows) {
    TiffRows& t = lt::rows_state<TiffRows>(rows);
    char reason[sizeof t.reason];
    std::snprintf(reason, sizeof reason, "%s", t.reason);
    // The whole read decodes the strips in order through the handle of its checks and gives the
    // words libtiff has said since the file was opened: so does this, up to the strip that
    // failed, for the reason the whole read gives.
    {
        QuietTiff quiet;
        std::unique_ptr<Reader> r(open_reader(t.fd, t.size, rows.name, 0));
        if (r && r->tif && t.failed != UINT32_MAX) {
            const Image im = check_image(r->tif.get(), rows.name, t.size, &r->messages);
            lt::Plane<std::uint8_t> piece = piece_buffer(im, rows.name, &r->messages);
            for (std::uint32_t i = 0; i <= t.failed && i < im.layout.count; ++i) {
                if (!decode_piece(r->tif.get(), im, i, piece.get())) {
                    char fallback[64];
                    piece_fallback(im, i, fallback);
                    std::snprintf(reason, sizeof reason, "%s", r->messages.reason(fallback));
                    break;
                }
            }
        }
    }
    std::fprintf(stderr, "Could not read TIFF file %s: %s.\n", rows.name, reason);
}

void lt::detail::close_tiff_rows(TiffRows* tiff) noexcept {
    if (tiff == nullptr) return;
    for (Reader* r = tiff->all; r != nullptr;) {
        Reader* next = r->next;
        delete r;
        r = next;
    }
    delete tiff;
}

namespace {

unsigned whole_strips(const lt::HeightfieldRows& rows, unsigned) noexcept {
    return lt::detail::tiff_parts(
        rows, static_cast<std::size_t>(std::uint64_t{rows.width} * rows.height));
}

void report_strip_failure(const lt::HeightfieldRows& rows, int) {
    lt::detail::report_tiff_failure(rows);
}

void close_strips(lt::StreamedRows& s) noexcept {
    lt::detail::close_tiff_rows(static_cast<lt::detail::TiffRows*>(s.state));
}

}  // namespace

namespace lt {
// Read by parts, each a run of whole strips, so that no strip of a block is decoded twice.
extern const StreamedSource tiff_source = {.read = detail::read_tiff_rows,
                                           .by_parts = true,
                                           .parts = detail::tiff_parts,
                                           .whole_parts = whole_strips,
                                           .report = report_strip_failure,
                                           .close = close_strips};
}  // namespace lt

int read_tiff(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
              const char* name) {
    lt::InputFile in;
    if (!in.open(name)) {
        std::perror("Could not open input file ");
        lt::end_process(1);
    }
    return read_tiff_from(values, width, height, name, in);
}

// ---- Writing ----

namespace {

// Strips of about this many bytes: few enough strips for a small table, each small enough that
// a reader decoding strip by strip holds little at once.
constexpr std::uint64_t kStripBytes = 1 << 18;

// Classic TIFF's offsets are 32 bits.
constexpr std::uint64_t kClassicLimit = std::uint64_t{1} << 32;

}  // namespace

int write_tiff(const float* values, std::uint32_t width, std::uint32_t height, const char* name) {
    lt::check_fits(width != 0 && height != 0, width, height, name);
    const std::uint64_t row_bytes = std::uint64_t{width} * sizeof(float);
    std::uint64_t rows = kStripBytes / row_bytes;
    if (rows == 0) rows = 1;
    if (rows > height) rows = height;
    const std::uint64_t strips = (height + rows - 1) / rows;
    const std::uint64_t data_bytes = row_bytes * height;
    // The header, the data, the strip tables (eight bytes per strip in BigTIFF) and the
    // directory with its few tags: an upper bound of the file's size.
    const std::uint64_t file_bytes = 16 + data_bytes + strips * 16 + 4096;
    const bool big = file_bytes >= kClassicLimit;

    QuietTiff quiet;
    Messages messages;
    MemoryFile file;
    // The whole file's block at once, so that it is not copied as it grows.
    if (file_bytes <= SIZE_MAX) {
        file.data.reset(
            static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(file_bytes))));
    }
    lt::Plane<std::uint8_t> strip(
        static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(rows * row_bytes))));
    bool ok = file.data && strip;
    if (ok) file.capacity = file_bytes;
    Tiff tif;
    if (ok) {
        tif = open_memory(name, big ? "w8l" : "wl", &file, &messages);
        ok = tif != nullptr;
    }
    if (ok) {
        TIFF* t = tif.get();
        ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width) &&
             TIFFSetField(t, TIFFTAG_IMAGELENGTH, height) &&
             TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1) &&
             TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32) &&
             TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP) &&
             TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
             TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
             TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
             TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rows));
    }
    for (std::uint64_t s = 0; ok && s < strips; ++s) {
        const std::uint64_t first = s * rows;
        const std::uint64_t n = (height - first < rows ? height - first : rows) * row_bytes;
        // libtiff may swap the bytes of what it is given in place; the values are the caller's.
        std::memcpy(strip.get(), values + first * width, static_cast<std::size_t>(n));
        ok = TIFFWriteEncodedStrip(tif.get(), static_cast<std::uint32_t>(s), strip.get(),
                                   static_cast<tmsize_t>(n)) >= 0;
    }
    if (ok) ok = TIFFFlush(tif.get()) == 1;
    tif.reset();
    const bool no_memory = !file.data || !strip || file.out_of_memory;
    strip.reset();
    if (!ok || no_memory) {
        if (no_memory) {
            errno = ENOMEM;
            std::fprintf(stderr, "Error writing %s: %s\n", name, std::strerror(errno));
        } else {
            std::fprintf(stderr, "Could not encode TIFF file %s: %s.\n", name,
                         messages.reason("libtiff gave no reason"));
        }
        lt::end_process(1);
    }

    lt::OutputFile out;
    if (!out.open(name, file.size)) {
        std::perror("Could not open output file ");
        lt::end_process(1);
    }
    if (!out.write(file.data.get(), static_cast<std::size_t>(file.size)) || !out.commit()) {
        out.fail(name);
    }
    return 0;
}
