#pragma once
// Text helpers shared by log lines, error messages and the script API.

#include <string>
#include <string_view>

namespace kl {

// The `%q` form: the text in double quotes. `"` and `\` are backslash-escaped, control
// characters use \a \b \f \n \r \t \v or \xNN, each byte that is not part of valid UTF-8 is
// written as \xNN, and invisible or formatting code points (C1 controls, U+2028, U+2029, the
// byte order mark and the like) as \uNNNN. Printable UTF-8 is kept as it is.
std::string quote(std::string_view text);

// The text with A-Z turned into a-z; every other byte kept.
std::string asciiLower(std::string_view text);

// True when the text holds a C0 control character (U+0000 to U+001F) or DEL (U+007F): line
// breaks, tabs, escapes, NUL. In UTF-8 those bytes never occur inside another character.
bool hasControlCharacter(std::string_view text);

// The text without white space at either end, white space as Unicode defines it: the ASCII
// blanks (tab to carriage return, space), NEL, NO-BREAK SPACE, the space separators and the line
// and paragraph separators. Bytes that are not valid UTF-8 are kept, as any other character.
std::string_view trimSpace(std::string_view text);

// The script API's number-to-text rule: an integral value within the signed 64-bit range as a
// decimal integer (3, -12); otherwise the shortest digits that read back to the same double,
// in plain notation when the decimal exponent is from -4 to 5 (0.5, 123456.5) and in exponent
// notation with a sign and at least two exponent digits otherwise (1e-05, 1.2345675e+06);
// "NaN", "+Inf" and "-Inf" for the special values.
std::string numberText(double value);

}  // namespace kl
