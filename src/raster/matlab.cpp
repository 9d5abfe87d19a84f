// Matlab level-4 MAT files: one real, full numeric matrix.
//
// The header's five 32-bit integers are little-endian, or all big-endian in a file that MATLAB
// or SciPy wrote on a big-endian machine; the elements are in the byte order M gives:
//   bytes 0-3    type code T, signed; read as decimal digits MOPT from the thousands down
//                (a code refused as little-endian is taken as big-endian, the whole header
//                with it, when its M is then 1): M number format (0 IEEE little-endian,
//                1 IEEE big-endian), O zero, P precision (0 double, 1 single, 2 int32,
//                3 int16, 4 uint16, 5 uint8), T kind (0 full matrix)
//   bytes 4-7    rows, unsigned: the raster's height
//   bytes 8-11   columns, unsigned: the raster's width
//   bytes 12-15  imaginary flag: not consulted
//   bytes 16-19  name length: the bytes of the name that follow, its zero byte included
//   then         the name, then rows * columns elements, column after column: element k is
//                row k mod rows, column k div rows
//
// The reader accepts T when, with C++'s division (truncating toward zero, remainder with the
// sign of T), the thousands digit is 0 or 1, the tens digit 0 to 5 and the units digit 0; the
// hundreds digit and the digits above the thousands are not examined, so -100 passes and -10 does
// not. The name is read past and dropped, however long it is; a name that runs past the end of the
// file leaves no bytes for the elements, so it fails as a short element read unless the matrix
// is empty. Only the first rows * columns elements are read: an imaginary part is ignored.
// Doubles, and integers beyond 2^24, are rounded to the nearest single; singles are copied bit
// for bit, NaN payloads included; the other integers are stored as they are.
//
// A caller that asks for rows (raster/rows.h) gets a regular file of little-endian doubles or
// singles that holds every element left as it is once the header is read (the other kinds are
// read whole); a block of rows is then one read of a run of each column.
// A file cut short is read as always, to fail as described below.
//
// The writer writes type code 10 (little-endian singles), the name with its zero byte, and the
// values column after column.
//
// Every failure is reported as perror(message) with a message that ends in its own line feed,
// so the system's text stands on the next line, and ends the process with status 1. A failure
// that no system call caused (a type code refused, a file cut short) shows the text for
// errno 0, "Success". Writes are staged through lt::OutputFile: a failed write leaves no partial
// file and keeps the file that was there.

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "common/bytes.h"
#include "common/checked.h"
#include "common/input_file.h"
#include "common/obtain_plane.h"
#include "common/output_file.h"
#include "common/process.h"
#include "common/threads.h"
#include "raster/raster.h"
#include "raster/read_request.h"
#include "raster/rows_internal.h"

