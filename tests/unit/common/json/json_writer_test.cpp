/*
 * Checks JSON output from single strings and numbers up to whole documents. JsonWriter appends to
 * a string the caller owns, which is why the tests read `out` directly. Its calls come in document
 * order, each key before its value and each begin matched by an end; commas, colons and
 * indentation come from the writer. A value that cannot be written makes the writer fail, which is
 * asked for through ok() and status() after the last call. Raw JSON and plain values go through
 * the same escaping of strings.
 */
#include "common/json/json_writer.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "common/plain.hpp"

namespace kl {
namespace {

// Starts from an empty string, so the result is exactly what appendJsonString() adds, the
// enclosing quotes included.
std::string jsonString(std::string_view text) {
    std::string out;
    appendJsonString(out, text);
    return out;
}

TEST(JsonWriterString, EscapesByTheWireRules) {
    const struct {
        std::string_view in;
        const char* out;
    } cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string_view("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
        {"a\xe2\x80\xa8" "b\xe2\x80\xa9", R"("a\u2028b\u2029")"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
        {"x\xffy", R"("x\ufffdy")"},
        {"\xe2\x82", R"("\ufffd\ufffd")"},                 // truncated sequence: one per byte
        {"\xc0\xaf", R"("\ufffd\ufffd")"},                 // overlong
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},       // surrogate
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(jsonString(c.in), c.out) << c.out;
}

// Plain digits are used from 1e-6 up to but not including 1e21, and an exponent outside that
// range: 1e20 is written out, 1e21 is not. The digits are the shortest that read back as the same
// double, hence the long form of 0.1 + 0.2. 9007199254740993 is 2^53 + 1, which a double cannot
// hold, so the literal itself is already rounded to ...992.
TEST(JsonWriterNumber, UsesTheEcmaScriptForm) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {-0.0, "-0"},
        {5, "5"},
        {-2.25, "-2.25"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e20, "100000000000000000000"},
        {123456789012345678901.0, "123456789012345680000"},
        {1e21, "1e+21"},
        {1.5e21, "1.5e+21"},
        {0.000001, "0.000001"},
        {0.0000001, "1e-7"},
        {-1.5e-7, "-1.5e-7"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
        {9007199254740993.0, "9007199254740992"},
    };
    for (const auto& c : cases) {
        std::string out;
        ASSERT_TRUE(appendJsonNumber(out, c.value)) << c.text;
        EXPECT_EQ(out, c.text);
    }
}

TEST(JsonWriterNumber, RefusesNaNAndInfinities) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : {std::nan(""), inf, -inf}) {
        // The text already present shows that a refused number leaves the output as it was, with
        // no half-written digits.
        std::string out = "x";
        EXPECT_FALSE(appendJsonNumber(out, v));
        EXPECT_EQ(out, "x");

        std::string doc;
        JsonWriter writer(doc);
        writer.beginArray();
        writer.number(1);
        // The error has to outlast the endArray() that follows, because callers may ask for the
        // status just once, after the last call.
        writer.number(v);
        writer.endArray();
        ASSERT_FALSE(writer.ok());
        EXPECT_EQ(writer.status().error().message().rfind("json: unsupported value: ", 0), 0u);
    }
}

TEST(JsonWriter, WritesCompactStructureInTheGivenOrder) {
    std::string out;
    JsonWriter w(out);
    // Members come out in the order of the calls, "z" before "a"; sorting is left to
    // writeStringMap() and the plain values. The 64-bit limits are written digit for digit, which
    // a detour through double would not allow, and keys are escaped like strings.
    w.beginObject();
    w.key("z");
    w.integer(std::numeric_limits<std::int64_t>::min());
    w.key("a");
    w.beginArray();
    w.unsignedInteger(std::numeric_limits<std::uint64_t>::max());
    w.boolean(false);
    w.null();
    w.beginObject();
    w.endObject();
    w.beginArray();
    w.endArray();
    w.endArray();
    w.key("<k>");
    w.string("v");
    w.endObject();
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(out, R"({"z":-9223372036854775808,"a":[18446744073709551615,false,null,{},[]],"\u003ck\u003e":"v"})");
}

TEST(JsonWriter, MembersAreWrittenAsTheirValuesTypeSays) {
    std::string out;
    JsonWriter w(out);
    const std::string text = "t";
    const std::int32_t negative = -3;
    // The expected text below is the largest 64-bit value, so this case takes std::size_t to be 64
    // bits wide.
    const std::size_t large = std::numeric_limits<std::size_t>::max();
    w.beginObject();
    w.member("literal", "ok");  // a pointer would convert to bool
    w.member("text", text);
    w.member("view", std::string_view("v"));
    w.member("flag", false);
    w.member("negative", negative);
    w.member("large", large);
    w.member("double", 0.5);
    // Raw text is compacted on its way in, so the spaces around and inside the array disappear.
    w.rawMember("raw", " [1, 2] ");
    w.endObject();
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(out, R"({"literal":"ok","text":"t","view":"v","flag":false,"negative":-3,)"
                   R"("large":18446744073709551615,"double":0.5,"raw":[1,2]})");
}

