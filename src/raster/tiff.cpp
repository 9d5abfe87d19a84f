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
// machine's order; nothing of the format is decoded here. (A streamed file's strip table is the
// one exception, below.)
//
// The reader takes the first image only, with one sample per pixel, in strips or tiles:
//   - unsigned 8- and 16-bit samples s read as s / (2^bits - 1), like PGM;
//   - signed 8-, 16- and 32-bit samples, and 32- and 64-bit floating-point samples, read as the
//     number stored (like Matlab), rounded to single precision.
// Every other sample format or depth (1-bit, 32-bit unsigned, 16-bit float, complex, ...) is
// refused, as is more than one sample per pixel, except a grey sample followed by an alpha
// sample (ExtraSamples 1 or 2, both in each pixel, as GDAL's -dstalpha writes them): the grey
// sample is read and an alpha of 0 makes the pixel nodata. The photometric interpretation, a
// colour map and every other tag change no value: a palette image reads as its indices. Row 0 is
// the first row stored, whatever the Orientation tag says.
//
// Nodata, as GDAL writes it: the GDAL_NODATA tag (42113, ASCII: a number, or "nan") makes every
// sample equal to that number nodata, a NaN value (the raw sample is compared: for unsigned
// samples the integer before its scaling, for 32-bit floats the number rounded to a float); a
// strip or tile of 0 bytes (GDAL's SPARSE_OK files leave out the pieces that hold only nodata) is
// all nodata: its NaNs are written into the plane, so the empty pieces together may stand for no
// more than kSparseShare bytes of nodata per byte of the file (or kAnyTileBytes). A GDAL_NODATA
// that is no number is ignored with a warning.
//
// Georeference: the six GeoTIFF tags (ModelPixelScale 33550, ModelTiepoint 33922,
// ModelTransformation 34264 as doubles, GeoKeyDirectory 34735 as 16-bit words, GeoDoubleParams
// 34736, GeoAsciiParams 34737) are read on every read, and kept as the file stores them for a
// caller that asks for the georeference (lt::ReadRequest), which a TIFF output then carries
// unchanged. libtiff knows none of them and reads them as anonymous tags. A tag of another type
// than GeoTIFF gives it, of more than kMostGeoValues values, or that libtiff cannot read (a count
// beyond the file's end) is ignored with a warning; what the tags say is never interpreted here.
//
// Damaged input: whatever libtiff refuses (a broken directory, a strip it cannot decode, a
// compression it lacks) is refused with libtiff's own words as the reason. Before a value is
// allocated, the strips or tiles are judged against the image and against the file itself:
//   - a tile may pad the image up to its size, but one of more than 64 MiB that is also larger
//     than the image's own samples is refused ("tile of 65536 x 65536 for a 1 x 1 image"); a
//     strip is never larger than the image, since libtiff cuts its rows at the image's end;
//   - each piece must lie inside the file, and its bytes must be able to decode to its size for
//     the compressions whose greatest expansion is known (none 1, PackBits 64, LZW under 4096
//     bytes per 9-bit code, Deflate 1032), and all of them together to what the file's bytes
//     can decode to, since pieces may share bytes.
// The other compressions (zstd, LZMA, LERC, JPEG, WebP, ...) have no greatest expansion to go
// by: a constant image compresses to next to nothing in any of them. For them the image's own
// size is the bound, as the rule on tiles above makes it for every compression: the values and
// one piece cost no more than the image's dimensions ask for. So a file of a few hundred bytes
// whose directory claims a huge image, or a small image with a huge tile, is refused before
// anything of that size is asked for. libtiff's messages never reach the terminal: they are
// collected while the file is read, become the reason of a refusal, and are dropped when the
// read succeeds.
//
// A regular file is read by libtiff where it lies, through pread(2); any other input (a pipe,
// bytes in memory) is taken into memory whole first. libtiff then decodes it strip by strip or
// tile by tile into the value block. For a caller that asks for rows (raster/rows.h), a regular
// file in strips of modest size is checked just as a whole read checks it and then left in the
// file: its strips are decoded when a block of rows needs them, each thread through a libtiff
// handle of its own (a handle is not thread-safe). A file in one-row strips may have millions
// of them, and libtiff would hold their whole table in every handle: so the streamed handles
// never load it. The table is found in the directory here and read from the file a run of
// entries at a time, by the checks and then for each block; each strip's bytes are read with
// pread(2) and handed to libtiff's decoder (TIFFReadFromUserBuffer). A streamed image thus
// costs, beside its directory, one strip's bytes and one decoded strip per thread that reads it
// at once, whatever the number of strips. A file whose table libtiff would take otherwise than
// it is stored (a missing or repeated table, one of the wrong length, uncompressed strips whose
// first byte counts disagree, which libtiff recomputes, one strip) or whose strips need more
// than 1 MiB of bytes is read whole, as are tiled files and files in large strips. A strip
// that fails then is reported with the reason the whole read gives, put together from words
// recorded as they were said, never by decoding again: libtiff's words while the file was
// opened and checked, those of earlier strips that decoded with some (the first few dozen),
// and those of the strip that failed.
//
// The writer writes a little-endian TIFF of 32-bit IEEE floating-point samples, one per pixel
// (BlackIsZero greyscale), in uncompressed strips of about 256 KiB: every value is kept bit for
// bit, NaNs and infinities included. A raster that holds a NaN gets GDAL_NODATA "nan", so that
// GDAL counts those pixels as nodata, and a georeference given to it goes into the six GeoTIFF
// tags as it is. A file that would pass 4 GiB is written as BigTIFF. A
// raster with a width or a height of 0 has no TIFF form and is refused before any file is made.
// libtiff seeks back while it writes, so the file is put together in memory and then written
// through lt::OutputFile in one piece: a failed write leaves no partial file and keeps the old.

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "common/checked.h"
#include "common/georeference.h"
#include "common/input_file.h"
#include "common/obtain_plane.h"
#include "common/output_file.h"
#include "common/plane.h"
#include "common/process.h"
#include "raster/raster.h"
#include "raster/read_request.h"
#include "raster/rows_internal.h"
#include "raster/samples.h"
#include "raster/tiff_write.h"

