#pragma once
// Shortest round-trip decimal digits of a double and the two layouts built from them. Shared by
// the JSON number form and the script API's number text, which differ only in when they switch
// to exponent notation and in how they write the exponent.

#include <string>

namespace kl {

struct ShortestDigits {
    bool negative = false;
    char digits[24] = {};  // significant digits, no leading or trailing zeros (except "0" itself)
    int count = 0;
    int exponent = 0;      // decimal exponent of the first digit: value = d.ddd × 10^exponent
};

// `value` must be finite.
ShortestDigits shortestDigits(double value);

// Plain notation: 123.45, 0.0001, 100000000000000000000; the sign is written when negative.
void appendPlain(std::string& out, const ShortestDigits& d);

// Exponent notation: d.ddde±N with at least `minExponentDigits` exponent digits.
void appendExponent(std::string& out, const ShortestDigits& d, int minExponentDigits);

}  // namespace kl
