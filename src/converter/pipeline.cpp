#include "converter/pipeline.h"

#include <cmath>
#include <mutex>

namespace lt {

namespace {

// Parts a plane's block read is cut into at most: enough to keep every thread busy.
constexpr unsigned kMostParts = 64;

unsigned parts_of(const HeightfieldRows& rows, std::size_t count) {
    const unsigned parts = rows_parts(rows, count);
    return parts < 1 ? 1 : parts > kMostParts ? kMostParts : parts;
}

// The read failures of a round, from any thread: the one of the first plane, and of its first
// part or block, is the one reported.
class Failures {
  public:
    void note(int plane, std::size_t at, int error) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (plane_ < 0 || plane < plane_ || (plane == plane_ && at < at_)) {
            plane_ = plane;
            at_ = at;
            error_ = error;
        }
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        plane_ = -1;
    }
    bool none() {
        std::lock_guard<std::mutex> lock(mutex_);
        return plane_ < 0;
    }
    int plane() const { return plane_; }
    int error() const { return error_; }

  private:
    std::mutex mutex_;
    int plane_ = -1;
    std::size_t at_ = 0;
    int error_ = 0;
};

}  // namespace

bool allocate_rounds(RoundBuffers& buffers, const HeightfieldRows* const planes[3],
                     std::uint64_t count) noexcept {
    buffers.pixels = count < kRoundPixels ? static_cast<std::size_t>(count) : kRoundPixels;
    for (int p = 0; p < 3; ++p) {
        if (!rows_read_by_parts(*planes[p])) continue;
        buffers.samples[p] = allocate_plane<float>(buffers.pixels);
        if (!buffers.samples[p]) return false;
    }
    for (Plane<std::uint8_t>& b : buffers.bgr) {
        b = allocate_plane<std::uint8_t>(3 * buffers.pixels);
        if (!b) return false;
    }
    return true;
}

bool allocate_alpha(RoundBuffers& buffers) noexcept {
    for (Plane<std::uint8_t>& a : buffers.alpha) {
        a = allocate_plane<std::uint8_t>(buffers.pixels);
        if (!a) return false;
    }
    return true;
}

int convert_rounds(ThreadPool& pool, const HeightfieldRows* const planes[3],
                   const HslRanges& ranges, RoundBuffers& buffers, RgbStream& stream) {
    const std::uint64_t count = std::uint64_t{planes[0]->width} * planes[0]->height;
    bool by_columns[3];
    for (int p = 0; p < 3; ++p) by_columns[p] = rows_read_by_parts(*planes[p]);
    const std::size_t rounds =
        buffers.pixels == 0 ? 0 : static_cast<std::size_t>((count - 1) / buffers.pixels + 1);
    const auto pixels_of = [&](std::size_t j) {
        const std::uint64_t first = std::uint64_t{j} * buffers.pixels;
        return count - first < buffers.pixels ? static_cast<std::size_t>(count - first)
                                              : buffers.pixels;
    };
    Failures failures;
    bool written = true;
    int status = 0;
    // Round j is made on the pool while round j - 1 is written, one more task of its block loop.
    pipeline_batches(
        pool, rounds,
        [&](std::size_t j) {
            const std::uint64_t first = std::uint64_t{j} * buffers.pixels;
            const std::size_t n = pixels_of(j);
            failures.clear();
            // Planes read by rounds first, the whole round at once: each part is a run of
            // columns (Matlab) or of strips (TIFF).
            unsigned parts[3] = {0, 0, 0};
            unsigned tasks = 0;
            for (int p = 0; p < 3; ++p) {
                if (by_columns[p]) parts[p] = parts_of(*planes[p], n);
                tasks += parts[p];
            }
            if (tasks > 0) {
                pool.for_blocks(tasks, 1, [&](std::size_t begin, std::size_t end) {
                    for (std::size_t t = begin; t < end; ++t) {
                        int p = 0;
                        std::size_t part = t;
                        while (part >= parts[p]) part -= parts[p++];
                        int error = 0;
                        if (read_rows_part(*planes[p], first, n, buffers.samples[p].get(),
                                           static_cast<unsigned>(part), parts[p],
                                           &error) == nullptr) {
                            failures.note(p, t, error);
                        }
                    }
                });
            }
            return (n + kBlockPixels - 1) / kBlockPixels;
        },
        // Then every block: its samples of the other planes read (or found in a whole plane)
        // and converted while they are in the cache. A failure of a plane read by rounds does
        // not stop these reads, so that the failure of the first plane in order is reported.
        [&](std::size_t j, std::size_t block) {
            const std::uint64_t first = std::uint64_t{j} * buffers.pixels;
            const std::size_t n = pixels_of(j);
            const std::size_t begin = block * kBlockPixels;
            const std::size_t end = n - begin < kBlockPixels ? n : begin + kBlockPixels;
            std::uint8_t* bgr = buffers.bgr[j % 2].get();
            std::uint8_t* alpha = buffers.alpha[j % 2].get();
            // Row-major samples are read a piece at a time into a buffer of this thread's
            // own, which the cache keeps between the read and the conversion.
            float piece[3][kPiecePixels];
            for (std::size_t at = begin; at < end; at += kPiecePixels) {
                const std::size_t k = end - at < kPiecePixels ? end - at : kPiecePixels;
                const float* samples[3];
                bool ok = true;
                for (int p = 0; p < 3; ++p) {
                    if (by_columns[p]) {
                        samples[p] = buffers.samples[p].get() + at;
                        continue;
                    }
                    int error = 0;
                    samples[p] = read_rows_part(*planes[p], first + at, k, piece[p], 0, 1, &error);
                    if (samples[p] == nullptr) {
                        failures.note(p, at, error);
                        ok = false;
                    }
                }
                if (!ok) return;
                convert_hsl_to_bgr(samples[0], samples[1], samples[2], k, ranges, bgr + 3 * at);
                if (alpha != nullptr) {
                    for (std::size_t i = 0; i < k; ++i) {
                        const bool nodata = std::isnan(samples[0][i]) ||
                                            std::isnan(samples[1][i]) || std::isnan(samples[2][i]);
                        alpha[at + i] = nodata ? 0 : 255;
                    }
                }
            }
        },
        [&](std::size_t j) {
            written = write_rgba_stream(stream, buffers.bgr[j % 2].get(),
                                        buffers.alpha[j % 2].get(), pixels_of(j));
        },
        [&](std::size_t j) {
            // A read failure of this round is reported before a failed write of the round
            // before.
            if (j < rounds && !failures.none()) {
                if (stream.progress != nullptr && stream.progress->finish != nullptr) {
                    stream.progress->finish(stream.progress->context);
                }
                stream.out.discard();
                const int p = failures.plane();
                report_rows_failure(*planes[p], failures.error());
                status = 1;
                return false;
            }
            if (!written) fail_rgb_stream(stream);
            return true;
        });
    return status;
}

}  // namespace lt
