/*
 * Checks the path from JSON text to typed C++ values. A JsonParser yields the document's root
 * value; findMember, JsonMembers and JsonElements walk into it, and the typed reads return either
 * a value or an error that opens with the field name passed in. Values also carry their raw text,
 * which the number errors quote. Tables of cases share one parser, and each row is done with its
 * document before the next parse. The last tests carry documents on into plain values and back to
 * text.
 */
#include "common/json/json_reader.hpp"

#include <gtest/gtest.h>

#include "common/plain.hpp"

namespace kl {
namespace {

// Covers empty input, an unclosed object, a trailing comma, text after the value, a missing colon
// and a byte that is not UTF-8. An empty document is an error, not null.
TEST(JsonReader, RejectsInvalidDocuments) {
    JsonParser parser;
    for (std::string_view text : {"", "{", "{\"a\":1,}", "[1] x", "{\"a\" 1}", "\"\xff\""}) {
        auto doc = parser.parse(text);
        ASSERT_FALSE(doc) << text;
        // rfind with position 0 can match at the very start alone, so this is a prefix test; the
        // detail after the prefix is left open.
        EXPECT_EQ(doc.error().message().rfind("invalid JSON: ", 0), 0u) << doc.error().message();
    }
}

// An exact key beats one that differs in case, wherever it stands; among equals the later one
// wins, so {"PoRt":1,"pOrT":4} gives 4. The whole name has to match: "ports" and "por" are both
// passed over.
TEST(JsonReader, FindsMembersExactlyFirstThenIgnoringCase) {
    const struct {
        std::string_view text;
        std::optional<std::int64_t> port;
    } cases[] = {
        {R"({"port":1})", 1},
        {R"({"PORT":1})", 1},
        {R"({"Port":1,"port":2})", 2},
        {R"({"port":2,"Port":1})", 2},  // exact wins whatever the order
        {R"({"port":1,"port":3})", 3},  // of duplicates the last one wins
        {R"({"PoRt":1,"pOrT":4})", 4},
        {R"({"ports":1,"por":2})", std::nullopt},
        {R"({})", std::nullopt},
    };
    JsonParser parser;
    for (const auto& c : cases) {
        auto doc = parser.parse(c.text);
        ASSERT_TRUE(doc) << c.text;
        auto member = findMember(*doc, "port");
        // Has to stop the test on a mismatch, since the comparison below dereferences c.port
        // whenever a member was found.
        ASSERT_EQ(member.has_value(), c.port.has_value()) << c.text;
        if (member) {
            EXPECT_EQ(readInt64(*member, "port"), *c.port) << c.text;
        }
    }
}

// Drops the value and keeps success or the error, so that reads with different result types can
// share the one `status` in the switch below.
template <class T>
Status statusOf(const Result<T>& result) {
    if (result) return {};
    return std::unexpected(result.error());
}

// Nothing is converted between types: the string "1" is not an integer and the number 1 is not a
// boolean. Whether a number is an integer depends on how it is written, so 1.0 and 1e3 are refused
// although their values are whole. Range is a separate error: 9223372036854775808 is one more than
// int64 holds, and -1 is below what uint64 holds.
TEST(JsonReader, TypedReadsAreStrict) {
    enum Kind { int64, uint64, number, boolean, string, object, array };
    const struct {
        std::string_view json;
        Kind kind;
        const char* error;  // nullptr when the read succeeds
    } cases[] = {
        {"42", int64, nullptr},
        {"-9223372036854775808", int64, nullptr},
        {"9223372036854775808", int64, "f: integer 9223372036854775808 is out of range"},
        {"1.5", int64, "f: expected an integer, got number 1.5"},
        {"1.0", int64, "f: expected an integer, got number 1.0"},
        {"1e3", int64, "f: expected an integer, got number 1e3"},
        {"\"1\"", int64, "f: expected an integer, got string"},
        {"true", int64, "f: expected an integer, got boolean"},
        {"null", int64, "f: expected an integer, got null"},
        {"18446744073709551615", uint64, nullptr},
        {"-1", uint64, "f: integer -1 is out of range"},
        {"1.5", number, nullptr},
        {"7", number, nullptr},
        {"\"7\"", number, "f: expected a number, got string"},
        {"true", boolean, nullptr},
        {"1", boolean, "f: expected a boolean, got number"},
        {"\"true\"", boolean, "f: expected a boolean, got string"},
        {"\"s\"", string, nullptr},
        {"5", string, "f: expected a string, got number"},
        {"{}", object, nullptr},
        {"[]", object, "f: expected an object, got array"},
        {"[]", array, nullptr},
        {"{}", array, "f: expected an array, got object"},
    };
    JsonParser parser;
    for (const auto& c : cases) {
        // Each document is a single bare value, so the read works on the root itself; "f" is
        // simply the name its errors start with.
        auto doc = parser.parse(c.json);
        ASSERT_TRUE(doc) << c.json;
        Status status;
        switch (c.kind) {
            case int64: status = statusOf(readInt64(*doc, "f")); break;
            case uint64: status = statusOf(readUint64(*doc, "f")); break;
            case number: status = statusOf(readNumber(*doc, "f")); break;
            case boolean: status = statusOf(readBool(*doc, "f")); break;
            case string: status = statusOf(readString(*doc, "f")); break;
            case object: status = statusOf(readObject(*doc, "f")); break;
            case array: status = statusOf(readArray(*doc, "f")); break;
        }
        if (c.error) {
            ASSERT_FALSE(status) << c.json;
            EXPECT_EQ(status.error().message(), c.error);
        } else {
            EXPECT_TRUE(status) << c.json << ": " << status.error().message();
        }
    }
}

TEST(JsonReader, KeepsTheRawTextOfEveryValue) {
    // Brackets and escaped quotes inside strings, backslashes right before a closing quote and a
    // key spelled with an escape would mislead a scan that looked for the end of a value by
    // counting brackets or quotes alone.
    const std::string text =
        " {\"a\" : { \"x\": \"}\\\"]\" } , \"b\":[1, {\"c\":2} ,\"]\"],\"d\": -1.5e3 ,\"e\":null,\"k\\u0065y\":\"v\"," R"("g":"\\","h":"\\\"}"})" "\n";
    JsonParser parser;
    auto doc = parser.parse(text);
    ASSERT_TRUE(doc);
    // The root's text leaves out the one space before it and the newline after it, hence the start
    // at 1 and the length shortened by 2.
    EXPECT_EQ(doc->text, text.substr(1, text.size() - 2));