namespace {

// libtiff's messages during one read or write. Errors and warnings are kept apart: a refusal
// gives the errors as its reason, or the warnings when libtiff gave no error.
class Messages {
  public:
    void add(bool error, const char* fmt, va_list ap) noexcept {
        Text& t = error ? errors_ : warnings_;
        t.add(fmt, ap);
    }
    // other's messages after these, as if they had been given to this one.
    void append(const Messages& other) noexcept {
        if (other.errors_.used > 0) errors_.put("%s", other.errors_.text);
        if (other.warnings_.used > 0) warnings_.put("%s", other.warnings_.text);
    }
    void clear() noexcept { *this = Messages(); }
    // An error in the reader's own words, as libtiff's are kept.
    void error(const char* text) noexcept { errors_.put("%s", text); }
    bool empty() const noexcept { return errors_.used == 0 && warnings_.used == 0; }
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
        void put(const char* fmt, ...) noexcept {
            va_list ap;
            va_start(ap, fmt);
            add(fmt, ap);
            va_end(ap);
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

// ---- libtiff's file ----

// A file as libtiff reads or writes it through the procedures below: bytes in memory (fd < 0),
// read, written and mapped in place; or a regular file (fd >= 0), read with pread(2) at a
// position of the handle's own, so that several handles read through one descriptor at once,
// and never written. A regular file's size is taken when it is opened.
struct TiffFile {
    int fd = -1;
    lt::Plane<std::uint8_t> data;  // in memory
    std::uint64_t size = 0;
    std::uint64_t capacity = 0;  // of data
    std::uint64_t pos = 0;
    bool out_of_memory = false;  // a write could not grow the block
};

TiffFile& file_of(thandle_t h) {
    return *static_cast<TiffFile*>(static_cast<void*>(h));
}

// Up to n bytes of fd at offset: as many as it gives, fewer at its end or on an error.
std::uint64_t read_descriptor(int fd, std::uint8_t* p, std::uint64_t n, std::uint64_t offset) {
    std::uint64_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, p + done, static_cast<std::size_t>(n - done),
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // an error or a file that has become shorter: a short read
        done += static_cast<std::uint64_t>(got);
    }
    return done;
}

tmsize_t file_read(thandle_t h, void* buf, tmsize_t n) {
    TiffFile& f = file_of(h);
    if (n <= 0 || f.pos >= f.size) return 0;
    std::uint64_t k = static_cast<std::uint64_t>(n);
    if (k > f.size - f.pos) k = f.size - f.pos;
    if (f.fd < 0) {
        std::memcpy(buf, f.data.get() + f.pos, static_cast<std::size_t>(k));
    } else {
        k = read_descriptor(f.fd, static_cast<std::uint8_t*>(buf), k, f.pos);
    }
    f.pos += k;
    return static_cast<tmsize_t>(k);
}

// Writes at the position, growing the block as needed; bytes skipped over by a seek past the
// end read as zeros.
tmsize_t file_write(thandle_t h, void* buf, tmsize_t n) {
    TiffFile& f = file_of(h);
    if (f.fd >= 0 || n < 0) return -1;
    std::uint64_t end = 0;
    if (!lt::mul_add_u64(f.pos, 1, static_cast<std::uint64_t>(n), &end) || end > SIZE_MAX) {
        f.out_of_memory = true;
        return -1;
    }
    if (end > f.capacity) {
        std::uint64_t capacity = f.capacity < 4096 ? 4096 : f.capacity;
        while (capacity < end) capacity = capacity > SIZE_MAX / 2 ? SIZE_MAX : capacity * 2;
        if (!lt::reallocate_plane(f.data, static_cast<std::size_t>(capacity))) {
            f.out_of_memory = true;
            return -1;
        }
        f.capacity = capacity;
    }
    if (f.pos > f.size)
        std::memset(f.data.get() + f.size, 0, static_cast<std::size_t>(f.pos - f.size));
    std::memcpy(f.data.get() + f.pos, buf, static_cast<std::size_t>(n));
    f.pos = end;
    if (end > f.size) f.size = end;
    return n;
}

toff_t file_seek(thandle_t h, toff_t offset, int whence) {
    TiffFile& f = file_of(h);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = f.pos;
    if (whence == SEEK_END) base = f.size;
    std::uint64_t pos = 0;
    if (!lt::mul_add_u64(base, 1, offset, &pos)) return static_cast<toff_t>(-1);
    f.pos = pos;
    return pos;
}

int file_close(thandle_t) {
    return 0;
}

toff_t file_size(thandle_t h) {
    return file_of(h).size;
}

// libtiff reads a mapped file's strips in place, with no copy; only a file in memory maps.
int file_map(thandle_t h, void** base, toff_t* size) {
    TiffFile& f = file_of(h);
    if (f.fd >= 0) return 0;
    *base = f.data.get();
    *size = f.size;
    return 1;
}

void file_unmap(thandle_t, void*, toff_t) {}

// A handle on file; null when libtiff cannot open it (its words then among messages). Every
// reader's mode has "m", no mapping, so that a file in memory and one on disk read alike.
Tiff open_file(const char* name, const char* mode, TiffFile* file, Messages* messages) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, collect_error, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, collect_warning, messages);
    // The fuzz and sanitizer builds hold libtiff's own blocks to the cap of the planes.
    if (lt::kAllocationLimit < static_cast<std::size_t>(INT64_MAX)) {
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(lt::kAllocationLimit));
    }
    Tiff tif(TIFFClientOpenExt(name, mode, static_cast<thandle_t>(file), file_read, file_write,
                               file_seek, file_close, file_size, file_map, file_unmap, options));
    TIFFOpenOptionsFree(options);
    return tif;
}

// ---- Reading ----

[[noreturn]] void refuse_damaged(const char* name, const char* reason) {
    std::fprintf(stderr, "Could not read TIFF file %s: %s.\n", name, reason);
    lt::end_process(1);
}

