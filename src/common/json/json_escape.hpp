#pragma once
// The escaping step shared by the string writer and the raw-value compactor.

#include <cstddef>
#include <string>
#include <string_view>

namespace kl {

// Appends the escaped form of the character that starts at text[pos], a byte that cannot be
// copied as it is (a control character, `"`, `\`, `<`, `>`, `&`, or any byte from 0x80);
// valid UTF-8 other than U+2028 and U+2029 is copied. Returns the number of bytes consumed.
std::size_t appendJsonStringContent(std::string& out, std::string_view text, std::size_t pos);

}  // namespace kl
