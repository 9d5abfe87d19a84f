// Decimal numbers in text, by one grammar: an optional sign ('+' or '-'), then digits with an
// optional fraction ('.' and digits; at least one digit in all), then an optional exponent
// ('e' or 'E', an optional sign, digits). An 'e' without digits after it is no part of the
// number. There are no "inf", "nan" or hexadecimal forms, and the decimal point is '.'
// whatever the locale. The plain PGM reader takes its header fields and samples by it, and
// lumitint its range arguments.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lt {

// The number at the start of a text that arrives in pieces: both the unsigned decimal integer
// there (whole(): saturating at 4294967295, 0 for a negative number or none) and the real
// number (real(): correctly rounded to double, 0 for none), as the PGM header fields and plain
// samples need them.
class NumberScan {
  public:
    // Takes bytes from p while they can still belong to the number and returns how many it
    // took; once it takes fewer than n, the number is complete and done() is true. Leading
    // white space other than a line feed is skipped: the PGM reader's tokens have none, and
    // the rest of a comment line, whose number it also reads, ends at its line feed.
    std::size_t feed(const std::uint8_t* p, std::size_t n) noexcept;
    bool done() const noexcept { return state_ == kDone; }

    std::uint32_t whole() const noexcept { return whole_; }
    double real() const noexcept;

  private:
    enum State { kLead, kAfterSign, kPoint, kInt, kFrac, kExpMark, kExpSign, kExp, kDone };

    void digit(unsigned d, bool integer_part) noexcept;

    // A double's exact decimal value, and so every midpoint between two doubles, has at most
    // 768 significant digits. Keeping more than that, and a sticky 1 for any nonzero digit
    // dropped after them, rounds exactly as the whole digit string would.
    static constexpr std::size_t kMaxDigits = 1024;
    // Exponents beyond this give 0 or infinity anyway; the cap keeps the sums in range.
    static constexpr std::int64_t kExponentCap = 1'000'000'000'000'000;

    State state_ = kLead;
    bool negative_ = false;
    bool any_digit_ = false;
    std::uint32_t whole_ = 0;
    char digits_[kMaxDigits];  // significant digits, the first nonzero one first
    std::size_t ndigits_ = 0;
    bool sticky_ = false;          // a nonzero digit was dropped after kMaxDigits
    std::int64_t int_digits_ = 0;  // integer digits from the first nonzero one on
    std::int64_t lead_zeros_ = 0;  // fraction zeros before the first nonzero digit
    bool exp_negative_ = false;
    bool exp_digits_ = false;
    std::int64_t exponent_ = 0;
};

// The real number at the start of text, after any white space (0x20 and 0x09 to 0x0D), read as
// NumberScan reads it; 0 when the text does not begin with one.
[[nodiscard]] double leading_decimal(const char* text) noexcept;

// "WxH" (or "WXH"): two decimal integers from 1 to 4294967295, digits only, and nothing else, as
// the programs' --size takes them. False, with *width and *height untouched, for any other text.
[[nodiscard]] bool parse_dimensions(const char* text, std::uint32_t* width,
                                    std::uint32_t* height) noexcept;

}  // namespace lt
