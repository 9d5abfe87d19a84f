/*
 * Checks the PGM reader and its plain and raw writers from the outside, through real files and the
 * lines and exit status they give. A read case goes from a byte string to a temporary file,
 * through read_pgm under a wrapper that records output and process end, to a comparison of size,
 * printed lines and samples. Expected samples come from small helpers that repeat the rounding
 * steps, so comparisons are made on bits rather than within a tolerance. Write cases run the
 * writers under the same kind of trap and compare the file's bytes, and one test feeds those files
 * back into the reader. Several cases depend on the reader's buffer size, the process's data limit
 * or LUMITINT_THREADS; the last two are put back after use.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/input_file.h"
#include "raster/raster.h"
#include "support/files.h"
#include "support/outside.h"
#include "support/raster_io.h"
#include "support/run.h"
#include "support/trap.h"

namespace lt::test {
namespace {

using namespace std::string_literals;

constexpr float kInf = std::numeric_limits<float>::infinity();
// Its payload and sign don't matter, as same() takes two NaNs of whatever bits as equal.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The result holds both what the reader returned and what it printed or exited with, so a test
// must look at the outcome before it relies on the status, the size or the values.
ReadResult read_path(const std::string& path) {
    return read_with(read_pgm, path);
}

// The bytes are written as they are, so a case with a zero byte has to come in as a std::string of
// full length; a plain literal would end at that byte. The directory object stays alive until the
// read is done.
ReadResult read_bytes(const std::string& bytes) {
    TempDir dir;
    write_file(dir.file("in.pgm"), bytes);
    return read_path(dir.file("in.pgm"));
}

// A sample as the reader stores it: rounded to float, then divided by the maximum value.
float stored(double sample, double maximum) {
    // Two roundings, in this order: the sample to float, then the quotient, taken in double, to
    // float. With 16777217 and a maximum of 1 the first rounding already gives 16777216; dividing
    // the double first could end in another last bit.
    return static_cast<float>(static_cast<double>(static_cast<float>(sample)) / maximum);
}

// Equal bit for bit (so -0 differs from 0), or both not a number.
bool same(float a, float b) {
    // The NaN test comes first because NaNs may differ in their bits. Infinities need no such
    // care: each sign has one pattern, so the bit comparison settles them.
    return (std::isnan(a) && std::isnan(b)) ||
           std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// The size check is fatal because the loop indexes both lists by the same i. It leaves only this
// function, though; the calling test goes on after it.
void expect_values(const std::vector<float>& have, const std::vector<float>& want) {
    ASSERT_EQ(have.size(), want.size());
    for (std::size_t i = 0; i < have.size(); ++i) {
        EXPECT_TRUE(same(have[i], want[i]))
            << "element " << i << ": have " << have[i] << ", want " << want[i];
    }
}

// One file and all that reading it should give. The file is a std::string so that raw samples may
// hold zero bytes, and out is the whole standard output, the warning about missing points
// included.
struct ReadCase {
    const char* label;
    std::string file;
    std::uint32_t width;
    std::uint32_t height;
    std::vector<float> values;
    std::string out;
};

// Reads c.file and wants its dimensions, its lines and, for a raster of up to 1000 values (the
// larger ones stand for headers), its values; status 0 and nothing on standard error.
void expect_read(const ReadCase& c) {
    SCOPED_TRACE(c.label);
    const ReadResult r = read_bytes(c.file);
    // Fatal, since the status, size and values below mean nothing if the reader ended the process
    // instead of returning.
    ASSERT_TRUE(r.outcome.returned());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.outcome.out, c.out);
    EXPECT_EQ(r.outcome.err, "");
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    // The product is taken in 64 bits, as a width of 4294967295 would wrap in 32. With a height of
    // 0 it gives 0, so that case still compares its empty list.
    if (std::uint64_t{c.width} * c.height <= 1000) expect_values(r.list(), c.values);
}

TEST(ReadPgm, ReadsHeadersAndSamplesAsTheFormatSays) {
    const float k128 = stored(128, 255);
    // Samples the file lacks are expected as 0 and counted in the warning: a 2 x 2 raw file with
    // one data byte gives one element and three missing points. Literals with a zero byte carry
    // the s suffix, without which the text would stop there and the case would test a shorter
    // file.
    const ReadCase cases[] = {
        {"plain with a comment after the magic",
         "P2\n# made by hand\n3 2\n255\n0 128 255\n255 128 0\n",
         3,
         2,
         {0, k128, 1, 1, k128, 0},
         "6 elements read.\n"},
        {"raw samples valued like white space right after the separator",
         "P5\n2 2\n255\n\x20\x0A\x80\xFF"s,
         2,
         2,
         {stored(32, 255), stored(10, 255), k128, 1},
         "4 elements read.\n"},
        {"raw separator is one byte only",
         "P5 2 1 255\n\n\x05",
         2,
         1,
         {stored(10, 255), stored(5, 255)},
         "2 elements read.\n"},
        {"raw maximum value 100",
         "P5 2 2 100\n\xC8\x32\x00\x64"s,
         2,
         2,
         {2, 0.5f, 0, 1},
         "4 elements read.\n"},
        {"raw short file",
         "P5 2 2 255\n\x01",
         2,
         2,
         {stored(1, 255), 0, 0, 0},
         "1 elements read.\nWarning: 3 points missing.\n"},
        {"raw data after the last sample is ignored",
         "P5 1 1 255\n\xFF\xFF\xFF",
         1,
         1,
         {1},
         "1 elements read.\n"},
        {"plain sample missing",
         "P2 3 2 255 0 128 255 255 128",
         3,
         2,
         {0, k128, 1, 1, k128, 0},
         "5 elements read.\nWarning: 1 points missing.\n"},
        {"plain extra sample ignored",
         "P2 3 2 255 0 128 255 255 128 0 77\n",
         3,
         2,
         {0, k128, 1, 1, k128, 0},
         "6 elements read.\n"},
        {"comment after the width is the height, the next token the maximum",
         "P2 3 # two rows\n2 255\n1 2 3\n",
         3,
         0,
         {},
         "0 elements read.\n"},
        {"only the magic", "P2", 0, 0, {}, "0 elements read.\n"},
        {"only the raw magic and a line feed", "P5\n", 0, 0, {}, "0 elements read.\n"},
        {"missing height taken from the width's token",
         "P2 3",
         3,
         3,
         {0, 0, 0, 0, 0, 0, 0, 0, 0},
         "0 elements read.\nWarning: 9 points missing.\n"},
        {"missing fields taken from the rest of a comment line",
         "P2\n# 2 7",
         2,
         2,
         {0, 0, 0, 0},
         "0 elements read.\nWarning: 4 points missing.\n"},
        {"rest of a comment line may start with a tab and a plus",
         "P2\n#\t+1 x",
         1,
         1,
         {0},
         "0 elements read.\nWarning: 1 points missing.\n"},
        {"a comment at the end of the file", "P2 #", 0, 0, {}, "0 elements read.\n"},
        {"comments back to back, no blank after the magic",
         "P2#c\n#d\n\n\n2 1 255 0 255",
         2,
         1,
         {0, 1},
         "2 elements read.\n"},
        {"the width right after the magic",
         "P22 1 255 7 255",
         2,
         1,
         {stored(7, 255), 1},
         "2 elements read.\n"},
        {"signs and fractions in the dimensions",
         "P2 +2 1.9 2.5e1 5 25",
         2,
         1,
         {0.2f, 1},
         "2 elements read.\n"},
        {"a negative width is no number", "P2 -2 1 255", 0, 1, {}, "0 elements read.\n"},
        {"a width past 32 bits saturates",
         "P2 99999999999 0 1",
         4294967295u,
         0,
         {},
         "0 elements read.\n"},
        {"a token that is no number is a sample of 0",
         "P2 3 1 255 abc 255 #",
         3,
         1,
         {0, 1, 0},
         "3 elements read.\n"},
        {"maximum value 0 gives infinity and not-a-number",
         "P2 2 1 0 5 0",
         2,
         1,
         {kInf, kNaN},
         "2 elements read.\n"},
        {"raw maximum value 0", "P5 2 1 0 \x05\x00"s, 2, 1, {kInf, kNaN}, "2 elements read.\n"},
        {"a sample above the maximum is not clamped",
         "P2 1 1 10 25",
         1,
         1,
         {2.5f},
         "1 elements read.\n"},
    };
    for (const ReadCase& c : cases) expect_read(c);
}

// Shared by the sample and the maximum value tests, which paste the token between white space; a
// token must therefore hold no white space itself, or it would count as two.
struct NumberCase {
    const char* token;
    double value;  // the number at the token's start
};

// The number forms a plain sample (and the maximum value) may take; with a maximum value of 1
// the stored value is the sample rounded to float.
const NumberCase kNumbers[] = {
    {"+1.5e1", 15},
    {"-0", -0.0},
    {"1e", 1},
    {"1e+", 1},
    {"1E-x", 1},
    {"2E-1", 0.2},
    {".5", 0.5},
    {"5.", 5},
    {"5.e1", 50},
    {".", 0},
    {"-", 0},
    {"+-1", 0},
    {"-.e1", 0},
    {"inf", 0},
    {"nan", 0},
    {"0x10", 0},
    {"1e400", kInf},
    {"-1e400", -kInf},
    {"1e-400", 0},
    {"-1e-400", -0.0},
    {"12abc", 12},
    {"1.5e-1x", 0.15},
    {"007", 7},
    {"-0.000123", -0.000123},
    {"#5", 0},
    {"123456789012345678", 123456789012345678.0},
    {"1234567890123456", 1234567890123456.0},
    {"16777217", 16777217.0},  // a float tie: rounds to even, 16777216
    {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
};

// All tokens go into one raster of a single row, one token a line, with a maximum of 1 so that the
// division changes nothing. A token read as two, or skipped, would also shift the samples after it
// and show up there.
TEST(ReadPgm, PlainSamplesTakeTheRealNumberAtTheTokensStart) {
    // The width is the number of table entries, so a new entry in kNumbers needs no change here.
    std::string file = "P2 " + std::to_string(std::size(kNumbers)) + " 1 1\n";
    std::vector<float> want;
    for (const NumberCase& c : kNumbers) {
        file += std::string(c.token) + "\n";
        want.push_back(stored(c.value, 1));
    }
    const ReadResult r = read_bytes(file);
    ASSERT_EQ(r.status, 0);
    // With a height of 1 the width is the number of samples, which keeps the loop below inside the
    // list.
    ASSERT_EQ(r.width, std::size(kNumbers));
    const std::vector<float> have = r.list();
    for (std::size_t i = 0; i < std::size(kNumbers); ++i) {
        EXPECT_TRUE(same(have[i], want[i]))
            << kNumbers[i].token << ": have " << have[i] << ", want " << want[i];
    }
}

// The same tokens now stand as the divisor of the samples 3 and 0. A token worth 0 gives infinity
// and NaN, 1e400 gives 0 twice, and a negative one gives -0 for the second sample, which the bit
// comparison tells from 0.
TEST(ReadPgm, MaximumValueTakesTheRealNumberAtTheTokensStart) {
    for (const NumberCase& c : kNumbers) {
        SCOPED_TRACE(c.token);
        const ReadResult r = read_bytes(std::string("P2 2 1 ") + c.token + " 3 0");
        ASSERT_EQ(r.status, 0);
        expect_values(r.list(), {stored(3, c.value), stored(0, c.value)});
    }
}

// Moves the end of the reader's first buffer through each token, from just before its first byte
// to just after its last. The 9 that follows shows that the reader also finds the token's end in
// the right place.
TEST(ReadPgm, TokensSplitAcrossBufferRefillsReadTheSame) {
    const char* tokens[] = {"123.456e-1", "1234567", "-0.5", "abc", "7"};
    for (const char* token : tokens) {
        const std::string t = token;
        for (std::size_t split = 0; split <= t.size(); ++split) {
            SCOPED_TRACE(t + " split at " + std::to_string(split));
            // The comment pads the file so that the buffer ends split bytes into the token.
            const std::string tail = "\n2 1 1000\n";
            // The 4 is the length of "P2\n#". With the filler and the tail before it, the token
            // starts split bytes before the buffer's end: for "-0.5" and a split of 2, "-0" closes
            // the first buffer and ".5" opens the next.
            const std::size_t pad = InputFile::kBufferSize - split - 4 - tail.size();
            const std::string file = "P2\n#" + std::string(pad, 'x') + tail + t + " 9\n";
            // Guards the arithmetic above: if the header or tail changed length, the split would
            // miss the token and the test would pass without testing it. The search starts at pad,
            // behind which only filler and the tail come before the token.
            ASSERT_EQ(file.find(t, pad), InputFile::kBufferSize - split);
            // The value 0 stays as it is for "abc", which is no number; the other tokens get
            // theirs below.
            NumberCase want{token, 0};
            if (t == "123.456e-1") want.value = 12.3456;
            if (t == "1234567") want.value = 1234567;
            if (t == "-0.5") want.value = -0.5;
            if (t == "7") want.value = 7;
            const ReadResult r = read_bytes(file);
            ASSERT_EQ(r.status, 0);
            expect_values(r.list(), {stored(want.value, 1000), stored(9, 1000)});
        }
    }
}

// 1 + 2^-24 + 2^-53 and (kTiny times 10^-46) 2^-150 + 2^-203: midpoints between two doubles.
constexpr const char* kNearOne = "1.00000005960464488641292746251565404236316680908203125";
// Written without its exponent, so that the test can put thousands of zeros and a final 1 behind
// the digits before it adds e-46.
constexpr const char* kTiny =
    "7.006492321624086132495557649092294049409316431898108932566862509594847051068879856145545"
    "1962335380581493528907142021196208236943903102655895054340362548828125";

// Tokens and comment lines of ten million characters must neither fail nor lose the value. The
// exponent cases need the true digit position: 1 with 10,000,000 zeros and e-10000000 is 1, and a
// 5 in fraction place 10,000,001 with e10000001 is 5. A reader that cut the digits or capped the
// exponent too early would give 0 or infinity.
TEST(ReadPgm, HugeTokensAndCommentLinesAreReadWithoutTrouble) {
    const std::size_t big = 10'000'000;
    const std::string zeros(big, '0');
    struct HugeCase {
        const char* label;
        std::string file;
        std::vector<float> values;
    };
    // Only the values and an empty standard error are compared here, not the printed lines. A
    // maximum too large for a double counts as infinity, so its sample of 5 becomes 0.
    const HugeCase cases[] = {
        {"a huge comment token", "P2\n#" + std::string(big, 'x') + "\n2 1 255\n0 255\n", {0, 1}},
        {"a huge rest of a comment line",
         "P2\n# " + std::string(big, 'y') + "\n2 1 255 0 255",
         {0, 1}},
        {"a huge integer part cut down by the exponent",
         "P2 2 1 1 1" + zeros + "e-10000000 0",
         {1, 0}},
        {"a huge run of fraction zeros lifted by the exponent",
         "P2 2 1 1 0." + zeros + "5e10000001 0",
         {5, 0}},
        {"huge digit strings overflow and underflow",
         "P2 2 1 1 9" + zeros + " 0." + zeros + "1",
         {kInf, 0}},
        {"a huge token after the last sample", "P2 1 1 255 255 " + zeros + "\n", {1}},
        {"a huge maximum value", "P2 1 1 1" + zeros + " 5", {0}},
        // Exactly halfway between two doubles, each of these ties to even: to 1 + 2^-24, and
        // to 2^-150 (which has 158 significant digits), both of them float ties that round to
        // 1 and 0. Any nonzero digit far behind lifts them to the next double and so to the
        // next float, 1 + 2^-23 and 2^-149.
        {"the last of thousands of digits decides the rounding",
         "P2 4 1 1 " + std::string(kNearOne) + " " + kNearOne + std::string(3000, '0') + "1 " +
             kTiny + "e-46 " + kTiny + std::string(3000, '0') + "1e-46",
         {1, 1.00000011920928955078125f, 0, 0x1p-149f}},
    };
    for (const HugeCase& c : cases) {
        SCOPED_TRACE(c.label);
        const ReadResult r = read_bytes(c.file);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.outcome.err, "");
        expect_values(r.list(), c.values);
    }
}

// A raw sample / maximum value for a two-byte sample, as the reader stores it.
float q16(unsigned sample, double maximum) {
    // One rounding is enough here, unlike in stored(): a 16-bit sample fits a float exactly, so a
    // first rounding to float would change nothing.
    return static_cast<float>(sample / maximum);
}

// Above a maximum value of 255 a raw sample is two bytes, most significant first; everything
// else of the raw form stays: the one separator byte, samples of any value, the count.
TEST(ReadPgm, RawSamplesAreTwoBytesAboveAMaximumValueOf255) {
    // The byte order shows in the numbers: 6A 9D is 0x6A * 256 + 0x9D = 27293, while the other
    // order would give 40298. The pair 255 and 255.5 fixes the border: at 255 two bytes are two
    // samples, at 255.5 they are one.
    const ReadCase cases[] = {
        {"6A 9D FF FF at 65535",
         "P5\n2 1\n65535\n\x6A\x9D\xFF\xFF"s,
         2,
         1,
         {q16(27293, 65535), 1.0f},
         "2 elements read.\n"},
        {"256, the first two-byte maximum",
         "P5 1 2 256\n\x01\x00\x00\xFF"s,
         1,
         2,
         {1.0f, q16(255, 256)},
         "2 elements read.\n"},
        {"255 still one byte",
         "P5 2 1 255\n\x01\x00"s,
         2,
         1,
         {1.0f / 255, 0},
         "2 elements read.\n"},
        {"255.5 is above 255",
         "P5 1 1 255.5\n\x00\xFF"s,
         1,
         1,
         {q16(255, 255.5)},
         "1 elements read.\n"},
        {"separator and white-space bytes as samples",
         "P5 2 1 1000\n\x20\x0A\x00\x0A"s,
         2,
         1,
         {q16(0x200A, 1000), q16(10, 1000)},
         "2 elements read.\n"},
        {"a last odd byte is no sample",
         "P5 2 2 1000\n\x01\x00\x02\x00\x03"s,
         2,
         2,
         {q16(256, 1000), q16(512, 1000), 0, 0},
         "2 elements read.\nWarning: 2 points missing.\n"},
        {"no samples",
         "P5 1 1 65535\n"s,
         1,
         1,
         {0},
         "0 elements read.\nWarning: 1 points missing.\n"},
        {"data after the samples",
         "P5 1 1 65535\n\x00\x01\xFF\xFF"s,
         1,
         1,
         {q16(1, 65535)},
         "1 elements read.\n"},
    };
    for (const ReadCase& c : cases) expect_read(c);
}

// Puts the buffer's end before, inside and after the two samples. Splits 1 and 3 part the two
// bytes of a sample, so the high byte must be kept across the refill.
TEST(ReadPgm, TwoByteSamplesSplitAcrossBufferRefillsReadTheSame) {
    // The fifth byte lies past the two samples asked for and must not be counted, so the line
    // stays at 2 elements.
    const std::string samples = "\x12\x34\x56\x78\x9A"s;
    for (std::size_t split = 0; split <= 4; ++split) {
        SCOPED_TRACE("split at " + std::to_string(split));
        const std::string tail = "\n2 1 65535\n";
        const std::size_t pad = InputFile::kBufferSize - split - 4 - tail.size();
        const std::string file = "P5\n#" + std::string(pad, 'x') + tail + samples;
        // Confirms that the samples begin split bytes before the buffer's end; without this a
        // changed header could move the split away unnoticed.
        ASSERT_EQ(file.size() - samples.size(), InputFile::kBufferSize - split);
        const ReadResult r = read_bytes(file);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.outcome.out, "2 elements read.\n");
        expect_values(r.list(), {q16(0x1234, 65535), q16(0x5678, 65535)});
    }
}

// Files that netpbm, ImageMagick and GDAL wrote (tests/data/pgm16/README.md says how), each against
// the same image as netpbm prints it in plain form.
TEST(ReadPgm, SixteenBitFilesOfOutsideToolsReadAsTheToolsPrintThem) {
    const char* names[] = {"netpbm_diag_65535", "netpbm_diag_1000", "im_gradient_65535",
                           "im_diag_65535", "gdal_uint16_65535"};
    const std::string pamtopnm = "/usr/bin/pamtopnm";
    // Fatal, as the comparison with the tool's own output at the end of the loop can't be made
    // without it.
    ASSERT_TRUE(installed(pamtopnm, "netpbm"));
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string raw = std::string(TEST_DATA_DIR "/pgm16/") + name + ".pgm";
        const std::string plain = std::string(TEST_DATA_DIR "/pgm16/") + name + ".plain";
        const ReadResult have = read_path(raw);
        const ReadResult want = read_path(plain);
        ASSERT_TRUE(have.outcome.returned());
        EXPECT_EQ(have.status, 0);
        EXPECT_EQ(have.outcome.out, want.outcome.out);
        // Also checks the reference: the plain file must hold a full raster, otherwise two short
        // reads could agree with each other and pass.
        EXPECT_EQ(want.outcome.out,
                  std::to_string(std::uint64_t{want.width} * want.height) + " elements read.\n");
        EXPECT_EQ(have.width, want.width);
        EXPECT_EQ(have.height, want.height);
        expect_values(have.list(), want.list());
        // Samples of all sizes, not just multiples of 257 that one byte per sample could fake.
        EXPECT_NE(have.list().back(), 0.0f);
        // Runs the tool afresh on the raw file and wants the stored plain text byte for byte, so
        // the reference rests on the tool's output and not on this reader alone.
        const RunResult tool = run(pamtopnm, {"-plain", raw});
        EXPECT_TRUE(outside_ran(tool, "netpbm"));
        EXPECT_EQ(tool.out, read_text(plain));
    }
}

// The text after the colon is the system's error message. A file shorter than the two-byte magic
// is no system error, hence "Success", while a directory can be opened for reading but fails at
// the read.
TEST(ReadPgm, FileThatCannotBeOpenedOrIsShortEndsTheProcess) {
    TempDir dir;
    write_file(dir.file("one"), "P");
    write_file(dir.file("empty"), "");
    const struct {
        std::string path;
        std::string err;
    } cases[] = {
        {dir.file("missing.pgm"), "Could not open input file : No such file or directory\n"},
        {dir.file("one"), "Could not read file: Success\n"},
        {dir.file("empty"), "Could not read file: Success\n"},
        {dir.path(), "Could not read file: Is a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ReadResult r = read_path(c.path);
        EXPECT_EQ(r.outcome.exit_status, 1);
        EXPECT_EQ(r.outcome.err, c.err);
        EXPECT_EQ(r.outcome.out, "");
    }
}

// Caps the address space this process may map for data while alive, so that a large block
// cannot be had whatever the machine's memory.
class DataCap {
  public:
    // The cap can lower the limit but not raise it: a larger request falls back to the current
    // one, so RLIM_INFINITY leaves things as they are. Only the soft limit changes; with the hard
    // limit kept, the destructor can raise the soft one again without special rights.
    explicit DataCap(rlim_t bytes) {
        getrlimit(RLIMIT_DATA, &saved_);
        if (bytes > saved_.rlim_cur) bytes = saved_.rlim_cur;
        const rlimit cap{bytes, saved_.rlim_max};
        setrlimit(RLIMIT_DATA, &cap);
    }
    ~DataCap() { setrlimit(RLIMIT_DATA, &saved_); }

  private:
    rlimit saved_{};
};

// The message gives width * height * 4 bytes: 100000 * 100000 * 4 = 40000000000. Where the product
// passes 64 bits the largest 64-bit number is printed instead, and no allocation needs to fail, so
// those cases run without a cap.
TEST(ReadPgm, BlockThatCannotBeHadIsAnAllocationFailure) {
    const struct {
        const char* header;
        const char* err;
        bool allocates;  // the count fits in 64 bits, so the allocation itself must fail
    } cases[] = {
        {"P5 100000 100000 255\n\x01", "(40000000000 bytes)\n", true},
        {"P2 4294967295 1073741823 1 0", "(18446744052234715140 bytes)\n", true},
        // Byte counts past 64 bits.
        {"P5 4294967295 4294967295 255\n", "(18446744073709551615 bytes)\n", false},
        {"P2 99999999999 99999999999 1 0", "(18446744073709551615 bytes)\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer's allocator ends the process on a huge request, and its own mappings
        // exceed any useful cap.
        if (c.allocates) continue;
#endif
        ReadResult r;
        {
            // 4 GiB leaves room for the test itself but lies far below the smallest block asked
            // for, about 40 GB. The inner scope lifts the cap before the checks run.
            DataCap cap(c.allocates ? rlim_t{4} << 30 : RLIM_INFINITY);
            r = read_bytes(c.header);
        }
        EXPECT_EQ(r.outcome.exit_status, 1);
        EXPECT_EQ(r.outcome.err, std::string("Could not allocate memory for heightfield ") + c.err);
        EXPECT_EQ(r.outcome.out, "");
    }
}

// Writing.

std::string write_ascii(const std::vector<float>& v, std::uint32_t w, std::uint32_t h) {
    // The writer runs under a trap, so a process end shows up as a failed check. The status starts
    // at -1 so that a writer that never returned can't look like a success, and the file is read
    // back while its directory still exists.
    TempDir dir;
    const std::string path = dir.file("out.pgm");
    int status = -1;
    const Outcome o = trap([&] { status = write_pgm_ascii(v.data(), w, h, path.c_str()); });
    EXPECT_TRUE(o.returned());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(o.out + o.err, "");
    return read_text(path);
}

// Follows the same steps as write_ascii; the returned string holds raw samples and may contain
// zero bytes, so compare it with strings of full length.
std::string write_binary(const std::vector<float>& v, std::uint32_t w, std::uint32_t h) {
    TempDir dir;
    const std::string path = dir.file("out.pg8");
    int status = -1;
    const Outcome o = trap([&] { status = write_pgm_binary(v.data(), w, h, path.c_str()); });
    EXPECT_TRUE(o.returned());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(o.out + o.err, "");
    return read_text(path);
}

// A sample is value * 255 cut towards zero, and the raw form keeps its low byte: 1.5 gives 382,
// stored as 382 - 256 = 0x7E, and -0.25 gives -63, stored as 0xC1. At the integer border 8421504 *
// 255 = 2147483520 still fits, while 8421505 * 255 = 2147483775 doesn't and becomes 0.
TEST(WritePgm, WritesExactBytes) {
    // A plain row ends in a line feed even when it has no samples, so 0 x 2 gives two empty lines
    // and 3 x 0 gives none.
    const struct {
        const char* label;
        std::vector<float> values;
        std::uint32_t width, height;
        std::string plain, raw;
    } cases[] = {
        {"3 x 1", {0, 0.5f, 1}, 3, 1, "P2\n3 1\n255\n0 127 255 \n", "P5\n3 1\n255\n\x00\x7F\xFF"s},
        {"outside [0, 1]: no clamping",
         {1.5f, -0.25f},
         2,
         1,
         "P2\n2 1\n255\n382 -63 \n",
         "P5\n2 1\n255\n\x7E\xC1"},
        {"two rows",
         {0, 1, 0.999f, 1e-30f},
         2,
         2,
         "P2\n2 2\n255\n0 255 \n254 0 \n",
         "P5\n2 2\n255\n\x00\xFF\xFE\x00"s},
        {"no number or no 32-bit integer: 0",
         {kNaN, kInf, -kInf, 8421504.0f, 8421505.0f, -8421504.0f, -8421505.0f},
         7,
         1,
         "P2\n7 1\n255\n0 0 0 2147483520 0 -2147483520 0 \n",
         "P5\n7 1\n255\n\x00\x00\x00\x80\x00\x80\x00"s},
        {"rows without samples", {}, 0, 2, "P2\n0 2\n255\n\n\n", "P5\n0 2\n255\n"},
        {"no rows", {}, 3, 0, "P2\n3 0\n255\n", "P5\n3 0\n255\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(write_ascii(c.values, c.width, c.height), c.plain);
        EXPECT_EQ(write_binary(c.values, c.width, c.height), c.raw);
    }
}

TEST(WritePgm, WidestSamplesFillManyBuffers) {
    // Twelve characters and a line feed each: the most a sample can take.
    const std::vector<float> v(200'000, -8421504.0f);
    // A width of 1 makes each sample a row of its own, which is where the line feed behind every
    // number comes from.
    std::string want = "P2\n1 200000\n255\n";
    for (std::size_t i = 0; i < v.size(); ++i) want += "-2147483520 \n";
    EXPECT_EQ(write_ascii(v, 1, 200'000), want);
}

TEST(WritePgm, LargeRasterRoundTripsAsTruncatedQuotients) {
    // Big enough to take several buffers in both forms.
    const std::uint32_t w = 1500, h = 1000;
    // Widened before the multiplication, so the element count is worked out in std::size_t. The
    // generator below has a fixed seed, so each run builds the same raster.
    std::vector<float> v(std::size_t{w} * h);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (float& x : v) x = unit(rng);
    // The two ends of the range are set by hand, since random values can't be relied on to hit
    // them; they must come back as exactly 0 and 1.
    v[0] = 0;
    v[1] = 1;

    std::string want = "P2\n1500 1000\n255\n";
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Multiplied in double and then cut, not rounded, as the writer is expected to do; a float
        // product could round up to the next integer and change the digit.
        want += std::to_string(static_cast<int>(static_cast<double>(v[i]) * 255)) + " ";
        if (i % w == w - 1) want += "\n";
    }
    EXPECT_EQ(write_ascii(v, w, h), want);

    TempDir dir;
    for (const bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw" : "plain");
        const std::string path = dir.file(raw ? "r.pg8" : "r.pgm");
        const Outcome o = trap([&] {
            const int status = raw ? write_pgm_binary(v.data(), w, h, path.c_str())
                                   : write_pgm_ascii(v.data(), w, h, path.c_str());
            EXPECT_EQ(status, 0);
        });
        ASSERT_TRUE(o.returned());
        // Reads back what the writer has just made, so both forms must give the same quotients,
        // although one is text and the other bytes.
        const ReadResult r = read_path(path);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.outcome.out, "1500000 elements read.\n");
        ASSERT_EQ(r.width, w);
        ASSERT_EQ(r.height, h);
        const std::vector<float> back = r.list();
        EXPECT_EQ(back[0], 0.0f);
        EXPECT_EQ(back[1], 1.0f);
        // Counted rather than reported one by one, as a general fault would otherwise print up to
        // 1.5 million failures.
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < v.size(); ++i) {
            // The way there and back loses the fraction: 0.5 becomes 127 and returns as 127 / 255,
            // about 0.498, not as 0.5.
            const float want_i = static_cast<float>(std::trunc(double{v[i]} * 255) / 255);
            if (back[i] != want_i) ++wrong;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// The plain writer makes its text on several threads, a batch of blocks while the batch before
// is written: rasters of more than one batch, one row or one column wide among them, and samples
// of every length, give the same bytes on every thread count.
TEST(WritePgm, PlainTextIsTheSameOnEveryThreadCount) {
    struct Size {
        std::uint32_t width, height;
    };
    const Size sizes[] = {{1201, 1193}, {1, 300001}, {300001, 1}, {80659, 2}};
    const char* saved = std::getenv("LUMITINT_THREADS");
    // Copied into a string because the pointer from getenv may no longer hold the old value once
    // setenv has run.
    const std::string saved_text = saved != nullptr ? saved : "";
    for (const Size& size : sizes) {
        std::vector<float> v(std::size_t{size.width} * size.height);
        // The shifts below form a xorshift generator, which needs a nonzero start: from 0 it would
        // give nothing but 0.
        std::uint32_t x = 2463534242u;
        for (std::size_t i = 0; i < v.size(); ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // The values run from -1000 to 1000, so the samples reach from -255000 to 255000 and
            // take one to seven characters. Every 1009th is NaN, which is written as 0.
            v[i] = i % 1009 == 5 ? kNaN : static_cast<float>(x % 2000001) / 1000.0f - 1000.0f;
        }
        std::string want =
            "P2\n" + std::to_string(size.width) + " " + std::to_string(size.height) + "\n255\n";
        for (std::size_t i = 0; i < v.size(); ++i) {
            // NaN is sorted out first, because converting it to int is undefined in C++.
            const int sample = std::isnan(v[i]) ? 0 : static_cast<int>(double{v[i]} * 255);
            want += std::to_string(sample) + " ";
            if (i % size.width == size.width - 1) want += "\n";
        }
        for (const char* threads : {"1", "2", "3", "7"}) {
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) +
                         ", threads " + threads);
            setenv("LUMITINT_THREADS", threads, 1);
            // Compared inside EXPECT_TRUE so that a mismatch doesn't print two texts of megabytes.
            EXPECT_TRUE(write_ascii(v, size.width, size.height) == want);
        }
    }
    // A variable that was unset must be unset again, not left empty. The loops above hold no fatal
    // check; one added there would return early and leave the last thread count for later tests.
    if (saved != nullptr) {
        setenv("LUMITINT_THREADS", saved_text.c_str(), 1);
    } else {
        unsetenv("LUMITINT_THREADS");
    }
}

using Writer = int (*)(const float*, std::uint32_t, std::uint32_t, const char*);
// Both writers have the same signature, so one test body can take them in turn and hold them to
// the same error text.
const Writer kWriters[] = {write_pgm_ascii, write_pgm_binary};

// The parent directory doesn't exist, so opening the file fails before a sample is written. The
// final check wants the temporary directory still empty: the writer must not create the missing
// directory or leave a file elsewhere in it.
TEST(WritePgm, FileThatCannotBeCreatedEndsTheProcess) {
    TempDir dir;
    const std::string path = dir.file("missing/out.pgm");
    const float v = 0;
    for (const Writer write : kWriters) {
        const Outcome o = trap([&] { (void)write(&v, 1, 1, path.c_str()); });
        EXPECT_EQ(o.exit_status, 1);
        EXPECT_EQ(o.err, "Could not open output file : No such file or directory\n");
        EXPECT_EQ(o.out, "");
        EXPECT_TRUE(list_dir(dir.path()).empty());
    }
}

}  // namespace
}  // namespace lt::test