TEST(JsonWriter, IndentsOneMemberPerLine) {
    std::string out;
    // The second argument is the number of spaces for each level of nesting; the writers made
    // without it put out no white space at all.
    JsonWriter w(out, 2);
    writeStringMap(w, {{"beta", "stopped"}, {"alpha", "running"}});
    EXPECT_EQ(out, "{\n  \"alpha\": \"running\",\n  \"beta\": \"stopped\"\n}");

    out.clear();
    // Each document gets a writer of its own, even though the cleared string is used again.
    JsonWriter empty(out, 2);
    // An empty map stays on one line as {}, with no line break between the braces; the empty array
    // in the nested document below behaves the same way.
    writeStringMap(empty, {});
    EXPECT_EQ(out, "{}");

    out.clear();
    JsonWriter nested(out, 2);
    nested.beginObject();
    nested.key("a");
    nested.beginArray();
    nested.integer(1);
    nested.beginObject();
    nested.key("b");
    nested.null();
    nested.endObject();
    nested.endArray();
    nested.key("c");
    nested.beginArray();
    nested.endArray();
    nested.endObject();
    EXPECT_EQ(out, "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    }\n  ],\n  \"c\": []\n}");
}

// The empty key comes first, then "Z" (0x5a), "a" (0x61) and the two-byte key starting with 0xc3.
// Bytes have to compare as unsigned: as signed values 0xc3 would be negative and sort before "Z".
TEST(JsonWriter, MapKeysAreInByteOrder) {
    std::string out;
    JsonWriter w(out);
    writeStringMap(w, {{"\xc3\xa9", "1"}, {"a", "2"}, {"Z", "3"}, {"", "4"}});
    EXPECT_EQ(out, "{\"\":\"4\",\"Z\":\"3\",\"a\":\"2\",\"\xc3\xa9\":\"1\"}");
}

// White space goes only outside strings. Inside them, <, >, &, the U+2028 separator and invalid
// bytes are rewritten as in appendJsonString(), but escapes already present and the spelling of
// numbers stay: 1.0E+2 does not turn into 100.
TEST(JsonWriterRaw, CompactsAndEscapesValidValues) {
    const struct {
        std::string_view in;
        const char* out;
    } cases[] = {
        {" { \"a\" : [ 1 , 2 ,\ttrue ] ,\n \"b\" : { } } ", R"({"a":[1,2,true],"b":{}})"},
        {"\"<b>&\"", R"("\u003cb\u003e\u0026")"},
        {R"("\u00e9 \" \\ \/ \n")", R"("\u00e9 \" \\ \/ \n")"},  // escapes kept as written
        {"1.0E+2", "1.0E+2"},                                    // number text kept
        {"-0", "-0"},
        {"[null,false]", "[null,false]"},
        {"\"a\xe2\x80\xa8z\xff\"", R"("a\u2028z\ufffd")"},
        {"[[[[]]]]", "[[[[]]]]"},
    };
    for (const auto& c : cases) {
        std::string out;
        ASSERT_TRUE(appendCompactJson(out, c.in)) << c.in;
        EXPECT_EQ(out, c.out);
    }
}

// Exactly one complete value is accepted, so "1 2" and "[1]]" fail for what follows a valid value,
// and "01", "1." and "+1" because JSON's number grammar is narrower than that of C++.
TEST(JsonWriterRaw, RejectsAnythingButOneValue) {
    const std::string_view cases[] = {
        "",        "  ",       "{",         "[1,]",       "{\"a\"}",    "{\"a\":1,}", "{a:1}",
        "01",      "1.",       ".5",        "1e",         "-",          "+1",         "tru",
        "nul",     "\"open",   "\"\\x\"",   "\"\\u12g4\"", "\"a\nb\"",  "1 2",        "[1]]",
        "{}}",     "[1:2]",    "{\"a\" 1}", "'x'",        "NaN",
    };
    for (std::string_view in : cases) {
        // The errors in "[1,]" or "[1]]" show up after valid text has been read, so the earlier
        // content coming back unchanged means that nothing of the failed value stays in the
        // output.
        std::string out = "keep";
        EXPECT_FALSE(appendCompactJson(out, in)) << in;
        EXPECT_EQ(out, "keep") << in;
    }
}

TEST(JsonWriterRaw, EmptyIsNullAndInvalidIsAnError) {
    std::string out;
    JsonWriter w(out);
    w.beginArray();
    // Empty text is a special case of raw(): it becomes null and keeps the array valid, whereas
    // appendCompactJson() rejects the same input.
    w.raw("");
    w.raw(" {\"x\": 1} ");
    w.endArray();
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(out, R"([null,{"x":1}])");

    std::string bad;
    JsonWriter invalid(bad);
    invalid.raw("{");
    EXPECT_FALSE(invalid.ok());
}

TEST(PlainJson, WritesSortedKeysAndRefusesNonFiniteNumbers) {
    // "y" is given before "x" but written after it, and the same holds for "b" and "a" one level
    // up: sorting applies at each depth.
    PlainObject inner{{"y", PlainValue(1.5)}, {"x", PlainValue(nullptr)}};
    PlainObject object{{"b", PlainValue(PlainArray{PlainValue(true), PlainValue("<")})},
                       {"a", PlainValue(std::move(inner))}};
    auto text = plainToJson(PlainValue(std::move(object)));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"a":{"x":null,"y":1.5},"b":[true,"\u003c"]})");

    // The NaN sits in an array inside an object, so the failure has to travel up through both
    // levels to the caller.
    PlainObject nan{{"a", PlainValue(PlainArray{PlainValue(std::nan(""))})}};
    EXPECT_FALSE(plainToJson(PlainValue(std::move(nan))));
}

}  // namespace
}  // namespace kl
