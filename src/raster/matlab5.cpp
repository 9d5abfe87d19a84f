// MATLAB level-5 MAT files (MATLAB's "-v6" and "-v7", zlib-compressed elements included) and
// level 7.3 (an HDF5 file behind a 512-byte header), read through matio.
//
// Both begin with a 116-byte text, "MATLAB 5.0 MAT-file..." or "MATLAB 7.3 MAT-file...", by
// which the content check sends them here. The raster is the first variable that is a
// two-dimensional, real, non-empty numeric matrix (double, single, any integer class, or
// logical), or the variable a caller names (ReadRequest::variable), which must be one. Its
// values are stored as they are, each converted to the nearest single (so integers beyond 2^24
// and doubles are rounded). A MATLAB matrix is column-major: its rows are the raster's rows,
// its columns the raster's columns, and element k is row k mod rows, column k div rows.
//
// matio reads from a file name, so a regular file is handed to it by a name of its open
// descriptor, /proc/self/fd/N (HDF5 resolves the link to the file's own name); anything else (a
// pipe, bytes in memory) is first copied into a temporary file in TMPDIR (else /tmp), which is
// removed as soon as matio has opened it. A level-5 file's elements are judged before matio
// reads them (Level5Walk); the variable's data are judged before they are read: an uncompressed
// level-5 variable must fit in the file, a compressed or HDF5 one in what zlib's deflate can
// expand the file to (at most 1032 bytes from one). A file matio cannot read, a variable that is
// missing or no raster, and data too large are refused with "Could not read MATLAB file NAME:
// REASON." on standard error and status 1; matio's own messages are kept from the terminal and
// the last one is given as the reason.
//
// matio and libhdf5 run in a child process (fork, no exec), which hands this one its verdict and
// then the values, as singles in the raster's order, through a pipe. Debian's libhdf5 has memory
// faults on hostile HDF5 files (reads past a buffer under H5Dread and in its attribute reads, a
// use after free there, blocks of gigabytes for a few bytes of header) that nothing short of a
// parser of HDF5 of our own could rule out; in a process of their own they end that process, and
// the file is refused ("the MATLAB reader failed on it (signal 11)"), never this one or its data.
// The child says nothing on the terminal (its standard output and error go to /dev/null) and
// runs nothing of the caller's: it ends with _exit, its signals at their defaults.
//
// Nothing is written in these formats: the level-4 writer is the one ".mat" writer.

#include <fcntl.h>
#include <hdf5.h>
#include <matio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/bytes.h"
#include "common/checked.h"
#include "common/input_file.h"
#include "common/obtain_plane.h"
#include "common/process.h"
#include "raster/matio_process.h"
#include "raster/raster.h"
#include "raster/read_request.h"
#include "raster/rows_internal.h"

// HDF5 keeps blocks of its metadata cache when matio's Mat_Open gives up on a damaged 7.3 file:
// the library's memory, not ours to free (and the process ends at the refusal). A sanitizer
// build that runs matio in its own process (set_matio_in_process) is told so, or every such file
// would count as our leak.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LT_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LT_ADDRESS_SANITIZER 1
#endif
#ifdef LT_ADDRESS_SANITIZER
// The sanitizers' own (sanitizer/allocator_interface.h, which GCC does not install).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));

extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libhdf5_serial.so\n";
}
#endif

