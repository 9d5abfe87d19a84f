// The one decimal grammar of lumitint's range arguments and the plain PGM reader's numbers: the
// real number and the unsigned integer at the start of a text, read whole or in pieces.

#include "common/number_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace lt::test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct NumberCase {
    const char* text;
    double real;          // leading_decimal(text)
    std::uint32_t whole;  // NumberScan's whole() of text, white space left out
};

const NumberCase kNumbers[] = {
    {"", 0, 0},
    {"   ", 0, 0},
    {"abc", 0, 0},
    {"5", 5, 5},
    {" \n\t\v\f\r+5", 5, 5},
    {"12abc", 12, 12},
    {"-5", -5, 0},
    {".5", 0.5, 0},
    {"5.", 5, 5},
    {"+.5e1", 5, 0},
    {"-.e5", 0, 0},
    {".", 0, 0},
    {"+", 0, 0},
    {"1e", 1, 1},
    {"1e+", 1, 1},
    {"1e+-5", 1, 1},
    {"1.5e-3x", 0.0015, 1},
    {"2E3", 2000, 2},
    {"1,5", 1, 1},
    {"0.1", 0.1, 0},
    {"007", 7, 7},
    {"4294967295", 4294967295.0, 4294967295u},
    {"4294967296", 4294967296.0, 4294967295u},
    {"inf", 0, 0},
    {"nan", 0, 0},
    {"0x10", 0, 0},
    {"1e999", kInf, 1},
    {"-1e999", -kInf, 0},
    {"1e-999", 0, 1},
    {"4.9406564584124654e-324", 4.9406564584124654e-324, 4},
    {"1.7976931348623157e308", 1.7976931348623157e308, 1},
};

// The bytes of text after its leading white space, fed n at a time.
NumberScan scan_in_pieces(const char* text, std::size_t n) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    NumberScan scan;
    const auto* p = reinterpret_cast<const std::uint8_t*>(text);
    std::size_t left = std::strlen(text);
    while (left > 0 && !scan.done()) {
        const std::size_t k = left < n ? left : n;
        const std::size_t took = scan.feed(p, k);
        p += took;
        left -= took;
        if (took < k) break;
    }
    return scan;
}

TEST(NumberScan, TableOfTexts) {
    for (const NumberCase& c : kNumbers) {
        SCOPED_TRACE(std::string("[") + c.text + "]");
        EXPECT_EQ(leading_decimal(c.text), c.real);
        for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{1000}}) {
            const NumberScan scan = scan_in_pieces(c.text, n);
            EXPECT_EQ(scan.real(), c.real) << n;
            EXPECT_EQ(scan.whole(), c.whole) << n;
        }
    }
}

TEST(NumberScan, ZeroKeepsItsSign) {
    EXPECT_TRUE(std::signbit(leading_decimal("-0")));
    EXPECT_TRUE(std::signbit(leading_decimal("-0.000e5")));
    EXPECT_FALSE(std::signbit(leading_decimal("-")));
    EXPECT_FALSE(std::signbit(leading_decimal("0")));
}

// Digit strings longer than the scan keeps, and numbers next to a rounding midpoint, round as
// the C library's correctly rounded strtod rounds them.
TEST(NumberScan, LongDigitStringsRoundAsStrtod) {
    const std::string halfway = "9007199254740993";  // 2^53 + 1: halfway between two doubles
    const std::string texts[] = {
        std::string(1100, '1'),
        "0." + std::string(1100, '3'),
        halfway,
        halfway + std::string(1100, '0') + "1",
        halfway + "." + std::string(1100, '0'),
        "1" + std::string(400, '0') + "e-100",
    };
    for (const std::string& t : texts) {
        SCOPED_TRACE(t.substr(0, 40));
        EXPECT_EQ(leading_decimal(t.c_str()), std::strtod(t.c_str(), nullptr));
    }
}

// The stop: a scan takes the bytes of its number and no more, and is done at the first other.
TEST(NumberScan, TakesOnlyTheNumbersBytes) {
    const struct {
        const char* text;
        std::size_t taken;
    } cases[] = {{"12 34", 2}, {"1e+x", 3}, {"-.5e-2,", 6}, {"x", 0}, {"1e5e5", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        NumberScan scan;
        const std::size_t n = std::strlen(c.text);
        EXPECT_EQ(scan.feed(reinterpret_cast<const std::uint8_t*>(c.text), n), c.taken);
        EXPECT_TRUE(scan.done());
    }
}

}  // namespace
}  // namespace lt::test
