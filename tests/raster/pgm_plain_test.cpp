// The plain PGM reader's parallel sample reader against its sequential one: the same values,
// bit for bit, and the same count, on tricky and random sample texts, for every sample count
// asked (fewer, as many and more than the text holds), on pools of 1, 2, 3 and 7 threads and
// windows and pieces from one byte up, so that tokens cross windows and pieces, fill them, and
// run longer than many windows. Then lumitint on a plain PGM file of several windows gives the
// same picture and lines on every thread count.

#include "raster/pgm_plain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/input_file.h"
#include "common/threads.h"
#include "support/files.h"
#include "support/run.h"

namespace lt::test {
namespace {

struct Samples {
    std::uint64_t n = 0;
    std::vector<float> values;
};

Samples read_sequential(const std::string& text, std::uint64_t count, double maximum) {
    InputFile in;
    EXPECT_TRUE(in.open_memory(text.data(), text.size()));
    Samples s;
    s.values.assign(count, 0.0f);
    s.n = pgm_plain::read_samples(in, s.values.data(), count, maximum);
    return s;
}

Samples read_parallel(const std::string& text, std::uint64_t count, double maximum,
                      ThreadPool* pool, std::size_t window, std::size_t piece) {
    InputFile in;
    EXPECT_TRUE(in.open_memory(text.data(), text.size()));
    Samples s;
    s.values.assign(count, 0.0f);
    s.n =
        pgm_plain::read_samples_parallel(in, s.values.data(), count, maximum, pool, window, piece);
    return s;
}

// Compares bits, so that infinities and NaNs (a maximum value of 0) count too.
void expect_same(const Samples& have, const Samples& want) {
    EXPECT_EQ(have.n, want.n);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < want.values.size() && wrong < 5; ++i) {
        if (std::memcmp(&have.values[i], &want.values[i], sizeof(float)) == 0) continue;
        ++wrong;
        ADD_FAILURE() << "sample " << i << ": have " << have.values[i] << ", want "
                      << want.values[i];
    }
}

struct Chunking {
    std::size_t window, piece;
};
constexpr Chunking kChunkings[] = {
    {1, 1},       {2, 1},     {3, 2},        {7, 3},
    {16, 4},      {64, 8},    {100, 7},      {200, 64},
    {1000, 1000}, {4096, 64}, {65536, 1024}, {std::size_t{8} << 20, std::size_t{1} << 17}};
constexpr unsigned kThreads[] = {1, 2, 3, 7};

// Every sample count worth asking for a text of the given number of tokens.
std::vector<std::uint64_t> counts_for(std::uint64_t tokens) {
    std::vector<std::uint64_t> counts = {0, 1, tokens / 2, tokens, tokens + 3};
    if (tokens > 1) counts.push_back(tokens - 1);
    return counts;
}

// Threads only matter to a window cut into several pieces: in one of one or two pieces they
// have nothing but the read of the next window to share, which the larger chunkings share too.
bool several_pieces(const Chunking& c) {
    return c.window >= 3 * c.piece;
}

// Every count, pool and chunking; with few_pieces_alone, a window of one or two pieces only
// on the pool of one thread (a window a byte long makes two loops a byte, each waking every
// thread of a pool).
void check_text(const std::string& text, double maximum, ThreadPool* const (&pools)[4],
                bool few_pieces_alone = false) {
    // The tokens the text holds: the count a reader gives when asked for more.
    const std::uint64_t tokens = read_sequential(text, text.size() + 1, maximum).n;
    for (const std::uint64_t count : counts_for(tokens)) {
        const Samples want = read_sequential(text, count, maximum);
        for (std::size_t t = 0; t < 4; ++t) {
            for (const Chunking& c : kChunkings) {
                if (few_pieces_alone && kThreads[t] > 1 && !several_pieces(c)) continue;
                SCOPED_TRACE("count " + std::to_string(count) + ", " + std::to_string(kThreads[t]) +
                             " threads, window " + std::to_string(c.window) + ", piece " +
                             std::to_string(c.piece));
                expect_same(read_parallel(text, count, maximum, pools[t], c.window, c.piece), want);
            }
        }
    }
}

struct Pools {
    ThreadPool one{1}, two{2}, three{3}, seven{7};
    ThreadPool* const list[4] = {&one, &two, &three, &seven};
};

TEST(PgmPlainParallel, TrickyTextsGiveTheSequentialReadersSamples) {
    Pools pools;
    const std::string digits2000(2000, '7');
    const std::string letters3000(3000, 'a');
    const std::string zeros = std::string(1500, '0') + "1.5";
    const struct {
        const char* label;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"white space only", " \t\n\v\f\r  \n"},
        {"one token, no white space after it", "12"},
        {"the text ends inside a token", "1 2 3 45"},
        {"leading and trailing white space", "   1  2\t\t3\n\n"},
        {"every white space byte", "1\t2\n3\v4\f5\r6 7"},
        {"CRLF lines", "10 20\r\n30 40\r\n50\r\n"},
        {"no numbers", "abc # #5 - + . e E -e .e"},
        {"signs, fractions, exponents", "+7 -3 1.5 .5 9. 1e2 2E-1 1e 1e+ -0 0.0 00 1e400 1e-400"},
        {"NUL bytes inside and between tokens",
         std::string("1\0 2\0\0 \0 3", 10) + std::string(" 4\0"
                                                         "5",
                                                         4)},
        {"bytes beside the white space ones",
         "5\x0e"
         "7 7\x08 3\xa0"
         "1 4\x89 6\x8d"
         "2 8\x1f"},
        {"a comment sign is a token here", "# 1 2"},
        {"long integers past every fast path", "123456789 1234567890123456 12345678901234567890"},
        {"a token of 2000 digits between short ones", "1 " + digits2000 + " 2 3"},
        {"a token of 2000 digits at the end", "1 2 " + digits2000},
        {"a token of 3000 letters", letters3000 + " 9 " + letters3000},
        {"1500 leading zeros", zeros + " " + zeros},
        {"digits past the 1024 kept, with a nonzero one dropped",
         "0." + std::string(1100, '0') + "5 " + "1" + std::string(1030, '0') + "1e-1030"},
        {"a huge exponent", "1e" + std::string(40, '9') + " 2e-" + std::string(40, '9')},
    };
    for (const double maximum : {255.0, 1000.0, 65535.0, 0.0, 0.3}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.label) + ", maximum " + std::to_string(maximum));
            check_text(c.text, maximum, pools.list);
        }
    }
}

