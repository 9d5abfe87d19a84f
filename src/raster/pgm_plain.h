// The plain PGM reader's sample readers, apart from read_pgm so that tests can hold the
// parallel one against the sequential one on any input, thread count and window size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lt {

class InputFile;
class ThreadPool;

namespace pgm_plain {

// Reads up to count plain samples from in, token by token, into out (count values long), each
// the real number at the start of its token rounded to float and divided by maximum; returns
// how many it read, fewer than count only when the file ends first.
std::uint64_t read_samples(InputFile& in, float* out, std::uint64_t count, double maximum);

// The same samples, read in windows of window bytes of text whose whole tokens are counted and
// then converted in pieces of about piece bytes on the pool's threads; a token longer than a
// window is read as it streams past. A null pool: the reader makes one of thread_count()
// threads when the text is large, and runs on the caller alone when it is not. Whatever the
// pool, window and piece, the values and the count are those of read_samples.
std::uint64_t read_samples_parallel(InputFile& in, float* out, std::uint64_t count, double maximum,
                                    ThreadPool* pool, std::size_t window, std::size_t piece);

}  // namespace pgm_plain
}  // namespace lt
