// Streamed rasters: the dispatch of open_heightfield_rows (the same choice of reader as
// read_heightfield) and of the block reads and sinks, through the capabilities that the rows
// of formats.def name (raster/rows_internal.h); the format files do the reading and writing.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/checked.h"
#include "common/input_file.h"
#include "common/obtain_plane.h"
#include "common/threads.h"
#include "raster/read_request.h"
#include "raster/rows_internal.h"

namespace lt {

namespace {

// Pixels per part of a row-major block: one pread of a few hundred kilobytes.
constexpr std::size_t kPartPixels = 1 << 16;

bool streamed(const HeightfieldRows& rows) {
    return rows.streamed != nullptr;
}

// The source's close hook runs first, while the descriptor and the struct it is handed still
// exist; the descriptor and the struct go after it. Clearing the pointer makes a second call do
// nothing, so the destructor, a reopen and make_rows_whole can all use it.
void drop_streamed(HeightfieldRows& rows) noexcept {
    StreamedRows* s = rows.streamed;
    if (s == nullptr) return;
    if (s->source->close != nullptr) s->source->close(*s);
    if (s->fd >= 0) ::close(s->fd);
    delete s;
    rows.streamed = nullptr;
}

}  // namespace

HeightfieldRows::~HeightfieldRows() {
    drop_streamed(*this);
}

bool rows_are_whole(const HeightfieldRows& rows) noexcept {
    return !streamed(rows);
}

// Gives a reader the raster to leave its pixels in, or null when it must read them all now: the
// caller asked for no streaming, or the input is not a regular file, so no size can bound later
// reads at an offset. *size is set only when the result is not null.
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

// Switches rows to streaming from a duplicate of the reader's descriptor. Where the type's source
// has a close hook, state is taken over whatever the result: kept in rows on success, released
// through the hook on failure. A false return leaves rows as it was.
bool start_rows(HeightfieldRows& rows, InputFile& in, const char* name, int type, void* state,
                std::uint32_t width, std::uint32_t height, std::uint64_t data_offset,
                std::uint64_t stored) noexcept {
    const StreamedSource* source = streamed_source_of(type);
    StreamedRows* s = source != nullptr ? new (std::nothrow) StreamedRows : nullptr;
    // A descriptor of its own: the reader closes its input as a whole read does.
    const int fd = s != nullptr ? ::fcntl(in.descriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    // One test covers three failures: no source for the type, no memory for the struct, and no
    // duplicate descriptor. The struct may therefore be null here, which delete accepts.
    if (fd < 0) {
        if (source != nullptr && source->close != nullptr) {
            // The hook takes a StreamedRows, and s may not exist, so a local one carries state to
            // it.
            StreamedRows unused;
            unused.state = state;
            source->close(unused);
        }
        delete s;
        return false;
    }
    // Nothing below can fail, so only now is an earlier streamed source given up.
    drop_streamed(rows);
    s->source = source;
    s->fd = fd;
    s->data_offset = data_offset;
    s->stored = stored;
    s->state = state;
    rows.streamed = s;
    rows.whole.reset();
    rows.name = name;
    rows.width = width;
    rows.height = height;
    return true;
}

// Returns 0 once all n bytes are in, a positive errno on a failed read, and -1 when the file ends
// first. read_rows_part reads the sign of a source's status the same way.
int read_at(int fd, void* dst, std::size_t n, std::uint64_t offset) noexcept {
    auto* p = static_cast<std::uint8_t*>(dst);
    while (n > 0) {
        const ssize_t k = ::pread(fd, p, n, static_cast<off_t>(offset));
        if (k < 0) {
            // A signal came before any byte was transferred, so the same read is repeated with
            // pointer, count and offset unchanged.
            if (errno == EINTR) continue;
            return errno != 0 ? errno : EIO;
        }
        if (k == 0) return -1;
        // pread may return fewer bytes than asked for; all three move together so that the next
        // turn continues where this one stopped.
        p += k;
        n -= static_cast<std::size_t>(k);
        offset += static_cast<std::uint64_t>(k);
    }
    return 0;
}

int open_heightfield_rows(HeightfieldRows& rows, std::uint32_t& width, std::uint32_t& height,
                          const char* name) {
    return open_heightfield_rows(rows, width, height, name, ReadRequest{});
}

// The request is a copy, so filling it in leaves the caller's untouched. Width and height are
// copied into rows even when the status is not 0.
int open_heightfield_rows(HeightfieldRows& rows, std::uint32_t& width, std::uint32_t& height,
                          const char* name, ReadRequest request) {
    drop_streamed(rows);
    rows.name = name;
    // This pointer is what lets rows_request answer a reader with something other than null;
    // without it every file would be read whole into rows.whole.
    request.rows = &rows;
    request.variable = rows.variable;
    request.georeference = &rows.georeference;
    request.raw_width = rows.raw_width;
    request.raw_height = rows.raw_height;
    const int status =
        read_heightfield_as(rows.whole, width, height, name, type_of_name(name), request);
    rows.width = width;
    rows.height = height;
    return status;
}

bool rows_read_by_parts(const HeightfieldRows& rows) noexcept {
    return streamed(rows) && rows.streamed->source->by_parts;
}

unsigned rows_parts(const HeightfieldRows& rows, std::size_t count) noexcept {
    if (!streamed(rows)) return 1;
    if (rows.streamed->source->by_parts) return rows.streamed->source->parts(rows, count);
    // Rounded up: 200000 pixels give 4 parts. A count of 0 gives 0 parts, which read_rows_part
    // takes as 1.
    return static_cast<unsigned>((count + kPartPixels - 1) / kPartPixels);
}

const float* read_rows_part(const HeightfieldRows& rows, std::uint64_t first, std::size_t count,
                            float* buffer, unsigned part, unsigned parts, int* error) noexcept {
    // A whole plane needs no copy: the buffer and the part numbers are ignored, and the result
    // points into the plane.
    if (!streamed(rows)) return rows.whole.get() + first;
    if (parts == 0) parts = 1;
    const StreamedSource& source = *rows.streamed->source;
    int status = 0;
    if (source.by_parts) {
        status = source.read(rows, first, count, part, parts, buffer);
    } else {
        // Each part ends where the next begins, so the parts leave no gap and no overlap: 10
        // pixels in 3 parts are 0 to 3, 3 to 6 and 6 to 10. The product is taken in 64 bits so
        // that it does not wrap where size_t is narrower.
        const std::size_t begin = static_cast<std::size_t>(std::uint64_t{count} * part / parts);
        const std::size_t end = static_cast<std::size_t>(std::uint64_t{count} * (part + 1) / parts);
        status = source.read(rows, first + begin, end - begin, 0, 1, buffer + begin);
    }
    // *error is written only on failure, and a negative status becomes 0 there.
    if (status == 0) return buffer;
    *error = status > 0 ? status : 0;
    return nullptr;
}

int make_rows_whole(HeightfieldRows& rows, int* error) noexcept {
    ThreadPool pool(1);
    return make_rows_whole(rows, pool, error);
}

// On failure rows stays streamed, so report_rows_failure can still reach the source; the new plane
// is simply freed.
int make_rows_whole(HeightfieldRows& rows, ThreadPool& pool, int* error) noexcept {
    if (!streamed(rows)) return 0;
    const std::uint64_t count = std::uint64_t{rows.width} * rows.height;
    HeightfieldValues plane = allocate_plane_of<float>(rows.width, rows.height);
    if (!plane) return 1;
    // Row-major files a run of pixels per task; a source read by parts in the parts it asks for
    // (Matlab files a run of columns per task, enough for every thread to have several; TIFF
    // files a run of whole strips per task, so that no strip is decoded twice). The first
    // failing task in order is the one reported.
    const StreamedSource& source = *rows.streamed->source;
    const bool by_parts = source.by_parts;
    // For a row-major raster of 1000 x 1000 pixels this is 16 tasks, the last holding the
    // remaining 16960 pixels.
    const std::size_t tasks =
        by_parts ? source.whole_parts(rows, pool.size())
                 : static_cast<std::size_t>((count + kPartPixels - 1) / kPartPixels);
    constexpr std::size_t kMostTasks = std::size_t{1} << 16;
    // One slot per task of a round, reused by the next round, so the table stays at 65536 entries
    // at most however large the raster is.
    Plane<int> errors = allocate_plane<int>(tasks < kMostTasks ? tasks : kMostTasks);
    if (!errors) return 1;
    // More tasks than the table holds are cut into rounds.
    for (std::size_t done = 0; done < tasks; done += kMostTasks) {
        const std::size_t n = tasks - done < kMostTasks ? tasks - done : kMostTasks;
        // Tasks share no slot, so the table needs no lock; k counts within the round, t over the
        // whole raster.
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
                    // Each run is passed as a block of its own in a single part. read_rows_part
                    // fills from the start of the buffer it gets, hence the shifted plane pointer.
                    const std::uint64_t first = std::uint64_t{t} * kPartPixels;
                    const std::size_t m = count - first < kPartPixels
                                              ? static_cast<std::size_t>(count - first)
                                              : kPartPixels;
                    got = read_rows_part(rows, first, m, plane.get() + first, 0, 1, &e);
                }
                // A file cut short comes back as null with e at 0, which would look like success
                // in the table; it is stored as -1 and turned back into 0 below.
                errors.get()[k] = got == nullptr ? (e > 0 ? e : -1) : 0;
            }
        });
        // Scanned in task order after the round is done, so the error reported does not depend on
        // which thread failed first. A failure also keeps later rounds from starting.
        for (std::size_t k = 0; k < n; ++k) {
            if (errors.get()[k] == 0) continue;
            *error = errors.get()[k] > 0 ? errors.get()[k] : 0;
            return 2;
        }
    }
    // The source is dropped only after the last read, and the plane then takes its place.
    drop_streamed(rows);
    rows.whole = std::move(plane);
    return 0;
}