    std::vector<std::pair<std::string, std::string>> members;
    for (const JsonMember m : JsonMembers(*doc)) members.emplace_back(m.key, m.value.text);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a", "{ \"x\": \"}\\\"]\" }"}, {"b", "[1, {\"c\":2} ,\"]\"]"}, {"d", "-1.5e3"}, {"e", "null"}, {"key", "\"v\""}, {"g", R"("\\")"}, {"h", R"("\\\"}")"}};
    EXPECT_EQ(members, expected);

    std::vector<std::string> elements;
    // Spaces around an element are not part of its text: the object followed by a space and a
    // comma comes out as {"c":2}.
    for (const JsonValue v : JsonElements(*findMember(*doc, "b"))) elements.emplace_back(v.text);
    EXPECT_EQ(elements, (std::vector<std::string>{"1", "{\"c\":2}", "\"]\""}));
}

struct Pair {
    std::string name;
    std::int64_t count = 0;
};

// The callback receives a position in `keys`, so the order of that array and the field tests must
// stay in step: 0 is "name", 1 is "count". Swapping the keys alone would read each value as the
// other's type.
Status readPair(const JsonValue& object, Pair& out) {
    static constexpr std::string_view keys[] = {"name", "count"};
    return readFields(object, keys, out, [](Pair& target, std::size_t field, const JsonValue& v) -> Status {
        if (field == 0) {
            auto s = readString(v, "name");
            if (!s) return std::unexpected(s.error());
            target.name = *s;
            return {};
        }
        auto n = readInt64(v, "count");
        if (!n) return std::unexpected(n.error());
        target.count = *n;
        return {};
    });
}