namespace {

// deflate's largest expansion: a stream of n bytes inflates to at most about 1032 * n.
constexpr std::uint64_t kMostInflation = 1032;

// matio reports through one log function for the whole process; the last message it gave is
// the reason a refusal shows.
thread_local char t_matio_message[256];

void keep_matio_message(int level, char* message) {
    if (level == 1 || level == 2) {  // matio's error and critical levels
        std::snprintf(t_matio_message, sizeof t_matio_message, "%s", message);
    }
}

[[noreturn]] void refuse(const char* name, const char* reason) {
    std::fprintf(stderr, "Could not read MATLAB file %s: %s.\n", name, reason);
    lt::end_process(1);
}

struct Matfile {
    int copy = -1;         // the temporary file a stream was copied to
    char copy_path[4096];  // and its name, until it is removed
    ~Matfile() { drop_copy(); }
    void drop_copy() {
        if (copy < 0) return;
        unlink(copy_path);
        close(copy);
        copy = -1;
    }
};

// Copies the rest of in into a new temporary file, named in path; its descriptor, or -1 with
// errno set and no file left.
int copy_to_file(lt::InputFile& in, char (&path)[4096]) {
    const char* folder = std::getenv("TMPDIR");
    if (folder == nullptr || *folder == '\0') folder = "/tmp";
    const int made = std::snprintf(path, sizeof path, "%s/lumitint-mat-XXXXXX", folder);
    if (made < 0 || static_cast<std::size_t>(made) >= sizeof path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = mkostemp(path, O_CLOEXEC);
    if (fd < 0) return -1;
    const auto fail = [&](int error) {
        unlink(path);
        close(fd);
        errno = error;
        return -1;
    };
    for (;;) {
        if (in.available() == 0 && !in.refill()) break;
        const std::uint8_t* p = in.data();
        std::size_t n = in.available();
        while (n > 0) {
            const ssize_t w = ::write(fd, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                return fail(errno);
            }
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        in.consume(in.available());
    }
    if (in.error() != 0) return fail(in.error());
    return fd;
}

// The bytes a compressed element inflates to, read forward: a window of the stream, refilled
// from the file as reads go past it, so that the whole stream is judged in memory that does not
// grow with it. A read past the window inflates, and drops, the bytes before it (a matrix's
// data, which matio inflates too); one behind the window fails, as the walk reads forward only.
// matio inflates from the element's data on until zlib's stream ends, whatever the element's
// byte count says, so the stream is fed from there to the file's end. It ends where zlib's
// does, or where it breaks off (damaged, or the file spent): what inflated before is what matio
// reads, and is judged.
class Inflated {
  public:
    Inflated(int fd, std::uint64_t at, std::uint64_t end) : fd_(fd), in_at_(at), in_end_(end) {}
    ~Inflated() {
        if (open_) inflateEnd(&z_);
    }
    Inflated(const Inflated&) = delete;
    Inflated& operator=(const Inflated&) = delete;

    // The n bytes at `at` of the inflated stream, or false when it has no such bytes.
    bool read(std::uint64_t at, std::uint8_t* dst, std::size_t n) {
        if (at < start_) return false;
        for (;;) {
            const std::uint64_t off = at - start_;
            if (off <= have_ && n <= have_ - off) {
                std::memcpy(dst, window_ + off, n);
                return true;
            }
            if (ended_) return false;
            // The bytes from `at` on are kept (fewer than n), and the room after them filled.
            if (off >= have_) {
                start_ += have_;
                have_ = 0;
            } else {
                std::memmove(window_, window_ + off, have_ - off);
                have_ -= static_cast<std::size_t>(off);
                start_ = at;
            }
            fill();
        }
    }

    // The bytes the stream inflated to once it has ended whole; UINT64_MAX before that, and
    // when it broke off.
    std::uint64_t length() const { return length_; }

  private:
    // The window's bytes and the room after them: 64 KiB, far more than any tag, few enough
    // to refill often; compressed bytes are read in pieces of 16 KiB.
    static constexpr std::size_t kWindow = 65536;
    static constexpr std::size_t kPiece = 16384;

    void fill() {
        if (!open_) {
            if (inflateInit(&z_) != Z_OK) {  // matio's to refuse
                ended_ = true;
                return;
            }
            open_ = true;
        }
        z_.next_out = window_ + have_;
        z_.avail_out = static_cast<uInt>(kWindow - have_);
        while (z_.avail_out > 0) {
            if (z_.avail_in == 0) {
                const std::uint64_t left = in_end_ > in_at_ ? in_end_ - in_at_ : 0;
                const std::size_t take = left < kPiece ? static_cast<std::size_t>(left) : kPiece;
                if (take == 0 || lt::read_at(fd_, in_, take, in_at_) != 0) {
                    ended_ = true;
                    break;
                }
                in_at_ += take;
                z_.next_in = in_;
                z_.avail_in = static_cast<uInt>(take);
            }
            const int status = inflate(&z_, Z_NO_FLUSH);
            if (status == Z_STREAM_END) {
                ended_ = true;
                length_ = start_ + (kWindow - z_.avail_out);
                break;
            }
            if (status != Z_OK) {  // damaged
                ended_ = true;
                break;
            }
        }
        have_ = kWindow - z_.avail_out;
    }

    int fd_;
    std::uint64_t in_at_;   // the next compressed bytes in the file
    std::uint64_t in_end_;  // and the file's end
    z_stream z_{};
    bool open_ = false;
    bool ended_ = false;
    std::uint64_t length_ = UINT64_MAX;
    std::uint64_t start_ = 0;  // the offset in the stream of window_[0]
    std::size_t have_ = 0;     // the bytes in the window
    std::uint8_t in_[kPiece];
    std::uint8_t window_[kWindow];
};

// A level-5 file's elements, judged before matio reads them: matio sizes its buffers by the
// byte counts of the tags (a matrix's dimensions, its name), so each element, and each
// subelement of a matrix, must fit in what holds it. Level 5 is a list of elements, each an
// 8-byte tag (type, byte count; a small element keeps a byte count below 5 in the type's upper
// half and its data in the tag's second word) and the data padded to 8 bytes; a matrix
// (type 14) holds subelements, matrices among them for cells and structs. A compressed element
// (type 15) must fit in the file, and every tag of what it inflates to (a matrix, walked as the
// file's are, forward through the stream) in what deflate can expand it to, or, once the
// stream has ended, in what it inflated to.
class Level5Walk {
  public:
    Level5Walk(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

    // True when every tag fits; false, with reason set, otherwise.
    bool check(const char** reason) {
        // matio goes by the version and the byte-order mark, not by the text, and takes a
        // file with neither for level 4 (the level-4 reader's): such a file is refused here.
        // Version 0x0200 is 7.3, HDF5's to judge.
        std::uint8_t head[128];
        const bool whole = size_ >= 128 && read(0, head, sizeof head);
        const bool little = whole && head[126] == 'I' && head[127] == 'M';
        big_ = whole && head[126] == 'M' && head[127] == 'I';
        if (!little && !big_) {
            *reason = "it has no level-5 or 7.3 header";
            return false;
        }
        const unsigned version =
            big_ ? unsigned{head[124]} << 8 | head[125] : unsigned{head[125]} << 8 | head[124];
        if (version == 0x0200) return true;
        if (version != 0x0100) {  // matio takes any other version for level 4 too
            *reason = "it has no level-5 or 7.3 header";
            return false;
        }
        return elements(128, size_, 0, reason);
    }

  private:
    static constexpr int kMostDepth = 32;  // cells within cells: far beyond any real file

    bool read(std::uint64_t at, std::uint8_t* dst, std::size_t n) const {
        if (inflated_ != nullptr) return inflated_->read(at, dst, n);
        return lt::read_at(fd_, dst, n, at) == 0;
    }
    // The compressed element of n bytes at `at`, inflated: a stream of at most
    // n * kMostInflation bytes whose first element, the matrix matio reads (it reads nothing
    // after it), is walked whole. A stream zlib cannot inflate at all is matio's to refuse.
    bool compressed(std::uint64_t at, std::uint64_t n, const char** reason) const {
        Inflated stream(fd_, at, size_);
        Level5Walk inflated(*this);
        inflated.inflated_ = &stream;
        std::uint64_t most = UINT64_MAX;
        if (!lt::mul_u64(n, kMostInflation, &most)) most = UINT64_MAX;
        std::uint8_t tag[8];
        if (!inflated.read(0, tag, sizeof tag)) return true;
        if (most < 8) {  // an element of no bytes, which matio inflates all the same
            *reason = "an element runs past what holds it";
            return false;
        }
        const std::uint64_t first = inflated.word(tag + 4);
        // The walk ends after the first element, or refuses it when it runs past the stream.
        const std::uint64_t end = first <= most - 8 ? 8 + first : most;
        return inflated.elements(0, end, 1, reason, tag);
    }
    std::uint32_t word(const std::uint8_t* p) const {
        const std::uint32_t v = lt::load_u32le(p);
        return big_ ? (v >> 24) | (v >> 8 & 0xff00) | (v << 8 & 0xff0000) | (v << 24) : v;
    }
    // The elements of a matrix of n bytes at `at` must fit in it: matio allocates a slot for
    // each element of a cell or struct array, every one of which takes at least a tag of 8
    // bytes, and, for a matrix nested in a cell or struct, sizes by the dimensions a character
    // or numeric matrix, every element of which takes at least a byte. (An outermost matrix's
    // size is judged once matio has read its dimensions.) The dimensions' tag, once read, is
    // handed back in dims_tag (*have_dims_tag true), for the walk to go on from it.
    bool elements_fit(std::uint64_t at, std::uint64_t n, bool nested, std::uint8_t* dims_tag,
                      bool* have_dims_tag, const char** reason) const {
        std::uint8_t head[24];  // the flags' tag and data, the dimensions' tag
        *have_dims_tag = false;
        // An empty element of a cell or struct has no flags and no dimensions; matio reads them
        // of any other matrix, whatever its byte count says.
        if (n == 0 && nested) return true;
        if (n < sizeof head) {
            *reason = "a matrix has no dimensions matio can read";
            return false;
        }
        if (!read(at, head, sizeof head)) return true;
        std::memcpy(dims_tag, head + 16, 8);
        *have_dims_tag = true;
        // matio reads the dimensions' tag after 16 bytes of flags, whatever their tag says, and
        // takes their byte count for 4 a dimension: every writer gives at least two, each an
        // miINT32.
        const std::uint32_t dims_type = word(head + 16);
        const std::uint32_t dims_bytes = word(head + 20);
        if (dims_type != 5 || dims_bytes < 8 || dims_bytes % 4 != 0) {
            *reason = "a matrix has no dimensions matio can read";
            return false;
        }
        const std::uint32_t matrix_class = word(head + 8) & 0xff;
        // mxCELL_CLASS, mxSTRUCT_CLASS and mxFUNCTION_CLASS (which matio reads as a cell);
        // mxCHAR_CLASS and the numeric classes after mxSPARSE_CLASS, which alone holds fewer
        // elements than its dimensions.
        const bool container = matrix_class == 1 || matrix_class == 2 || matrix_class == 16;
        if (!container &&
            (!nested || (matrix_class != 4 && (matrix_class < 6 || matrix_class > 15)))) {
            return true;
        }
        const std::uint64_t least = container ? 8 : 1;  // the bytes each element takes
        const std::uint64_t count = dims_bytes / 4;
        const std::uint64_t dims_at = at + 24;
        std::uint64_t elements = 1;
        for (std::uint64_t i = 0; i < count;) {
            // Read 64 at a time; where the bytes end within them, one at a time.
            std::uint8_t d[256];
            std::size_t take = count - i < 64 ? static_cast<std::size_t>(count - i) * 4 : sizeof d;
            if (!read(dims_at + 4 * i, d, take)) {
                take = 4;
                if (!read(dims_at + 4 * i, d, take)) return true;
            }
            for (std::size_t k = 0; k < take; k += 4, ++i) {
                const std::uint64_t side = word(d + k);
                if (side == 0) return true;
                if (side > n / least || elements > n / least / side) {
                    *reason = container ? "a cell or struct array has more elements than its "
                                          "bytes can hold"
                                        : "a matrix has more elements than its bytes can hold";
                    return false;
                }
                elements *= side;
            }
        }
        return true;
    }

    // The elements from `at` to end; first, when given, is the tag at `at`, read already (a
    // stream is read forward only).
    bool elements(std::uint64_t at, std::uint64_t end, int depth, const char** reason,
                  const std::uint8_t* first = nullptr) const {
        if (depth > kMostDepth) {
            *reason = "its matrices are nested too deep";
            return false;
        }
        while (end - at >= 8) {
            std::uint8_t tag[8];
            if (first != nullptr) {
                std::memcpy(tag, first, sizeof tag);
                first = nullptr;
            } else if (!read(at, tag, sizeof tag)) {
                return true;
            }
            const std::uint32_t type = word(tag);
            if (type >> 16 != 0) {  // a small element: its data, at most 4 bytes, in the tag
                // More is none that any writer makes, and one that matio reads out of step.
                if (type >> 16 > 4) {
                    *reason = "an element runs past what holds it";
                    return false;
                }
                at += 8;
                continue;
            }
            const std::uint64_t n = word(tag + 4);
            // A stream that has ended holds no more than it inflated to (its last element
            // perhaps without its padding).
            const std::uint64_t stream = inflated_ != nullptr ? inflated_->length() : UINT64_MAX;
            const std::uint64_t holder = stream <= end - 8 ? (stream + 7) / 8 * 8 : end;
            if (holder < at + 8 || n > holder - at - 8) {
                *reason = "an element runs past what holds it";
                return false;
            }
            // An outermost matrix is the file's, or a compressed element's, own.
            const bool nested = depth > (inflated_ != nullptr ? 1 : 0);
            if (type == 14) {
                std::uint8_t dims_tag[8];
                bool have_dims_tag = false;
                if (!elements_fit(at + 8, n, nested, dims_tag, &have_dims_tag, reason) ||
                    (n >= 16 && !elements(at + 24, at + 8 + n, depth + 1, reason,
                                          have_dims_tag ? dims_tag : nullptr))) {
                    return false;
                }
            }
            if (type == 15 && inflated_ == nullptr && !compressed(at + 8, n, reason)) return false;
            // Compressed elements are not padded; every other is, to 8 bytes.
            const std::uint64_t padded = type == 15 ? n : (n + 7) / 8 * 8;
            if (padded > end - at - 8) return true;  // the last one, unpadded
            at += 8 + padded;
        }
        return true;
    }

    int fd_;
    std::uint64_t size_;
    bool big_ = false;
    Inflated* inflated_ = nullptr;  // the stream walked instead of the file
};

bool numeric(matvar_t* v) {
    switch (v->class_type) {
        case MAT_C_DOUBLE:
        case MAT_C_SINGLE:
        case MAT_C_INT8:
        case MAT_C_UINT8:
        case MAT_C_INT16:
        case MAT_C_UINT16:
        case MAT_C_INT32:
        case MAT_C_UINT32:
        case MAT_C_INT64:
        case MAT_C_UINT64:
            return true;
        default:
            return false;
    }
}

bool is_raster(matvar_t* v) {
    return v->rank == 2 && v->isComplex == 0 && numeric(v) && v->dims != nullptr;
}

// What matio made of a file: the raster's variable, read whole, or the reason there is none.
struct MatioRead {
    mat_t* mat = nullptr;
    matvar_t* info = nullptr;
    matvar_t* data = nullptr;
    std::uint64_t rows = 0;
    std::uint64_t columns = 0;
    char reason[240] = {};
    MatioRead() = default;
    MatioRead(const MatioRead&) = delete;
    MatioRead& operator=(const MatioRead&) = delete;
    ~MatioRead() {
        if (data != nullptr) Mat_VarFree(data);
        if (info != nullptr) Mat_VarFree(info);
        if (mat != nullptr) Mat_Close(mat);
    }
    bool refuse(const char* why) {
        std::snprintf(reason, sizeof reason, "%s", why);
        return false;
    }
};

constexpr const char* kShortData = "its matrix's data are cut short";

// libhdf5 reads a compact dataset (its data kept in its object header) and a contiguous one by
// the size of its dataspace, whatever the bytes its layout gives it, and reads past the end of
// its buffer when they are fewer: a 7.3 variable whose stored data are fewer than its elements
// take is refused before matio reads it (one not yet stored, read as its fill value, has none).
// And it copies a chunk out by the chunk's size, whatever its filters decoded it to: each chunk
// must decode to the chunk's elements whole. A chunk no filter applies to holds them as they
// are; of the filters, deflate (inflated here, which costs what libhdf5's own inflation does),
// shuffle (which keeps the size) and Fletcher-32 (4 bytes of checksum) are judged, the ones
// MATLAB writes, and a chunk any other filter applies to is refused. The reason a dataset's data
// do not fit, or null when they do or libhdf5 cannot tell (matio's to judge).
// The bytes the zlib stream of n bytes at data inflates to, counted up to enough; 0 for a stream
// that breaks off or is damaged before it ends.
std::uint64_t inflated_size(const std::uint8_t* data, std::size_t n, std::uint64_t enough) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return 0;
    std::uint8_t out[65536];
    std::uint64_t got = 0;
    z.next_in = const_cast<std::uint8_t*>(data);
    std::size_t left = n;
    int status = Z_OK;
    while (status == Z_OK && got < enough) {
        if (z.avail_in == 0 && left > 0) {
            const std::size_t take = left < (std::size_t{1} << 30) ? left : std::size_t{1} << 30;
            z.avail_in = static_cast<uInt>(take);
            left -= take;
        }
        z.next_out = out;
        z.avail_out = sizeof out;
        status = inflate(&z, Z_NO_FLUSH);
        got += sizeof out - z.avail_out;
    }
    inflateEnd(&z);
    return status == Z_STREAM_END || got >= enough ? got : 0;
}

const char* hdf5_chunks_unfit(hid_t set, hid_t plist, hid_t space, std::size_t size,
                              std::uint64_t file_size) {
    hsize_t dims[2];
    hsize_t chunk[2];
    if (H5Sget_simple_extent_ndims(space) != 2 ||
        H5Sget_simple_extent_dims(space, dims, nullptr) != 2 ||
        H5Pget_chunk(plist, 2, chunk) != 2 || chunk[0] == 0 || chunk[1] == 0) {
        return nullptr;
    }
    std::uint64_t elements = 0;
    std::uint64_t chunk_bytes = 0;
    if (!lt::mul_u64(chunk[0], chunk[1], &elements) || !lt::mul_u64(elements, size, &chunk_bytes)) {
        return kShortData;
    }
    int filters = H5Pget_nfilters(plist);
    if (filters < 0) filters = 0;
    if (filters > 32) return kShortData;
    H5Z_filter_t kinds[32];
    for (int i = 0; i < filters; ++i) {
        unsigned flags = 0;
        std::size_t values = 0;
        kinds[i] = H5Pget_filter2(plist, static_cast<unsigned>(i), &flags, &values, nullptr, 0,
                                  nullptr, nullptr);
    }
    std::vector<std::uint8_t> stored;
    // Every chunk looked up by its place: libhdf5 counts no chunk of a single-chunk index
    // (H5Dget_num_chunks), and walks its index from the start for each one looked up by number.
    // There are no more places than the elements libhdf5 is to read anyway.
    for (hsize_t y = 0; y < dims[0]; y += chunk[0]) {
        for (hsize_t x = 0; x < dims[1]; x += chunk[1]) {
            const hsize_t at[2] = {y, x};
            unsigned skipped = 0;
            haddr_t address = HADDR_UNDEF;
            hsize_t bytes = 0;
            if (H5Dget_chunk_info_by_coord(set, at, &skipped, &address, &bytes) < 0 ||
                address == HADDR_UNDEF) {
                continue;
            }
            bool deflated = false;
            std::uint64_t checksums = 0;  // Fletcher-32's, within what the chunk decodes to
            for (int i = 0; i < filters; ++i) {
                if ((skipped >> i & 1u) != 0) continue;
                if (kinds[i] == H5Z_FILTER_DEFLATE) {
                    deflated = true;
                } else if (kinds[i] == H5Z_FILTER_FLETCHER32) {
                    // One applied after deflate ends the stream, beyond what inflates.
                    if (!deflated) checksums += 4;
                } else if (kinds[i] != H5Z_FILTER_SHUFFLE) {
                    return "its matrix's data go through an HDF5 filter other than deflate, "
                           "shuffle and Fletcher-32";
                }
            }
            std::uint64_t decoded = bytes;
            if (deflated) {
                if (bytes > file_size) return kShortData;
                stored.resize(static_cast<std::size_t>(bytes));
                std::uint32_t mask = 0;
                if (H5Dread_chunk(set, H5P_DEFAULT, at, &mask, stored.data()) < 0) return nullptr;
                decoded = inflated_size(stored.data(), stored.size(), chunk_bytes + checksums);
            }
            if (decoded < checksums || decoded - checksums < chunk_bytes) return kShortData;
        }
    }
    return nullptr;
}

const char* hdf5_data_unfit(const char* path, const char* variable, std::uint64_t file_size) {
    const char* unfit = nullptr;
    const hid_t file = H5Fopen(path, H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0) return unfit;
    const hid_t set = H5Dopen2(file, variable, H5P_DEFAULT);
    if (set >= 0) {
        const hid_t plist = H5Dget_create_plist(set);
        const hid_t space = H5Dget_space(set);
        const hid_t type = H5Dget_type(set);
        const H5D_layout_t layout = plist >= 0 ? H5Pget_layout(plist) : H5D_LAYOUT_ERROR;
        if (space >= 0 && type >= 0 && (layout == H5D_COMPACT || layout == H5D_CONTIGUOUS)) {
            const hssize_t points = H5Sget_simple_extent_npoints(space);
            const std::size_t size = H5Tget_size(type);
            const hsize_t stored = H5Dget_storage_size(set);
            std::uint64_t need = 0;
            const bool fit = points >= 0 &&
                             lt::mul_u64(static_cast<std::uint64_t>(points), size, &need) &&
                             (stored >= need || (stored == 0 && layout == H5D_CONTIGUOUS));
            if (!fit) unfit = kShortData;
        } else if (space >= 0 && type >= 0 && layout == H5D_CHUNKED) {
            unfit = hdf5_chunks_unfit(set, plist, space, H5Tget_size(type), file_size);
        }
        if (type >= 0) H5Tclose(type);
        if (space >= 0) H5Sclose(space);
        if (plist >= 0) H5Pclose(plist);
        H5Dclose(set);
    }
    H5Fclose(file);
    return unfit;
}

// The memory the reading process may take beyond what it had when it began: enough for matio
// and libhdf5 to open a file, and, to read a variable of n bytes, for the variable and as much
// again (a chunk, a conversion); never more than the caller's own limit. libhdf5 asks for blocks
// as large as a hostile file's header says (4 GB for a few bytes), which would otherwise be had.
// The limit is one of address space; under AddressSanitizer, whose shadow takes terabytes of
// it, a block larger than the limit ends the process instead.
constexpr std::uint64_t kReaderMemory = std::uint64_t{256} << 20;

// Its processor time is held too, so that a loop of libhdf5's on a hostile file ends (SIGXCPU) in
// a refusal instead of a hang: a minute, and a second more for every 4 MiB of the file and of
// the values it reads, some twenty times what reading takes.
constexpr std::uint64_t kReaderSeconds = 60;
constexpr std::uint64_t kBytesASecond = std::uint64_t{4} << 20;

struct ReaderBound {
    bool on = false;
    std::uint64_t base = 0;             // the address space mapped when the process began
    std::uint64_t caller = UINT64_MAX;  // the limit the caller set, never raised
    std::uint64_t file_size = 0;
    std::uint64_t caller_seconds = UINT64_MAX;  // the caller's limit of processor time
};
ReaderBound g_bound;

#ifdef LT_ADDRESS_SANITIZER
std::uint64_t g_most_block = UINT64_MAX;
void end_on_large_block(const volatile void*, std::size_t size) {
    if (size > g_most_block) ::_exit(3);
}
#endif

// The address space this process has mapped (/proc/self/statm), 0 when it cannot be told.
std::uint64_t mapped_bytes() {
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[64] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return 0;
    std::uint64_t pages = 0;
    for (const char* c = text; *c >= '0' && *c <= '9'; ++c)
        pages = pages * 10 + static_cast<std::uint64_t>(*c - '0');
    return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

void start_bound(std::uint64_t file_size) {
    g_bound.on = true;
    g_bound.base = mapped_bytes();
    g_bound.file_size = file_size;
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        g_bound.caller = limit.rlim_cur;
    }
    if (getrlimit(RLIMIT_CPU, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        g_bound.caller_seconds = limit.rlim_cur;
    }
#ifdef LT_ADDRESS_SANITIZER
    (void)__sanitizer_install_malloc_and_free_hooks(end_on_large_block, nullptr);
#endif
}

// Holds the reading process to the processor time reading n bytes of values takes.
void bound_time(std::uint64_t n) {
    std::uint64_t seconds = kReaderSeconds + g_bound.file_size / kBytesASecond + n / kBytesASecond;
    if (seconds > g_bound.caller_seconds) seconds = g_bound.caller_seconds;
    struct rlimit limit;
    if (getrlimit(RLIMIT_CPU, &limit) != 0) return;
    limit.rlim_cur = static_cast<rlim_t>(seconds);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
    }
    (void)setrlimit(RLIMIT_CPU, &limit);
}

// Holds the reading process to what reading n bytes of values takes (0: opening the file).
void bound_reader(std::uint64_t n) {
    if (!g_bound.on) return;
    bound_time(n);
    std::uint64_t most = UINT64_MAX;
    if (!lt::mul_add_u64(n, 2, kReaderMemory, &most)) most = UINT64_MAX;
#ifdef LT_ADDRESS_SANITIZER
    g_most_block = most;
#else
    if (most > UINT64_MAX - g_bound.base) return;
    most += g_bound.base;
    if (most > g_bound.caller) most = g_bound.caller;
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0) return;
    limit.rlim_cur = static_cast<rlim_t>(most);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
    }
    (void)setrlimit(RLIMIT_AS, &limit);
#endif
}

// Opens the file at path through matio and reads the raster's variable (the one named, or the
// first that is a raster), judged against the file's size before its data are read. False, with
// r.reason set, when there is none to read. A reading process of its own is held to
// bound_reader's limits.
bool matio_read(MatioRead& r, const char* path, std::uint64_t file_size, const char* variable) {
    bound_reader(0);
    Mat_LogInitFunc("lumitint", keep_matio_message);
    (void)H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    t_matio_message[0] = '\0';
    const auto matio_reason = [](const char* otherwise) {
        return t_matio_message[0] != '\0' ? t_matio_message : otherwise;
    };

    r.mat = Mat_Open(path, MAT_ACC_RDONLY);
    if (r.mat == nullptr) return r.refuse(matio_reason("matio cannot read it"));
    char reason[200];
    if (variable != nullptr) {
        r.info = Mat_VarReadInfo(r.mat, variable);
        if (r.info == nullptr) {
            std::snprintf(reason, sizeof reason, "it has no variable \"%.64s\"", variable);
            return r.refuse(reason);
        }
        if (!is_raster(r.info)) {
            std::snprintf(reason, sizeof reason,
                          "its variable \"%.64s\" is no two-dimensional real numeric matrix",
                          variable);
            return r.refuse(reason);
        }
    } else {
        for (;;) {
            r.info = Mat_VarReadNextInfo(r.mat);
            if (r.info == nullptr) {
                return r.refuse("it holds no two-dimensional real numeric matrix");
            }
            if (is_raster(r.info) && r.info->dims[0] > 0 && r.info->dims[1] > 0 &&
                r.info->name != nullptr) {
                break;
            }
            Mat_VarFree(r.info);
            r.info = nullptr;
        }
    }

    const std::size_t rows = r.info->dims[0];
    const std::size_t columns = r.info->dims[1];
    if (rows > UINT32_MAX || columns > UINT32_MAX) {
        std::snprintf(reason, sizeof reason, "its matrix of %zu by %zu is too large", rows,
                      columns);
        return r.refuse(reason);
    }
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    const std::uint64_t element = Mat_SizeOfClass(r.info->class_type);
    const bool packed =
        Mat_GetVersion(r.mat) == MAT_FT_MAT5 && r.info->compression == MAT_COMPRESSION_NONE;
    const std::uint64_t most = packed ? file_size : file_size * kMostInflation;
    if (!lt::mul_u64(rows, columns, &count) || !lt::mul_u64(count, element, &bytes) ||
        bytes > most) {
        std::snprintf(reason, sizeof reason,
                      "its matrix of %zu by %zu holds more than the file's %" PRIu64 " bytes can",
                      rows, columns, file_size);
        return r.refuse(reason);
    }

    if (Mat_GetVersion(r.mat) == MAT_FT_MAT73) {
        const char* unfit = hdf5_data_unfit(path, r.info->name, file_size);
        if (unfit != nullptr) return r.refuse(unfit);
    }
    bound_reader(bytes);
    r.data = Mat_VarRead(r.mat, r.info->name);
    if (r.data == nullptr || r.data->data == nullptr || !is_raster(r.data) ||
        r.data->dims[0] != rows || r.data->dims[1] != columns ||
        r.data->class_type != r.info->class_type) {
        return r.refuse(matio_reason("its matrix's data cannot be read"));
    }
    // matio hands the data in the variable's class, whatever type the file stored them as.
    if (r.data->nbytes < bytes || static_cast<std::uint64_t>(r.data->data_size) != element) {
        return r.refuse("its matrix's data are cut short");
    }
    r.rows = rows;
    r.columns = columns;
    return true;
}

// The values of a column-major matrix of T as singles in the raster's order, handed to put a
// band of whole rows at a time; a band is read a column at a time, which keeps the reads of
// each column's run together. False when put is.
constexpr std::size_t kBandValues = std::size_t{1} << 18;

template <class T, class Put>
bool deal(const void* data, std::size_t rows, std::size_t columns, Put&& put) {
    const T* src = static_cast<const T*>(data);
    std::size_t band = kBandValues / columns;
    if (band == 0) band = 1;
    if (band > rows) band = rows;
    std::unique_ptr<float[]> out(new (std::nothrow) float[band * columns]);
    if (!out) return false;
    for (std::size_t y0 = 0; y0 < rows; y0 += band) {
        const std::size_t n = rows - y0 < band ? rows - y0 : band;
        for (std::size_t x = 0; x < columns; ++x) {
            const T* column = src + x * rows + y0;
            for (std::size_t y = 0; y < n; ++y)
                out[y * columns + x] = static_cast<float>(column[y]);
        }
        if (!put(out.get(), n * columns)) return false;
    }
    return true;
}

template <class Put>
bool matio_values(const MatioRead& r, Put&& put) {
    const void* d = r.data->data;
    const std::size_t rows = r.rows;
    const std::size_t columns = r.columns;
    switch (r.data->class_type) {
        case MAT_C_DOUBLE:
            return deal<double>(d, rows, columns, put);
        case MAT_C_SINGLE:
            return deal<float>(d, rows, columns, put);
        case MAT_C_INT8:
            return deal<std::int8_t>(d, rows, columns, put);
        case MAT_C_UINT8:
            return deal<std::uint8_t>(d, rows, columns, put);
        case MAT_C_INT16:
            return deal<std::int16_t>(d, rows, columns, put);
        case MAT_C_UINT16:
            return deal<std::uint16_t>(d, rows, columns, put);
        case MAT_C_INT32:
            return deal<std::int32_t>(d, rows, columns, put);
        case MAT_C_UINT32:
            return deal<std::uint32_t>(d, rows, columns, put);
        case MAT_C_INT64:
            return deal<std::int64_t>(d, rows, columns, put);
        case MAT_C_UINT64:
            return deal<std::uint64_t>(d, rows, columns, put);
        default:
            return false;
    }
}

bool write_all(int fd, const void* p, std::size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
        const ssize_t w = ::write(fd, c, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        c += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Reads n bytes, or fewer at the end of the stream; the count read, or -1 with errno set.
ssize_t read_all(int fd, void* p, std::size_t n) {
    char* c = static_cast<char*>(p);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, c + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

// What the reading process tells this one before the values: the raster's size, or the reason
// it has none (then no values follow).
struct Verdict {
    std::uint64_t rows;
    std::uint64_t columns;
    char reason[240];
};

// The reading process: matio's read of path, its verdict and the values written to fd, and the
// end, without a word on the terminal and without anything of this process's (its exit
// handlers, its output files' clean-up on a signal) run again. Of the descriptors it was born
// with it keeps fd and input (the file, when path names it by its descriptor): the pipes of
// other reading processes among the rest would keep their readers from seeing them end. A
// fault leaves no core file.
[[noreturn]] void matio_child(int fd, int input, const char* path, std::uint64_t file_size,
                              const char* variable) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const struct rlimit no_core = {0, 0};
    (void)setrlimit(RLIMIT_CORE, &no_core);
    const int kept[2] = {fd < input ? fd : input, fd < input ? input : fd};
    unsigned from = 3;
    for (int k : kept) {
        if (k < 0 || static_cast<unsigned>(k) < from) continue;
        if (static_cast<unsigned>(k) > from)
            (void)::close_range(from, static_cast<unsigned>(k) - 1, 0);
        from = static_cast<unsigned>(k) + 1;
    }
    (void)::close_range(from, ~0u, 0);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO) ::close(null);
    }
    MatioRead r;
    Verdict verdict{};
    start_bound(file_size);
    if (matio_read(r, path, file_size, variable)) {
        verdict.rows = r.rows;
        verdict.columns = r.columns;
    } else {
        std::memcpy(verdict.reason, r.reason, sizeof verdict.reason);
    }
    if (!write_all(fd, &verdict, sizeof verdict)) ::_exit(2);
    if (verdict.reason[0] == '\0' && !matio_values(r, [fd](const float* v, std::size_t n) {
            return write_all(fd, v, n * sizeof *v);
        })) {
        ::_exit(2);
    }
    ::_exit(0);
}

// The reading process, from fork to its end: waited for when it is dropped (ended first if it
// has not), so that none is left behind whatever way the read ends.
struct Child {
    pid_t pid = -1;
    int fd = -1;  // the read end of its pipe
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (fd >= 0) ::close(fd);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            wait();
        }
    }
    // Its wait status, or -1 when it cannot be had (a caller's SIGCHLD ignored reaps it).
    int wait() {
        int status = 0;
        pid_t got;
        do {
            got = ::waitpid(pid, &status, 0);
        } while (got < 0 && errno == EINTR);
        pid = -1;
        return got < 0 ? -1 : status;
    }
};

