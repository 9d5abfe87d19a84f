// lumitint's work after the planes are open: their pixels are taken a round at a time (a run of
// kRoundPixels pixels, row after row). Column-major planes (and TIFF planes, decoded a strip at
// a time) are read for the whole round first, a run of columns (or of strips) per task; then each
// block of the round is a task that reads its samples of the other planes and converts them from
// HSL to Targa pixels, all on the pool's threads. The rounds are written in order, each by one of
// the pool's threads while the next round's blocks are made (common/threads.h,
// pipeline_batches), all on the calling thread when the pool has one thread.
// Memory is a few rounds, whatever the image's size: a column-major or TIFF plane's round of
// samples and two rounds of output pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "colour/colour.h"
#include "common/plane.h"
#include "common/threads.h"
#include "converter/pixels.h"
#include "raster/rows.h"

namespace lt {

// Pixels per round: 1.5 MiB of output pixels, and 2 MiB of samples for a plane read by rounds.
inline constexpr std::size_t kRoundPixels = std::size_t{1} << 19;

// Pixels per block of a round, the work a thread takes at a time (64 blocks a round keep every
// thread busy to the round's end), and per piece of a block: a piece's samples are read into
// the thread's own buffer (96 KiB on its stack) and converted while they stay in its cache.
inline constexpr std::size_t kBlockPixels = std::size_t{1} << 13;
inline constexpr std::size_t kPiecePixels = std::size_t{1} << 13;

struct RoundBuffers {
    std::size_t pixels = 0;        // per round
    Plane<float> samples[3];       // for the planes read a round at a time
    Plane<std::uint8_t> bgr[2];    // the round written and the round made
    Plane<std::uint8_t> alpha[2];  // with allocate_alpha: 0 where a plane has nodata, else 255
};

// The buffers for an image of count pixels from these planes; false when they cannot be had.
[[nodiscard]] bool allocate_rounds(RoundBuffers& buffers, const HeightfieldRows* const planes[3],
                                   std::uint64_t count) noexcept;

// The alpha bytes of both rounds, after allocate_rounds: convert_rounds then gives every pixel
// where the hue, the saturation or the lightness is nodata (NaN) the alpha 0, every other 255,
// and writes them with the colours. False when they cannot be had.
[[nodiscard]] bool allocate_alpha(RoundBuffers& buffers) noexcept;

// Converts and writes every pixel of the planes to stream, which is open. Returns 0 when all
// are written (the stream is not finished); on a read failure, the failure's report is printed,
// the progress finished and 1 returned, with the output file dropped; a failed write ends the
// process with the writer's report.
[[nodiscard]] int convert_rounds(ThreadPool& pool, const HeightfieldRows* const planes[3],
                                 const HslRanges& ranges, RoundBuffers& buffers, RgbStream& stream);

}  // namespace lt
