// Matlab level-4 MAT files: one real, full numeric matrix.
//
// Little-endian throughout:
//   bytes 0-3    type code T, signed; read as decimal digits MOPT from the thousands down:
//                M number format (0 IEEE little-endian), O zero, P precision (0 double,
//                1 single), T kind (0 full matrix)
//   bytes 4-7    rows, unsigned: the raster's height
//   bytes 8-11   columns, unsigned: the raster's width
//   bytes 12-15  imaginary flag: not consulted
//   bytes 16-19  name length: the bytes of the name that follow, its zero byte included
//   then         the name, then rows * columns elements, column after column: element k is
//                row k mod rows, column k div rows
//
// The reader accepts T when, with C++'s division (truncating toward zero, remainder with the
// sign of T), the thousands digit is 0, the tens digit 0 or 1 and the units digit 0; the hundreds
// digit and the digits above the thousands are not examined, so -100 passes and -10 does not.
// The name is read past and dropped, however long it is; a name that runs past the end of the
// file leaves no bytes for the elements, so it fails as a short element read unless the matrix
// is empty. Only the first rows * columns elements are read: an imaginary part is ignored.
// Doubles are rounded to the nearest single; singles are copied bit for bit, NaN payloads
// included.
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

#include "common/bytes.h"
#include "common/checked.h"
#include "common/input_file.h"
#include "common/output_file.h"
#include "common/process.h"
#include "raster/raster.h"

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
    return (t % 10000) / 1000 == 0 && ((t % 100) / 10 == 0 || (t % 100) / 10 == 1) && t % 10 == 0;
}

// One element of the file, as the raster stores it.
template <bool kSingle>
float element_at(const std::uint8_t* p) {
    if constexpr (kSingle) {
        return std::bit_cast<float>(lt::load_u32le(p));
    } else {
        return static_cast<float>(std::bit_cast<double>(lt::load_u64le(p)));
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
struct Target {
    float* values;
    std::size_t width;
    std::size_t rows;
};

// Deals n whole columns held in block (column j at block + j * stride) out to raster columns
// x0 to x0 + n - 1, a row at a time.
template <bool kSingle>
void deal_columns(const std::uint8_t* block, std::size_t stride, std::size_t n, Target t,
                  std::size_t x0) {
    constexpr std::size_t size = kSingle ? 4 : 8;
    for (std::size_t y = 0; y < t.rows; ++y) {
        float* row = t.values + y * t.width + x0;
        const std::uint8_t* src = block + y * size;
        for (std::size_t j = 0; j < n; ++j) row[j] = element_at<kSingle>(src + j * stride);
    }
}

// Stores count elements down raster column x from row y0 on.
template <bool kSingle>
void deal_down(const std::uint8_t* elements, std::size_t count, Target t, std::size_t x,
               std::size_t y0) {
    constexpr std::size_t size = kSingle ? 4 : 8;
    for (std::size_t i = 0; i < count; ++i) {
        t.values[(y0 + i) * t.width + x] = element_at<kSingle>(elements + i * size);
    }
}

// Reads the elements of every column into the raster. When the file ends early, the whole
// elements read are stored first and then the process ends with the report.
template <bool kSingle>
void read_elements(lt::InputFile& in, std::uint8_t* buffer, Target t, std::size_t columns) {
    constexpr std::size_t size = kSingle ? 4 : 8;
    const std::size_t column_bytes = t.rows * size;
    const BlockPlan plan = plan_blocks(column_bytes);
    auto fail = [](int error) { report("Trouble reading data from file.\n", error); };
    if (plan.tall) {
        constexpr std::size_t piece = kBlockBytes / size;
        for (std::size_t x = 0; x < columns; ++x) {
            for (std::size_t y0 = 0; y0 < t.rows;) {
                const std::size_t n = t.rows - y0 < piece ? t.rows - y0 : piece;
                errno = 0;
                const std::size_t got = in.read(buffer, n * size) / size;
                const int error = errno;
                deal_down<kSingle>(buffer, got, t, x, y0);
                if (got < n) fail(error);
                y0 += n;
            }
        }
        return;
    }
    for (std::size_t x0 = 0; x0 < columns;) {
        const std::size_t n = columns - x0 < plan.columns ? columns - x0 : plan.columns;
        if (plan.back_to_back) {
            errno = 0;
            const std::size_t got = in.read(buffer, n * column_bytes);
            if (got < n * column_bytes) {
                const int error = errno;
                const std::size_t whole = got / column_bytes;
                deal_columns<kSingle>(buffer, column_bytes, whole, t, x0);
                deal_down<kSingle>(buffer + whole * column_bytes, (got % column_bytes) / size, t,
                                   x0 + whole, 0);
                fail(error);
            }
        } else {
            for (std::size_t j = 0; j < n; ++j) {
                errno = 0;
                const std::size_t got = in.read(buffer + j * plan.stride, column_bytes);
                if (got < column_bytes) {
                    const int error = errno;
                    deal_columns<kSingle>(buffer, plan.stride, j, t, x0);
                    deal_down<kSingle>(buffer + j * plan.stride, got / size, t, x0 + j, 0);
                    fail(error);
                }
            }
        }
        deal_columns<kSingle>(buffer, plan.stride, n, t, x0);
        x0 += n;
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

// Writes the values column after column as singles.
void write_elements(lt::OutputFile& out, const float* values, std::size_t width, std::size_t rows) {
    const char* const fail = "Trouble writing data to file.\n";
    const std::size_t column_bytes = rows * 4;
    if (column_bytes == 0) return;
    const BlockPlan plan = plan_blocks(column_bytes);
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
    std::printf("Opening matlab file %s...\n", name);

    std::uint8_t header[kHeaderSize];
    errno = 0;
    if (in.read(header, sizeof header) != sizeof header) {
        report("Problem reading matlab file header.\n", errno);
    }
    const auto type = static_cast<std::int32_t>(lt::load_u32le(header));
    if (!type_code_supported(type)) report("Unsupported file format type\n", 0);
    const bool single = (type % 100) / 10 == 1;
    const std::uint32_t rows = lt::load_u32le(header + 4);
    const std::uint32_t columns = lt::load_u32le(header + 8);
    skip(in, lt::load_u32le(header + 16));

    width = columns;
    height = rows;
    // rows * columns * 4 can reach 2^66: a size that does not fit is an allocation failure.
    std::size_t bytes = 0;
    HeightfieldValues plane;
    if (lt::plane_bytes(rows, columns, sizeof(float), &bytes)) {
        plane = lt::allocate_plane<float>(bytes / sizeof(float));
    }
    if (!plane) report("Could not allocate memory for input array.\n", ENOMEM);
    values = std::move(plane);

    if (bytes > 0) {
        lt::Plane<std::uint8_t> buffer = lt::allocate_plane<std::uint8_t>(kBlockBytes);
        if (!buffer) report("Could not allocate memory for input array.\n", ENOMEM);
        const Target t{values.get(), width, rows};
        if (single) {
            read_elements<true>(in, buffer.get(), t, columns);
        } else {
            read_elements<false>(in, buffer.get(), t, columns);
        }
    }
    (void)in.close();
    return 0;
}

int write_matlab(const float* values, std::uint32_t width, std::uint32_t height, const char* name,
                 const char* matrix_name) {
    lt::OutputFile out;
    if (!out.open(name)) report("Error opening file.\n", errno);

    const std::size_t name_size = std::strlen(matrix_name) + 1;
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

    write_elements(out, values, width, height);
    if (!out.commit()) report_write(out, "Error closing file.\n");
    return 0;
}
