#pragma once
// Strict UTF-8 decoding: overlong forms, surrogates and code points above U+10FFFF are invalid.

#include <cstddef>
#include <string_view>

namespace kl {

struct Utf8Char {
    char32_t codePoint;
    std::size_t length;  // 0 when the bytes at the position do not start a valid sequence
};

// Where to cut `text` to keep at most `max` bytes without splitting a character: `max` itself,
// or up to three bytes before it; `max` when the bytes there are no valid UTF-8 anyway.
std::size_t utf8CutPoint(std::string_view text, std::size_t max);

// Decodes the sequence starting at text[pos] (pos < text.size()).
Utf8Char decodeUtf8(std::string_view text, std::size_t pos);

// True when the whole text decodes as above.
bool isValidUtf8(std::string_view text);

}  // namespace kl