// A match that loses to an exact key is still read: in {"name":"exact","NAME":5} the name stays
// "exact", yet the call reports the wrong type of the other. An error does not end the reading
// either, as "kept" is stored after "count" has failed.
TEST(JsonReader, ReadFieldsPrefersExactKeysAndChecksEveryMatch) {
    const struct {
        std::string_view text;
        const char* name;
        std::int64_t count;
        const char* error;
    } cases[] = {
        {R"({"name":"a","count":2,"other":[1]})", "a", 2, nullptr},
        {R"({"NAME":"b","Count":3})", "b", 3, nullptr},
        {R"({"name":"exact","NAME":"folded"})", "exact", 0, nullptr},
        {R"({"NAME":"folded","name":"exact"})", "exact", 0, nullptr},
        {R"({"name":"exact","NAME":5})", "exact", 0, "name: expected a string, got number"},
        {R"({"count":1.5,"name":"kept"})", "kept", 0, "count: expected an integer, got number 1.5"},
    };
    JsonParser parser;
    for (const auto& c : cases) {
        auto doc = parser.parse(c.text);
        ASSERT_TRUE(doc) << c.text;
        Pair pair;
        Status status = readPair(*doc, pair);
        // Checked on failure too, because a failed read can leave fields filled in; callers must
        // look at the status before they use the result.
        EXPECT_EQ(pair.name, c.name) << c.text;
        EXPECT_EQ(pair.count, c.count) << c.text;
        if (c.error) {
            ASSERT_FALSE(status) << c.text;
            EXPECT_EQ(status.error().message(), c.error);
        } else {
            EXPECT_TRUE(status) << c.text;
        }
    }
}

// 1e2 becomes 100 and -0 becomes 0. 18446744073709551615 has no exact double; the nearest is 2^64,
// whose shortest digits give 18446744073709552000. The second "a" replaces the first instead of
// being merged with it, so "z" and "y" are gone.
TEST(PlainJson, ReadsEveryNumberAsADoubleAndRewritesSorted) {
    JsonParser parser;
    auto doc = parser.parse(R"({"b":[1e2,-0,18446744073709551615],"a":{"z":"<","y":null},"a":{"w":true}})");
    ASSERT_TRUE(doc);
    PlainValue value = plainFromJson(*doc);
    auto text = plainToJson(value);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"a":{"w":true},"b":[100,0,18446744073709552000]})");
}

}  // namespace
}  // namespace kl

namespace kl {
namespace {

// simdjson refuses integers beyond 64 bits; they are valid JSON and must not sink a document.
TEST(JsonReader, IntegersBeyondSixtyFourBitsAreNumbers) {
    // The negative number is one below the int64 minimum and the first array element one above the
    // uint64 maximum, the nearest values that no longer fit. The digits in "s" are in quotes and
    // must stay a string.
    const std::string text =
        R"({"big":123456789012345678901234567890,"neg":-9223372036854775809,"s":"99999999999999999999","n":null,)"
        R"("a":[18446744073709551616, 1]})";
    JsonParser parser;
    auto doc = parser.parse(text);
    ASSERT_TRUE(doc) << doc.error().message();

    const JsonValue big = *findMember(*doc, "big");
    EXPECT_EQ(big.text, "123456789012345678901234567890");
    EXPECT_EQ(jsonTypeName(big), "number");
    EXPECT_FALSE(big.isNull());
    // As a double the number is rounded to the nearest value, while its text above keeps all
    // thirty digits.
    EXPECT_EQ(readNumber(big, "big"), 1.2345678901234568e29);
    // It counts as an integer that is too large, not as a value of the wrong type, and the message
    // quotes it in full.
    ASSERT_FALSE(readInt64(big, "big"));
    EXPECT_EQ(readInt64(big, "big").error().message(), "big: integer 123456789012345678901234567890 is out of range");
    EXPECT_FALSE(readString(big, "big"));
    EXPECT_TRUE(findMember(*doc, "n")->isNull());

    auto plain = plainToJson(plainFromJson(*doc));
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain,
              R"({"a":[18446744073709552000,1],"big":1.2345678901234568e+29,"n":null,"neg":-9223372036854776000,)"
              R"("s":"99999999999999999999"})");

    // Accepting long integers must not let other errors through: 1e400 is beyond the range of a
    // double, and the array after it is never closed.
    EXPECT_FALSE(parser.parse("[1e400]"));
    EXPECT_FALSE(parser.parse("[123456789012345678901234567890"));
}

}  // namespace
}  // namespace kl