// The whole input in memory; false when its bytes cannot be held (errno is then ENOMEM).
bool take_whole(lt::InputFile& in, TiffFile* file) {
    std::size_t capacity = 1 << 16;
    file->data = lt::allocate_plane<std::uint8_t>(capacity);
    if (!file->data) {
        errno = ENOMEM;
        return false;
    }
    std::size_t size = 0;
    for (;;) {
        size += in.read(file->data.get() + size, capacity - size);
        if (size < capacity) break;
        if (capacity > SIZE_MAX / 2 || !lt::reallocate_plane(file->data, capacity * 2)) {
            errno = ENOMEM;
            return false;
        }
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
// whose greatest expansion is known; UINT64_MAX for the others, which the image's own size
// bounds instead (check_layout).
std::uint64_t most_decoded(unsigned compression, std::uint64_t n) {
    std::uint64_t most = 0;
    switch (compression) {
        case COMPRESSION_NONE:
            return n;
        case COMPRESSION_PACKBITS:
            // a two-byte run gives at most 128 bytes
            return lt::mul_u64(n, 64, &most) ? most : UINT64_MAX;
        case COMPRESSION_LZW:
            // Codes are at least 9 bits wide and none stands for more than the 4096 entries of
            // the string table can chain together.
            return lt::mul_u64(n / 9 * 8 + (n % 9) * 8 / 9 + 1, 4096, &most) ? most : UINT64_MAX;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            // a 258-byte match in two bits
            return lt::mul_add_u64(n, 1032, 1032, &most) ? most : UINT64_MAX;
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

// ---- The strip or tile table ----

// Where a piece's bytes lie in the file.
struct Strile {
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;
};

// StripOffsets or StripByteCounts as the file holds them.
struct FileArray {
    unsigned size = 0;           // bytes per value: 2, 4 or 8
    bool in_entry = false;       // the values fill no more than the entry's value field
    std::uint64_t at = 0;        // else where they start in the file
    std::uint8_t entry[8] = {};  // the entry's value field, as stored
};

// The strip table of a file in strips, read from the file where it lies, a run of entries at a
// time, so that no handle holds it whole.
struct FileTable {
    int fd = -1;
    bool big_endian = false;
    FileArray offsets;
    FileArray counts;
};

std::uint64_t load(const std::uint8_t* p, unsigned size, bool big_endian) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i) {
        const unsigned k = big_endian ? i : size - 1 - i;
        v = v << 8 | p[k];
    }
    return v;
}

// The table in the directory libtiff has read, for a file of pieces strips: false when it is
// missing, repeated, of another length or type than libtiff takes as it is stored, or lies
// outside the file; libtiff then holds a table of its own making, and the file is read whole.
bool find_file_table(TIFF* tif, int fd, std::uint64_t file_size, std::uint32_t pieces,
                     FileTable* table) {
    const bool big = TIFFIsBigTIFF(tif) != 0;
    table->fd = fd;
    table->big_endian = TIFFIsBigEndian(tif) != 0;
    const unsigned count_size = big ? 8 : 2;  // of the directory's entry count
    const unsigned entry_size = big ? 20 : 12;
    const unsigned field = big ? 8 : 4;  // of an entry's value or offset
    const std::uint64_t dir = TIFFCurrentDirOffset(tif);
    std::uint8_t head[8];
    if (dir > file_size || lt::read_at(fd, head, count_size, dir) != 0) return false;
    const std::uint64_t entries = load(head, count_size, table->big_endian);
    if (entries > 0xFFFF) return false;
    bool seen_offsets = false, seen_counts = false;
    constexpr unsigned kRun = 64;
    std::uint8_t run[kRun * 20];
    for (std::uint64_t e = 0; e < entries; e += kRun) {
        const std::uint64_t m = entries - e < kRun ? entries - e : kRun;
        if (lt::read_at(fd, run, static_cast<std::size_t>(m * entry_size),
                        dir + count_size + e * entry_size) != 0) {
            return false;
        }
        for (std::uint64_t k = 0; k < m; ++k) {
            const std::uint8_t* p = run + k * entry_size;
            const std::uint64_t tag = load(p, 2, table->big_endian);
            if (tag == TIFFTAG_TILEOFFSETS || tag == TIFFTAG_TILEBYTECOUNTS) return false;
            if (tag != TIFFTAG_STRIPOFFSETS && tag != TIFFTAG_STRIPBYTECOUNTS) continue;
            bool& seen = tag == TIFFTAG_STRIPOFFSETS ? seen_offsets : seen_counts;
            FileArray& a = tag == TIFFTAG_STRIPOFFSETS ? table->offsets : table->counts;
            if (seen) return false;
            seen = true;
            const std::uint64_t type = load(p + 2, 2, table->big_endian);
            a.size = type == TIFF_SHORT ? 2 : type == TIFF_LONG ? 4 : type == TIFF_LONG8 ? 8 : 0;
            if (a.size == 0 || load(p + 4, field, table->big_endian) != pieces) return false;
            const std::uint64_t total = std::uint64_t{pieces} * a.size;
            std::memcpy(a.entry, p + 4 + field, field);
            a.in_entry = total <= field;
            if (!a.in_entry) {
                a.at = load(a.entry, field, table->big_endian);
                if (a.at > file_size || total > file_size - a.at) return false;
            }
        }
    }
    return seen_offsets && seen_counts;
}

// Values [first, first + n) of an array of the table: 0, an errno, or -1 when the file ends
// first.
constexpr std::uint32_t kTableRun = 1024;  // entries read at once

int read_values(const FileTable& t, const FileArray& a, std::uint32_t first, std::uint32_t n,
                std::uint64_t* out) {
    std::uint8_t bytes[kTableRun * 8];
    // Values in the entry are few (first is then within it); others are read into bytes.
    const std::uint8_t* p = bytes;
    if (a.in_entry) {
        p = a.entry + std::size_t{first} * a.size;
    } else {
        const int e =
            lt::read_at(t.fd, bytes, std::size_t{n} * a.size, a.at + std::uint64_t{first} * a.size);
        if (e != 0) return e;
    }
    for (std::uint32_t i = 0; i < n; ++i) out[i] = load(p + i * a.size, a.size, t.big_endian);
    return 0;
}

// The table the checks and the reads take pieces from: libtiff's own, or the file's.
struct Table {
    TIFF* tif = nullptr;
    const FileTable* file = nullptr;
};

// Pieces [first, first + n) of the table, n up to kTableRun, into out: how many of them could be
// read (fewer than n on a failure: libtiff's words are then among its handle's messages, or the
// file's read status in *status).
std::uint32_t fetch(const Table& t, std::uint32_t first, std::uint32_t n, Strile* out,
                    int* status = nullptr) {
    if (t.tif != nullptr) {
        for (std::uint32_t i = 0; i < n; ++i) {
            int err = 0;
            out[i].offset = TIFFGetStrileOffsetWithErr(t.tif, first + i, &err);
            if (!err) out[i].bytes = TIFFGetStrileByteCountWithErr(t.tif, first + i, &err);
            if (err) return i;
        }
        return n;
    }
    std::uint64_t offsets[kTableRun], counts[kTableRun];
    int e = read_values(*t.file, t.file->offsets, first, n, offsets);
    if (e == 0) e = read_values(*t.file, t.file->counts, first, n, counts);
    if (status != nullptr) *status = e;
    if (e != 0) return 0;
    for (std::uint32_t i = 0; i < n; ++i) out[i] = {offsets[i], counts[i]};
    return n;
}

// ---- The checks ----

// A tile may pad a small image up to a tile of this many bytes (a 4096 x 4096 tile of 32-bit
// samples, larger than any tile size in use), whatever the image's size; a larger tile only an
// image of at least its size. A tile's buffer thus costs no more than this or the image.
constexpr std::uint64_t kAnyTileBytes = std::uint64_t{64} << 20;

// Bytes of nodata a sparse file may leave out per byte of its own (check_layout).
constexpr std::uint64_t kSparseShare = 65536;

// The layout of the image's data: strips of rows, or tiles.
struct Layout {
    bool tiled = false;
    std::uint32_t tile_width = 0;   // the tile's width; the image's width for strips
    std::uint32_t tile_height = 0;  // rows per strip or tile
    std::uint32_t across = 1;       // tiles in a row of tiles; 1 for strips
    std::uint32_t count = 0;        // strips or tiles the image needs
    std::uint64_t most_bytes = 0;   // the largest piece's stored bytes
    std::uint32_t empty = 0;        // pieces of 0 bytes: all nodata
};

// Judges the strips or tiles against the image and the file: a tile is no larger than the rule
// above allows, and each piece lies inside the file and its bytes can decode to its size.
// Refuses the file otherwise, before anything is allocated for it.
Layout check_layout(TIFF* tif, const char* name, std::uint32_t width, std::uint32_t height,
                    std::size_t sample_bytes, std::uint64_t file_size, Messages* messages,
                    const Table& table) {
    Layout l;
    l.tiled = TIFFIsTiled(tif) != 0;
    const char* piece = l.tiled ? "tile" : "strip";
    std::uint64_t needed = 0;
    if (l.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l.tile_width);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &l.tile_height);
        if (l.tile_width == 0 || l.tile_height == 0) refuse_damaged(name, "its tiles have no size");
        std::uint64_t image_bytes = 0;
        if (!lt::mul_u64(std::uint64_t{width} * height, sample_bytes, &image_bytes)) {
            image_bytes = UINT64_MAX;
        }
        const std::uint64_t tile_bytes = TIFFTileSize64(tif);
        if (tile_bytes > kAnyTileBytes && tile_bytes > image_bytes) {
            char reason[160];
            std::snprintf(reason, sizeof reason,
                          "tile of %" PRIu32 " x %" PRIu32 " for a %" PRIu32 " x %" PRIu32 " image",
                          l.tile_width, l.tile_height, width, height);
            refuse_damaged(name, reason);
        }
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
    std::uint64_t all_decoded = 0;    // saturating at UINT64_MAX
    std::uint64_t empty_decoded = 0;  // of the empty pieces, likewise
    Strile run[kTableRun];
    for (std::uint32_t first = 0; first < l.count; first += kTableRun) {
        const std::uint32_t n = l.count - first < kTableRun ? l.count - first : kTableRun;
        const std::uint32_t got = fetch(table, first, n, run);
        for (std::uint32_t k = 0; k <= n; ++k) {
            if (k == got) {
                if (got == n) break;
                refuse_damaged(name, messages->reason("its strip or tile table cannot be read"));
            }
            const std::uint32_t i = first + k;
            const std::uint64_t offset = run[k].offset, bytes = run[k].bytes;
            char reason[160];
            if (offset > file_size || bytes > file_size - offset) {
                std::snprintf(reason, sizeof reason, "%s %" PRIu32 " lies outside the file", piece,
                              i);
                refuse_damaged(name, reason);
            }
            std::uint64_t decoded = 0;
            if (l.tiled) {
                decoded = TIFFTileSize64(tif);
            } else {
                const std::uint64_t top = std::uint64_t{i} * l.tile_height;
                const std::uint64_t rows =
                    height - top < l.tile_height ? height - top : l.tile_height;
                decoded = TIFFVStripSize64(tif, static_cast<std::uint32_t>(rows));
            }
            if (bytes == 0) {  // left out of a sparse file: nodata
                ++l.empty;
                if (!lt::mul_add_u64(empty_decoded, 1, decoded, &empty_decoded)) {
                    empty_decoded = UINT64_MAX;
                }
                continue;
            }
            if (decoded > most_decoded(compression, bytes)) {
                std::snprintf(reason, sizeof reason,
                              "%s %" PRIu32 " holds %" PRIu64 " bytes, too few for its %" PRIu64,
                              piece, i, bytes, decoded);
                refuse_damaged(name, reason);
            }
            if (!lt::mul_add_u64(all_decoded, 1, decoded, &all_decoded)) all_decoded = UINT64_MAX;
            if (bytes > l.most_bytes) l.most_bytes = bytes;
        }
    }
    // The values of empty pieces are filled in as NaN, so they cost what their size says: a
    // sparse file leaves out a piece for the 8 bytes of its table entries (a 256 x 256 tile of
    // floats for 8 bytes is a share of 32768), and a file that would leave out more than
    // kSparseShare times its own size (or kAnyTileBytes, for a small file) is refused.
    std::uint64_t most_empty = 0;
    if (!lt::mul_u64(file_size, kSparseShare, &most_empty)) most_empty = UINT64_MAX;
    if (most_empty < kAnyTileBytes) most_empty = kAnyTileBytes;
    if (empty_decoded > most_empty) {
        char reason[160];
        std::snprintf(reason, sizeof reason,
                      "its %" PRIu32 " empty %ss stand for %" PRIu64
                      " bytes of nodata, more than its %" PRIu64 " bytes can leave out",
                      l.empty, piece, empty_decoded, file_size);
        refuse_damaged(name, reason);
    }
    // Pieces may point at the same bytes, so each may pass alone while together they claim far
    // more than the file can hold. Pieces that share nothing hold at most the file's bytes: the
    // bound of all of them is that of the file's bytes, plus each piece's own rounding up.
    const std::uint64_t whole = most_decoded(compression, file_size);
    const std::uint64_t each = most_decoded(compression, 1);
    std::uint64_t bound = 0;
    if (!lt::mul_add_u64(each, l.count, whole, &bound)) bound = UINT64_MAX;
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
    std::uint16_t compression = COMPRESSION_NONE;
    Layout layout;
    std::uint64_t piece_bytes = 0;  // a strip or tile as libtiff decodes it; 0 for no pieces
    bool alpha = false;             // a grey and an alpha sample per pixel (sample_bytes both)
    bool has_nodata = false;        // GDAL_NODATA holds a number
    double nodata = 0;              // that number
};

// The values of count pixels of im from src, into dst: the grey sample of each as convert()
// reads it, NaN where the alpha sample is 0 or the raw sample is GDAL_NODATA's number.
template <class T>
void mark_nodata(const std::uint8_t* src, std::size_t stride, float* dst, std::size_t count,
                 T nodata) {
    for (std::size_t i = 0; i < count; ++i) {
        T s;
        std::memcpy(&s, src + i * stride, sizeof s);
        if (s == nodata) dst[i] = NAN;
    }
}

// T's value of GDAL_NODATA's number, false when no sample of T can equal it.
template <class T>
bool nodata_as(double v, T* out) {
    if constexpr (std::is_floating_point_v<T>) {
        *out = static_cast<T>(v);
        return true;
    } else {
        if (!(v >= static_cast<double>(std::numeric_limits<T>::min()) &&
              v <= static_cast<double>(std::numeric_limits<T>::max()))) {
            return false;
        }
        *out = static_cast<T>(v);
        return static_cast<double>(*out) == v;
    }
}

template <class T>
void mark_nodata_of(const std::uint8_t* src, std::size_t stride, float* dst, std::size_t count,
                    double v) {
    T nodata;
    if (nodata_as(v, &nodata)) mark_nodata<T>(src, stride, dst, count, nodata);
}

void convert_pixels(const Image& im, const std::uint8_t* src, float* dst, std::size_t count) {
    const std::size_t stride = im.sample_bytes;
    if (!im.alpha) {
        convert(im.type, src, dst, count);
    } else {
        const std::size_t half = stride / 2;
        for (std::size_t i = 0; i < count; ++i) {
            float a = 0;
            convert(im.type, src + i * stride + half, &a, 1);
            if (a == 0) {
                dst[i] = NAN;
            } else {
                convert(im.type, src + i * stride, dst + i, 1);
            }
        }
    }
    if (!im.has_nodata) return;
    switch (im.type) {
        case Sample::kU8:
            return mark_nodata_of<std::uint8_t>(src, stride, dst, count, im.nodata);
        case Sample::kU16:
            return mark_nodata_of<std::uint16_t>(src, stride, dst, count, im.nodata);
        case Sample::kI8:
            return mark_nodata_of<std::int8_t>(src, stride, dst, count, im.nodata);
        case Sample::kI16:
            return mark_nodata_of<std::int16_t>(src, stride, dst, count, im.nodata);
        case Sample::kI32:
            return mark_nodata_of<std::int32_t>(src, stride, dst, count, im.nodata);
        case Sample::kF32:
            return mark_nodata_of<float>(src, stride, dst, count, im.nodata);
        case Sample::kF64:
            return mark_nodata_of<double>(src, stride, dst, count, im.nodata);
    }
}

// The image's sample type and layout, every field checked, the pieces taken from table:
// refuses the file, with its message, as soon as a check fails. Nothing is allocated for the
// image.
Image check_image(TIFF* tif, const char* name, std::uint64_t file_size, Messages* messages,
                  const Table& table) {
    std::uint16_t samples = 1, bits = 1, format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    Image im;
    if (samples == 2) {
        // Grey and alpha: GDAL's ExtraSamples of 1 (associated) or 2 (unassociated alpha).
        std::uint16_t extras = 0;
        std::uint16_t* kinds = nullptr;
        std::uint16_t planar = PLANARCONFIG_CONTIG;
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
        im.alpha = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extras, &kinds) == 1 && extras == 1 &&
                   kinds != nullptr &&
                   (kinds[0] == EXTRASAMPLE_ASSOCALPHA || kinds[0] == EXTRASAMPLE_UNASSALPHA);
        if (im.alpha && planar != PLANARCONFIG_CONTIG) {
            std::fprintf(stderr,
                         "Error: %s keeps its alpha samples in a plane of their own; a heightfield "
                         "needs each beside its grey sample.\n",
                         name);
            lt::end_process(1);
        }
    }
    if (samples != 1 && !im.alpha) {
        std::fprintf(stderr, "Error: %s has %u samples per pixel; a heightfield needs one.\n", name,
                     static_cast<unsigned>(samples));
        lt::end_process(1);
    }
    if (!sample_type(format, bits, &im.type)) {
        std::fprintf(stderr,
                     "Error: %s has %u-bit %s samples; a heightfield needs 8- or 16-bit unsigned, "
                     "8-, 16- or 32-bit signed, or 32- or 64-bit floating-point ones.\n",
                     name, static_cast<unsigned>(bits), format_word(format));
        lt::end_process(1);
    }
    // Bytes per pixel: one sample, or a grey and an alpha sample.
    im.sample_bytes = bits / 8u * samples;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &im.compression);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &im.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &im.height);
    if (im.width != 0 && im.height != 0) {
        im.layout = check_layout(tif, name, im.width, im.height, im.sample_bytes, file_size,
                                 messages, table);
    }
    if (im.layout.count > 0) {
        im.piece_bytes = im.layout.tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
    }
    return im;
}

