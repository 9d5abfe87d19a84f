/*
 * Finds a raster's extremes and maps its values through them. Pixels are scanned in pieces on the
 * pool's threads, each piece into an Extremes of its own that is merged into a shared total under
 * a mutex. A raster left in its file passes through one buffer, a round at a time, so memory stays
 * bounded. announce_stretch must accept the extremes before a Stretch is made of them, since it
 * turns away those that would give a zero or infinite span.
 */
#include "raster/stretch.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "common/plane.h"
#include "common/threads.h"
#include "raster/rows_internal.h"

namespace lt {

namespace {

// Pixels per round of the first pass over a streamed raster (4 MiB of floats), and per block
// that one thread scans.
constexpr std::size_t kRoundValues = std::size_t{1} << 20;
constexpr std::size_t kBlockValues = std::size_t{1} << 14;
// Parts a round's read is cut into at most.
constexpr unsigned kMostParts = 64;

// The first number seeds both ends, so the zeros an Extremes starts with never count as pixels: 3,
// NaN, 5 gives min 3, max 5 and values 2.
void scan(const float* v, std::size_t n, Extremes& e) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(v[i])) continue;
        if (e.values == 0 || v[i] < e.min) e.min = v[i];
        if (e.values == 0 || v[i] > e.max) e.max = v[i];
        ++e.values;
    }
}

// A piece of nothing but NaN is passed over, as its zero min and max would otherwise pull the
// total towards 0.
void merge(Extremes& into, const Extremes& e) noexcept {
    if (e.values == 0) return;
    if (into.values == 0 || e.min < into.min) into.min = e.min;
    if (into.values == 0 || e.max > into.max) into.max = e.max;
    into.values += e.values;
}

}  // namespace

Extremes plane_extremes(const float* values, std::uint64_t count, ThreadPool& pool) noexcept {
    Extremes total;
    std::mutex mutex;
    pool.for_blocks(static_cast<std::size_t>(count), kBlockValues,
                    [&](std::size_t begin, std::size_t end) {
                        Extremes e;
                        scan(values + begin, end - begin, e);
                        std::lock_guard<std::mutex> lock(mutex);
                        merge(total, e);
                    });
    return total;
}

int rows_extremes(const HeightfieldRows& rows, ThreadPool& pool, Extremes* out,
                  int* error) noexcept {
    const std::uint64_t count = std::uint64_t{rows.width} * rows.height;
    Extremes total;
    std::mutex mutex;
    const auto scan_block = [&](const float* v, std::size_t n) {
        Extremes e;
        scan(v, n, e);
        std::lock_guard<std::mutex> lock(mutex);
        merge(total, e);
    };
    // A raster already in memory needs neither buffer nor rounds.
    if (rows_are_whole(rows)) {
        *out = plane_extremes(rows.whole.get(), count, pool);
        return 0;
    }
    const std::size_t round = count < kRoundValues ? static_cast<std::size_t>(count) : kRoundValues;
    Plane<float> buffer = allocate_plane<float>(round);
    if (!buffer) return 1;
    const bool by_parts = rows_read_by_parts(rows);
    for (std::uint64_t first = 0; first < count; first += round) {
        const std::size_t n =
            count - first < round ? static_cast<std::size_t>(count - first) : round;
        int errors[kMostParts] = {};
        bool failed[kMostParts] = {};
        if (by_parts) {
            unsigned parts = rows_parts(rows, n);
            parts = parts < 1 ? 1 : parts > kMostParts ? kMostParts : parts;
            // The parts must all be in before any scan, because a part need not be a run of
            // row-major pixels.
            pool.for_blocks(parts, 1, [&](std::size_t begin, std::size_t end) {
                for (std::size_t k = begin; k < end; ++k) {
                    failed[k] =
                        read_rows_part(rows, first, n, buffer.get(), static_cast<unsigned>(k),
                                       parts, &errors[k]) == nullptr;
                }
            });
        }
        // Rounded up so that 64 pieces cover the round: 100 pixels give pieces of 2, and those
        // from k = 50 on start past the end and are skipped.
        const std::size_t piece = (n + kMostParts - 1) / kMostParts;
        pool.for_blocks(kMostParts, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k) {
                const std::size_t at = k * piece;
                // For a source read by parts, failed[k] tells of part k, not of piece k; what is
                // still scanned then does no harm, as the loop below returns before total reaches
                // *out.
                if (at >= n || failed[k]) continue;
                const std::size_t m = n - at < piece ? n - at : piece;
                const float* v = buffer.get() + at;
                if (!by_parts) {
                    v = read_rows_part(rows, first + at, m, buffer.get() + at, 0, 1, &errors[k]);
                    if (v == nullptr) {
                        failed[k] = true;
                        continue;
                    }
                }
                scan_block(v, m);
            }
        });
        // The lowest failed index gives the error, whichever thread failed first.
        for (unsigned k = 0; k < kMostParts; ++k) {
            if (!failed[k]) continue;
            *error = errors[k];
            return 2;
        }
    }
    *out = total;
    return 0;
}

bool rows_may_hold_nodata(const HeightfieldRows& rows) noexcept {
    if (rows_are_whole(rows)) return true;
    const StreamedSource* source = rows.streamed->source;
    return source->may_hold_nodata == nullptr || source->may_hold_nodata(rows);
}

bool announce_stretch(const char* name, const Extremes& e) {
    if (e.values == 0) {
        std::fprintf(stderr, "Error: %s holds nothing but nodata: it cannot be stretched.\n", name);
        return false;
    }
    // to_chars writes no terminator, so a byte of each buffer is held back for it.
    char min[32];
    char max[32];
    *std::to_chars(min, min + sizeof min - 1, e.min).ptr = '\0';
    *std::to_chars(max, max + sizeof max - 1, e.max).ptr = '\0';
    // In double the difference of two finite floats cannot overflow, so only an infinity fails
    // here. This comes before the equality test, which a raster of nothing but infinity would also
    // meet.
    if (!std::isfinite(static_cast<double>(e.max) - e.min)) {
        std::fprintf(stderr, "Error: %s holds values from %s to %s: it cannot be stretched.\n",
                     name, min, max);
        return false;
    }
    // Equal ends would make the span 0, by which stretched divides.
    if (e.min == e.max) {
        std::fprintf(stderr, "Error: %s holds one value throughout (%s): it cannot be stretched.\n",
                     name, min);
        return false;
    }
    std::printf("%s: stretched from %s to %s\n", name, min, max);
    return true;
}

// Works in place. With min 2, span 4, lo 10 and hi 20, the value 3 has t = 0.25 and becomes 7.5 +
// 5 = 12.5.
void stretch_values(const Stretch& s, float* values, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) values[i] = stretched(s, values[i]);
}

}  // namespace lt
