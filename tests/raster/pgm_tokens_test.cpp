// The plain PGM reader's fast paths for integer samples (64 bytes at a time, then 8, then a
// byte at a time) against the general number rule, on files large enough to reach all of
// them: integers of every length, leading zeros, tokens that are no plain integer (signs,
// fractions, exponents, letters, bytes next to the white-space ones) amid them, every kind of white
// space in runs of any length, tokens across the boundaries of the 64-byte blocks and of the
// reader's buffer.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/raster_io.h"

namespace lt::test {
namespace {

struct PlainFile {
    std::string text;
    std::vector<float> want;
};

PlainFile make_file(std::uint32_t seed, std::size_t count, double maximum, bool only_integers) {
    // Bytes next to the white-space ones (0x0E, 0x08, 0x1F, and 0xA0, 0x89, 0x8D with the
    // high bit) are none: the token goes on through them,
    // and one that begins with such a byte is no number.
    static const char* const kOdd[] = {"1.5",
                                       "+7",
                                       "-3",
                                       "1e2",
                                       ".5",
                                       "7abc",
                                       "abc",
                                       "00",
                                       "0.0",
                                       "2E-1",
                                       "9.",
                                       "1e",
                                       "-0",
                                       "#5",
                                       "5\x0e"
                                       "7",
                                       "7\x08",
                                       "3\xa0"
                                       "1",
                                       "4\x89",
                                       "6\x8d"
                                       "2",
                                       "8\x1f",
                                       "\x0e"
                                       "7",
                                       "\xa0"
                                       "5",
                                       "\x89"
                                       "3",
                                       "\x08"
                                       "9"};
    static const char* const kSpace[] = {" ", "\n", "\t", "\r\n", "  ", "\v", "\f", " \n"};
    PlainFile f;
    f.text = "P2\n" + std::to_string(count) + " 1\n" + std::to_string(maximum) + "\n";
    std::uint32_t state = seed;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (std::size_t i = 0; i < count; ++i) {
        std::string token;
        const std::uint32_t kind = next() % 16;
        if (!only_integers && kind == 0) {
            token = kOdd[next() % (sizeof kOdd / sizeof kOdd[0])];
        } else {
            // 1 to 12 digits, some with leading zeros.
            const std::uint32_t digits = kind < 10 ? 1 + next() % 3 : 1 + next() % 12;
            for (std::uint32_t d = 0; d < digits; ++d) {
                token +=
                    static_cast<char>('0' + (d == 0 && kind != 15 ? 1 + next() % 9 : next() % 10));
            }
        }
        f.text += token;
        const std::uint32_t space = next() % 32;
        f.text += space < 24 ? " " : kSpace[space % 8];
        const float sample = static_cast<float>(std::strtod(token.c_str(), nullptr));
        f.want.push_back(static_cast<float>(static_cast<double>(sample) / maximum));
    }
    return f;
}

TEST(PgmTokens, FastPathsGiveTheGeneralRulesValues) {
    TempDir dir;
    const struct {
        std::uint32_t seed;
        std::size_t count;
        double maximum;
        bool only_integers;
    } cases[] = {
        {1, 200000, 255, true},    // long runs of the fastest path, buffer boundaries inside
        {2, 200000, 255, false},   // odd tokens every so often
        {3, 100000, 1000, false},  // quotients beyond the table of small samples
        {4, 100000, 65535, true},
        {5, 70, 255, true},  // fewer bytes than one 64-byte block and its margin
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        const PlainFile f = make_file(c.seed, c.count, c.maximum, c.only_integers);
        const std::string path = dir.file("plain.pgm");
        write_file(path, f.text);
        const ReadResult r = read_with(read_pgm, path);
        ASSERT_TRUE(r.outcome.returned()) << r.outcome.err;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.outcome.out, std::to_string(c.count) + " elements read.\n");
        ASSERT_EQ(r.width, c.count);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < c.count && wrong < 5; ++i) {
            if (r.values[i] == f.want[i]) continue;
            ++wrong;
            ADD_FAILURE() << "sample " << i << ": have " << r.values[i] << ", want " << f.want[i];
        }
    }
}

}  // namespace
}  // namespace lt::test
