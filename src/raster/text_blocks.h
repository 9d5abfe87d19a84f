// What the text writers (plain PGM, Octave) share: their text cut into blocks of a bounded size,
// made on a pool's threads a batch of blocks at a time while the batch before is written.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "common/checked.h"
#include "common/output_file.h"
#include "common/plane.h"
#include "common/threads.h"

namespace lt {

// Writes blocks blocks of text to out, block k made by make(k, dst), which writes at most
// block_bytes bytes at dst and returns their end, kBatch blocks to a batch: the same bytes
// whatever the number of threads. Only the write task touches the file; a failed write is
// reported with out.fail(name), from this thread, once its step is over. False, with nothing
// written, when the buffers cannot be had.
template <std::size_t kBatch, class Make>
[[nodiscard]] bool write_text_blocks(OutputFile& out, ThreadPool& pool, std::size_t blocks,
                                     std::size_t block_bytes, const char* name, Make&& make) {
    std::size_t bytes = 0;
    if (!plane_bytes(2 * kBatch, block_bytes, 1, &bytes)) return false;
    Plane<char> text = allocate_plane<char>(bytes);
    if (!text) return false;
    const std::size_t batches = (blocks + kBatch - 1) / kBatch;
    const auto blocks_of = [&](std::size_t j) {
        const std::size_t first = j * kBatch;
        return blocks - first < kBatch ? blocks - first : kBatch;
    };
    const auto block_text = [&](std::size_t j, std::size_t b) {
        return text.get() + ((j % 2) * kBatch + b) * block_bytes;
    };
    std::size_t lengths[2][kBatch];
    int write_error = 0;
    pipeline_batches(
        pool, batches, blocks_of,
        [&](std::size_t j, std::size_t b) {
            char* start = block_text(j, b);
            lengths[j % 2][b] = static_cast<std::size_t>(make(j * kBatch + b, start) - start);
        },
        [&](std::size_t j) {
            for (std::size_t b = 0; b < blocks_of(j); ++b) {
                if (!out.write(block_text(j, b), lengths[j % 2][b])) {
                    write_error = errno != 0 ? errno : EIO;
                    return;
                }
            }
        },
        [&](std::size_t) { return write_error == 0; });
    if (write_error != 0) {
        errno = write_error;
        out.fail(name);
    }
    return true;
}

}  // namespace lt
