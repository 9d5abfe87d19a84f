/*
 * Reads decimal numbers from text without the locale. NumberScan::feed() is a state machine whose
 * state survives between calls, so a number may be split at any byte; it passes each digit of the
 * integer part and fraction to digit(), which keeps the integer and the significant digits side by
 * side. real() then writes those digits out in one normal form and lets std::from_chars round
 * them. parse_dimensions() uses none of this and has its own stricter digit loop.
 */
#include "common/number_scan.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

namespace lt {

namespace {

constexpr bool is_space(unsigned c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

}  // namespace

// Stores digits from the first nonzero one on and tracks where the point falls: "012.50" leaves
// digits 1250 with int_digits_ 2, and ".0012" leaves 12 with lead_zeros_ 2.
void NumberScan::digit(unsigned d, bool integer_part) noexcept {
    // A negative number is no unsigned one: whole() stays 0.
    if (integer_part && !negative_) {
        const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
        // Tests before multiplying, so nothing wraps: after 429496729 a 5 still fits and gives
        // 4294967295, while a 6 saturates. Once at the maximum it stays there.
        whole_ = whole_ > (max - d) / 10 ? max : whole_ * 10 + d;
    }
    // Set ahead of the return for zeros, so that real() can tell "-0" from a lone "-".
    any_digit_ = true;
    if (ndigits_ == 0 && d == 0) {
        if (!integer_part) ++lead_zeros_;
        return;
    }
    // Counted even when the digit itself is no longer stored, as the power of ten depends on it.
    if (integer_part) ++int_digits_;
    if (ndigits_ < kMaxDigits) {
        digits_[ndigits_++] = static_cast<char>('0' + d);
    } else if (d != 0) {
        sticky_ = true;
    }
}

std::size_t NumberScan::feed(const std::uint8_t* p, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned c = p[i];
        // Unsigned, so a byte below '0' wraps to a huge value and d < 10 is the whole digit test.
        const unsigned d = c - '0';
        // In the cases below, continue takes the byte, while break ends the number and leaves the
        // byte to the caller.
        switch (state_) {
            case kLead:
                if (is_space(c) && c != '\n') continue;
                if (c == '+' || c == '-') {
                    negative_ = c == '-';
                    state_ = kAfterSign;
                    continue;
                }
                [[fallthrough]];
            case kAfterSign:
                if (d < 10) {
                    digit(d, true);
                    state_ = kInt;
                    continue;
                }
                if (c == '.') {
                    state_ = kPoint;
                    continue;
                }
                break;
            case kPoint:  // a point with no digit before it: a digit must follow
                if (d < 10) {
                    digit(d, false);
                    state_ = kFrac;
                    continue;
                }
                break;
            case kInt:
                if (d < 10) {
                    digit(d, true);
                    continue;
                }
                if (c == '.') {
                    // Not kPoint: a digit has been seen, so "5." is already a number.
                    state_ = kFrac;
                    continue;
                }
                if (c == 'e' || c == 'E') {
                    // The mark counts as taken even if no digit follows; exp_digits_ then stays
                    // false and "2e" is worth 2.
                    state_ = kExpMark;
                    continue;
                }
                break;
            case kFrac:
                if (d < 10) {
                    digit(d, false);
                    continue;
                }
                if (c == 'e' || c == 'E') {
                    state_ = kExpMark;
                    continue;
                }
                break;
            case kExpMark:
                if (c == '+' || c == '-') {
                    exp_negative_ = c == '-';
                    state_ = kExpSign;
                    continue;
                }
                [[fallthrough]];
            case kExpSign:
            case kExp:
                if (d < 10) {
                    // Past the cap further digits are taken but ignored, which keeps exponent_
                    // below 10^16.
                    if (exponent_ < kExponentCap) exponent_ = exponent_ * 10 + d;
                    exp_digits_ = true;
                    state_ = kExp;
                    continue;
                }
                break;
            case kDone:
                return i;
        }
        state_ = kDone;
        return i;
    }
    return n;
}

double NumberScan::real() const noexcept {
    // No nonzero digit: no number at all (0), or a zero, which keeps its sign as strtod's.
    if (ndigits_ == 0) return negative_ && any_digit_ ? -0.0 : 0.0;

    // The value is 0.DIGITS times ten to the power e.
    std::int64_t e = int_digits_ > 0 ? int_digits_ : -lead_zeros_;
    // For "12.5e-1", e is 2 - 1 = 1 and the text becomes 0.125e1, that is 1.25.
    if (exp_digits_) e += exp_negative_ ? -exponent_ : exponent_;
    if (e > 99999) e = 99999;
    if (e < -99999) e = -99999;

    // The 16 spare places cover the sign, "0.", the sticky digit, 'e' and an exponent of at most
    // six characters, which the clamp above ensures.
    char text[kMaxDigits + 16];
    char* p = text;
    if (negative_) *p++ = '-';
    *p++ = '0';
    *p++ = '.';
    for (std::size_t i = 0; i < ndigits_; ++i) *p++ = digits_[i];
    if (sticky_) *p++ = '1';
    *p++ = 'e';
    p = std::to_chars(p, text + sizeof text, e).ptr;

    double value = 0.0;
    const std::from_chars_result r = std::from_chars(text, p, value);
    // Overflow and underflow share this code. The first digit after the point is nonzero, so the
    // sign of e tells them apart.
    if (r.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: what strtod gives, an infinity or a zero.
        value = e > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        if (negative_) value = -value;
    }
    return value;
}

// Skips white space itself because feed() would stop at a line feed: "\n2.5" gives 2.5 here.
double leading_decimal(const char* text) noexcept {
    const char* p = text;
    while (is_space(static_cast<unsigned char>(*p))) ++p;
    NumberScan scan;
    (void)scan.feed(reinterpret_cast<const std::uint8_t*>(p), std::strlen(p));
    return scan.real();
}

namespace {

// The digits at *p as a number from 1 to 4294967295, *p then past them; false for none, 0 or more.
bool dimension(const char*& p, std::uint32_t* out) noexcept {
    std::uint64_t v = 0;
    const char* start = p;
    while (*p >= '0' && *p <= '9') {
        v = 10 * v + static_cast<std::uint64_t>(*p - '0');
        // Checked at each digit, so v is at most 4294967295 before the next step and the 64-bit
        // product cannot overflow.
        if (v > UINT32_MAX) return false;
        ++p;
    }
    if (p == start || v == 0) return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
}

}  // namespace

bool parse_dimensions(const char* text, std::uint32_t* width, std::uint32_t* height) noexcept {
    const char* p = text;
    std::uint32_t w = 0, h = 0;
    if (!dimension(p, &w) || (*p != 'x' && *p != 'X')) return false;
    ++p;
    // The text must end here, so "640x480px" is refused.
    if (!dimension(p, &h) || *p != '\0') return false;
    *width = w;
    *height = h;
    return true;
}

}  // namespace lt
