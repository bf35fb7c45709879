/*
 * Checks how numbers, arbitrary bytes and padded strings are turned into text by numberText, quote
 * and trimSpace. Each test walks a table of inputs with their exact results, and a mismatch is
 * reported without ending the loop. Malformed UTF-8 appears among the inputs on purpose: quote has
 * to show such bytes and trimSpace has to keep them.
 */
#include "common/text.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kl {
namespace {

// An integral value within int64 prints as plain digits, so 1e18 keeps its 19 digits while 1e20
// becomes 1e+20. Fractions switch to exponent form when large or tiny: 123456.5 stays plain but
// 1234567.5 does not, and 0.0001 stays plain but 0.00001 does not. Negative zero loses its sign.
TEST(NumberText, FollowsTheScriptNumberRule) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {3.0, "3"},
        {-12, "-12"},
        {0, "0"},
        {-0.0, "0"},
        {1000000, "1000000"},
        {1e18, "1000000000000000000"},
        {-0x1p63, "-9223372036854775808"},  // the smallest int64 is still an integer
        {0x1p63, "9.223372036854776e+18"},  // one past the largest is not
        {1e20, "1e+20"},
        {0.5, "0.5"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {123456.5, "123456.5"},
        {1234567.5, "1.2345675e+06"},
        {-1234567.5, "-1.2345675e+06"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-300, "1e-300"},
        {1.5e300, "1.5e+300"},
        {std::nan(""), "NaN"},
        {inf, "+Inf"},
        {-inf, "-Inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(numberText(c.value), c.text) << c.text;
}

TEST(Quote, EscapesWhatCannotBeSeen) {
    const struct {
        std::string_view in;
        const char* out;
    } cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
        {"a\nb\tc\r\a\b\f\v", R"("a\nb\tc\r\a\b\f\v")"},
        {std::string_view("\x01\x1f\x7f\0", 4), R"("\x01\x1f\x7f\x00")"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},  // printable UTF-8 kept
        {"bad\xff", R"("bad\xff")"},
        {"cut\xe2\x82", R"("cut\xe2\x82")"},
        {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // surrogate
        {"nb\xc2\xa0sp", R"("nb\u00a0sp")"},
        {"line\xe2\x80\xa8sep", R"("line\u2028sep")"},
        {"\xef\xbb\xbf", R"("\ufeff")"},
        {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.out;
}

TEST(TrimSpace, TakesUnicodeWhiteSpaceOffBothEndsOnly) {
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"  a b  ", "a b"},
        {"\xc2\x85\xc2\xa0x\xe2\x80\x80\xe2\x80\x8a\xe3\x80\x80", "x"},  // NEL, NBSP, U+2000, U+200A, U+3000
        {"\xe2\x80\xa8x y\xe2\x80\xa9", "x y"},                                  // line and paragraph separators
        {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},  // U+200B ZERO WIDTH SPACE is not white space
        {"\xff x \xff", "\xff x \xff"},        // invalid bytes are kept
        {" \xe2\x80 ", "\xe2\x80"},            // as is a cut sequence that would be U+2000
    };
    // The input is printed through quote because white space and broken bytes would be unreadable
    // in a failure message.
    for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.out) << quote(c.in);
}

}  // namespace
}  // namespace kl