bool g_in_process = false;

// The refusal of a reading process that failed: by a signal or a status (its wait status), or,
// when that cannot be had (-1) or says nothing, without one.
[[noreturn]] void refuse_failed_reader(const char* name, int status) {
    char reason[120];
    if (status != -1 && WIFSIGNALED(status)) {
        std::snprintf(reason, sizeof reason, "the MATLAB reader failed on it (signal %d)",
                      WTERMSIG(status));
    } else if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        std::snprintf(reason, sizeof reason, "the MATLAB reader failed on it (status %d)",
                      WEXITSTATUS(status));
    } else {
        std::snprintf(reason, sizeof reason, "the MATLAB reader failed on it");
    }
    refuse(name, reason);
}

// A reading process that gave no verdict, or not all its values: refused by its end.
[[noreturn]] void child_failed(const char* name, Child& child) {
    ::close(child.fd);
    child.fd = -1;
    refuse_failed_reader(name, child.wait());
}

}  // namespace

namespace lt {
void set_matio_in_process(bool in_process) {
    g_in_process = in_process;
}
}  // namespace lt

int read_matlab5_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                      const char* name, lt::InputFile& in, lt::ReadRequest& request) {
    std::printf("Opening matlab file %s...\n", name);

    Matfile file;
    int fd = in.descriptor();
    struct stat st;
    char fd_path[64];
    const char* path = fd_path;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || in.offset() != 0) {
        file.copy = copy_to_file(in, file.copy_path);
        if (file.copy < 0) refuse(name, std::strerror(errno));
        if (fstat(file.copy, &st) != 0) refuse(name, std::strerror(errno));
        path = file.copy_path;
    } else {
        std::snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", fd);
    }
    const std::uint64_t file_size = static_cast<std::uint64_t>(st.st_size);
    const char* walk_reason = nullptr;
    if (!Level5Walk(file.copy >= 0 ? file.copy : fd, file_size).check(&walk_reason)) {
        refuse(name, walk_reason);
    }

    if (g_in_process) {
        MatioRead r;
        const bool read = matio_read(r, path, file_size, request.variable);
        file.drop_copy();
        if (!read) refuse(name, r.reason);
        HeightfieldValues plane = lt::obtain_plane<float>(
            r.columns, r.rows, [](std::uint64_t n) { lt::print_heightfield_allocation(n); });
        float* out = plane.get();
        const bool dealt = matio_values(r, [&out](const float* v, std::size_t n) {
            std::memcpy(out, v, n * sizeof *v);
            out += n;
            return true;
        });
        if (!dealt) refuse(name, std::strerror(ENOMEM));  // its band of rows could not be had
        width = static_cast<std::uint32_t>(r.columns);
        height = static_cast<std::uint32_t>(r.rows);
        values = std::move(plane);
        return 0;
    }

    // matio and libhdf5 run in a process of their own: what a hostile file does to them (libhdf5
    // has faults on damaged HDF5 that no check before it stops) ends that process, never this
    // one, and is refused here.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) refuse(name, std::strerror(errno));
    std::fflush(stdout);
    std::fflush(stderr);
    Child child;
    child.pid = ::fork();
    if (child.pid < 0) {
        const int error = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        refuse(name, std::strerror(error));
    }
    if (child.pid == 0) {
        ::close(ends[0]);
        matio_child(ends[1], file.copy >= 0 ? file.copy : fd, path, file_size, request.variable);
    }
    ::close(ends[1]);
    child.fd = ends[0];

    Verdict verdict;
    const ssize_t got = read_all(child.fd, &verdict, sizeof verdict);
    file.drop_copy();  // open in the reader by now, or never to be
    if (got != static_cast<ssize_t>(sizeof verdict)) child_failed(name, child);
    verdict.reason[sizeof verdict.reason - 1] = '\0';
    if (verdict.reason[0] != '\0') refuse(name, verdict.reason);
    if (verdict.rows == 0 || verdict.rows > UINT32_MAX || verdict.columns == 0 ||
        verdict.columns > UINT32_MAX) {
        child_failed(name, child);
    }
    HeightfieldValues plane =
        lt::obtain_plane<float>(verdict.columns, verdict.rows,
                                [](std::uint64_t n) { lt::print_heightfield_allocation(n); });
    const std::size_t bytes =
        static_cast<std::size_t>(verdict.rows * verdict.columns) * sizeof(float);
    if (read_all(child.fd, plane.get(), bytes) != static_cast<ssize_t>(bytes)) {
        child_failed(name, child);
    }
    ::close(child.fd);
    child.fd = -1;
    const int status = child.wait();
    // A reader that faulted after its last value may have faulted before it too.
    if (status != -1 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        refuse_failed_reader(name, status);
    }

    width = static_cast<std::uint32_t>(verdict.columns);
    height = static_cast<std::uint32_t>(verdict.rows);
    values = std::move(plane);
    return 0;
}

int read_matlab5_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                      const char* name, lt::InputFile& in) {
    lt::ReadRequest request;
    return read_matlab5_from(values, width, height, name, in, request);
}