// The buffer for one piece; refuses the file when the piece has no valid size or the buffer
// cannot be had. The size was checked against the image and the file above, so it is no bigger
// than the image or than the file's bytes can decode to.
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

// Decodes piece i into piece (im.piece_bytes) through libtiff's table; false when libtiff
// cannot, its words then among the handle's messages.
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

// ---- GDAL_NODATA and the GeoTIFF tags ----

// The most values a GeoTIFF tag is taken with: far more than a georeference needs (a few
// tiepoints, a few hundred keys), few enough that a hostile count costs nothing.
constexpr std::uint32_t kMostGeoValues = std::uint32_t{1} << 16;

const char* geo_tag_name(unsigned tag) {
    switch (tag) {
        case lt::kTagModelPixelScale:
            return "ModelPixelScale";
        case lt::kTagModelTiepoint:
            return "ModelTiepoint";
        case lt::kTagModelTransformation:
            return "ModelTransformation";
        case lt::kTagGeoKeyDirectory:
            return "GeoKeyDirectory";
        case lt::kTagGeoDoubleParams:
            return "GeoDoubleParams";
        case lt::kTagGeoAsciiParams:
            return "GeoAsciiParams";
        default:
            return "GDAL_NODATA";
    }
}

// The values of tag as libtiff read them, when the file has the tag with the type given: true,
// with *count and *data set; false, with a warning, when it has the tag otherwise.
bool tag_values(TIFF* tif, const char* name, unsigned tag, TIFFDataType type, std::uint32_t* count,
                const void** data) {
    const TIFFField* f = TIFFFindField(tif, tag, TIFF_ANY);
    if (f == nullptr) return false;  // not in the file
    const char* problem = nullptr;
    char text[96];
    bool got = false;
    if (TIFFFieldDataType(f) != type) {
        problem = "is of another type than GeoTIFF gives it";
    } else if (TIFFFieldPassCount(f)) {
        void* values = nullptr;
        if (TIFFFieldReadCount(f) == TIFF_VARIABLE2) {
            got = TIFFGetField(tif, tag, count, &values) == 1;
        } else {
            std::uint16_t n = 0;
            got = TIFFGetField(tif, tag, &n, &values) == 1;
            *count = n;
        }
        *data = values;
    } else if (type == TIFF_ASCII) {
        const char* text_value = nullptr;
        got = TIFFGetField(tif, tag, &text_value) == 1;
        *data = text_value;
        *count = got && text_value != nullptr
                     ? static_cast<std::uint32_t>(std::strlen(text_value) + 1)
                     : 0;
    }
    if (problem == nullptr && (!got || *data == nullptr)) {
        if (TIFFFieldDataType(f) == type && !got) {
            problem = "cannot be read";  // libtiff dropped it: cut short, or a count past the end
        } else {
            problem = "holds no values";
        }
    }
    if (problem == nullptr && *count > kMostGeoValues) {
        std::snprintf(text, sizeof text, "holds %" PRIu32 " values, more than %" PRIu32, *count,
                      kMostGeoValues);
        problem = text;
    }
    if (problem == nullptr) return true;
    std::fflush(stdout);
    std::fprintf(stderr, "Warning: %s: its tag %u (%s) %s; it is ignored.\n", name, tag,
                 geo_tag_name(tag), problem);
    return false;
}

