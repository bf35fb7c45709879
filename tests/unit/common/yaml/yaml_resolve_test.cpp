/*
 * Checks how the text of a scalar becomes a typed value. Plain text goes through resolvePlain,
 * tagged text through resolveTagged, and whole nodes through resolvedTag and resolveScalar, which
 * also weigh the quoting style. Results are compared as ScalarValue, so both the type held and the
 * value must agree. The last test covers the stricter RFC 3339 parser and formatter that work on
 * the same Timestamp type.
 */
#include "common/yaml/yaml_resolve.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kl::yaml {
namespace {

// The seconds are counted in UTC, and the offset, in seconds, records only the zone the time was
// written in. So 10:00 at +02:00 is stored as the second of 08:00 UTC with offset 7200.
Timestamp at(std::int64_t unixSeconds, std::int32_t nanos = 0, std::int32_t offset = 0) {
    return Timestamp{unixSeconds, nanos, offset};
}

// Something that almost fits a type falls back to text rather than failing, as 0x, 1e, 1.2.3 and
// the impossible date 2024-02-30 do.
TEST(YamlResolve, PlainScalarsFollowTheCoreSchemaPlusTimestamps) {
    struct Case {
        std::string_view text;
        ScalarValue want;
    };
    // Integers widen step by step: up to 9223372036854775807 they are int64, then uint64 up to
    // 18446744073709551615, then double. Below the int64 minimum they go straight to double, and a
    // hexadecimal number too big for 64 bits stays text. One-digit months and days count as a
    // timestamp only when a time follows, hence the two results for 2024-1-2. The wanted values
    // spell out their types because the variant compares the type as well.
    const Case cases[] = {
        {"", Null{}},
        {"~", Null{}},
        {"null", Null{}},
        {"NULL", Null{}},
        {"nUll", std::string("nUll")},
        {"true", true},
        {"False", false},
        {"yes", std::string("yes")},  // a YAML 1.1 boolean, text in the core schema
        {"off", std::string("off")},
        {"0", std::int64_t{0}},
        {"-12", std::int64_t{-12}},
        {"+12", std::int64_t{12}},
        {"007", std::int64_t{7}},
        {"0x10", std::int64_t{16}},
        {"0xFf", std::int64_t{255}},
        {"0o17", std::int64_t{15}},
        {"0x", std::string("0x")},
        {"0o8", std::string("0o8")},
        {"-0x10", std::string("-0x10")},
        {"1_000", std::string("1_000")},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::uint64_t{9223372036854775808ull}},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"0xFFFFFFFFFFFFFFFF", std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", 18446744073709551616.0},
        {"-9223372036854775809", -9223372036854775809.0},
        {"0x1FFFFFFFFFFFFFFFF", std::string("0x1FFFFFFFFFFFFFFFF")},
        {"1.1", 1.1},
        {"-.5", -0.5},
        {"5.", 5.0},
        {"1e3", 1000.0},
        {"1.5E-2", 0.015},
        {".inf", std::numeric_limits<double>::infinity()},
        {"-.Inf", -std::numeric_limits<double>::infinity()},
        {"1e", std::string("1e")},
        {".", std::string(".")},
        {"1.2.3", std::string("1.2.3")},
        {"2024-01-02", at(1704153600)},
        {"2024-01-02T10:00:00Z", at(1704189600)},
        {"2024-01-02t10:00:00.5+02:00", at(1704182400, 500'000'000, 7200)},
        {"2024-1-2 10:00:00", at(1704189600)},
        {"2001-12-14 21:59:43.10 -5", at(1008385183, 100'000'000, -5 * 3600)},
        {"2024-1-2", std::string("2024-1-2")},
        {"2024-02-30", std::string("2024-02-30")},
        {"2024-01-02T25:00:00Z", std::string("2024-01-02T25:00:00Z")},
        {"2024-01-02x", std::string("2024-01-02x")},
        {"hello world", std::string("hello world")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolvePlain(c.text), c.want) << c.text;
    }
    // NaN is unequal to itself, so these cases cannot go in the table.
    EXPECT_TRUE(std::isnan(std::get<double>(resolvePlain(".nan"))));
    EXPECT_TRUE(std::isnan(std::get<double>(resolvePlain(".NaN"))));
}