namespace {

constexpr std::size_t kHeaderSize = 20;

// The elements are column-major and the raster row-major, so every read and write transposes.
// Whole columns are gathered in a block buffer and dealt out a raster row at a time, each row
// taking a run of consecutive values. How a block is laid out depends on the column's size:
//   - short columns (under kShortColumn bytes) lie in the buffer back to back, as many as
//     fill kShortBlock bytes, which the cache holds while every row is dealt;
//   - longer columns, up to kBlockColumns of them within kBlockBytes, lie an odd number of
//     cache lines apart: columns a power of two apart would share cache sets and evict one
//     another as the rows are dealt;
//   - a column longer than a block goes in pieces, straight down the raster's column.
constexpr std::size_t kShortColumn = 256;
constexpr std::size_t kShortBlock = 1 << 15;
constexpr std::size_t kBlockColumns = 64;
constexpr std::size_t kBlockBytes = 1 << 20;

struct BlockPlan {
    bool back_to_back;    // short columns, read and written as one piece
    bool tall;            // a column longer than a block
    std::size_t stride;   // bytes from one column of the block to the next
    std::size_t columns;  // columns per block
};

BlockPlan plan_blocks(std::size_t column_bytes) {
    if (column_bytes < kShortColumn) return {true, false, column_bytes, kShortBlock / column_bytes};
    std::size_t stride = (column_bytes + 63) / 64 * 64;
    if ((stride / 64) % 2 == 0) stride += 64;
    if (stride > kBlockBytes) return {false, true, 0, 1};
    const std::size_t fit = kBlockBytes / stride;
    return {false, false, stride, fit < kBlockColumns ? fit : kBlockColumns};
}

[[noreturn]] void report(const char* message, int error) {
    errno = error;
    std::perror(message);
    lt::end_process(1);
}

[[noreturn]] void report_write(lt::OutputFile& out, const char* message) {
    std::perror(message);
    out.discard();
    lt::end_process(1);
}

bool type_code_supported(std::int32_t t) {
    const std::int32_t m = (t % 10000) / 1000;
    const std::int32_t p = (t % 100) / 10;
    return (m == 0 || m == 1) && p >= 0 && p <= 5 && t % 10 == 0;
}

// The element kinds, M * 10 + P of the type code: the precision P (0 double, 1 single, 2 int32,
// 3 int16, 4 uint16, 5 uint8) and the byte order M (0 little-endian, 1 big-endian).
constexpr int kDouble = 0;
constexpr int kSingle = 1;
constexpr int kBigEndian = 10;

constexpr std::size_t element_size(int kind) {
    constexpr std::size_t sizes[] = {8, 4, 4, 2, 2, 1};
    return sizes[kind % 10];
}

constexpr std::uint64_t swap_bytes(std::uint64_t v, std::size_t n) {
    std::uint64_t r = 0;
    for (std::size_t i = 0; i < n; ++i) r |= ((v >> (8 * i)) & 0xff) << (8 * (n - 1 - i));
    return r;
}

// One element of the file, as the raster stores it.
template <int kKind>
float element_at(const std::uint8_t* p) {
    constexpr std::size_t size = element_size(kKind);
    std::uint64_t bits = 0;
    if constexpr (size == 8) {
        bits = lt::load_u64le(p);
    } else if constexpr (size == 4) {
        bits = lt::load_u32le(p);
    } else if constexpr (size == 2) {
        bits = std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8;
    } else {
        bits = p[0];
    }
    if constexpr (kKind >= kBigEndian) bits = swap_bytes(bits, size);
    switch (kKind % 10) {
        case 0:
            return static_cast<float>(std::bit_cast<double>(bits));
        case 1:
            return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        case 2:
            return static_cast<float>(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
        case 3:
            return static_cast<float>(static_cast<std::int16_t>(static_cast<std::uint16_t>(bits)));
        default:
            return static_cast<float>(bits);
    }
}

// Takes the next n bytes of the file without keeping them; stops early at the end of the file.
void skip(lt::InputFile& in, std::uint64_t n) {
    while (n > 0 && (in.available() > 0 || in.refill())) {
        const std::size_t k = in.available() < n ? in.available() : static_cast<std::size_t>(n);
        in.consume(k);
        n -= k;
    }
}

// Where the elements go: a raster of the given width and its number of rows.
// A raster left in its file: its elements' size.
struct MatlabRows {
    bool single = false;  // singles; else doubles
};

struct Target {
    float* values;
    std::size_t width;
    std::size_t rows;
};

// Deals n whole columns held in block (column j at block + j * stride) out to raster columns
// x0 to x0 + n - 1, a row at a time.
template <int kKind>
void deal_columns(const std::uint8_t* block, std::size_t stride, std::size_t n, Target t,
                  std::size_t x0) {
    constexpr std::size_t size = element_size(kKind);
    for (std::size_t y = 0; y < t.rows; ++y) {
        float* row = t.values + y * t.width + x0;
        const std::uint8_t* src = block + y * size;
        for (std::size_t j = 0; j < n; ++j) row[j] = element_at<kKind>(src + j * stride);
    }
}

// Stores count elements down raster column x from row y0 on.
template <int kKind>
void deal_down(const std::uint8_t* elements, std::size_t count, Target t, std::size_t x,
               std::size_t y0) {
    constexpr std::size_t size = element_size(kKind);
    for (std::size_t i = 0; i < count; ++i) {
        t.values[(y0 + i) * t.width + x] = element_at<kKind>(elements + i * size);
    }
}

// Reads the elements of every column into the raster. When the file ends early, the whole
// elements read are stored first and then the process ends with the report.
template <int kKind>
void read_elements(lt::InputFile& in, std::uint8_t* buffer, Target t, std::size_t columns) {
    constexpr std::size_t size = element_size(kKind);
    const std::size_t column_bytes = t.rows * size;
    const BlockPlan plan = plan_blocks(column_bytes);
    auto fail = [](int error) { report("Trouble reading data from file.\n", error); };
    if (plan.tall) {
        constexpr std::size_t piece = kBlockBytes / size;
        for (std::size_t x = 0; x < columns; ++x) {
            for (std::size_t y0 = 0; y0 < t.rows;) {
                const std::size_t n = t.rows - y0 < piece ? t.rows - y0 : piece;
                const std::size_t got = in.read(buffer, n * size) / size;
                deal_down<kKind>(buffer, got, t, x, y0);
                if (got < n) fail(in.error());
                y0 += n;
            }
        }
        return;
    }
    for (std::size_t x0 = 0; x0 < columns;) {
        const std::size_t n = columns - x0 < plan.columns ? columns - x0 : plan.columns;
        if (plan.back_to_back) {
            const std::size_t got = in.read(buffer, n * column_bytes);
            if (got < n * column_bytes) {
                const std::size_t whole = got / column_bytes;
                deal_columns<kKind>(buffer, column_bytes, whole, t, x0);
                deal_down<kKind>(buffer + whole * column_bytes, (got % column_bytes) / size, t,
                                 x0 + whole, 0);
                fail(in.error());
            }
        } else {
            for (std::size_t j = 0; j < n; ++j) {
                const std::size_t got = in.read(buffer + j * plan.stride, column_bytes);
                if (got < column_bytes) {
                    deal_columns<kKind>(buffer, plan.stride, j, t, x0);
                    deal_down<kKind>(buffer + j * plan.stride, got / size, t, x0 + j, 0);
                    fail(in.error());
                }
            }
        }
        deal_columns<kKind>(buffer, plan.stride, n, t, x0);
        x0 += n;
    }
}

void read_elements_of(int kind, lt::InputFile& in, std::uint8_t* buffer, Target t,
                      std::size_t columns) {
    switch (kind) {
        case 0:
            return read_elements<0>(in, buffer, t, columns);
        case 1:
            return read_elements<1>(in, buffer, t, columns);
        case 2:
            return read_elements<2>(in, buffer, t, columns);
        case 3:
            return read_elements<3>(in, buffer, t, columns);
        case 4:
            return read_elements<4>(in, buffer, t, columns);
        case 5:
            return read_elements<5>(in, buffer, t, columns);
        case 10:
            return read_elements<10>(in, buffer, t, columns);
        case 11:
            return read_elements<11>(in, buffer, t, columns);
        case 12:
            return read_elements<12>(in, buffer, t, columns);
        case 13:
            return read_elements<13>(in, buffer, t, columns);
        case 14:
            return read_elements<14>(in, buffer, t, columns);
        default:
            return read_elements<15>(in, buffer, t, columns);
    }
}

// Gathers raster columns x0 to x0 + n - 1 into block (column j at block + j * stride), a row
// at a time.
void gather_columns(const float* values, std::size_t width, std::size_t rows, std::size_t x0,
                    std::size_t n, std::uint8_t* block, std::size_t stride) {
    for (std::size_t y = 0; y < rows; ++y) {
        const float* row = values + y * width + x0;
        std::uint8_t* dst = block + y * 4;
        for (std::size_t j = 0; j < n; ++j) {
            lt::store_u32le(dst + j * stride, std::bit_cast<std::uint32_t>(row[j]));
        }
    }
}

// The elements on several threads: the file's elements are cut into units of at most
// kBlockBytes, each a run of the file's bytes that one task makes on its own:
//   - a unit of short columns is plan.columns * kShortUnits of them, gathered a block at a time
//     straight into place, as they lie back to back;
//   - a unit of longer columns is a block of them, gathered at the block's odd stride into the
//     task's own scratch block and then copied into place column after column;
//   - a unit of a tall column is a piece of it.
// Units are made a batch at a time into one of two staging buffers, each batch one run of the
// file's bytes, while the batch before goes to the file from the other: the write is one more
// task of the loop, so the file is written while the next batch is made. The cut depends on the
// raster alone, so the bytes do not depend on the number of threads.
constexpr std::size_t kShortUnits = kBlockBytes / kShortBlock;
constexpr std::size_t kMostBatchUnits = 4;

struct ElementUnits {
    const float* values;
    std::size_t width;
    std::size_t rows;
    BlockPlan plan;
    std::size_t column_bytes;
    std::size_t unit_columns;  // columns per unit (not tall)
    std::size_t pieces;        // units per column (tall)
    std::size_t count;         // units
};

// The first byte of unit u among the elements; u may be count, for their end.
std::uint64_t unit_offset(const ElementUnits& e, std::size_t u) {
    constexpr std::size_t piece = kBlockBytes / 4;
    if (e.plan.tall) {
        const std::size_t x = u / e.pieces;
        const std::size_t y = (u % e.pieces) * piece;
        return std::uint64_t{x} * e.column_bytes + std::uint64_t{y} * 4;
    }
    const std::size_t x = u * e.unit_columns < e.width ? u * e.unit_columns : e.width;
    return std::uint64_t{x} * e.column_bytes;
}

// Makes unit u at dst; scratch is a block of kBlockBytes of the task's own.
void make_unit(const ElementUnits& e, std::size_t u, std::uint8_t* dst, std::uint8_t* scratch) {
    constexpr std::size_t piece = kBlockBytes / 4;
    if (e.plan.tall) {
        const std::size_t x = u / e.pieces;
        const std::size_t y0 = (u % e.pieces) * piece;
        const std::size_t n = e.rows - y0 < piece ? e.rows - y0 : piece;
        for (std::size_t i = 0; i < n; ++i) {
            lt::store_u32le(dst + i * 4,
                            std::bit_cast<std::uint32_t>(e.values[(y0 + i) * e.width + x]));
        }
        return;
    }
    const std::size_t x0 = u * e.unit_columns;
    const std::size_t x1 = e.width - x0 < e.unit_columns ? e.width : x0 + e.unit_columns;
    if (e.plan.back_to_back) {
        for (std::size_t x = x0; x < x1; x += e.plan.columns) {
            const std::size_t n = x1 - x < e.plan.columns ? x1 - x : e.plan.columns;
            gather_columns(e.values, e.width, e.rows, x, n, dst + (x - x0) * e.column_bytes,
                           e.column_bytes);
        }
        return;
    }
    gather_columns(e.values, e.width, e.rows, x0, x1 - x0, scratch, e.plan.stride);
    for (std::size_t j = 0; j < x1 - x0; ++j) {
        std::memcpy(dst + j * e.column_bytes, scratch + j * e.plan.stride, e.column_bytes);
    }
}

// write_elements on the pool's threads; false, with nothing written, when its buffers cannot be
// had.
bool write_elements_parallel(lt::OutputFile& out, const float* values, std::size_t width,
                             std::size_t rows, lt::ThreadPool& pool) {
    ElementUnits e{values, width, rows, plan_blocks(rows * 4), rows * 4, 0, 0, 0};
    if (e.plan.tall) {
        e.pieces = (rows + kBlockBytes / 4 - 1) / (kBlockBytes / 4);
        e.count = width * e.pieces;
    } else {
        e.unit_columns = e.plan.back_to_back ? e.plan.columns * kShortUnits : e.plan.columns;
        e.count = (width + e.unit_columns - 1) / e.unit_columns;
    }
    // A batch is made faster than it is written, so a few makers keep the writer busy.
    std::size_t makers = pool.size() > 1 ? pool.size() - 1 : 1;
    std::size_t batch = 2 * makers < kMostBatchUnits ? 2 * makers : kMostBatchUnits;
    if (batch > e.count) batch = e.count;
    if (makers > batch) makers = batch;
    const bool scratched = !e.plan.tall && !e.plan.back_to_back;
    lt::Plane<std::uint8_t> staging = lt::allocate_plane<std::uint8_t>(2 * batch * kBlockBytes);
    lt::Plane<std::uint8_t> scratch =
        lt::allocate_plane<std::uint8_t>(scratched ? makers * kBlockBytes : 1);
    if (!staging || !scratch) return false;
    const std::size_t batches = (e.count + batch - 1) / batch;
    const auto last_of = [&](std::size_t j) {
        const std::size_t first = j * batch;
        return e.count - first < batch ? e.count : first + batch;
    };
    const auto base_of = [&](std::size_t j) {
        return staging.get() + (j % 2) * batch * kBlockBytes;
    };
    int write_error = 0;
    lt::pipeline_batches(
        pool, batches, [&](std::size_t) { return makers; },
        [&](std::size_t j, std::size_t m) {
            const std::size_t first = j * batch;
            const std::uint64_t start = unit_offset(e, first);
            for (std::size_t u = first + m; u < last_of(j); u += makers) {
                make_unit(e, u, base_of(j) + (unit_offset(e, u) - start),
                          scratched ? scratch.get() + m * kBlockBytes : nullptr);
            }
        },
        [&](std::size_t j) {
            const std::size_t size = unit_offset(e, last_of(j)) - unit_offset(e, j * batch);
            if (!out.write(base_of(j), size)) write_error = errno != 0 ? errno : EIO;
        },
        [&](std::size_t) { return write_error == 0; });
    if (write_error != 0) {
        errno = write_error;
        report_write(out, "Trouble writing data to file.\n");
    }
    return true;
}

// Writes the values column after column as singles: on the pool's threads (a pool of its own
// when pool is null) when there is enough to do for several, otherwise here.
void write_elements(lt::OutputFile& out, const float* values, std::size_t width, std::size_t rows,
                    lt::ThreadPool* pool) {
    const char* const fail = "Trouble writing data to file.\n";
    const std::size_t column_bytes = rows * 4;
    if (column_bytes == 0) return;
    const BlockPlan plan = plan_blocks(column_bytes);
    if (width * column_bytes >= 2 * kBlockBytes) {
        std::optional<lt::ThreadPool> own;
        if (pool == nullptr) pool = &own.emplace(lt::thread_count());
        if (pool->size() > 1 && write_elements_parallel(out, values, width, rows, *pool)) return;
    }
    if (plan.tall) {
        constexpr std::size_t piece = kBlockBytes / 4;
        for (std::size_t x = 0; x < width; ++x) {
            for (std::size_t y0 = 0; y0 < rows;) {
                const std::size_t n = rows - y0 < piece ? rows - y0 : piece;
                std::uint8_t* p = out.room(n * 4);
                if (p == nullptr) report_write(out, fail);
                for (std::size_t i = 0; i < n; ++i) {
                    lt::store_u32le(p + i * 4,
                                    std::bit_cast<std::uint32_t>(values[(y0 + i) * width + x]));
                }
                out.advance(n * 4);
                y0 += n;
            }
        }
        return;
    }
    if (plan.back_to_back) {
        // Short columns are gathered straight into the output buffer.
        for (std::size_t x0 = 0; x0 < width;) {
            const std::size_t n = width - x0 < plan.columns ? width - x0 : plan.columns;
            std::uint8_t* p = out.room(n * column_bytes);
            if (p == nullptr) report_write(out, fail);
            gather_columns(values, width, rows, x0, n, p, column_bytes);
            out.advance(n * column_bytes);
            x0 += n;
        }
        return;
    }
    lt::Plane<std::uint8_t> block = lt::allocate_plane<std::uint8_t>(kBlockBytes);
    if (!block) {
        errno = ENOMEM;
        report_write(out, fail);
    }
    for (std::size_t x0 = 0; x0 < width;) {
        const std::size_t n = width - x0 < plan.columns ? width - x0 : plan.columns;
        gather_columns(values, width, rows, x0, n, block.get(), plan.stride);
        for (std::size_t j = 0; j < n; ++j) {
            if (!out.write(block.get() + j * plan.stride, column_bytes)) report_write(out, fail);
        }
        x0 += n;
    }
}

}  // namespace

int read_matlab(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                const char* name) {
    lt::InputFile in;
    if (!in.open(name)) report("could not open file.\n", errno);
    return read_matlab_from(values, width, height, name, in);
}

int read_matlab_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                     const char* name, lt::InputFile& in, lt::ReadRequest& request) {
    std::printf("Opening matlab file %s...\n", name);

    std::uint8_t header[kHeaderSize];
    // The content check may have read the first bytes already: the input keeps the error of
    // the read that failed, 0 for a file that is merely short.
    if (in.read(header, sizeof header) != sizeof header) {
        report("Problem reading matlab file header.\n", in.error());
    }
    auto type = static_cast<std::int32_t>(lt::load_u32le(header));
    // A code that is no code as little-endian may be a big-endian file's, whose header is
    // big-endian too.
    bool big_header = false;
    if (!type_code_supported(type)) {
        const auto swapped = static_cast<std::int32_t>(swap_bytes(lt::load_u32le(header), 4));
        if (!type_code_supported(swapped) || (swapped % 10000) / 1000 != 1) {
            report("Unsupported file format type\n", 0);
        }
        type = swapped;
        big_header = true;
    }
    const auto field = [&](std::size_t at) {
        const std::uint32_t v = lt::load_u32le(header + at);
        return big_header ? static_cast<std::uint32_t>(swap_bytes(v, 4)) : v;
    };
    const int kind = (type % 10000) / 1000 * kBigEndian + (type % 100) / 10;
    const bool single = kind == kSingle;
    const std::uint32_t rows = field(4);
    const std::uint32_t columns = field(8);

    width = columns;
    height = rows;
    // rows * columns * 4 can reach 2^66: a size that does not fit is an allocation failure.
    const auto refuse = [](std::uint64_t) {
        report("Could not allocate memory for input array.\n", ENOMEM);
    };
    HeightfieldValues plane = lt::obtain_plane<float>(rows, columns, refuse);

    // A complete file is left for a caller that asked for its rows; the plane above is then
    // given back untouched, asked for only so that a raster too large for this machine is
    // refused alike. A file cut short is read whole, to fail as it always does.
    const std::uint64_t name_size = field(16);
    const std::uint64_t count = static_cast<std::uint64_t>(rows) * columns;
    std::uint64_t size = 0;
    // Rows are left in the file for little-endian doubles and singles; the other kinds are
    // read whole.
    lt::HeightfieldRows* rows_asked = count > 0 && (kind == kDouble || kind == kSingle)
                                          ? lt::rows_request(request, in, &size)
                                          : nullptr;
    if (rows_asked != nullptr) {
        const std::uint64_t offset = in.offset() + name_size;
        const std::uint64_t element = element_size(kind);
        if (size >= offset && (size - offset) / element >= count) {
            auto* state = new (std::nothrow) MatlabRows{single};
            if (state != nullptr &&
                lt::start_rows(*rows_asked, in, name, MAT, state, columns, rows, offset, count)) {
                return 0;
            }
        }
    }
    skip(in, name_size);
    values = std::move(plane);

    if (count > 0) {
        lt::Plane<std::uint8_t> buffer = lt::obtain_plane<std::uint8_t>(kBlockBytes, 1, refuse);
        const Target t{values.get(), width, rows};
        read_elements_of(kind, in, buffer.get(), t, columns);
    }
    return 0;
}