// GDAL_NODATA, and the GeoTIFF tags, kept in *georeference when it is not null: read once the
// image is checked, with a warning for each that cannot be taken.
void read_tags(TIFF* tif, const char* name, Image* im, lt::Georeference* georeference) {
    std::uint32_t count = 0;
    const void* data = nullptr;
    if (tag_values(tif, name, TIFFTAG_GDAL_NODATA, TIFF_ASCII, &count, &data)) {
        // The text up to its NUL (or its count), without the blanks GDAL may leave around it.
        const char* text = static_cast<const char*>(data);
        std::size_t n = 0;
        while (n < count && text[n] != '\0') ++n;
        std::size_t a = 0;
        while (a < n && (text[a] == ' ' || text[a] == '\t')) ++a;
        while (n > a && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
        char number[64] = {};
        const bool fits = n - a < sizeof number;
        if (fits) std::memcpy(number, text + a, n - a);
        char* end = number;
        const double v = fits ? std::strtod(number, &end) : 0;
        if (fits && n > a && *end == '\0') {
            // A NaN is nodata already; any other number marks the samples equal to it.
            im->has_nodata = !std::isnan(v);
            im->nodata = v;
        } else {
            std::fflush(stdout);
            std::fprintf(stderr,
                         "Warning: %s: its GDAL_NODATA \"%.*s\" is no number; it is ignored.\n",
                         name, static_cast<int>(n - a < 40 ? n - a : 40), text + a);
        }
    }
    // The GeoTIFF tags are taken (and warned about) whether or not the caller keeps them, so
    // that every read judges them alike.
    lt::Georeference g;
    const auto doubles = [&](unsigned tag, std::vector<double>& into) {
        if (!tag_values(tif, name, tag, TIFF_DOUBLE, &count, &data)) return;
        const double* v = static_cast<const double*>(data);
        into.assign(v, v + count);
    };
    doubles(lt::kTagModelPixelScale, g.pixel_scale);
    doubles(lt::kTagModelTiepoint, g.tiepoints);
    doubles(lt::kTagModelTransformation, g.transformation);
    doubles(lt::kTagGeoDoubleParams, g.geo_doubles);
    if (tag_values(tif, name, lt::kTagGeoKeyDirectory, TIFF_SHORT, &count, &data)) {
        const std::uint16_t* v = static_cast<const std::uint16_t*>(data);
        g.geo_keys.assign(v, v + count);
    }
    if (tag_values(tif, name, lt::kTagGeoAsciiParams, TIFF_ASCII, &count, &data)) {
        const char* v = static_cast<const char*>(data);
        std::size_t n = 0;
        while (n < count && v[n] != '\0') ++n;
        g.geo_ascii.assign(v, n);
    }
    if (georeference != nullptr) *georeference = std::move(g);
}

// ---- Streamed strips ----

// A strip streams when a block of rows needs few of its pixels' worth of work: strips of up to
// this many pixels and bytes, so that a round of a few hundred thousand pixels spans several and
// a strip on a round's edge, decoded for both rounds, costs little; and each thread's handle
// holds little. Bigger strips, and tiles, are read whole.
constexpr std::uint64_t kStreamStripPixels = std::uint64_t{1} << 17;
constexpr std::uint64_t kStreamStripBytes = std::uint64_t{1} << 20;
// Above this many stored bytes libtiff cuts a strip's bytes to what its rows can need, with an
// error of its own: a file with such a strip is read whole, where libtiff gives those words.
constexpr std::uint64_t kStreamStoredBytes = std::uint64_t{1} << 20;

// A handle on the file of its own, for one thread at a time: libtiff's handles are not
// thread-safe, so each thread that decodes strips of a streamed image takes one. It never loads
// libtiff's strip table (mode "D" defers it, and TIFFReadFromUserBuffer never asks for it).
struct Reader {
    TiffFile file;
    Messages messages;
    Tiff tif;
    lt::Plane<std::uint8_t> stored;  // strips' bytes as the file holds them
    std::uint64_t stored_capacity = 0;
    lt::Plane<std::uint8_t> piece;       // the strip decoded
    std::uint32_t decoded = UINT32_MAX;  // the strip piece holds
};

// Strips that follow each other in the file are read at once, up to this many bytes (or one
// strip's): a pread(2) for thousands of one-row strips, and little memory per thread.
constexpr std::uint64_t kStoredRun = std::uint64_t{1} << 16;

// The buffer of r's stored bytes for strips of im; false when it cannot be had.
bool make_stored(Reader& r, const Image& im) {
    const std::uint64_t n = im.layout.most_bytes > kStoredRun ? im.layout.most_bytes : kStoredRun;
    r.stored = lt::allocate_plane<std::uint8_t>(static_cast<std::size_t>(n));
    r.stored_capacity = r.stored ? n : 0;
    return static_cast<bool>(r.stored);
}

// A new handle on the file, or null when memory is short; its tif is null when libtiff cannot
// open the file (its words are then in the handle's messages).
std::unique_ptr<Reader> open_reader(int fd, std::uint64_t size, const char* name,
                                    const char* mode) {
    std::unique_ptr<Reader> r(new (std::nothrow) Reader);
    if (!r) return nullptr;
    r->file.fd = fd;
    r->file.size = size;
    r->tif = open_file(name, mode, &r->file, &r->messages);
    return r;
}

}  // namespace

