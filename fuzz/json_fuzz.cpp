// The JSON reader over arbitrary bytes: parse, then walk every value with the typed reads,
// and check that the raw text kept for each value reads back as the same value.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json/json_reader.hpp"
#include "common/json/json_writer.hpp"
#include "common/plain.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace kl;

// The typed reads must never disagree with the value's type.
void readScalar(const JsonValue& value) {
    const std::string_view type = jsonTypeName(value);
    FUZZ_CHECK(static_cast<bool>(readBool(value, "f")) == (type == "boolean"));
    FUZZ_CHECK(static_cast<bool>(readString(value, "f")) == (type == "string"));
    FUZZ_CHECK(static_cast<bool>(readObject(value, "f")) == (type == "object"));
    FUZZ_CHECK(static_cast<bool>(readArray(value, "f")) == (type == "array"));
    if (readInt64(value, "f") || readUint64(value, "f")) FUZZ_CHECK(type == "number");
    if (readNumber(value, "f")) FUZZ_CHECK(type == "number");
}

// The value's raw text, parsed on its own, is a value of the same type and plain data.
void checkRawText(const JsonValue& value) {
    FUZZ_CHECK(!value.text.empty());
    JsonParser alone;
    auto again = alone.parse(value.text);
    FUZZ_CHECK(again);
    FUZZ_CHECK(jsonTypeName(*again) == jsonTypeName(value));
    FUZZ_CHECK(plainFromJson(*again) == plainFromJson(value));
}

void walk(const JsonValue& value, int depth) {
    readScalar(value);
    // Re-parsing every nested value is quadratic in the depth; the outer levels suffice.
    if (depth < 4) checkRawText(value);
    if (value.isObject()) {
        for (const JsonMember member : JsonMembers(value)) {
            FUZZ_CHECK(findMember(value, member.key).has_value());
            walk(member.value, depth + 1);
        }
    } else if (value.isArray()) {
        for (const JsonValue element : JsonElements(value)) walk(element, depth + 1);
    }
}

// Plain data written as JSON reads back as the same plain data.
void checkPlainRoundTrip(const JsonValue& value) {
    const PlainValue plain = plainFromJson(value);
    auto text = plainToJson(plain);
    FUZZ_CHECK(text);
    JsonParser parser;
    auto again = parser.parse(*text);
    FUZZ_CHECK(again);
    FUZZ_CHECK(plainFromJson(*again) == plain);
}

// The writer validates raw values with a scanner of its own: what the reader takes, it takes.
void checkWriterTakes(std::string_view text) {
    std::string out;
    JsonWriter writer(out);
    writer.raw(text);
    FUZZ_CHECK(writer.ok());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    JsonParser parser;
    if (auto value = parser.parse(text)) {
        walk(*value, 0);
        checkPlainRoundTrip(*value);
        checkWriterTakes(text);
    }
    // What a streaming reader takes: the first value, whatever follows it.
    JsonParser first;
    if (auto value = first.parse(firstJsonValue(text))) walk(*value, 0);
    return 0;
}