int read_matlab_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                     const char* name, lt::InputFile& in) {
    lt::ReadRequest request;
    return read_matlab_from(values, width, height, name, in, request);
}

namespace {

// Columns x0 to x1 - 1 of the pixels [first, first + count): one read of each column's run.
template <int kKind>
int read_columns(const lt::HeightfieldRows& r, std::uint64_t first, std::size_t count,
                 std::uint32_t x0, std::uint32_t x1, float* out) noexcept {
    constexpr std::size_t size = element_size(kKind);
    constexpr std::size_t kPiece = 4096;  // elements per read
    std::uint8_t piece[kPiece * size];
    const std::uint64_t w = r.width;
    const std::uint64_t end = first + count;
    for (std::uint64_t x = x0; x < x1; ++x) {
        // The rows y of this column with first <= y * w + x < end.
        const std::uint64_t y0 = first > x ? (first - x + w - 1) / w : 0;
        const std::uint64_t y1 = end > x ? (end - x + w - 1) / w : 0;
        for (std::uint64_t y = y0; y < y1;) {
            const std::size_t n = y1 - y < kPiece ? static_cast<std::size_t>(y1 - y) : kPiece;
            const int status = lt::read_at(r.streamed->fd, piece, n * size,
                                           r.streamed->data_offset + (x * r.height + y) * size);
            if (status != 0) return status;
            float* dst = out + (y * w + x - first);
            for (std::size_t i = 0; i < n; ++i) dst[i * w] = element_at<kKind>(piece + i * size);
            y += n;
        }
    }
    return 0;
}

// Columns x0 to x1 - 1 of a raster whose every row is asked for: the columns lie one after
// another in the file, so a block of them is read and dealt out a row at a time, as the whole
// read does. False when the block buffer cannot be had or the columns are too tall for a
// block; read_columns then does the work.
template <int kKind>
bool read_whole_columns(const lt::HeightfieldRows& r, std::uint32_t x0, std::uint32_t x1,
                        float* out, int* status) noexcept {
    constexpr std::size_t size = element_size(kKind);
    const std::size_t column_bytes = std::size_t{r.height} * size;
    const BlockPlan plan = plan_blocks(column_bytes);
    if (plan.tall) return false;
    lt::Plane<std::uint8_t> block = lt::allocate_plane<std::uint8_t>(kBlockBytes);
    if (!block) return false;
    const Target t{out, r.width, r.height};
    for (std::size_t x = x0; x < x1;) {
        const std::size_t n = x1 - x < plan.columns ? x1 - x : plan.columns;
        const std::uint64_t at = r.streamed->data_offset + std::uint64_t{x} * column_bytes;
        if (plan.back_to_back) {
            *status = lt::read_at(r.streamed->fd, block.get(), n * column_bytes, at);
            if (*status != 0) return true;
        } else {
            for (std::size_t j = 0; j < n; ++j) {
                *status = lt::read_at(r.streamed->fd, block.get() + j * plan.stride, column_bytes,
                                      at + j * column_bytes);
                if (*status != 0) return true;
            }
        }
        deal_columns<kKind>(block.get(), plan.stride, n, t, x);
        x += n;
    }
    *status = 0;
    return true;
}

// A block's part `part` of `parts`: a run of its columns.
int read_rows(const lt::HeightfieldRows& rows, std::uint64_t first, std::size_t count,
              unsigned part, unsigned parts, float* out) noexcept {
    const std::uint64_t w = rows.width;
    const auto x0 = static_cast<std::uint32_t>(w * part / parts);
    const auto x1 = static_cast<std::uint32_t>(w * (part + 1) / parts);
    const bool single = lt::rows_state<MatlabRows>(rows).single;
    int status = 0;
    if (first == 0 && count == std::uint64_t{rows.width} * rows.height &&
        (single ? read_whole_columns<kSingle>(rows, x0, x1, out, &status)
                : read_whole_columns<kDouble>(rows, x0, x1, out, &status))) {
        return status;
    }
    if (single) {
        return read_columns<kSingle>(rows, first, count, x0, x1, out);
    }
    return read_columns<kDouble>(rows, first, count, x0, x1, out);
}

// Columns per part of a block: each column is a pread of its own.
constexpr std::uint32_t kPartColumns = 256;

unsigned column_parts(const lt::HeightfieldRows& rows, std::size_t) noexcept {
    return (rows.width + kPartColumns - 1) / kPartColumns;
}

// The whole raster: runs of columns, all rows of them, enough for every thread to have several.
unsigned whole_parts(const lt::HeightfieldRows& rows, unsigned threads) noexcept {
    const std::uint64_t least = 4 * std::uint64_t{threads};
    std::uint64_t parts = column_parts(rows, 0);
    if (parts < least) parts = least;
    if (parts > rows.width) parts = rows.width;
    return static_cast<unsigned>(parts);
}

void report_failure(const lt::HeightfieldRows&, int error) {
    errno = error;
    std::perror("Trouble reading data from file.\n");
}

void close_rows(lt::StreamedRows& s) noexcept {
    delete static_cast<MatlabRows*>(s.state);
}

}  // namespace