// The strips whose words are kept when they decoded with some (libtiff may give an error and
// still decode a strip whole), the first in order: more than a reason's text can hold.
constexpr std::size_t kMostNotes = 64;

// A streamed image: its checked directory and the file's strip table, the handles made for it
// (taken by the threads that decode its strips, and given back: no more of them than threads
// that have read it at once) and the words the whole read would have collected up to the first
// strip, in order, that failed, each recorded as it was said.
struct lt::detail::TiffRows {
    Image image;
    FileTable table;
    int fd = -1;
    std::uint64_t size = 0;
    const char* name = nullptr;
    Messages opened;  // libtiff's words while the file was opened and checked
    std::mutex mutex;
    std::vector<std::unique_ptr<Reader>> readers;
    std::vector<Reader*> idle;  // of readers; room for all of them
    // The strips that decoded with words, in order, with those words; room for kMostNotes + 1.
    std::vector<std::pair<std::uint32_t, Messages>> notes;
    std::uint32_t failed = UINT32_MAX;
    Messages failure;  // the words of the strip that failed
};

namespace {

// A handle with its buffers, or null when memory is short or libtiff cannot open the file
// again (why then says which).
Reader* take_reader(lt::detail::TiffRows& t, Messages& why) {
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        if (!t.idle.empty()) {
            Reader* r = t.idle.back();
            t.idle.pop_back();
            return r;
        }
    }
    std::unique_ptr<Reader> r = open_reader(t.fd, t.size, t.name, "rmD");
    if (r && !r->tif) {
        why = r->messages;
        if (why.empty()) why.error("libtiff cannot open it");
        return nullptr;
    }
    if (r) {
        r->messages.clear();
        make_stored(*r, t.image);
        r->piece = lt::allocate_plane<std::uint8_t>(static_cast<std::size_t>(t.image.piece_bytes));
    }
    Reader* taken = nullptr;
    if (r && r->stored && r->piece) {
        std::lock_guard<std::mutex> lock(t.mutex);
        try {
            t.idle.reserve(t.readers.size() + 1);
            t.readers.push_back(std::move(r));
            taken = t.readers.back().get();
        } catch (const std::bad_alloc&) {
            taken = nullptr;
        }
    }
    if (taken == nullptr) why.error(std::strerror(ENOMEM));
    return taken;
}

void give_back(lt::detail::TiffRows& t, Reader* r) {
    std::lock_guard<std::mutex> lock(t.mutex);
    t.idle.push_back(r);  // never grows: idle has room for every reader
}

void note_failure(lt::detail::TiffRows& t, std::uint32_t strip, const Messages& why) {
    std::lock_guard<std::mutex> lock(t.mutex);
    if (strip >= t.failed) return;
    t.failed = strip;
    t.failure = why;
}

// Keeps the words of a strip that decoded with some, among the first kMostNotes in order.
void note_words(lt::detail::TiffRows& t, std::uint32_t strip, const Messages& words) {
    std::lock_guard<std::mutex> lock(t.mutex);
    auto at = t.notes.begin();
    while (at != t.notes.end() && at->first < strip) ++at;
    if (at != t.notes.end() && at->first == strip) return;  // a strip decoded twice
    if (t.notes.size() == kMostNotes && at == t.notes.end()) return;
    t.notes.insert(at, {strip, words});  // within the room reserved
    if (t.notes.size() > kMostNotes) t.notes.pop_back();
}

// The bytes of strip (its entry s of the table) that libtiff's decoder takes: an uncompressed
// strip's rows alone, the rest of its bytes unread, as libtiff reads them; a compressed strip's
// every byte. 0, with the reason, for a strip that cannot be decoded so.
std::uint64_t stored_bytes(const lt::detail::TiffRows& t, std::uint32_t strip, const Strile& s,
                           Messages& why) {
    const Image& im = t.image;
    char reason[128];
    if (s.bytes == 0) {  // libtiff's words for it
        std::snprintf(reason, sizeof reason, "Invalid strip byte count 0, strip %" PRIu32, strip);
        why.error(reason);
        return 0;
    }
    const std::uint64_t want = place_of(im, strip).rows * im.layout.tile_width * im.sample_bytes;
    const std::uint64_t stored = im.compression == COMPRESSION_NONE ? want : s.bytes;
    if (stored > im.layout.most_bytes || s.offset > t.size || stored > t.size - s.offset) {
        // the file has been rewritten since it was checked
        std::snprintf(reason, sizeof reason, "strip %" PRIu32 " has changed since it was checked",
                      strip);
        why.error(reason);
        return 0;
    }
    return stored;
}

// Decodes strip from its stored bytes into r's piece; false when libtiff cannot, its words
// then in r's messages. libtiff's words on a strip that decodes are kept too: the whole read
// gives them among its reasons when a later strip fails.
bool decode_strip(lt::detail::TiffRows& t, Reader& r, std::uint32_t strip, std::uint8_t* bytes,
                  std::uint64_t stored) {
    const Image& im = t.image;
    const std::uint64_t want = place_of(im, strip).rows * im.layout.tile_width * im.sample_bytes;
    r.messages.clear();
    if (TIFFReadFromUserBuffer(r.tif.get(), strip, bytes, static_cast<tmsize_t>(stored),
                               r.piece.get(), static_cast<tmsize_t>(want)) != 1) {
        return false;
    }
    if (!r.messages.empty()) note_words(t, strip, r.messages);
    return true;
}

