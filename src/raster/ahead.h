// Planes decoded ahead, at once: for a program that reads several files one after another with
// read_heightfield, the decode of each file among them whose format can decode ahead (GIF, POT
// and PNG, by gd or libspng: the slow part of their reads, which prints nothing) runs on a pool's
// threads, all at once; the reads then take place in the program's order, each printing what
// read_heightfield prints, in the same order, and ending the process where it would. Only the
// time changes: the first failing file in the program's order is the one reported. A file that
// was opened to be looked at and is not decoded ahead stays open for its reader, so that no name
// is opened twice.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/input_file.h"
#include "raster/raster.h"
#include "raster/rows.h"

namespace lt {

class ThreadPool;

// A format's decode-ahead, the capability a row of formats.def may name: its reader in two
// parts, a decode that prints nothing and ends nothing (so that it may run on any thread,
// several at once) and a finish with the reader's messages.
struct AheadDecoder {
    // Decodes the open input from its first byte; the decode, which finish or drop frees. Null,
    // with the input untouched, when there is no memory to keep a decode in.
    void* (*decode)(InputFile& in);
    // The rows of the decode still to be made values (0 for none); make_rows makes rows
    // [begin, end), different rows on several threads at once; rows_made frees what they were
    // made from, once all are made. Null for a decode that leaves none.
    std::uint32_t (*rows)(const void* decode) noexcept;
    void (*make_rows)(void* decode, std::uint32_t begin, std::uint32_t end);
    void (*rows_made)(void* decode) noexcept;
    // Hands the raster over, or prints the reader's message and ends the process, as the
    // reader would; the reader's status. Frees the decode.
    int (*finish)(void* decode, HeightfieldValues& values, std::uint32_t& width,
                  std::uint32_t& height, const char* name);
    void (*drop)(void* decode) noexcept;
};

// One file's decode, or nothing when it was not decoded ahead.
struct DecodedAhead {
    DecodedAhead() = default;
    ~DecodedAhead();
    DecodedAhead(const DecodedAhead&) = delete;
    DecodedAhead& operator=(const DecodedAhead&) = delete;

    const AheadDecoder* decoder = nullptr;  // the format's, when decoded ahead
    void* decode = nullptr;
    // The file, when it was opened and looked at but is not decoded ahead: its first bytes wait in
    // the buffer for the reader, which takes it from there.
    InputFile in;
    bool opened = false;
    bool candidate = false;  // while decode_ahead has yet to look at its file
};

// Decodes ahead, at once on the pool's threads, every one of the count named files that
// read_heightfield would read with a reader whose row names a decode-ahead, into ahead[i]. Only
// regular files are looked at (opening a FIFO may wait for its writer, and one pipe may be named
// twice, as /dev/stdin), and only on a pool of two threads or more, when two files or more might be
// decoded ahead; a file that cannot be opened is left to read_heightfield, whose message it
// gets. Every other file it opened is kept open in ahead[i].in. Prints nothing and ends nothing.
void decode_ahead(const char* const* names, std::size_t count, DecodedAhead* ahead,
                  ThreadPool& pool);

// Reads name as read_heightfield does, with the decode in ahead when it holds one: the same
// messages, on the same streams and in the same order, the same status and the same ending.
[[nodiscard]] int read_heightfield_ahead(HeightfieldValues& values, std::uint32_t& width,
                                         std::uint32_t& height, const char* name,
                                         DecodedAhead& ahead);

// open_heightfield_rows with what ahead holds: the decode, the open file, or nothing (when the
// name is opened here).
[[nodiscard]] int open_heightfield_rows_ahead(HeightfieldRows& rows, std::uint32_t& width,
                                              std::uint32_t& height, const char* name,
                                              DecodedAhead& ahead);

}  // namespace lt