bool has_heightfield_sink(int type) noexcept {
    return streamed_sink_of(type) != nullptr;
}

std::size_t sink_value_bytes(int type) noexcept {
    const StreamedSink* format = streamed_sink_of(type);
    return format != nullptr ? format->value_bytes : 0;
}

bool open_heightfield_sink(HeightfieldSink& sink, const char* name, int type, std::uint32_t width,
                           std::uint32_t height) {
    const StreamedSink* format = streamed_sink_of(type);
    if (format == nullptr) return false;
    // Set before the open hook runs, since the hook gets them only through the sink.
    sink.format = format;
    sink.name = name;
    std::fputs(progress_line(type), stdout);
    format->open(sink, width, height);
    return true;
}

void write_heightfield_sink(HeightfieldSink& sink, const float* values, std::uint64_t count) {
    // In pieces that fill the output's buffer.
    const std::size_t step = OutputFile::kBufferSize / sink.format->value_bytes;
    for (std::uint64_t i = 0; i < count; i += step) {
        const std::size_t n = count - i < step ? static_cast<std::size_t>(count - i) : step;
        const std::size_t size = n * sink.format->value_bytes;
        // Values are encoded straight into the output's own buffer; advance then counts the bytes
        // as written.
        std::uint8_t* p = sink.out.room(size);
        if (p == nullptr) sink.out.fail(sink.name);
        sink.format->encode(values + i, n, p);
        sink.out.advance(size);
    }
}

std::size_t sink_bytes(const HeightfieldSink& sink, std::size_t count) noexcept {
    return sink.format->value_bytes * count;
}

void encode_values(const HeightfieldSink& sink, const float* values, std::size_t count,
                   std::uint8_t* out) noexcept {
    sink.format->encode(values, count, out);
}

// Bytes land in call order, so blocks encoded on several threads must be handed over in raster
// order.
void write_sink_bytes(HeightfieldSink& sink, const std::uint8_t* bytes, std::size_t size) {
    if (!sink.out.write(bytes, size)) sink.out.fail(sink.name);
}

int finish_heightfield_sink(HeightfieldSink& sink) {
    // The optional finish hook comes before the commit, while the output is still open to it.
    if (sink.format->finish != nullptr) sink.format->finish(sink);
    if (!sink.out.commit()) sink.out.fail(sink.name);
    return 0;
}

void report_rows_failure(const HeightfieldRows& rows, int error) {
    // Prints nothing for a whole plane, which has no source left to word the failure.
    if (streamed(rows)) rows.streamed->source->report(rows, error);
}

}  // namespace lt
