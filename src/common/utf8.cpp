/*
 * Decodes UTF-8 one sequence at a time; the validity check walks a text by the lengths the decoder
 * returns. A length of 0 means failure, and a loop over the decoder must stop there, since it
 * would not advance.
 */
#include "common/utf8.hpp"

namespace kl {

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::size_t utf8CutPoint(std::string_view text, std::size_t max) {
    if (max >= text.size()) return text.size();
    std::size_t at = max;
    // A sequence has at most three continuation bytes, so three steps reach its lead byte. With
    // max 2 inside a three-byte character at the start, the cut moves from 2 to 0.
    for (int back = 0; back < 3 && at > 0 && isContinuation(static_cast<unsigned char>(text[at])); ++back) --at;
    return isContinuation(static_cast<unsigned char>(text[at])) ? max : at;
}

Utf8Char decodeUtf8(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const std::size_t left = text.size() - pos;
    const unsigned char c0 = byte(0);
    if (c0 < 0x80) return {c0, 1};

    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (c0 >= 0xC2 && c0 <= 0xDF) {
        length = 2, cp = c0 & 0x1F, min = 0x80;
    } else if (c0 >= 0xE0 && c0 <= 0xEF) {
        length = 3, cp = c0 & 0x0F, min = 0x800;
    } else if (c0 >= 0xF0 && c0 <= 0xF4) {
        length = 4, cp = c0 & 0x07, min = 0x10000;
    } else {
        return {0, 0};
    }
    if (left < length) return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        if (!isContinuation(byte(i))) return {0, 0};
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    // The minimum catches overlong forms that the lead byte lets through: E0 80 80 gives 0, below
    // 0x800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, length};
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char ch = decodeUtf8(text, pos);
        if (ch.length == 0) return false;
        pos += ch.length;
    }
    return true;
}

}  // namespace kl