// Leaves an image of strips in its file for a caller that asked for its rows, when it can be
// read so; false when it must be read whole (nothing is then kept, and the whole read opens the
// file again). The checks are the whole read's, on the same table, with the same refusals.
bool stream_strips(lt::InputFile& in, const lt::ReadRequest& request, const char* name,
                   std::uint32_t& width, std::uint32_t& height) {
    std::uint64_t size = 0;
    lt::HeightfieldRows* rows = lt::rows_request(request, in, &size);
    if (rows == nullptr) return false;
    std::unique_ptr<Reader> r = open_reader(in.descriptor(), size, name, "rmD");
    if (!r || !r->tif) return false;
    TIFF* tif = r->tif.get();
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint32_t w = 0, h = 0, per_strip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &per_strip);
    // Old-style JPEG reads the file's table itself.
    if (TIFFIsTiled(tif) || compression == COMPRESSION_OJPEG || w == 0 || h == 0 ||
        per_strip == 0) {
        return false;
    }
    if (std::uint64_t{per_strip < h ? per_strip : h} * w > kStreamStripPixels ||
        TIFFStripSize64(tif) > kStreamStripBytes) {
        return false;
    }
    const std::uint32_t pieces = TIFFNumberOfStrips(tif);
    FileTable table;
    if (pieces < 2 || !find_file_table(tif, in.descriptor(), size, pieces, &table)) return false;
    const Table file_table{nullptr, &table};
    if (compression == COMPRESSION_NONE && pieces > 2) {
        // libtiff takes such byte counts for wrong and makes its own.
        Strile first[2];
        if (fetch(file_table, 0, 2, first) != 2) return false;
        if (first[0].bytes != first[1].bytes && first[0].bytes != 0 && first[1].bytes != 0) {
            return false;
        }
    }
    Image im = check_image(tif, name, size, &r->messages, file_table);
    if (im.layout.count == 0 || im.layout.most_bytes > kStreamStoredBytes || im.layout.empty > 0) {
        return false;
    }
    // The plane is asked for only so that a raster too large for this machine is refused alike,
    // and is given back untouched; the piece so that the refusals of its size are the same.
    static_cast<void>(lt::obtain_plane<float>(w, h, lt::print_heightfield_allocation));
    r->piece = piece_buffer(im, name, &r->messages);
    if (!make_stored(*r, im)) return false;

    std::unique_ptr<lt::detail::TiffRows> t(new (std::nothrow) lt::detail::TiffRows);
    if (!t) return false;
    try {
        t->idle.reserve(1);
        t->notes.reserve(kMostNotes + 1);
        t->readers.push_back(std::move(r));
    } catch (const std::bad_alloc&) {
        return false;
    }
    const std::uint64_t count = std::uint64_t{w} * h;
    // The state is the raster's from here on, freed by its source's close.
    lt::detail::TiffRows* state = t.release();
    if (!lt::start_rows(*rows, in, name, TIF, state, w, h, 0, count)) return false;
    read_tags(tif, name, &im, request.georeference);
    Reader& first = *state->readers.front();
    state->image = im;
    state->table = table;
    state->table.fd = state->fd = rows->streamed->fd;
    state->size = size;
    state->name = name;
    state->opened = first.messages;
    first.messages.clear();
    // The handle of the checks reads through the raster's own descriptor from now on.
    first.file.fd = rows->streamed->fd;
    state->idle.push_back(&first);
    width = w;
    height = h;
    return true;
}

}  // namespace

