// The formats' part of streamed rasters and sinks (raster/rows.h): the capabilities a row of
// formats.def may name, and what the format files use to fill them in. Internal to the raster
// library: not installed.
//
// A format that can leave a raster's pixels in a regular file defines one constant
// StreamedSource and names it in its row; its reader, given a request for rows (see
// raster/read_request.h), calls start_rows once it has read and checked the header. A format
// whose files can be written a run of values at a time defines one constant StreamedSink and
// names it in its row. rows.cpp reaches the formats through these alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "raster/rows.h"

namespace lt {

class InputFile;
class ThreadPool;
struct ReadRequest;
struct WriteRequest;

// A streamed raster's reads, in its format's file.
struct StreamedSource {
    // Reads the pixels [first, first + count) into out, or, when the source reads by parts,
    // part `part` of `parts` of them (its own elements of out; see rows.h). 0, an errno, or -1
    // when the file has become shorter. A source that does not read by parts is called with
    // parts 1 on any sub-range of the raster.
    int (*read)(const HeightfieldRows& rows, std::uint64_t first, std::size_t count, unsigned part,
                unsigned parts, float* out) noexcept;
    // True when a part is a run of columns or of strips, which holds more than one run of
    // row-major pixels: a block is then read whole, in parts, before its pixels are used.
    bool by_parts;
    // The parts suggested for a block of count pixels (by_parts sources; the others are split
    // by rows.cpp into runs of pixels).
    unsigned (*parts)(const HeightfieldRows& rows, std::size_t count) noexcept;
    // The parts in which the whole raster is best read on `threads` threads (by_parts sources).
    unsigned (*whole_parts)(const HeightfieldRows& rows, unsigned threads) noexcept;
    // Prints the failure of a read, error as read gave it, in the words of the whole read.
    void (*report)(const HeightfieldRows& rows, int error);
    // Frees the format's state of the raster (StreamedRows::state); null when it keeps none.
    void (*close)(StreamedRows& streamed) noexcept;
    // False when no pixel of the raster can be nodata (NaN), as its header says; null when any
    // may be, which only a pass over the pixels tells.
    bool (*may_hold_nodata)(const HeightfieldRows& rows) noexcept = nullptr;
};

// What every streamed raster holds, and the format's own state.
struct StreamedRows {
    const StreamedSource* source = nullptr;
    int fd = -1;                    // the file, a descriptor of its own
    std::uint64_t data_offset = 0;  // of pixel 0 (as the format counts it)
    std::uint64_t stored = 0;       // pixels the file holds
    void* state = nullptr;          // the format's, freed by source->close
};

// The format's state of a streamed raster, as the format file made it.
template <class State>
State& rows_state(const HeightfieldRows& rows) noexcept {
    return *static_cast<State*>(rows.streamed->state);
}

// The source of type's row, or null when the type has none (formats.cpp).
const StreamedSource* streamed_source_of(int type) noexcept;

// The rows of a request that asks for them, when the input is a regular file: *size then holds
// the file's size. Null, when the raster must be read whole.
HeightfieldRows* rows_request(const ReadRequest& request, InputFile& in,
                              std::uint64_t* size) noexcept;

// Leaves the raster in in's file, read through the source of type's row, with state as the
// format's state (freed by the source's close from then on, also when this fails). False, with
// rows unchanged, when the type has no source or the file cannot be kept open for it (the
// raster is then read whole).
[[nodiscard]] bool start_rows(HeightfieldRows& rows, InputFile& in, const char* name, int type,
                              void* state, std::uint32_t width, std::uint32_t height,
                              std::uint64_t data_offset, std::uint64_t stored) noexcept;

// pread(2) of exactly n bytes at offset: 0, an errno, or -1 when the file ends first.
int read_at(int fd, void* dst, std::size_t n, std::uint64_t offset) noexcept;

// A format's sink.
struct StreamedSink {
    // Creates sink.name's file and writes its header, as the format's writer does.
    void (*open)(HeightfieldSink& sink, std::uint32_t width, std::uint32_t height);
    // Bytes a value takes in the file: at least 1, at most OutputFile::kBufferSize.
    std::size_t value_bytes;
    // The bytes of count values, a function of the values alone.
    void (*encode)(const float* values, std::size_t count, std::uint8_t* out) noexcept;
    // Writes what follows the values, before the file is moved into place; null when nothing
    // does.
    void (*finish)(HeightfieldSink& sink);
};

// The sink of type's row, or null when the type has none (formats.cpp).
const StreamedSink* streamed_sink_of(int type) noexcept;

// write_heightfield, with the writer on pool's threads when the row of name's type names one
// that takes a pool (formats.def's pooled column): the same bytes, messages and status.
[[nodiscard]] int write_heightfield(const float* values, std::uint32_t width, std::uint32_t height,
                                    const char* name, ThreadPool& pool);
// The same with a request (raster/read_request.h): the row's requested writer when the request
// asks anything (not its defaults) of a row that names one (formats.def's requested column), else
// as without it.
[[nodiscard]] int write_heightfield(const float* values, std::uint32_t width, std::uint32_t height,
                                    const char* name, ThreadPool& pool,
                                    const WriteRequest& request);
// write_heightfield with a request and no pool, the same way.
[[nodiscard]] int write_heightfield(const float* values, std::uint32_t width, std::uint32_t height,
                                    const char* name, const WriteRequest& request);

// The line write_heightfield_as prints before the writer of type runs ("" for none).
const char* progress_line(int type);

// The warning of a name whose ending is no file type, as read_heightfield prints it; the type
// the name is read as (PGM, whose reader hands the file to the content check).
int type_of_name(const char* name);

// TIFF's part (tiff.cpp): the checked image and its libtiff handles, and its reads.
namespace detail {
struct TiffRows;
int read_tiff_rows(const HeightfieldRows& rows, std::uint64_t first, std::size_t count,
                   unsigned part, unsigned parts, float* out) noexcept;
[[nodiscard]] unsigned tiff_parts(const HeightfieldRows& rows, std::size_t count) noexcept;
void report_tiff_failure(const HeightfieldRows& rows);
void close_tiff_rows(TiffRows* tiff) noexcept;
}  // namespace detail

}  // namespace lt