namespace lt {
// Read by parts, each a run of columns: the file holds the raster column after column.
extern const StreamedSource matlab_source = {.read = read_rows,
                                             .by_parts = true,
                                             .parts = column_parts,
                                             .whole_parts = whole_parts,
                                             .report = report_failure,
                                             .close = close_rows};
}  // namespace lt

namespace {

// write_matlab, its values written on pool's threads, or on a pool of its own when pool is null.
int write_matlab_on(const float* values, std::uint32_t width, std::uint32_t height,
                    const char* name, const char* matrix_name, lt::ThreadPool* pool) {
    const std::size_t name_size = std::strlen(matrix_name) + 1;
    // The header, the name and one single per value.
    std::uint64_t file_size = 0;
    if (!lt::mul_add_u64(std::uint64_t{4} * width, height, kHeaderSize + std::uint64_t{name_size},
                         &file_size)) {
        file_size = lt::OutputFile::kUnknownSize;
    }
    lt::OutputFile out;
    if (!out.open(name, file_size)) report("Error opening file.\n", errno);

    if (name_size > UINT32_MAX) {
        errno = EOVERFLOW;
        report_write(out, "Error writing file.\n");
    }
    std::uint8_t header[kHeaderSize];
    lt::store_u32le(header, 10);
    lt::store_u32le(header + 4, height);
    lt::store_u32le(header + 8, width);
    lt::store_u32le(header + 12, 0);
    lt::store_u32le(header + 16, static_cast<std::uint32_t>(name_size));
    if (!out.write(header, sizeof header)) report_write(out, "Error writing file.\n");
    if (!out.write(matrix_name, name_size)) report_write(out, "Error writing file.\n");

    write_elements(out, values, width, height, pool);
    if (!out.commit()) report_write(out, "Error closing file.\n");
    return 0;
}

}  // namespace

int write_matlab(const float* values, std::uint32_t width, std::uint32_t height, const char* name,
                 const char* matrix_name) {
    return write_matlab_on(values, width, height, name, matrix_name, nullptr);
}

// The table writes every Matlab file with the matrix name "topo", on the caller's pool when it
// has one.
int write_matlab_topo(const float* values, std::uint32_t width, std::uint32_t height,
                      const char* name) {
    return write_matlab(values, width, height, name, "topo");
}

int write_matlab_topo_on(const float* values, std::uint32_t width, std::uint32_t height,
                         const char* name, lt::ThreadPool& pool) {
    return write_matlab_on(values, width, height, name, "topo", &pool);
}
