#pragma once
// Strict UTF-8 decoding: overlong forms, surrogates and code points above U+10FFFF are invalid.

#include <cstddef>
#include <string_view>

namespace kl {

struct Utf8Char {
    char32_t codePoint;
    std::size_t length;  // 0 when the bytes at the position do not start a valid sequence
};

// Decodes the sequence starting at text[pos] (pos < text.size()).
Utf8Char decodeUtf8(std::string_view text, std::size_t pos);

// True when the whole text decodes as above.
bool isValidUtf8(std::string_view text);

}  // namespace kl