// Random texts over an alphabet of digits, white space, number signs, letters and bytes
// beside the white space ones, with runs of every length: the tokens fall anywhere against the
// windows and pieces. Windows of one or two pieces are read on one thread only.
TEST(PgmPlainParallel, RandomTextsGiveTheSequentialReadersSamples) {
    Pools pools;
    std::uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    static const char kAlphabet[] = "0123456789012345678901234567890123456789 \t\n\r\v\f .eE+-a#";
    const std::size_t alphabet = sizeof kAlphabet - 1;
    for (int round = 0; round < 36; ++round) {
        std::string text;
        const std::size_t size = next() % (round < 30 ? 300 : 6000);
        while (text.size() < size) {
            const std::uint32_t pick = next() % 64;
            if (pick < 48) {
                text += kAlphabet[next() % alphabet];
            } else if (pick < 52) {
                text += static_cast<char>(next() % 256);  // NUL and high bytes too
            } else if (pick < 62) {
                text += std::to_string(next() % 1000) + " ";
            } else {
                text += std::string(next() % 300, static_cast<char>('0' + next() % 10));
            }
        }
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(text.size()) +
                     " bytes");
        check_text(text, round % 2 ? 255.0 : 4095.0, pools.list, true);
    }
}

// A text of several default windows: the pool the reader makes for itself, and every thread
// count LUMITINT_THREADS asks for, give lumitint the same picture and the same lines.
TEST(PgmPlainParallel, LumitintGivesTheSameBytesOnEveryThreadCount) {
    TempDir dir;
    const std::uint32_t width = 1001, height = 4500;  // 4.5 M samples, about 18 MB of text
    std::string text = "P2\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::uint32_t state = 7;
    for (std::uint64_t i = 0; i < std::uint64_t{width} * height - 5; ++i) {
        state = state * 1664525u + 1013904223u;
        const std::uint32_t r = state >> 8;
        text += std::to_string(r % 256);
        // A few odd tokens, and long ones, among the integers.
        if (r % 100003 == 0) text += ".25e1";
        if (r % 200003 == 0) text += std::string(5000, '0');
        text += r % 17 == 0 ? "\r\n" : " ";
    }
    const std::string path = dir.file("plane.pgm");
    write_file(path, text);
    std::string want_out;
    Bytes want_picture;
    for (const char* threads : {"1", "2", "3", "7", ""}) {
        SCOPED_TRACE(std::string("LUMITINT_THREADS=") + threads);
        RunOptions options;
        options.cwd = dir.path();
        if (*threads != '\0') options.env = {std::string("LUMITINT_THREADS=") + threads};
        const RunResult r = run(LUMITINT_PATH, {path, path, path}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const Bytes picture = read_file(dir.file("hsl.tga"));
        if (want_out.empty()) {
            want_out = r.out;
            want_picture = picture;
            const std::string line = std::to_string(std::uint64_t{width} * height - 5) +
                                     " elements read.\nWarning: 5 points missing.\n";
            EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
            continue;
        }
        EXPECT_EQ(r.out, want_out);
        EXPECT_TRUE(picture == want_picture);
    }
}

}  // namespace
}  // namespace lt::test