// A standard tag forces its type or fails, with no fallback to text, while ! and unknown local
// tags yield text.
TEST(YamlResolve, ExplicitTagsAreHonouredOrRefused) {
    struct Case {
        std::string_view tag;
        std::string_view text;
        ScalarValue want;
    };
    // Base64 may contain line breaks and lack its padding: AP8 gives the two bytes 00 and FF. That
    // expected string needs its length of 2, or the leading NUL would end it at once.
    const Case accepted[] = {
        {kStrTag, "8080", std::string("8080")},
        {kStrTag, "", std::string()},
        {"!", "true", std::string("true")},
        {"!local", "12", std::string("12")},
        {kIntTag, "0x10", std::int64_t{16}},
        {kFloatTag, "1", 1.0},
        {kBoolTag, "TRUE", true},
        {kNullTag, "~", Null{}},
        {kTimestampTag, "2024-01-02", at(1704153600)},
        {kBinaryTag, "aGVs\n bG8=", Binary{"hello"}},
        {kBinaryTag, "AP8", Binary{std::string("\x00\xff", 2)}},
    };
    for (const Case& c : accepted) {
        auto v = resolveTagged(c.tag, c.text);
        ASSERT_TRUE(v.has_value()) << c.tag << " " << c.text << ": " << v.error().message();
        EXPECT_EQ(*v, c.want) << c.tag << " " << c.text;
    }
    struct Refused {
        std::string_view tag;
        std::string_view text;
        std::string_view message;
    };
    // The number of twenty nines exceeds uint64. Untagged it would become a double, but !!int
    // refuses it. A single base64 character holds six bits, too few for a byte.
    const Refused refused[] = {
        {kIntTag, "abc", "cannot read \"abc\" as !!int"},
        {kIntTag, "1.5", "cannot read \"1.5\" as !!int"},
        {kIntTag, "99999999999999999999", "cannot read \"99999999999999999999\" as !!int"},
        {kBoolTag, "yes", "cannot read \"yes\" as !!bool"},
        {kNullTag, "x", "cannot read \"x\" as !!null"},
        {kFloatTag, "one", "cannot read \"one\" as !!float"},
        {kTimestampTag, "soon", "cannot read \"soon\" as !!timestamp"},
        {kBinaryTag, "a*b", "cannot read \"a*b\" as !!binary"},
        {kBinaryTag, "A", "cannot read \"A\" as !!binary"},
    };
    for (const Refused& r : refused) {
        auto v = resolveTagged(r.tag, r.text);
        ASSERT_FALSE(v.has_value()) << r.tag << " " << r.text;
        // No line prefix here, since resolveTagged gets only a tag and a text; resolveScalar adds
        // the prefix from the node.
        EXPECT_EQ(v.error().message(), r.message);
    }
}

// An explicit tag wins over the style, so a quoted 8080 tagged !!int is an integer. Without a tag,
// any quoted or block style means text, and only plain scalars are guessed from their content.
TEST(YamlResolve, StylesAndTagsDecideTheTagOfANode) {
    auto scalar = [](std::string text, ScalarStyle style, std::string tag = {}) {
        Node n;
        n.text = std::move(text);
        n.style = style;
        n.tag = std::move(tag);
        // An arbitrary line that must reappear in the error message checked at the end.
        n.line = 3;
        return n;
    };
    EXPECT_EQ(resolvedTag(scalar("8080", ScalarStyle::Plain)), kIntTag);
    EXPECT_EQ(resolvedTag(scalar("8080", ScalarStyle::DoubleQuoted)), kStrTag);
    EXPECT_EQ(resolvedTag(scalar("true", ScalarStyle::SingleQuoted)), kStrTag);
    EXPECT_EQ(resolvedTag(scalar("1", ScalarStyle::Literal)), kStrTag);
    EXPECT_EQ(resolvedTag(scalar("1", ScalarStyle::Folded)), kStrTag);
    EXPECT_EQ(resolvedTag(scalar("8080", ScalarStyle::Plain, std::string(kStrTag))), kStrTag);
    EXPECT_EQ(resolvedTag(scalar("8080", ScalarStyle::DoubleQuoted, std::string(kIntTag))), kIntTag);
    EXPECT_EQ(resolvedTag(scalar("x", ScalarStyle::Plain, "!custom")), kStrTag);

    auto bad = resolveScalar(scalar("abc", ScalarStyle::Plain, std::string(kIntTag)));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "yaml: line 3: cannot read \"abc\" as !!int");
}

// Unlike the YAML timestamps above, this form demands the T, two-digit fields, an offset with a
// colon or Z, and digits after a decimal point. Lower-case t and z are allowed.
TEST(Timestamp, Rfc3339ReadsStrictlyAndWritesInItsOwnOffset) {
    struct Case {
        std::string_view text;
        std::optional<Timestamp> want;
    };
    // Twelve fraction digits are reduced to nine, the precision of nanos. The local time is turned
    // into UTC by subtracting the offset, here 5400 seconds for +01:30. The pair of 29 February
    // cases checks the leap year rule.
    const Case cases[] = {
        {"2025-01-02T03:04:05Z", at(1735787045)},
        {"2025-01-02t03:04:05z", at(1735787045)},
        {"2025-01-02T03:04:05.123456789123+01:30", at(1735787045 - 5400, 123456789, 5400)},
        {"2025-01-02T03:04:05", std::nullopt},
        {"2025-01-02 03:04:05Z", std::nullopt},
        {"2025-01-02T03:04:05.Z", std::nullopt},
        {"2025-01-02T03:04:05+0130", std::nullopt},
        {"2025-1-02T03:04:05Z", std::nullopt},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-02-29T00:00:00Z", at(1709164800)},
    };
    for (const Case& c : cases) EXPECT_EQ(parseRfc3339(c.text), c.want) << c.text;

    EXPECT_EQ(formatRfc3339(at(1735787045)), "2025-01-02T03:04:05Z");
    EXPECT_EQ(formatRfc3339(at(1735787045, 500'000'000)), "2025-01-02T03:04:05.5Z");
    // 03:04:05 UTC less five and a half hours is 21:34:05 on the day before. 120 nanoseconds print
    // as .00000012 because trailing zeros are cut.
    EXPECT_EQ(formatRfc3339(at(1735787045, 120, -(5 * 3600 + 30 * 60))), "2025-01-01T21:34:05.00000012-05:30");
    // Times before 1970 must round down to the previous day, not towards zero.
    EXPECT_EQ(formatRfc3339(at(-1)), "1969-12-31T23:59:59Z");
    const Timestamp now = nowUtcSeconds();
    EXPECT_EQ(now.nanos, 0);
    // The clock value has no fraction and survives a round trip through text unchanged.
    EXPECT_EQ(parseRfc3339(formatRfc3339(now)), now);
}

}  // namespace
}  // namespace kl::yaml
