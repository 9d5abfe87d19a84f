// Streamed rasters: the dispatch of open_heightfield_rows (the same choice of reader as
// read_heightfield) and of the block reads, which the format files do.

#include "raster/rows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/checked.h"
#include "common/input_file.h"
#include "common/obtain_plane.h"
#include "common/threads.h"
#include "raster/read_request.h"

namespace lt {

namespace {

// Pixels per part of a row-major block: one pread of a few hundred kilobytes.
constexpr std::size_t kPartPixels = 1 << 16;
// Columns per part of a Matlab block: each column is a pread of its own.
constexpr std::uint32_t kPartColumns = 256;

bool streamed(const HeightfieldRows& rows) {
    return rows.layout != RowLayout::kWhole;
}

}  // namespace

HeightfieldRows::~HeightfieldRows() {
    detail::close_tiff_rows(tiff);
    if (fd >= 0) ::close(fd);
}

namespace detail {

HeightfieldRows* rows_request(const ReadRequest& request, InputFile& in,
                              std::uint64_t* size) noexcept {
    HeightfieldRows* rows = request.rows;
    if (rows == nullptr || in.descriptor() < 0) return nullptr;
    struct stat st {};
    if (::fstat(in.descriptor(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        return nullptr;
    }
    *size = static_cast<std::uint64_t>(st.st_size);
    return rows;
}

bool start_rows(HeightfieldRows& rows, InputFile& in, const char* name, RowLayout layout,
                std::uint32_t width, std::uint32_t height, std::uint64_t data_offset,
                std::uint64_t stored) noexcept {
    // A descriptor of its own: the reader closes its input as a whole read does.
    const int fd = ::fcntl(in.descriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return false;
    if (rows.fd >= 0) ::close(rows.fd);
    rows.fd = fd;
    rows.layout = layout;
    rows.whole.reset();
    rows.name = name;
    rows.width = width;
    rows.height = height;
    rows.data_offset = data_offset;
    rows.stored = stored;
    return true;
}

int read_at(int fd, void* dst, std::size_t n, std::uint64_t offset) noexcept {
    auto* p = static_cast<std::uint8_t*>(dst);
    while (n > 0) {
        const ssize_t k = ::pread(fd, p, n, static_cast<off_t>(offset));
        if (k < 0) {
            if (errno == EINTR) continue;
            return errno != 0 ? errno : EIO;
        }
        if (k == 0) return -1;
        p += k;
        n -= static_cast<std::size_t>(k);
        offset += static_cast<std::uint64_t>(k);
    }
    return 0;
}

}  // namespace detail

int open_heightfield_rows(HeightfieldRows& rows, std::uint32_t& width, std::uint32_t& height,
                          const char* name) {
    rows.layout = RowLayout::kWhole;
    rows.name = name;
    int type = PGM;
    if (!file_type_of(name, &type)) {
        std::fprintf(stderr, "Warning: %s has a missing or unknown file extension\n", name);
    }
    ReadRequest request;
    request.rows = &rows;
    request.variable = rows.variable;
    const int status = read_heightfield_as(rows.whole, width, height, name, type, request);
    rows.width = width;
    rows.height = height;
    return status;
}

bool rows_read_by_parts(const HeightfieldRows& rows) noexcept {
    return rows.layout == RowLayout::kMatlabSingle || rows.layout == RowLayout::kMatlabDouble ||
           rows.layout == RowLayout::kTiff;
}

unsigned rows_parts(const HeightfieldRows& rows, std::size_t count) noexcept {
    switch (rows.layout) {
        case RowLayout::kWhole:
            return 1;
        case RowLayout::kMatlabSingle:
        case RowLayout::kMatlabDouble:
            return (rows.width + kPartColumns - 1) / kPartColumns;
        case RowLayout::kTiff:
            return detail::tiff_parts(rows, count);
        default:
            return static_cast<unsigned>((count + kPartPixels - 1) / kPartPixels);
    }
}

const float* read_rows_part(const HeightfieldRows& rows, std::uint64_t first, std::size_t count,
                            float* buffer, unsigned part, unsigned parts, int* error) noexcept {
    if (!streamed(rows)) return rows.whole.get() + first;
    if (parts == 0) parts = 1;
    int status = 0;
    if (rows.layout == RowLayout::kMatlabSingle || rows.layout == RowLayout::kMatlabDouble) {
        const std::uint64_t w = rows.width;
        const auto x0 = static_cast<std::uint32_t>(w * part / parts);
        const auto x1 = static_cast<std::uint32_t>(w * (part + 1) / parts);
        status = detail::read_matlab_rows(rows, first, count, x0, x1, buffer);
    } else if (rows.layout == RowLayout::kTiff) {
        status = detail::read_tiff_rows(rows, first, count, part, parts, buffer);
    } else {
        const std::size_t begin = static_cast<std::size_t>(std::uint64_t{count} * part / parts);
        const std::size_t end = static_cast<std::size_t>(std::uint64_t{count} * (part + 1) / parts);
        if (rows.layout == RowLayout::kTarga) {
            status = detail::read_targa_rows(rows, first + begin, end - begin, buffer + begin);
        } else {
            status = detail::read_pgm_rows(rows, first + begin, end - begin, buffer + begin);
        }
    }
    if (status == 0) return buffer;
    *error = status > 0 ? status : 0;
    return nullptr;
}

int make_rows_whole(HeightfieldRows& rows, int* error) noexcept {
    ThreadPool pool(1);
    return make_rows_whole(rows, pool, error);
}

int make_rows_whole(HeightfieldRows& rows, ThreadPool& pool, int* error) noexcept {
    if (!streamed(rows)) return 0;
    const std::uint64_t count = std::uint64_t{rows.width} * rows.height;
    HeightfieldValues plane = allocate_plane_of<float>(rows.width, rows.height);
    if (!plane) return 1;
    // Row-major files a run of pixels per task; Matlab files a run of columns per task, all
    // rows of them, enough runs for every thread to have several; TIFF files a run of whole
    // strips per task, so that no strip is decoded twice. The first failing task in order is
    // the one reported.
    const bool by_columns =
        rows.layout == RowLayout::kMatlabSingle || rows.layout == RowLayout::kMatlabDouble;
    const bool by_parts = rows_read_by_parts(rows);
    std::size_t tasks = 0;
    if (by_columns) {
        const std::size_t least = 4 * std::size_t{pool.size()};
        tasks = rows_parts(rows, 0);
        if (tasks < least) tasks = least;
        if (tasks > rows.width) tasks = rows.width;
    } else if (by_parts) {
        tasks = rows_parts(rows, static_cast<std::size_t>(count));
    } else {
        tasks = static_cast<std::size_t>((count + kPartPixels - 1) / kPartPixels);
    }
    constexpr std::size_t kMostTasks = std::size_t{1} << 16;
    Plane<int> errors = allocate_plane<int>(tasks < kMostTasks ? tasks : kMostTasks);
    if (!errors) return 1;
    // More tasks than the table holds are cut into rounds.
    for (std::size_t done = 0; done < tasks; done += kMostTasks) {
        const std::size_t n = tasks - done < kMostTasks ? tasks - done : kMostTasks;
        pool.for_blocks(n, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k) {
                const std::size_t t = done + k;
                int e = 0;
                const float* got = nullptr;
                if (by_parts) {
                    got =
                        read_rows_part(rows, 0, static_cast<std::size_t>(count), plane.get(),
                                       static_cast<unsigned>(t), static_cast<unsigned>(tasks), &e);
                } else {
                    const std::uint64_t first = std::uint64_t{t} * kPartPixels;
                    const std::size_t m = count - first < kPartPixels
                                              ? static_cast<std::size_t>(count - first)
                                              : kPartPixels;
                    got = read_rows_part(rows, first, m, plane.get() + first, 0, 1, &e);
                }
                errors.get()[k] = got == nullptr ? (e > 0 ? e : -1) : 0;
            }
        });
        for (std::size_t k = 0; k < n; ++k) {
            if (errors.get()[k] == 0) continue;
            *error = errors.get()[k] > 0 ? errors.get()[k] : 0;
            return 2;
        }
    }
    detail::close_tiff_rows(rows.tiff);
    rows.tiff = nullptr;
    ::close(rows.fd);
    rows.fd = -1;
    rows.layout = RowLayout::kWhole;
    rows.whole = std::move(plane);
    return 0;
}

bool open_heightfield_sink(HeightfieldSink& sink, const char* name, int type, std::uint32_t width,
                           std::uint32_t height) {
    if (type != PG8 && type != TGA) return false;
    sink.type = type;
    sink.name = name;
    std::fputs(detail::progress_line(type), stdout);
    if (type == PG8) {
        detail::open_pgm_sink(sink, width, height);
    } else {
        detail::open_targa_sink(sink, width, height);
    }
    return true;
}

void write_heightfield_sink(HeightfieldSink& sink, const float* values, std::uint64_t count) {
    // In pieces that fit a size_t on any build.
    constexpr std::size_t kStep = std::size_t{1} << 30;
    for (std::uint64_t i = 0; i < count; i += kStep) {
        const std::size_t n = count - i < kStep ? static_cast<std::size_t>(count - i) : kStep;
        if (sink.type == PG8) {
            detail::write_pgm_sink(sink, values + i, n);
        } else {
            detail::write_targa_sink(sink, values + i, n);
        }
    }
}

std::size_t sink_bytes(const HeightfieldSink& sink, std::size_t count) noexcept {
    return sink.type == PG8 ? count : 3 * count;
}

void encode_values(const HeightfieldSink& sink, const float* values, std::size_t count,
                   std::uint8_t* out) noexcept {
    if (sink.type == PG8) {
        detail::encode_pgm_values(values, count, out);
    } else {
        detail::encode_targa_values(values, count, out);
    }
}

void write_sink_bytes(HeightfieldSink& sink, const std::uint8_t* bytes, std::size_t size) {
    if (!sink.out.write(bytes, size)) sink.out.fail(sink.name);
}

int finish_heightfield_sink(HeightfieldSink& sink) {
    if (!sink.out.commit()) sink.out.fail(sink.name);
    return 0;
}

void report_rows_failure(const HeightfieldRows& rows, int error) {
    switch (rows.layout) {
        case RowLayout::kTarga:
            std::fprintf(stderr, "Read error, %s file appears truncated.\n", rows.name);
            break;
        case RowLayout::kMatlabSingle:
        case RowLayout::kMatlabDouble:
            errno = error;
            std::perror("Trouble reading data from file.\n");
            break;
        case RowLayout::kTiff:
            detail::report_tiff_failure(rows);
            break;
        default:
            std::fprintf(stderr, "Error reading %s: %s\n", rows.name,
                         error != 0 ? std::strerror(error) : "the file has become shorter");
            break;
    }
}

}  // namespace lt
