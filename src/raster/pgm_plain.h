// The plain PGM reader's tokenizer and sample readers (pgm_plain.cpp), apart from read_pgm so
// that tests can hold the parallel one against the sequential one on any input, thread count
// and window size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/input_file.h"

namespace lt {

class ThreadPool;

namespace pgm_plain {

// The numbers of the text read last, from which a header field is taken.
struct Text {
    std::uint32_t whole = 0;
    double real = 0.0;
};

// Takes the text ahead, up to the next white space (a token) or the next line feed (the rest
// of a line), and reads its number into *text. False, with *text untouched, when the text is
// empty. Bytes after the number are skipped without being kept.
bool take_text(InputFile& in, bool to_line_end, Text* text);

// Skips white space and reads the next token into *text; false, with *text untouched, at the
// end of the file. *comment tells whether the token begins with '#'.
bool take_token(InputFile& in, Text* text, bool* comment);

// The window of sample text held at once, and the pieces that the threads take from it. The
// fuzz build's small input buffer comes with a small window, so that its inputs reach tokens
// across windows and tokens longer than one.
inline constexpr std::size_t kWindow =
    InputFile::kBufferSize >= (1 << 18) ? std::size_t{8} << 20 : InputFile::kBufferSize;
inline constexpr std::size_t kPiece = kWindow >= (1 << 20) ? std::size_t{1} << 17 : 64;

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
