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
// removed as soon as matio has opened it. HDF5's own report of errors on standard error is
// turned off: the refusal below says what went wrong. The variable's data are judged before
// they are read: an uncompressed level-5 variable must fit in the file, a compressed or HDF5 one
// in what zlib's deflate can expand the file to (at most 1032 bytes from one). A file matio
// cannot read, a variable that is missing or no raster, and data too large are refused with
// "Could not read MATLAB file NAME: REASON." on standard error and status 1; matio's own
// messages are kept from the terminal and the last one is given as the reason.
//
// Nothing is written in these formats: the level-4 writer is the one ".mat" writer.

#include <fcntl.h>
#include <hdf5.h>
#include <matio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/bytes.h"
#include "common/checked.h"
#include "common/input_file.h"
#include "common/obtain_plane.h"
#include "common/process.h"
#include "raster/raster.h"
#include "raster/read_request.h"
#include "raster/rows_internal.h"

// HDF5 keeps blocks of its metadata cache when matio's Mat_Open gives up on a damaged 7.3 file:
// the library's memory, not ours to free (and the process ends at the refusal). A sanitizer
// build, fuzzed or tested, is told so, or every such file would count as our leak.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LT_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LT_ADDRESS_SANITIZER 1
#endif
#ifdef LT_ADDRESS_SANITIZER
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
    mat_t* mat = nullptr;
    int copy = -1;         // the temporary file a stream was copied to
    char copy_path[4096];  // and its name, until it is removed
    ~Matfile() {
        if (mat != nullptr) Mat_Close(mat);
        drop_copy();
    }
    void drop_copy() {
        if (copy < 0) return;
        unlink(copy_path);
        close(copy);
        copy = -1;
    }
};

struct Variable {
    matvar_t* v = nullptr;
    ~Variable() {
        if (v != nullptr) Mat_VarFree(v);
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
            if (type >> 16 != 0) {  // a small element: its data in the tag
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

template <class T>
void deal(const void* data, std::size_t rows, std::size_t columns, float* out) {
    const T* src = static_cast<const T*>(data);
    for (std::size_t x = 0; x < columns; ++x) {
        for (std::size_t y = 0; y < rows; ++y)
            out[y * columns + x] = static_cast<float>(src[x * rows + y]);
    }
}

}  // namespace

int read_matlab5_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                      const char* name, lt::InputFile& in, lt::ReadRequest& request) {
    std::printf("Opening matlab file %s...\n", name);
    Mat_LogInitFunc("lumitint", keep_matio_message);
    (void)H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    t_matio_message[0] = '\0';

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
    file.mat = Mat_Open(path, MAT_ACC_RDONLY);
    file.drop_copy();
    if (file.mat == nullptr) {
        refuse(name, t_matio_message[0] != '\0' ? t_matio_message : "matio cannot read it");
    }

    Variable info;
    char reason[200];
    if (request.variable != nullptr) {
        info.v = Mat_VarReadInfo(file.mat, request.variable);
        if (info.v == nullptr) {
            std::snprintf(reason, sizeof reason, "it has no variable \"%.64s\"", request.variable);
            refuse(name, reason);
        }
        if (!is_raster(info.v)) {
            std::snprintf(reason, sizeof reason,
                          "its variable \"%.64s\" is no two-dimensional real numeric matrix",
                          request.variable);
            refuse(name, reason);
        }
    } else {
        for (;;) {
            info.v = Mat_VarReadNextInfo(file.mat);
            if (info.v == nullptr) {
                refuse(name, "it holds no two-dimensional real numeric matrix");
            }
            if (is_raster(info.v) && info.v->dims[0] > 0 && info.v->dims[1] > 0 &&
                info.v->name != nullptr) {
                break;
            }
            Mat_VarFree(info.v);
            info.v = nullptr;
        }
    }

    const std::size_t rows = info.v->dims[0];
    const std::size_t columns = info.v->dims[1];
    if (rows > UINT32_MAX || columns > UINT32_MAX) {
        std::snprintf(reason, sizeof reason, "its matrix of %zu by %zu is too large", rows,
                      columns);
        refuse(name, reason);
    }
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    const std::uint64_t element = Mat_SizeOfClass(info.v->class_type);
    const bool packed =
        Mat_GetVersion(file.mat) == MAT_FT_MAT5 && info.v->compression == MAT_COMPRESSION_NONE;
    const std::uint64_t most = packed ? file_size : file_size * kMostInflation;
    if (!lt::mul_u64(rows, columns, &count) || !lt::mul_u64(count, element, &bytes) ||
        bytes > most) {
        std::snprintf(reason, sizeof reason,
                      "its matrix of %zu by %zu holds more than the file's %" PRIu64 " bytes can",
                      rows, columns, file_size);
        refuse(name, reason);
    }
    HeightfieldValues plane = lt::obtain_plane<float>(
        columns, rows, [](std::uint64_t n) { lt::print_heightfield_allocation(n); });

    Variable data;
    data.v = Mat_VarRead(file.mat, info.v->name);
    if (data.v == nullptr || data.v->data == nullptr || !is_raster(data.v) ||
        data.v->dims[0] != rows || data.v->dims[1] != columns ||
        data.v->class_type != info.v->class_type) {
        refuse(name,
               t_matio_message[0] != '\0' ? t_matio_message : "its matrix's data cannot be read");
    }
    // matio hands the data in the variable's class, whatever type the file stored them as.
    if (data.v->nbytes < bytes || static_cast<std::uint64_t>(data.v->data_size) != element) {
        refuse(name, "its matrix's data are cut short");
    }
    float* out = plane.get();
    const void* d = data.v->data;
    switch (data.v->class_type) {
        case MAT_C_DOUBLE:
            deal<double>(d, rows, columns, out);
            break;
        case MAT_C_SINGLE:
            deal<float>(d, rows, columns, out);
            break;
        case MAT_C_INT8:
            deal<std::int8_t>(d, rows, columns, out);
            break;
        case MAT_C_UINT8:
            deal<std::uint8_t>(d, rows, columns, out);
            break;
        case MAT_C_INT16:
            deal<std::int16_t>(d, rows, columns, out);
            break;
        case MAT_C_UINT16:
            deal<std::uint16_t>(d, rows, columns, out);
            break;
        case MAT_C_INT32:
            deal<std::int32_t>(d, rows, columns, out);
            break;
        case MAT_C_UINT32:
            deal<std::uint32_t>(d, rows, columns, out);
            break;
        case MAT_C_INT64:
            deal<std::int64_t>(d, rows, columns, out);
            break;
        case MAT_C_UINT64:
            deal<std::uint64_t>(d, rows, columns, out);
            break;
        default:
            refuse(name, "its matrix's data are of an unknown type");
    }

    width = static_cast<std::uint32_t>(columns);
    height = static_cast<std::uint32_t>(rows);
    values = std::move(plane);
    return 0;
}

int read_matlab5_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                      const char* name, lt::InputFile& in) {
    lt::ReadRequest request;
    return read_matlab5_from(values, width, height, name, in, request);
}