int read_tiff_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                   const char* name, lt::InputFile& in, lt::ReadRequest& request) {
    QuietTiff quiet;
    // A regular file is read by libtiff where it lies; anything else (a pipe, bytes in memory)
    // is taken into memory first.
    TiffFile file;
    Messages messages;
    struct stat st {};
    if (in.descriptor() >= 0 && in.offset() == 0 && ::fstat(in.descriptor(), &st) == 0 &&
        S_ISREG(st.st_mode) && st.st_size >= 0) {
        if (stream_strips(in, request, name, width, height)) return 0;
        file.fd = in.descriptor();
        file.size = static_cast<std::uint64_t>(st.st_size);
    } else if (!take_whole(in, &file)) {
        refuse_damaged(name, std::strerror(errno));
    }
    const Tiff tif = open_file(name, "rm", &file, &messages);
    if (!tif) refuse_damaged(name, messages.reason("libtiff cannot open it"));

    Image im = check_image(tif.get(), name, file.size, &messages, Table{tif.get(), nullptr});
    read_tags(tif.get(), name, &im, request.georeference);
    const std::uint32_t w = im.width, h = im.height;
    HeightfieldValues block = lt::obtain_plane<float>(w, h, lt::print_heightfield_allocation);
    const lt::Plane<std::uint8_t> piece = piece_buffer(im, name, &messages);

    float* out = block.get();
    for (std::uint32_t i = 0; i < im.layout.count; ++i) {
        if (im.layout.empty > 0 && TIFFGetStrileByteCount(tif.get(), i) == 0) {
            const Place p = place_of(im, i);
            for (std::uint64_t r = 0; r < p.rows; ++r) {
                std::fill_n(out + (p.y0 + r) * w + p.x0, p.cols, NAN);
            }
            continue;
        }
        if (!decode_piece(tif.get(), im, i, piece.get())) {
            char fallback[64];
            piece_fallback(im, i, fallback);
            refuse_damaged(name, messages.reason(fallback));
        }
        const Place p = place_of(im, i);
        const std::uint64_t stride = std::uint64_t{im.layout.tile_width} * im.sample_bytes;
        for (std::uint64_t r = 0; r < p.rows; ++r) {
            convert_pixels(im, piece.get() + r * stride, out + (p.y0 + r) * w + p.x0,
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
    const auto a = static_cast<std::uint32_t>(s0 + (s1 - s0) * part / parts);
    const auto b = static_cast<std::uint32_t>(s0 + (s1 - s0) * (part + 1) / parts);
    if (a == b) return 0;
    Messages why;
    Reader* r = take_reader(t, why);
    if (r == nullptr) {
        note_failure(t, a, why);
        return EIO;
    }
    auto fail = [&](std::uint32_t strip) {
        note_failure(t, strip, why);
        give_back(t, r);
        return EIO;
    };
    char reason[128];
    // The strip's rows within the range, each cut to the range's pixels.
    const std::uint64_t stride = w * im.sample_bytes;
    auto put = [&](std::uint32_t strip) {
        const Place p = place_of(im, strip);
        const std::uint64_t ra = p.y0 > y0 ? p.y0 : y0;
        const std::uint64_t rb = p.y0 + p.rows < y1 ? p.y0 + p.rows : y1;
        for (std::uint64_t y = ra; y < rb; ++y) {
            const std::uint64_t from = y * w > first ? y * w : first;
            const std::uint64_t to = (y + 1) * w < last ? (y + 1) * w : last;
            convert_pixels(im,
                           r->piece.get() + (y - p.y0) * stride + (from - y * w) * im.sample_bytes,
                           out + (from - first), static_cast<std::size_t>(to - from));
        }
    };
    Strile run[kTableRun];
    std::uint64_t at[kTableRun];  // where each strip of a read lies in the stored bytes
    for (std::uint32_t s = a; s < b;) {
        const std::uint32_t n = b - s < kTableRun ? b - s : kTableRun;
        int status = 0;
        if (fetch(Table{nullptr, &t.table}, s, n, run, &status) != n) {
            std::snprintf(reason, sizeof reason, "its strip table cannot be read: %s",
                          status > 0 ? std::strerror(status) : "the file has become shorter");
            why.error(reason);
            return fail(s);
        }
        bool one_by_one = false;  // after a failed read of several strips at once
        for (std::uint32_t k = 0; k < n;) {
            if (r->decoded == s + k) {  // the strip on the edge of the previous block
                put(s + k);
                ++k;
                continue;
            }
            // Strips that follow each other in the file are read at once, as many as the
            // buffer holds.
            std::uint64_t total = 0;
            std::uint32_t j = k;
            while (j < n && r->decoded != s + j) {
                const std::uint64_t stored = stored_bytes(t, s + j, run[j], why);
                if (stored == 0) {
                    if (j == k) return fail(s + k);
                    break;
                }
                if (j > k && (one_by_one || run[j].offset != run[k].offset + total ||
                              total + stored > r->stored_capacity)) {
                    break;
                }
                at[j] = total;
                total += stored;
                ++j;
            }
            status =
                lt::read_at(t.fd, r->stored.get(), static_cast<std::size_t>(total), run[k].offset);
            if (status != 0 && j > k + 1) {
                one_by_one = true;  // so that the strip that cannot be read is the one named
                continue;
            }
            if (status != 0) {
                std::snprintf(reason, sizeof reason, "Read error at scanline %" PRIu64 ": %s",
                              place_of(im, s + k).y0,
                              status > 0 ? std::strerror(status) : "the file has become shorter");
                why.error(reason);
                return fail(s + k);
            }
            for (; k < j; ++k) {
                r->decoded = UINT32_MAX;
                const std::uint64_t stored = (k + 1 < j ? at[k + 1] : total) - at[k];
                if (!decode_strip(t, *r, s + k, r->stored.get() + at[k], stored)) {
                    why = r->messages;
                    return fail(s + k);
                }
                r->decoded = s + k;
                put(s + k);
            }
        }
        s += n;
    }
    give_back(t, r);
    return 0;
}

// The whole read's reason: libtiff's words since the file was opened, up to the strip that
// failed, in order; put together from what was recorded as they were said.
void lt::detail::report_tiff_failure(const HeightfieldRows& rows) {
    const TiffRows& t = lt::rows_state<TiffRows>(rows);
    Messages words = t.opened;
    for (const auto& [strip, note] : t.notes) {
        if (strip < t.failed) words.append(note);
    }
    words.append(t.failure);
    char fallback[64];
    piece_fallback(t.image, t.failed, fallback);
    std::fprintf(stderr, "Could not read TIFF file %s: %s.\n", rows.name, words.reason(fallback));
}

void lt::detail::close_tiff_rows(TiffRows* tiff) noexcept {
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

// Integer samples without GDAL_NODATA or alpha are never nodata: a streamed file has no empty
// strips (those are read whole).
bool strips_may_hold_nodata(const lt::HeightfieldRows& rows) noexcept {
    const Image& im = lt::rows_state<lt::detail::TiffRows>(rows).image;
    return im.alpha || im.has_nodata || im.type == Sample::kF32 || im.type == Sample::kF64;
}

}  // namespace

namespace lt {
// Read by parts, each a run of whole strips, so that no strip of a block is decoded twice.
extern const StreamedSource tiff_source = {.read = detail::read_tiff_rows,
                                           .by_parts = true,
                                           .parts = detail::tiff_parts,
                                           .whole_parts = whole_strips,
                                           .report = report_strip_failure,
                                           .close = close_strips,
                                           .may_hold_nodata = strips_may_hold_nodata};
}  // namespace lt

int read_tiff(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
              const char* name) {
    lt::InputFile in;
    in.open_or_end(name);
    return read_tiff_from(values, width, height, name, in);
}

// ---- Writing ----

namespace {

// Strips of about this many bytes: few enough strips for a small table, each small enough that
// a reader decoding strip by strip holds little at once.
constexpr std::uint64_t kStripBytes = 1 << 18;

// Classic TIFF's offsets are 32 bits.
constexpr std::uint64_t kClassicLimit = std::uint64_t{1} << 32;

// The tags libtiff writes here besides its own: GDAL_NODATA and the GeoTIFF tags, as GDAL and
// libgeotiff declare them.
constexpr TIFFFieldInfo kExtraTags[] = {
    {TIFFTAG_GDAL_NODATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     const_cast<char*>("GDALNoDataValue")},
    {lt::kTagModelPixelScale, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("ModelPixelScale")},
    {lt::kTagModelTiepoint, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("ModelTiepoint")},
    {lt::kTagModelTransformation, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("ModelTransformation")},
    {lt::kTagGeoKeyDirectory, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_SHORT, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("GeoKeyDirectory")},
    {lt::kTagGeoDoubleParams, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("GeoDoubleParams")},
    {lt::kTagGeoAsciiParams, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     const_cast<char*>("GeoAsciiParams")},
};

// GDAL_NODATA "nan" when the raster holds a NaN, and the georeference's tags.
bool set_extra_tags(TIFF* t, const float* values, std::uint64_t count, const lt::Georeference* g) {
    bool nan = false;
    for (std::uint64_t i = 0; i < count && !nan; ++i) nan = std::isnan(values[i]);
    const bool geo = g != nullptr && !g->empty();
    if (!nan && !geo) return true;
    if (TIFFMergeFieldInfo(t, kExtraTags, sizeof kExtraTags / sizeof kExtraTags[0]) != 0) {
        return false;
    }
    bool ok = !nan || TIFFSetField(t, TIFFTAG_GDAL_NODATA, "nan") == 1;
    if (!geo) return ok;
    const auto doubles = [&](unsigned tag, const std::vector<double>& v) {
        if (ok && !v.empty()) {
            ok = TIFFSetField(t, tag, static_cast<std::uint32_t>(v.size()), v.data()) == 1;
        }
    };
    doubles(lt::kTagModelPixelScale, g->pixel_scale);
    doubles(lt::kTagModelTiepoint, g->tiepoints);
    doubles(lt::kTagModelTransformation, g->transformation);
    if (ok && !g->geo_keys.empty()) {
        ok = TIFFSetField(t, lt::kTagGeoKeyDirectory,
                          static_cast<std::uint32_t>(g->geo_keys.size()), g->geo_keys.data()) == 1;
    }
    doubles(lt::kTagGeoDoubleParams, g->geo_doubles);
    if (ok && !g->geo_ascii.empty()) {
        ok = TIFFSetField(t, lt::kTagGeoAsciiParams, g->geo_ascii.c_str()) == 1;
    }
    return ok;
}

}  // namespace

int write_tiff(const float* values, std::uint32_t width, std::uint32_t height, const char* name) {
    return lt::tiff::write(values, width, height, name, nullptr);
}

int write_tiff_requested(const float* values, std::uint32_t width, std::uint32_t height,
                         const char* name, const lt::WriteRequest& request) {
    return lt::tiff::write(values, width, height, name, request.georeference);
}

int lt::tiff::write(const float* values, std::uint32_t width, std::uint32_t height,
                    const char* name, const Georeference* georeference) {
    lt::check_fits(width != 0 && height != 0, width, height, name);
    const std::uint64_t row_bytes = std::uint64_t{width} * sizeof(float);
    std::uint64_t rows = kStripBytes / row_bytes;
    if (rows == 0) rows = 1;
    if (rows > height) rows = height;
    const std::uint64_t strips = (height + rows - 1) / rows;
    const std::uint64_t data_bytes = row_bytes * height;
    // The header, the data, the strip tables (eight bytes per strip in BigTIFF) and the
    // directory with its few tags: an upper bound of the file's size.
    std::uint64_t geo_bytes = 0;
    if (georeference != nullptr) {
        const Georeference& g = *georeference;
        geo_bytes = 8 * (g.pixel_scale.size() + g.tiepoints.size() + g.transformation.size() +
                         g.geo_doubles.size()) +
                    2 * g.geo_keys.size() + g.geo_ascii.size();
    }
    const std::uint64_t file_bytes = 16 + data_bytes + strips * 16 + 4096 + geo_bytes;
    const bool big = file_bytes >= kClassicLimit;

    QuietTiff quiet;
    Messages messages;
    TiffFile file;
    // The whole file's block at once, so that it is not copied as it grows.
    if (file_bytes <= SIZE_MAX) {
        file.data = lt::allocate_plane<std::uint8_t>(static_cast<std::size_t>(file_bytes));
    }
    lt::Plane<std::uint8_t> strip =
        lt::allocate_plane<std::uint8_t>(static_cast<std::size_t>(rows * row_bytes));
    bool ok = file.data && strip;
    if (ok) file.capacity = file_bytes;
    Tiff tif;
    if (ok) {
        tif = open_file(name, big ? "w8l" : "wl", &file, &messages);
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
             TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rows)) &&
             set_extra_tags(t, values, std::uint64_t{width} * height, georeference);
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
    out.open_or_end(name, file.size);
    if (!out.write(file.data.get(), static_cast<std::size_t>(file.size)) || !out.commit()) {
        out.fail(name);
    }
    return 0;
}
