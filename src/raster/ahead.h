// GIF, POT and PNG planes decoded ahead, at once: for a program that reads several files one
// after another with read_heightfield, the decode of each GIF, POT or PNG file among them (by gd
// or libspng: the slow part of their reads, which prints nothing) runs on a pool's threads, all
// at once; the reads then take place in the program's order, each printing what
// read_heightfield prints, in the same order, and ending the process where it would. Only the
// time changes: the first failing file in the program's order is the one reported. A file that
// was opened to be looked at and is not decoded ahead stays open for its reader, so that no name
// is opened twice.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/input_file.h"
#include "raster/gif_pot.h"
#include "raster/png.h"
#include "raster/raster.h"
#include "raster/rows.h"

namespace lt {

class ThreadPool;

// One file's decode, or nothing when it was not decoded ahead.
struct DecodedAhead {
    int type = -1;             // GIF, POT or PNG when decoded ahead, else -1
    gif_pot::Decoded decoded;  // GIF and POT
    png::Decoded png;
    // The file, when it was opened and looked at but is not decoded ahead: its first bytes wait in
    // the buffer for the reader, which takes it from there.
    InputFile in;
    bool opened = false;
};

// Decodes ahead, at once on the pool's threads, every one of the count named files that
// read_heightfield would read with the GIF, POT or PNG reader, into ahead[i]. Only regular
// files are looked at (opening a FIFO may wait for its writer, and one pipe may be named twice,
// as /dev/stdin), and only on a pool of two threads or more, when two files or more might be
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
