/*
 * Takes a double apart into sign, significant digits and decimal exponent, then lays these out as
 * plain or exponent text. The layout functions work on the digits alone and append to the caller's
 * string, so one split can serve either form.
 */
#include "common/float_text.hpp"

#include <charconv>
#include <cstring>

namespace kl {

// 123.45 is printed as "1.2345e+02" and gives the digits 12345, count 5 and exponent 2. Zero gives
// the single digit 0 with exponent 0.
ShortestDigits shortestDigits(double value) {
    // std::to_chars without a precision gives the shortest digits that read back to `value`.
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const char* p = buf;
    ShortestDigits d;
    if (*p == '-') {
        d.negative = true;
        ++p;
    }
    for (; p < result.ptr && *p != 'e'; ++p) {
        if (*p != '.') d.digits[d.count++] = *p;
    }
    if (p < result.ptr) {
        ++p;  // 'e'
        // from_chars accepts a minus sign but not a plus.
        if (*p == '+') ++p;
        std::from_chars(p, result.ptr, d.exponent);
    }
    return d;
}

void appendPlain(std::string& out, const ShortestDigits& d) {
    if (d.negative) out += '-';
    if (d.exponent < 0) {
        out += "0.";
        // 1.2e-4 has exponent -4, so three zeros precede its digits: 0.00012.
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out.append(d.digits, static_cast<std::size_t>(d.count));
        return;
    }
    // The number of digits before the point. 123.45 has 3 and is split there; 1e20 has 21 but only
    // one digit, so 20 zeros fill it up.
    const int whole = d.exponent + 1;
    if (d.count <= whole) {
        out.append(d.digits, static_cast<std::size_t>(d.count));
        out.append(static_cast<std::size_t>(whole - d.count), '0');
        return;
    }
    out.append(d.digits, static_cast<std::size_t>(whole));
    out += '.';
    out.append(d.digits + whole, static_cast<std::size_t>(d.count - whole));
}

void appendExponent(std::string& out, const ShortestDigits& d, int minExponentDigits) {
    if (d.negative) out += '-';
    out += d.digits[0];
    if (d.count > 1) {
        out += '.';
        out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
    }
    out += 'e';
    out += d.exponent < 0 ? '-' : '+';
    char buf[8];
    const int magnitude = d.exponent < 0 ? -d.exponent : d.exponent;
    const auto end = std::to_chars(buf, buf + sizeof buf, magnitude).ptr;
    const int written = static_cast<int>(end - buf);
    // Exponent 7 with a minimum of 2 becomes "e+07".
    if (written < minExponentDigits) out.append(static_cast<std::size_t>(minExponentDigits - written), '0');
    out.append(buf, end);
}

}  // namespace kl
