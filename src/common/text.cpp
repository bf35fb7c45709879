/*
 * Quotes, lowercases, checks and trims text, and turns doubles into text. Quoting and trimming
 * decode UTF-8 one character at a time and treat an undecodable byte as a unit of its own, so
 * malformed input still moves the scan forward. Lowercasing and the control-character check work
 * on single bytes. Number formatting takes integers directly and leaves other finite values to the
 * shortest-digits helpers.
 */
#include "common/text.hpp"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "common/float_text.hpp"
#include "common/utf8.hpp"

namespace kl {

namespace {

// Code points that print as nothing visible or that change the layout of the text around them:
// C1 controls, spaces other than the ASCII one, line and paragraph separators, formatting
// characters and private-use code points. Shown escaped so a quoted text cannot hide them.
bool isInvisible(char32_t cp) {
    struct Range {
        char32_t first, last;
    };
    // Keep these ranges ascending and disjoint: the search stops at the first range that starts
    // above the code point. U+2010 lies past 0x2000-0x200F and below 0x2028, so it is reported
    // visible there.
    static constexpr Range ranges[] = {
        {0x80, 0xA0},       {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},   {0x6DD, 0x6DD},
        {0x70F, 0x70F},     {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F}, {0x2028, 0x202F},
        {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},   {0xE000, 0xF8FF}, {0xFEFF, 0xFEFF},
        {0xFFF9, 0xFFFB},   {0xF0000, 0x10FFFF},
    };
    for (const Range& r : ranges) {
        if (cp < r.first) return false;
        if (cp <= r.last) return true;
    }
    return false;
}

void appendAsciiEscape(std::string& out, unsigned char c) {
    switch (c) {
        case '\a': out += "\\a"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\v': out += "\\v"; return;
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        default: out += fmt::format("\\x{:02x}", c); return;
    }
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
                appendAsciiEscape(out, c);
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        const Utf8Char u = decodeUtf8(text, i);
        // A zero length means no valid character starts here. Just this byte is escaped and
        // decoding resumes at the next one, so a good character after a bad byte survives.
        if (u.length == 0) {
            out += fmt::format("\\x{:02x}", c);
            ++i;
            continue;
        }
        if (!isInvisible(u.codePoint)) {
            out.append(text.substr(i, u.length));
        } else if (u.codePoint <= 0xFFFF) {
            out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(u.codePoint));
        } else {
            out += fmt::format("\\U{:08x}", static_cast<std::uint32_t>(u.codePoint));
        }
        i += u.length;
    }
    out += '"';
    return out;
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool hasControlCharacter(std::string_view text) {
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the test below 0x20;
        // the cast prevents that.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

namespace {

bool isUnicodeSpace(char32_t c) {
    switch (c) {
        case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
    // begin at text.size() means that no character to keep has been seen. For " a b " the scan
    // sets begin to 1 and moves end from 2 to 4, giving "a b"; blank text leaves begin at or past
    // end and gives an empty view.
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char ch = decodeUtf8(text, pos);
        const std::size_t length = ch.length == 0 ? 1 : ch.length;
        // An undecodable byte counts as text, so it stops trimming at either end.
        if (ch.length == 0 || !isUnicodeSpace(ch.codePoint)) {
            if (begin == text.size()) begin = pos;
            end = pos + length;
        }
        pos += length;
    }
    return begin >= end ? std::string_view{} : text.substr(begin, end - begin);
}

std::string numberText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    // -2^63 and 2^63 are exact doubles; [-2^63, 2^63) is the signed 64-bit range.
    if (value == std::trunc(value) && value >= -0x1p63 && value < 0x1p63) {
        // The integer cast drops the sign of negative zero, so -0.0 gives "0".
        return fmt::format("{}", static_cast<std::int64_t>(value));
    }
    const ShortestDigits d = shortestDigits(value);
    std::string out;
    // Integral values beyond the 64-bit range also arrive here; 1e20 has exponent 20 and is
    // written as 1e+20.
    if (d.exponent >= -4 && d.exponent <= 5) {
        appendPlain(out, d);
    } else {
        appendExponent(out, d, 2);
    }
    return out;
}

}  // namespace kl
